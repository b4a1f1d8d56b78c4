// Delayed calls of a named operation; due calls run earliest first, ties in the order they were made. A
// pending call runs when its time comes, unless its owner withdraws every pending call of that operation
// (a match that is left withdraws its own, so that none of them reaches the next match).
#pragma once
#include "platform/Clock.hpp"
#include "platform/Component.hpp"
#include "platform/Log.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::platform {

class DelayedCalls {
  public:
    DelayedCalls(const Clock& clock, Log& log) : clock_(clock), log_(log) {}
    DelayedCalls(const DelayedCalls&) = delete;
    DelayedCalls& operator=(const DelayedCalls&) = delete;

    void invoke(OperationRef operation, double seconds);
    // Resolves the name first; throws UnknownName when the component has no such operation.
    void invoke(const Component& target, const std::string& operation, double seconds) {
        invoke(target.operation(operation), seconds);
    }
    // Withdraws every pending call of that operation; how many there were.
    std::size_t cancel(const OperationRef& operation);
    // Runs every call due at the current time, including calls made by those calls that are already due.
    void runDue();

    struct Pending {
        double due;
        std::uint64_t order;
        OperationRef operation;
    };
    // Pending calls, earliest first.
    std::vector<Pending> pending() const;
    std::size_t count() const { return pending_.size(); }

  private:
    const Clock& clock_;
    Log& log_;
    std::vector<Pending> pending_;
    std::uint64_t nextOrder_ = 0;
};

} // namespace kestrune::platform
