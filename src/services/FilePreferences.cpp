// Locking the folder, loading and validating the preferences file, and saving it atomically.
#include "services/FilePreferences.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::services {

namespace fs = std::filesystem;

namespace {

// mkostemp replaces exactly six trailing X's.
static_assert(FilePreferences::tempSuffixLength == 6);

std::string errorText(int err) {
    return std::generic_category().message(err);
}

// The name of a save's temporary file: the prefix and the letters or digits mkostemp puts after it.
bool isTemporaryName(const std::string& name) {
    const std::string prefix = FilePreferences::tempPrefix;
    if (name.size() != prefix.size() + FilePreferences::tempSuffixLength) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

// Writes all of `text`; 0, or the errno of the failed write.
int writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Makes a rename in `folder` last through a power cut. Not every file system can; that is not an error.
void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A key for an error text: in quotes, at most 40 bytes of it (never part of a character), "..." for the rest.
std::string keyForError(const std::string& key) {
    if (key.size() <= 40) return "\"" + key + "\"";
    std::size_t n = 40;
    while (n > 0 && (static_cast<unsigned char>(key[n]) & 0xc0) == 0x80)
        --n;
    return "\"" + key.substr(0, n) + "...\"";
}

} // namespace

PreferencesLocked::PreferencesLocked(const fs::path& folder)
    : std::runtime_error("preferences folder " + folder.string() +
                         " is locked: another game is using that profile; close it, or give this one "
                         "another preferences folder"),
      folder_(folder) {}

FilePreferences::LockHandle::~LockHandle() {
    if (fd_ >= 0) ::close(fd_);
}

FilePreferences::FilePreferences(fs::path folder, ErrorReport onError)
    : folder_(std::move(folder)), file_(folder_ / fileName), onError_(std::move(onError)) {
    if (!prepareFolder()) return;
    lockFolder();
    if (lock_.held()) removeLeftoverTemporaries();
    load();
}

bool FilePreferences::prepareFolder() {
    std::error_code ec;
    if (fs::is_directory(folder_, ec)) return true;
    fs::create_directories(folder_, ec);
    if (ec) {
        onError_("preferences folder " + folder_.string() + " cannot be made: " + ec.message());
        return false;
    }
    return true;
}

void FilePreferences::lockFolder() {
    const fs::path lockFile = folder_ / lockName;
    // O_NONBLOCK: a FIFO under the lock's name must not hang the start.
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    // flock needs no write access: an existing lock file in a folder that cannot be written still locks.
    if (fd < 0) fd = ::open(lockFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        onError_("preferences folder " + folder_.string() + " cannot be locked (" + lockFile.string() + ": " +
                 errorText(errno) + "); another game on the same folder could overwrite these settings");
        return;
    }
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) throw PreferencesLocked(folder_);
        onError_("preferences folder " + folder_.string() + " cannot be locked (" + errorText(err) +
                 "); another game on the same folder could overwrite these settings");
        return;
    }
    lock_.hold(fd);
}

// Only the holder of the lock saves, so any temporary file found now was left by a game that stopped
// in the middle of a save.
void FilePreferences::removeLeftoverTemporaries() {
    std::vector<fs::path> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statEc;
        if (isTemporaryName(it->path().filename().string()) &&
            it->symlink_status(statEc).type() == fs::file_type::regular)
            leftovers.push_back(it->path());
    }
    for (const fs::path& p : leftovers)
        fs::remove(p, ec); // one that cannot go does no harm: it is never read
}

void FilePreferences::keepAside(const std::string& why) {
    fs::path aside = file_;
    aside += ".damaged";
    std::error_code ec;
    for (int n = 1; fs::exists(aside, ec); ++n) {
        aside = file_;
        aside += ".damaged." + std::to_string(n);
    }
    fs::rename(file_, aside, ec);
    if (ec) {
        onError_("preferences file " + file_.string() + " " + why + "; it could not be kept aside (" +
                 ec.message() + "), defaults are used and it will not be overwritten");
        file_.clear();
    } else {
        onError_("preferences file " + file_.string() + " " + why + "; kept as " + aside.string() +
                 ", defaults are used");
    }
}

// A file that cannot be read may be fine again once its permissions are: it is left where it is.
void FilePreferences::leaveUnread(const std::string& why) {
    onError_("preferences file " + file_.string() + " " + why +
             "; defaults are used and it will not be overwritten");
    file_.clear();
}

void FilePreferences::load() {
    // O_NONBLOCK: opening a FIFO under the file's name returns at once, and is refused below.
    const int fd = ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) leaveUnread("cannot be read (" + errorText(errno) + ")");
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        leaveUnread("cannot be read (" + errorText(err) + ")");
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        leaveUnread("is not a regular file");
        return;
    }
    const std::string tooLarge = "is larger than " + std::to_string(maxFileSize) + " bytes";
    if (static_cast<std::uintmax_t>(st.st_size) > maxFileSize) {
        ::close(fd);
        keepAside(tooLarge);
        return;
    }
    // Read no more than the limit allows, even when the file has grown since fstat.
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[16 * 1024];
    int readErr = 0;
    bool overLimit = false;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            readErr = errno;
            break;
        }
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > maxFileSize) {
            overLimit = true;
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (readErr != 0) {
        leaveUnread("cannot be read (" + errorText(readErr) + ")");
        return;
    }
    if (overLimit) {
        keepAside(tooLarge);
        return;
    }

    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        keepAside("is damaged");
        return;
    }
    std::map<std::string, platform::Preferences::Value> loaded;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const auto& v = it.value();
        // An unsigned number beyond the signed range would wrap when read as signed: compare it unsigned.
        const bool fitsInt =
            v.is_number_unsigned()
                ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                : v.is_number_integer() && v.get<long long>() >= std::numeric_limits<int>::min() &&
                      v.get<long long>() <= std::numeric_limits<int>::max();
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

const std::set<std::string>& FilePreferences::gameKeys() {
    static const std::set<std::string> keys{"Sound", "Music", "Vibration", "isSigned", "isFirstTimeFinished"};
    return keys;
}

void FilePreferences::setInt(const std::string& key, int value) {
    set(key, value);
}

void FilePreferences::setString(const std::string& key, const std::string& value) {
    set(key, value);
}

FilePreferences::~FilePreferences() {
    flush();
}

void FilePreferences::set(const std::string& key, Value value) {
    std::optional<Value> before;
    if (auto it = values_.find(key); it != values_.end()) before = it->second;
    values_[key] = std::move(value);
    if (file_.empty()) return; // the original could not be read and is not overwritten
    if (fit(key, gameKeys().count(key) > 0)) {
        dirty_ = true;
        return;
    }
    if (before)
        values_[key] = std::move(*before);
    else
        values_.erase(key);
}

void FilePreferences::flush() {
    if (!dirty_ || file_.empty()) return;
    dirty_ = false;
    write();
}

std::map<std::string, std::string> FilePreferences::entries(std::size_t& size) const {
    // Each entry as the file has it, "  KEY: VALUE"; the file is "{\n", the entries joined by ",\n", then
    // "\n}\n" (or "{}\n" for none): 3 bytes and each entry's with 2 more.
    std::map<std::string, std::string> entries;
    size = 3;
    for (const auto& [key, value] : values_) {
        nlohmann::json k = key, v;
        if (const int* i = std::get_if<int>(&value))
            v = *i;
        else
            v = std::get<std::string>(value);
        std::string& entry = entries[key];
        entry = "  " + k.dump() + ": " + v.dump();
        size += entry.size() + 2;
    }
    return entries;
}

bool FilePreferences::fit(const std::string& changedKey, bool mayLeaveOut) {
    std::size_t size = 0;
    const std::map<std::string, std::string> entries = this->entries(size);
    if (size <= maxFileSize) return true;
    std::vector<std::string> leftOut;
    if (mayLeaveOut) {
        std::vector<std::pair<std::size_t, std::string>> others;
        for (const auto& [key, entry] : entries)
            if (!gameKeys().count(key)) others.emplace_back(entry.size(), key);
        std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        for (std::size_t i = 0; i < others.size() && size > maxFileSize; ++i) {
            leftOut.push_back(others[i].second);
            size -= others[i].first + 2;
        }
    }
    const std::string limit = std::to_string(maxFileSize) + " bytes";
    if (size > maxFileSize) {
        onError_("preferences cannot be saved to " + file_.string() + ": they would be larger than " + limit +
                 ", so the change of " + keyForError(changedKey) + " is not kept");
        return false;
    }
    std::string names;
    for (std::size_t i = 0; i < leftOut.size() && i < 5; ++i)
        names += (i ? ", " : "") + keyForError(leftOut[i]);
    if (leftOut.size() > 5) names += ", ...";
    onError_("preferences file " + file_.string() + " would be larger than " + limit + ": " +
             std::to_string(leftOut.size()) + (leftOut.size() == 1 ? " key" : " keys") +
             " the game does not use left out of it and forgotten (" + names + ")");
    for (const std::string& key : leftOut)
        values_.erase(key);
    return true;
}

void FilePreferences::write() {
    std::size_t size = 0;
    const std::map<std::string, std::string> entries = this->entries(size);
    std::string text = "{";
    text.reserve(size);
    for (const auto& [key, entry] : entries)
        text += (text.size() > 1 ? ",\n" : "\n") + entry;
    text += entries.empty() ? "}\n" : "\n}\n";
    if (text.size() > maxFileSize) { // never: every change that was kept fits
        onError_("preferences cannot be saved to " + file_.string() + ": they would be larger than " +
                 std::to_string(maxFileSize) + " bytes");
        return;
    }
    // A temporary file of this write's own, in the same folder so that the rename stays on one file
    // system: written, flushed to disk, then renamed over the old file. A crash leaves either the old or
    // the new file, and at worst a temporary file that the next store removes.
    std::string tmp = (folder_ / tempPrefix).string() + std::string(tempSuffixLength, 'X');
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        onError_("preferences cannot be saved to " + file_.string() +
                 ": its temporary file cannot be made (" + errorText(errno) + ")");
        return;
    }
    int err = writeAll(fd, text);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), file_.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        onError_("preferences cannot be saved to " + file_.string() + ": " + errorText(err));
        return;
    }
    ++writes_;
    syncFolder(folder_);
}

} // namespace kestrune::services
