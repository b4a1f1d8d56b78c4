// Stored key-value preferences holding integers and texts.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace kestrune::platform {

class Preferences {
  public:
    using Value = std::variant<int, std::string>;
    virtual ~Preferences() = default;

    virtual bool hasKey(const std::string& key) const = 0;
    // A key stored with the other type reads as the default.
    virtual int getInt(const std::string& key, int fallback = 0) const = 0;
    virtual std::string getString(const std::string& key, const std::string& fallback = "") const = 0;
    virtual void setInt(const std::string& key, int value) = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual std::map<std::string, Value> all() const = 0;
    // Stores what changed since the last call where the store keeps it. Changes only mark the store: the
    // app writes them after each frame, and hosts at pause and at exit, so a burst of changes is one write.
    virtual void flush() {}
};

// Preferences held in memory only; the base of the file-backed store.
class MemoryPreferences : public Preferences {
  public:
    bool hasKey(const std::string& key) const override { return values_.count(key) > 0; }
    int getInt(const std::string& key, int fallback = 0) const override;
    std::string getString(const std::string& key, const std::string& fallback = "") const override;
    void setInt(const std::string& key, int value) override;
    void setString(const std::string& key, const std::string& value) override;
    std::map<std::string, Value> all() const override { return values_; }

  protected:
    virtual void changed() {}
    std::map<std::string, Value> values_;
};

} // namespace kestrune::platform
