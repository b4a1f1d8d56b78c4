// Preferences stored as one JSON object in a folder, rewritten atomically on every change. A file that
// cannot be read or parsed is kept aside under another name and the defaults are used.
#pragma once
#include "platform/Preferences.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace kestrune::platform {

class FilePreferences : public MemoryPreferences {
  public:
    using ErrorReport = std::function<void(const std::string&)>;
    static constexpr const char* fileName = "preferences.json";

    FilePreferences(std::filesystem::path folder, ErrorReport onError);
    const std::filesystem::path& file() const { return file_; }

  protected:
    void changed() override;

  private:
    void load();
    void keepAside(const std::string& why);
    std::filesystem::path folder_;
    std::filesystem::path file_;
    ErrorReport onError_;
};

} // namespace kestrune::platform
