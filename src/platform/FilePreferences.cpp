// Loading, validating and atomically saving the preferences file.
#include "platform/FilePreferences.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace kestrune::platform {

namespace fs = std::filesystem;

// Loads a JSON object into the inherited map once at construction, then writes the whole map back
// each time a setter calls changed(). Problems go to onError_ rather than being thrown by the file
// checks, and the defaults then apply. An empty file_ is the shared sign that saving is off for
// the rest of this object's life.
FilePreferences::FilePreferences(fs::path folder, ErrorReport onError)
    : folder_(std::move(folder)), file_(folder_ / fileName), onError_(std::move(onError)) {
    load();
}

void FilePreferences::keepAside(const std::string& why) {
    fs::path aside = file_;
    aside += ".damaged";
    std::error_code ec;
    // Looks for a free name so that earlier damaged copies survive: "preferences.json.damaged"
    // first, then "preferences.json.damaged.1", then ".2".
    for (int n = 1; fs::exists(aside, ec); ++n) {
        aside = file_;
        aside += ".damaged." + std::to_string(n);
    }
    fs::rename(file_, aside, ec);
    if (ec) {
        onError_("preferences file " + file_.string() + " " + why + "; it could not be kept aside (" +
                 ec.message() + "), defaults are used and it will not be overwritten");
        // The damaged file still sits under its own name, so clearing the path makes changed()
        // return early instead of replacing it. After a successful rename the path stays, and the
        // next change creates a new file.
        file_.clear();
    } else {
        onError_("preferences file " + file_.string() + " " + why + "; kept as " + aside.string() +
                 ", defaults are used");
    }
}

void FilePreferences::load() {
    std::error_code ec;
    if (!fs::exists(folder_, ec)) {
        fs::create_directories(folder_, ec);
        if (ec) onError_("preferences folder " + folder_.string() + " cannot be made: " + ec.message());
        return;
    }
    if (!fs::exists(file_, ec)) {
        if (ec) onError_("preferences folder " + folder_.string() + " cannot be read: " + ec.message());
        return;
    }
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        onError_("preferences file " + file_.string() + " cannot be read; defaults are used");
        // An unreadable file is left where it is: it may be fine again once its permissions are.
        file_.clear();
        return;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    // With exceptions turned off, a syntax error gives a discarded value, which the next check
    // handles together with valid JSON that is no object.
    nlohmann::json doc = nlohmann::json::parse(buf.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        keepAside("is damaged");
        return;
    }
    // Filled separately and moved into values_ only after every entry passed, so a rejected file
    // leaves no half-loaded settings.
    std::map<std::string, Value> loaded;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const auto& v = it.value();
        // An unsigned number beyond the signed range would wrap when read as signed: compare it unsigned.
        const bool fitsInt =
            v.is_number_unsigned()
                ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                : v.is_number_integer() && v.get<long long>() >= std::numeric_limits<int>::min() &&
                      v.get<long long>() <= std::numeric_limits<int>::max();
        // 3000000000 is above the int maximum of 2147483647, so it fails here, is no string
        // either, and the whole file is put aside. The same happens to 1.5, true and null.
        if (fitsInt)
            loaded[it.key()] = static_cast<int>(v.get<long long>());
        else if (v.is_string())
            loaded[it.key()] = v.get<std::string>();
        else {
            keepAside("holds a value of the wrong kind under \"" + it.key() + "\"");
            return;
        }
    }
    values_ = std::move(loaded);
}

void FilePreferences::changed() {
    if (file_.empty()) return; // the original could not be read and is not overwritten
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, value] : values_) {
        if (const int* i = std::get_if<int>(&value))
            doc[key] = *i;
        else
            doc[key] = std::get<std::string>(value);
    }
    const std::string text = doc.dump(2) + "\n";
    // The temporary file sits beside the real one, because a rename can replace a file in one step
    // only within the same filesystem.
    fs::path tmp = file_;
    tmp += ".tmp";
    // Write, flush to disk, then rename over the old file: a crash leaves either the old or the new file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        onError_("preferences cannot be saved to " + tmp.string() + ": " +
                 std::generic_category().message(errno));
        return;
    }
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        // A write may take only part of the data: if 60 of 100 bytes go out, p moves on by 60 and
        // the loop writes the other 40.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    // Saved before close, which may set errno itself.
    const int savedErrno = errno;
    ::close(fd);
    std::error_code ec;
    if (ok) fs::rename(tmp, file_, ec);
    if (!ok || ec) {
        fs::remove(tmp, ec);
        onError_("preferences cannot be saved to " + file_.string() + ": " +
                 std::generic_category().message(ok ? ec.value() : savedErrno));
    }
}

} // namespace kestrune::platform
