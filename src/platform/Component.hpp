// A component of the scene whose operations and routines can be reached by name (controls, delayed
// calls, tween completions, the headless host's `call`). Names are resolved once, into references, when
// the game is built: a name that does not exist fails the build with that name, never a later call.
#pragma once
#include "platform/Routines.hpp"

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::platform {

class Component;

// An operation or routine name that a component does not have.
struct UnknownName : std::logic_error {
    using std::logic_error::logic_error;
};

// A resolved operation of a component. Copying it is cheap and allocates nothing.
class OperationRef {
  public:
    OperationRef() = default;
    explicit operator bool() const { return fn_ != nullptr; }
    const Component& target() const { return *target_; }
    const std::string& name() const { return *name_; }
    // Component.operation, as logs and state dumps print it.
    std::string fullName() const;
    // Throws std::invalid_argument when the operation does not take these arguments.
    void operator()(const std::vector<std::string>& args) const { (*fn_)(args); }
    void operator()() const;

  private:
    friend class Component;
    using Fn = std::function<void(const std::vector<std::string>&)>;
    OperationRef(const Component* t, const std::string* n, const Fn* f) : target_(t), name_(n), fn_(f) {}
    const Component* target_ = nullptr;
    const std::string* name_ = nullptr;
    const Fn* fn_ = nullptr;
};

// A resolved routine of a component: starting it makes a new run of the routine.
class RoutineRef {
  public:
    RoutineRef() = default;
    explicit operator bool() const { return make_ != nullptr; }
    const Component& target() const { return *target_; }
    const std::string& name() const { return *name_; }
    Routine make() const { return (*make_)(); }

  private:
    friend class Component;
    using Make = std::function<Routine()>;
    RoutineRef(const Component* t, const std::string* n, const Make* m) : target_(t), name_(n), make_(m) {}
    const Component* target_ = nullptr;
    const std::string* name_ = nullptr;
    const Make* make_ = nullptr;
};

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
    // The operation of that name; throws UnknownName when there is none.
    OperationRef operation(const std::string& op) const;
    // The routine of that name; throws UnknownName when there is none.
    RoutineRef routine(const std::string& name) const;
    // Runs an operation by name; false when the component has no such operation.
    bool callOperation(const std::string& op, const std::vector<std::string>& args = {}) const;

  protected:
    void registerOperation(const std::string& op, Operation fn);
    // Operations that take arguments; the handler parses them and throws std::invalid_argument when they
    // are wrong.
    void registerOperation(const std::string& op, OperationWithArgs fn);
    void registerRoutine(const std::string& name, RoutineRef::Make make);

  private:
    std::string componentName_;
    // Node-based maps: references into them stay valid while the component lives.
    std::map<std::string, OperationWithArgs> operations_;
    std::map<std::string, RoutineRef::Make> routines_;
};

} // namespace kestrune::platform
