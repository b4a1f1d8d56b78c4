// Small helpers shared by the unit tests: a log that keeps its lines, and a component whose operations
// record that they ran.
#pragma once
#include "platform/Component.hpp"
#include "platform/Log.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::unit {

// A log whose lines are kept for the test to read.
struct CapturedLog {
    platform::Log log;
    std::vector<std::pair<platform::LogLevel, std::string>> lines;

    CapturedLog() {
        log.setSink(
            [this](platform::LogLevel level, const std::string& line) { lines.emplace_back(level, line); });
    }
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& [level, line] : lines)
            if (level == platform::LogLevel::error) out.push_back(line);
        return out;
    }
};

// A component whose operations append their own name to `calls` (and may do more).
class RecordingComponent : public platform::Component {
  public:
    explicit RecordingComponent(std::string name, const std::vector<std::string>& ops = {})
        : Component(std::move(name)) {
        for (const auto& op : ops)
            on(op);
    }
    void on(const std::string& op, std::function<void()> also = {}) {
        registerOperation(op, Operation([this, op, also = std::move(also)] {
                              calls.push_back(op);
                              if (also) also();
                          }));
    }
    long timesCalled(const std::string& op) const { return std::count(calls.begin(), calls.end(), op); }
    std::vector<std::string> calls;
};

// True when `text` contains `part`.
inline bool mentions(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace kestrune::unit
