// The engine log: debug and error lines, a switch to silence it, and a sink the host reads.
#pragma once
#include <functional>
#include <string>

namespace kestrune::platform {

enum class LogLevel { debug, error };

class Log {
  public:
    using Sink = std::function<void(LogLevel, const std::string&)>;

    void debug(const std::string& line) { write(LogLevel::debug, line); }
    void error(const std::string& line) { write(LogLevel::error, line); }
    // Lines given as text make their string only when someone reads them. A line built with + is built
    // before the call: guard it with enabled() where it runs in steady frames.
    void debug(const char* line) { write(LogLevel::debug, line); }
    void error(const char* line) { write(LogLevel::error, line); }
    // The engine's own errors (a failed routine or delayed call) reach the sink even while the game's log
    // is off: they are faults of the game, not its chatter.
    void engineError(const std::string& line) {
        if (sink_) sink_(LogLevel::error, line);
    }

    // The game switches the log off at start; a host may keep it on for diagnosis.
    void setEnabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_ || forcedOn_; }
    void forceOn(bool on) { forcedOn_ = on; }
    void setSink(Sink sink) { sink_ = std::move(sink); }

  private:
    void write(LogLevel level, const std::string& line) {
        if (enabled() && sink_) sink_(level, line);
    }
    void write(LogLevel level, const char* line) {
        if (enabled() && sink_) sink_(level, std::string(line));
    }
    bool enabled_ = true;
    bool forcedOn_ = false;
    Sink sink_;
};

// "True" / "False", the way log lines print flags.
inline const char* flagText(bool b) {
    return b ? "True" : "False";
}

} // namespace kestrune::platform
