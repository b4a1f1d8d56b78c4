// Name tables of a component's operations and routines.
#include "platform/Component.hpp"

#include <stdexcept>

namespace kestrune::platform {

// Registration fills two maps from name to function, and lookups hand out references that point
// into those map entries, so a call through a reference needs no further search. A reference must
// therefore not outlive its component.
std::string OperationRef::fullName() const {
    return target_ ? target_->componentName() + "." + *name_ : std::string("(none)");
}

void OperationRef::operator()() const {
    static const std::vector<std::string> none;
    (*fn_)(none);
}

void Component::registerOperation(const std::string& op, Operation fn) {
    // Operations of both kinds share one map; this wrapper makes a parameterless one refuse
    // arguments instead of ignoring them.
    operations_[op] = [fn = std::move(fn), op](const std::vector<std::string>& args) {
        if (!args.empty()) throw std::invalid_argument(op + " takes no arguments");
        fn();
    };
}

void Component::registerOperation(const std::string& op, OperationWithArgs fn) {
    operations_[op] = std::move(fn);
}

void Component::registerRoutine(const std::string& name, RoutineRef::Make make) {
    routines_[name] = std::move(make);
}

OperationRef Component::operation(const std::string& op) const {
    auto it = operations_.find(op);
    if (it == operations_.end()) throw UnknownName(componentName_ + " has no operation " + op);
    return {this, &it->first, &it->second};
}

RoutineRef Component::routine(const std::string& name) const {
    auto it = routines_.find(name);
    if (it == routines_.end()) throw UnknownName(componentName_ + " has no routine " + name);
    return {this, &it->first, &it->second};
}

// Unlike in operation(), a missing name is not an exception here, but one thrown by the operation
// itself still reaches the caller.
bool Component::callOperation(const std::string& op, const std::vector<std::string>& args) const {
    auto it = operations_.find(op);
    if (it == operations_.end()) return false;
    it->second(args);
    return true;
}

} // namespace kestrune::platform
