// Delayed calls kept in a small vector; a frame has at most a handful due.
#include "platform/DelayedCalls.hpp"

#include <algorithm>
#include <exception>

namespace kestrune::platform {

// Keeps calls in an unsorted vector and picks the earliest due one by scanning it on each round of
// runDue. Every entry takes a rising order number, which settles ties between equal due times. A
// negative delay counts as zero, and cancel matches on both the target's address and the
// operation's name.
void DelayedCalls::invoke(OperationRef operation, double seconds) {
    pending_.push_back({clock_.now() + std::max(0.0, seconds), nextOrder_++, operation});
}

std::size_t DelayedCalls::cancel(const OperationRef& operation) {
    const std::size_t before = pending_.size();
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [&](const Pending& p) {
                                      return &p.operation.target() == &operation.target() &&
                                             p.operation.name() == operation.name();
                                  }),
                   pending_.end());
    return before - pending_.size();
}

std::vector<DelayedCalls::Pending> DelayedCalls::pending() const {
    auto out = pending_;
    std::sort(out.begin(), out.end(), [](const Pending& a, const Pending& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    return out;
}

void DelayedCalls::runDue() {
    const double now = clock_.now() + timeEpsilon;
    for (;;) {
        auto best = pending_.end();
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->due > now) continue;
            // With entries (due 2.0, order 0), (1.5, 1) and (1.5, 2) all due, the rounds run
            // orders 1, 2, then 0.
            if (best == pending_.end() || it->due < best->due ||
                (it->due == best->due && it->order < best->order))
                best = it;
        }
        if (best == pending_.end()) return;
        const OperationRef call = best->operation;
        // Erased before it runs, since the call may itself add or cancel entries and so invalidate
        // the iterator; a call that throws is not retried.
        pending_.erase(best);
        try {
            call();
        } catch (const std::exception& e) {
            log_.engineError("delayed call " + call.fullName() + " failed: " + e.what());
        }
    }
}

} // namespace kestrune::platform
