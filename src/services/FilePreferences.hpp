// Preferences stored as one JSON object in a folder, rewritten atomically by flush() when something changed
// since the last write, and by the destructor.
//
// One store at a time uses a folder: it holds an advisory lock (flock) on the folder's lock file for its
// whole life, and a second store on the same folder, in this process or another, throws PreferencesLocked.
// Temporary files left by a game that was killed while saving are removed once the lock is taken. Every
// write makes a temporary file of its own in the folder, flushes it to disk and renames it over the
// preferences file, so a reader sees either the old or the new file, never a part of one.
//
// No write makes a file larger than maxFileSize, which the next start would keep aside. A change that would
// make it larger is refused at once (the value is not kept) with an error, unless it is one of the game's own
// keys: then the keys the game does not use are left out of the file and forgotten, the largest first, until
// it fits, with an error naming them; only when the game's own keys alone would not fit is the change
// refused.
//
// A file that is not a JSON object of integers and texts, or that is larger than maxFileSize, is kept aside
// under another name (preferences.json.damaged, then .damaged.1, ...) and the defaults are used. A file
// that cannot be read at all (no permission, not a regular file) is left where it is and not overwritten.
// A folder that cannot be made or written, or whose lock cannot be taken for a reason other than another
// store holding it, is reported and the store goes on (without the lock, or with the values in memory
// only); none of this throws.
#pragma once
#include "platform/Preferences.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>

namespace kestrune::services {

// Another store holds the lock on the preferences folder (another game, or another window of this one).
class PreferencesLocked : public std::runtime_error {
  public:
    explicit PreferencesLocked(const std::filesystem::path& folder);
    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
};

class FilePreferences : public platform::MemoryPreferences {
  public:
    using ErrorReport = std::function<void(const std::string&)>;
    static constexpr const char* fileName = "preferences.json";
    static constexpr const char* lockName = "preferences.lock";
    // Each save's temporary file is this prefix and tempSuffixLength random letters or digits.
    static constexpr const char* tempPrefix = "preferences.tmp-";
    static constexpr std::size_t tempSuffixLength = 6;
    static constexpr std::uintmax_t maxFileSize = 1024 * 1024;

    // The keys the game itself stores: the sound, music and vibration settings, whether the player signed
    // in, and whether the first start was finished.
    static const std::set<std::string>& gameKeys();

    // Throws PreferencesLocked when another store uses the folder.
    FilePreferences(std::filesystem::path folder, ErrorReport onError);
    const std::filesystem::path& file() const { return file_; }

    // Writes what is left to write.
    ~FilePreferences() override;
    FilePreferences(const FilePreferences&) = delete;
    FilePreferences& operator=(const FilePreferences&) = delete;

    void setInt(const std::string& key, int value) override;
    void setString(const std::string& key, const std::string& value) override;
    // Writes the file when a change since the last write waits for it; otherwise does nothing.
    void flush() override;
    // A change waits to be written.
    bool dirty() const { return dirty_; }
    // The files this store has written (renamed into place) so far.
    std::size_t writes() const { return writes_; }

  private:
    // The descriptor of the lock file; closing it releases the lock.
    class LockHandle {
      public:
        LockHandle() = default;
        ~LockHandle();
        LockHandle(const LockHandle&) = delete;
        LockHandle& operator=(const LockHandle&) = delete;
        void hold(int fd) { fd_ = fd; }
        bool held() const { return fd_ >= 0; }

      private:
        int fd_ = -1;
    };

    bool prepareFolder();
    void lockFolder();
    void removeLeftoverTemporaries();
    void load();
    void keepAside(const std::string& why);
    void leaveUnread(const std::string& why);
    // Stores the value and marks the store dirty; a change the file has no room for is undone.
    void set(const std::string& key, Value value);
    // Whether the values fit in the file, leaving out the keys that may be left out (only when
    // `mayLeaveOut`) and forgetting them; false, with an error, when they would not fit even so.
    bool fit(const std::string& changedKey, bool mayLeaveOut);
    // The file's text for the values, and its size, entry by entry.
    std::map<std::string, std::string> entries(std::size_t& size) const;
    // Writes the values to the file atomically.
    void write();
    std::filesystem::path folder_;
    std::filesystem::path file_;
    ErrorReport onError_;
    LockHandle lock_;
    bool dirty_ = false;
    std::size_t writes_ = 0;
};

} // namespace kestrune::services
