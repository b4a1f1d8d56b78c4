// Keeping, waking and destroying routines.
#include "platform/Routines.hpp"

#include <algorithm>
#include <exception>

namespace kestrune::platform {

void Routine::promise_type::unhandled_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        if (runner) runner->log().error("routine " + name + " failed: " + e.what());
    } catch (...) {
        if (runner) runner->log().error("routine " + name + " failed");
    }
}

Routines::~Routines() {
    for (auto& s : sleeping_)
        s.h.destroy();
    for (auto& [ticket, h] : waiting_)
        h.destroy();
}

void Routines::start(Routine routine, std::string name) {
    Routine::Handle h = routine.release();
    h.promise().runner = this;
    h.promise().name = std::move(name);
    resume(h);
}

void Routines::resume(Routine::Handle h) {
    h.resume();
    if (h.done()) h.destroy();
}

void Routines::sleepUntil(Routine::Handle h, double wake) {
    sleeping_.push_back({wake, next_++, h});
}

std::uint64_t Routines::parkForCallback(Routine::Handle h) {
    const std::uint64_t ticket = next_++;
    waiting_[ticket] = h;
    return ticket;
}

void Routines::resumeParked(std::uint64_t ticket) {
    auto it = waiting_.find(ticket);
    if (it == waiting_.end()) return;
    Routine::Handle h = it->second;
    waiting_.erase(it);
    resume(h);
}

void Routines::resumeDue() {
    const double now = clock_.now() + timeEpsilon;
    std::vector<Sleeper> due;
    auto split = std::stable_partition(sleeping_.begin(), sleeping_.end(),
                                       [&](const Sleeper& s) { return s.wake > now; });
    due.assign(split, sleeping_.end());
    sleeping_.erase(split, sleeping_.end());
    std::sort(due.begin(), due.end(), [](const Sleeper& a, const Sleeper& b) {
        return a.wake != b.wake ? a.wake < b.wake : a.order < b.order;
    });
    // A routine resumed here that waits again joins sleeping_ and is due at the earliest next frame.
    for (auto& s : due)
        resume(s.h);
}

std::vector<std::string> Routines::runningNames() const {
    std::vector<std::string> names;
    for (const auto& s : sleeping_)
        names.push_back(s.h.promise().name);
    for (const auto& [ticket, h] : waiting_)
        names.push_back(h.promise().name);
    return names;
}

} // namespace kestrune::platform
