// Keeping, waking and destroying routines.
#include "platform/Routines.hpp"

#include "platform/Component.hpp"

#include <algorithm>
#include <exception>

namespace kestrune::platform {

// Drives coroutines through their handles and frees each frame once it has finished. Starting a
// routine runs it at once; when it waits, its handle goes into sleeping_ or waiting_, and
// resumeDue or resumeParked takes it out again before resuming it. An exception is logged and ends
// that routine, which then reaches its final suspension as after a normal return.
void Routine::promise_type::unhandled_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        if (runner) runner->log().engineError("routine " + *name + " failed: " + e.what());
    } catch (...) {
        if (runner) runner->log().engineError("routine " + *name + " failed");
    }
}

Routines::~Routines() {
    // A suspended coroutine does not free itself; destroying its frame also runs the destructors
    // of its locals.
    for (auto& s : sleeping_)
        s.h.destroy();
    for (auto& [ticket, h] : waiting_)
        h.destroy();
}

void Routines::start(Routine routine, std::string name) {
    Routine::Handle h = routine.release();
    h.promise().runner = this;
    h.promise().givenName = std::move(name);
    // Points into the promise's own string, which lives as long as the coroutine frame.
    h.promise().name = &h.promise().givenName;
    resume(h);
}

void Routines::start(const RoutineRef& routine) {
    Routine::Handle h = routine.make().release();
    h.promise().runner = this;
    h.promise().name = &routine.name();
    resume(h);
}

void Routines::resume(Routine::Handle h) {
    h.resume();
    // final_suspend keeps a finished frame alive, so done() can be asked here and the frame has to
    // be destroyed by hand.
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
    // Removed before resuming, since the routine may park again or end; a second call with this
    // ticket finds nothing.
    waiting_.erase(it);
    resume(h);
}

void Routines::resumeDue() {
    const double now = clock_.now() + timeEpsilon;
    // Split in place, keeping the order of the sleepers that stay; due_ keeps its room between frames.
    due_.clear();
    std::size_t kept = 0;
    // With now at 3, wakes 5, 2, 7 leave 5, 7 in sleeping_ and put 2 into due_.
    for (std::size_t i = 0; i < sleeping_.size(); ++i) {
        if (sleeping_[i].wake > now)
            sleeping_[kept++] = sleeping_[i];
        else
            due_.push_back(sleeping_[i]);
    }
    sleeping_.resize(kept);
    std::sort(due_.begin(), due_.end(), [](const Sleeper& a, const Sleeper& b) {
        // Equal wake times fall back to the order in which the waits began.
        return a.wake != b.wake ? a.wake < b.wake : a.order < b.order;
    });
    // A routine resumed here that waits again joins sleeping_ and is due at the earliest next frame.
    for (std::size_t i = 0; i < due_.size(); ++i)
        resume(due_[i].h);
}

std::vector<std::string> Routines::runningNames() const {
    std::vector<std::string> names;
    for (const auto& s : sleeping_)
        names.push_back(*s.h.promise().name);
    for (const auto& [ticket, h] : waiting_)
        names.push_back(*h.promise().name);
    return names;
}

} // namespace kestrune::platform
