// In-memory preferences.
#include "platform/Preferences.hpp"

namespace kestrune::platform {

// Looks values up in a map of int-or-string variants and gives the fallback when the key is
// missing or holds the other type. Setters replace the old value whatever its type, then call
// changed(), so an override already sees the new value.
int MemoryPreferences::getInt(const std::string& key, int fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (const int* v = std::get_if<int>(&it->second)) return *v;
    return fallback;
}

std::string MemoryPreferences::getString(const std::string& key, const std::string& fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (const std::string* v = std::get_if<std::string>(&it->second)) return *v;
    return fallback;
}

void MemoryPreferences::setInt(const std::string& key, int value) {
    values_[key] = value;
    changed();
}

void MemoryPreferences::setString(const std::string& key, const std::string& value) {
    values_[key] = value;
    changed();
}

} // namespace kestrune::platform
