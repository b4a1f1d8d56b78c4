// android.content.Intent, as far as the game uses it: an action, a type and text extras. The native
// bridge starts it on the host activity.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace kestrune::platform {

class Intent {
  public:
    static constexpr const char* className = "android.content.Intent";
    // Android's values of the class's static texts.
    static constexpr const char* ACTION_SEND = "android.intent.action.SEND";
    static constexpr const char* EXTRA_SUBJECT = "android.intent.extra.SUBJECT";
    static constexpr const char* EXTRA_TEXT = "android.intent.extra.TEXT";

    void setAction(const std::string& action) { action_ = action; }
    void setType(const std::string& type) { type_ = type; }
    // A second extra of the same name replaces the first, as on Android.
    void putExtra(const std::string& name, const std::string& value) {
        for (auto& e : extras_)
            if (e.first == name) {
                e.second = value;
                return;
            }
        extras_.emplace_back(name, value);
    }

    const std::string& action() const { return action_; }
    const std::string& type() const { return type_; }
    // In the order they were first put.
    const std::vector<std::pair<std::string, std::string>>& extras() const { return extras_; }

  private:
    std::string action_;
    std::string type_;
    std::vector<std::pair<std::string, std::string>> extras_;
};

} // namespace kestrune::platform
