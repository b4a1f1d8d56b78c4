// Delayed calls kept in a small vector; a frame has at most a handful due.
#include "platform/DelayedCalls.hpp"

#include <algorithm>

namespace kestrune::platform {

void DelayedCalls::invoke(const Component& target, const std::string& operation, double seconds) {
    pending_.push_back({clock_.now() + std::max(0.0, seconds), nextOrder_++, &target, operation});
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
            if (best == pending_.end() || it->due < best->due ||
                (it->due == best->due && it->order < best->order))
                best = it;
        }
        if (best == pending_.end()) return;
        Pending call = std::move(*best);
        pending_.erase(best);
        if (!call.target->callOperation(call.operation))
            log_.error("delayed call of unknown operation " + call.target->componentName() + "." +
                       call.operation);
    }
}

} // namespace kestrune::platform
