// A component of the scene whose operations can be reached by name (delayed calls, tween completions,
// the headless host's `call`).
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kestrune::platform {

class Component {
  public:
    using Operation = std::function<void()>;
    using OperationWithArgs = std::function<void(const std::vector<std::string>&)>;

    explicit Component(std::string name) : componentName_(std::move(name)) {}
    virtual ~Component() = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    const std::string& componentName() const { return componentName_; }

    bool hasOperation(const std::string& op) const { return operations_.count(op) > 0; }
    // Runs an operation by name; false when the component has no such operation.
    bool callOperation(const std::string& op, const std::vector<std::string>& args = {}) const;

  protected:
    void registerOperation(const std::string& op, Operation fn);
    // Operations that take arguments; the handler parses them and throws std::invalid_argument when they
    // are wrong.
    void registerOperation(const std::string& op, OperationWithArgs fn);

  private:
    std::string componentName_;
    std::map<std::string, OperationWithArgs> operations_;
};

} // namespace kestrune::platform
