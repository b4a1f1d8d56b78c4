// Name table of a component's operations.
#include "platform/Component.hpp"

#include <stdexcept>

namespace kestrune::platform {

void Component::registerOperation(const std::string& op, Operation fn) {
    operations_[op] = [fn = std::move(fn), op](const std::vector<std::string>& args) {
        if (!args.empty()) throw std::invalid_argument(op + " takes no arguments");
        fn();
    };
}

void Component::registerOperation(const std::string& op, OperationWithArgs fn) {
    operations_[op] = std::move(fn);
}

bool Component::callOperation(const std::string& op, const std::vector<std::string>& args) const {
    auto it = operations_.find(op);
    if (it == operations_.end()) return false;
    it->second(args);
    return true;
}

} // namespace kestrune::platform
