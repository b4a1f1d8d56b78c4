// File-backed preferences: values across restarts, changes written at the flush and at the end, a game
// killed while writing, damaged and oversized files kept aside with their
// bytes, files that cannot be read, a missing folder, folders that cannot be written, the folder's lock
// and the saves' temporary files.
#include "services/FilePreferences.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::unit {
namespace {

namespace fs = std::filesystem;
using services::FilePreferences;
using services::PreferencesLocked;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "kestrune-unit-prefs-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        // Give back write permission a test may have taken away, so that everything can go.
        for (auto it = fs::recursive_directory_iterator(path_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A new folder under `base` whose path is exactly `length` bytes long.
fs::path folderOfLength(const fs::path& base, std::size_t length) {
    fs::path deep = base;
    while (deep.string().size() + 1 + 200 < length)
        deep /= std::string(200, 'd');
    deep /= std::string(length - deep.string().size() - 1, 'e');
    fs::create_directories(deep);
    return deep;
}

// Runs `body` in a child process; its result is the child's exit status (an exception gives 100).
int exitStatusOfChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = 100;
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    int raw = 0;
    if (pid < 0 || ::waitpid(pid, &raw, 0) != pid) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

struct Errors {
    std::vector<std::string> lines;
    FilePreferences::ErrorReport report() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

TEST(FilePreferences, ValuesSurviveANewStoreOnTheSameFolder) {
    TempFolder folder;
    Errors errors;
    {
        FilePreferences prefs(folder.path(), errors.report());
        prefs.setInt("coins", 250);
        prefs.setInt("zero", 0);
        prefs.setInt("lowest", INT_MIN);
        prefs.setInt("highest", INT_MAX);
        prefs.setString("userName", "Zoë 名前 😀");
        prefs.setString("empty", "");
        prefs.setString("awkward", "a \"quoted\"\\ line\nand a tab\t");
        prefs.setString("looksLikeANumber", "42");
        prefs.setInt("changedKind", 1);
        prefs.setString("changedKind", "now a text");
        prefs.setInt("coins", 300); // the last value wins
    }
    FilePreferences again(folder.path(), errors.report());
    EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
    EXPECT_EQ(again.getInt("coins"), 300);
    EXPECT_EQ(again.getInt("zero", -1), 0);
    EXPECT_EQ(again.getInt("lowest"), INT_MIN);
    EXPECT_EQ(again.getInt("highest"), INT_MAX);
    EXPECT_EQ(again.getString("userName"), "Zoë 名前 😀");
    EXPECT_TRUE(again.hasKey("empty"));
    EXPECT_EQ(again.getString("empty", "fallback"), "");
    EXPECT_EQ(again.getString("awkward"), "a \"quoted\"\\ line\nand a tab\t");
    EXPECT_EQ(again.getString("looksLikeANumber"), "42");
    EXPECT_EQ(again.getInt("looksLikeANumber", -5), -5) << "a text is not read as an integer";
    EXPECT_EQ(again.getString("changedKind"), "now a text");
    EXPECT_EQ(again.getInt("changedKind", 9), 9);
    EXPECT_EQ(again.all().size(), 9u);
    EXPECT_FALSE(fs::exists(folder.path() / "preferences.json.tmp")) << "the temporary file is renamed away";
}

// Files that are not a JSON object of integers and texts. Each must give the defaults, one error, and be
// kept aside byte for byte; the next save writes a new file and leaves the kept one alone.
TEST(FilePreferences, DamagedFileGivesDefaultsAndIsKeptAsideIntact) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"not JSON", "coins=5\n"},
        {"cut short", "{\"coins\": 5, \"userName\": \"Zo"},
        {"empty file", ""},
        {"binary", std::string("\0\x01\xff\xfe{", 5)},
        {"an array", "[1, 2, 3]"},
        {"a number", "42"},
        {"a text", "\"coins\""},
        {"null", "null"},
        {"a float value", "{\"coins\": 5, \"volume\": 0.5}"},
        {"a whole float", "{\"coins\": 5.0}"},
        {"a boolean", "{\"sound\": true}"},
        {"a null value", "{\"userName\": null}"},
        {"an object value", "{\"board\": {\"index\": 2}}"},
        {"an array value", "{\"scores\": [1, 2]}"},
        {"above the int range", "{\"coins\": 2147483648}"},
        {"below the int range", "{\"coins\": -2147483649}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const fs::path file = folder.path() / "preferences.json";
        const fs::path aside = folder.path() / "preferences.json.damaged";
        writeBytes(file, c.bytes);
        Errors errors;
        {
            FilePreferences prefs(folder.path(), errors.report());
            EXPECT_TRUE(prefs.all().empty()) << "no value of a damaged file is used";
            EXPECT_EQ(prefs.getInt("coins", 17), 17);
            EXPECT_EQ(errors.lines.size(), 1u);
            EXPECT_FALSE(fs::exists(file));
            ASSERT_TRUE(fs::exists(aside));
            EXPECT_EQ(readBytes(aside), c.bytes);

            prefs.setInt("coins", 3);
            EXPECT_EQ(readBytes(aside), c.bytes) << "the kept file was written over";
            EXPECT_EQ(errors.lines.size(), 1u);
        }
        FilePreferences again(folder.path(), errors.report());
        EXPECT_EQ(again.getInt("coins"), 3);
        EXPECT_EQ(errors.lines.size(), 1u);
    }
}

TEST(FilePreferences, EveryDamagedFileIsKeptUnderItsOwnName) {
    TempFolder folder;
    const fs::path file = folder.path() / "preferences.json";
    Errors errors;
    const std::vector<std::string> damaged{"first damage", "[\"second\"]", "{\"third\": 1.5}"};
    for (const auto& bytes : damaged) {
        writeBytes(file, bytes);
        FilePreferences prefs(folder.path(), errors.report());
        EXPECT_TRUE(prefs.all().empty());
    }
    EXPECT_EQ(errors.lines.size(), 3u);
    EXPECT_EQ(readBytes(folder.path() / "preferences.json.damaged"), damaged[0]);
    EXPECT_EQ(readBytes(folder.path() / "preferences.json.damaged.1"), damaged[1]);
    EXPECT_EQ(readBytes(folder.path() / "preferences.json.damaged.2"), damaged[2]);
    EXPECT_FALSE(fs::exists(file));
}

TEST(FilePreferences, FolderThatDoesNotExistIsMade) {
    TempFolder folder;
    const fs::path nested = folder.path() / "data" / "kestrune" / "prefs";
    Errors errors;
    {
        FilePreferences prefs(nested, errors.report());
        EXPECT_TRUE(fs::is_directory(nested));
        EXPECT_EQ(prefs.file(), nested / "preferences.json");
        prefs.setString("isSigned", "1");
    }
    FilePreferences again(nested, errors.report());
    EXPECT_EQ(again.getString("isSigned"), "1");
    EXPECT_TRUE(errors.lines.empty());
}

// A folder where the file can be read but no save can be made: the path of a save's temporary file passes
// the system's path limit (permissions would not do: they do not bind root).
TEST(FilePreferences, FolderWhereNoSaveCanBeMadeReportsAndKeepsValuesInMemory) {
    TempFolder folder;
    const std::size_t tempName =
        std::string(FilePreferences::tempPrefix).size() + FilePreferences::tempSuffixLength;
    const fs::path deep = folderOfLength(folder.path(), PATH_MAX - 1 - tempName);
    ASSERT_EQ((deep / FilePreferences::tempPrefix).string().size() + FilePreferences::tempSuffixLength,
              std::size_t{PATH_MAX})
        << "a temporary file's path is one byte too long";
    const std::string bytes = "{\"coins\": 10}";
    writeBytes(deep / "preferences.json", bytes);
    ASSERT_EQ(readBytes(deep / "preferences.json"), bytes);

    Errors errors;
    {
        FilePreferences prefs(deep, errors.report());
        EXPECT_EQ(prefs.getInt("coins"), 10) << "the file can still be read";
        EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
        prefs.setInt("coins", 11);
        prefs.flush();
        prefs.setString("userName", "Zoë");
        prefs.flush();
        EXPECT_EQ(errors.lines.size(), 2u) << "each failed save is reported";
        EXPECT_EQ(prefs.getInt("coins"), 11);
        EXPECT_EQ(prefs.getString("userName"), "Zoë");
    }
    EXPECT_EQ(readBytes(deep / "preferences.json"), bytes) << "the old file is left as it was";
    FilePreferences after(deep, errors.report());
    EXPECT_EQ(after.getInt("coins"), 10);
}

// Where the folder cannot even be made (a file stands in its way), values still live in memory.
TEST(FilePreferences, FolderThatCannotBeMadeReportsAndKeepsValuesInMemory) {
    TempFolder folder;
    writeBytes(folder.path() / "blocker", "a plain file");
    const fs::path impossible = folder.path() / "blocker" / "prefs";
    Errors errors;
    FilePreferences prefs(impossible, errors.report());
    EXPECT_EQ(errors.lines.size(), 1u);
    EXPECT_NO_THROW(prefs.setInt("coins", 4));
    EXPECT_NO_THROW(prefs.flush());
    EXPECT_NO_THROW(prefs.setString("userName", "Zoë"));
    EXPECT_NO_THROW(prefs.flush());
    EXPECT_EQ(prefs.getInt("coins"), 4);
    EXPECT_EQ(prefs.getString("userName"), "Zoë");
    EXPECT_EQ(errors.lines.size(), 3u) << "each failed save is reported";
    EXPECT_EQ(readBytes(folder.path() / "blocker"), "a plain file");
}

// An integer far above the int range must not pass as a small one. nlohmann keeps 18446744073709551615
// as an unsigned number; read as long long it turns into -1 and slips through the range check.
TEST(FilePreferences, HugeUnsignedIntegerIsAValueOfTheWrongKind) {
    TempFolder folder;
    const std::string bytes = "{\"coins\": 18446744073709551615}";
    writeBytes(folder.path() / "preferences.json", bytes);
    Errors errors;
    FilePreferences prefs(folder.path(), errors.report());
    EXPECT_FALSE(prefs.hasKey("coins")) << "read as " << prefs.getInt("coins");
    EXPECT_EQ(errors.lines.size(), 1u);
    EXPECT_EQ(readBytes(folder.path() / "preferences.json.damaged"), bytes);
}

// When a damaged file cannot be moved aside, the error report promises it will not be overwritten. Here
// the rename fails because the longer name passes the system's path limit, while the save's temporary
// name still fits.
TEST(FilePreferences, DamagedFileThatCannotBeKeptAsideIsNotOverwritten) {
    TempFolder folder;
    // A folder whose preferences.tmp-XXXXXX path is 4095 bytes long and whose preferences.json.damaged is
    // 4097.
    const fs::path deep = folderOfLength(folder.path(), 4072);
    ASSERT_EQ(deep.string().size(), 4072u);
    ASSERT_LT((deep / FilePreferences::tempPrefix).string().size() + FilePreferences::tempSuffixLength,
              std::size_t{PATH_MAX});
    const fs::path file = deep / "preferences.json";
    const std::string bytes = "{\"coins\": [damaged";
    writeBytes(file, bytes);
    ASSERT_EQ(readBytes(file), bytes);

    Errors errors;
    FilePreferences prefs(deep, errors.report());
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_NE(errors.lines[0].find("not be overwritten"), std::string::npos) << errors.lines[0];
    EXPECT_TRUE(prefs.all().empty());
    prefs.setInt("coins", 1);
    EXPECT_EQ(readBytes(file), bytes) << "the damaged file was written over by the next save";
    EXPECT_EQ(prefs.getInt("coins"), 1);
}

// The lock belongs to the folder, however its path is spelled; the first store goes on saving, and once
// it is gone the next store opens.
TEST(FilePreferences, SecondStoreOnALockedFolderThrowsUntilTheFirstIsGone) {
    TempFolder folder, elsewhere;
    const fs::path link = elsewhere.path() / "link";
    fs::create_directory_symlink(folder.path(), link);
    const fs::path spellings[] = {folder.path(), folder.path() / ".", link};
    Errors errors;
    {
        FilePreferences first(folder.path(), errors.report());
        first.setInt("coins", 5);
        for (const fs::path& other : spellings) {
            SCOPED_TRACE(other.string());
            try {
                FilePreferences second(other, errors.report());
                ADD_FAILURE() << "a second store opened on a locked folder";
            } catch (const PreferencesLocked& e) {
                const std::string what = e.what();
                EXPECT_EQ(e.folder(), other);
                EXPECT_NE(what.find(other.string()), std::string::npos) << what;
                EXPECT_NE(what.find("another game is using that profile"), std::string::npos) << what;
            }
        }
        first.setInt("coins", 6);
        EXPECT_EQ(first.getInt("coins"), 6);
    }
    EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
    FilePreferences again(folder.path(), errors.report());
    EXPECT_EQ(again.getInt("coins"), 6);
    EXPECT_TRUE(errors.lines.empty());
}

// Another process: one that finds the folder locked, and one whose lock goes with it when it is killed.
TEST(FilePreferences, LockHoldsAcrossProcessesAndGoesWithAKilledOne) {
    TempFolder folder;
    const auto quiet = [](const std::string&) {};
    const auto tryToOpen = [&] {
        try {
            FilePreferences prefs(folder.path(), quiet);
            return 1;
        } catch (const PreferencesLocked&) {
            return 0;
        }
    };
    {
        FilePreferences mine(folder.path(), quiet);
        EXPECT_EQ(exitStatusOfChild(tryToOpen), 0) << "1: the other process opened the locked folder";
    }
    EXPECT_EQ(exitStatusOfChild(tryToOpen), 1) << "the lock was released with the store";

    // A child holds the folder until it is killed; it says when it holds it through a pipe.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        try {
            FilePreferences held(folder.path(), quiet);
            held.setInt("coins", 42);
            held.flush();
            const char c = 'x';
            if (::write(ready[1], &c, 1) != 1) ::_exit(2);
            for (;;)
                ::pause();
        } catch (...) {
        }
        ::_exit(3);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the child did not take the folder";
    ::close(ready[0]);
    EXPECT_THROW(FilePreferences(folder.path(), quiet), PreferencesLocked);
    ::kill(pid, SIGKILL);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    FilePreferences after(folder.path(), quiet);
    EXPECT_EQ(after.getInt("coins"), 42);
}

// After every save the folder holds the new file and the lock, and nothing else; a reader between saves
// finds a whole file.
TEST(FilePreferences, EverySaveLeavesOnlyTheFileAndTheLock) {
    TempFolder folder;
    Errors errors;
    FilePreferences prefs(folder.path(), errors.report());
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"preferences.lock"});
    for (int i = 0; i < 5; ++i) {
        prefs.setInt("coins", i);
        prefs.setString("userName", std::string(static_cast<std::size_t>(i) * 1000, 'z'));
        prefs.flush();
        EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"preferences.json", "preferences.lock"}));
        const auto doc = nlohmann::json::parse(readBytes(folder.path() / "preferences.json"));
        EXPECT_EQ(doc.at("coins"), i);
        EXPECT_EQ(doc.at("userName").get<std::string>().size(), static_cast<std::size_t>(i) * 1000);
    }
    EXPECT_TRUE(errors.lines.empty());
}

// A save whose rename fails (a folder now stands under the file's name) removes its temporary file.
TEST(FilePreferences, FailedSaveRemovesItsTemporaryFile) {
    TempFolder folder;
    Errors errors;
    FilePreferences prefs(folder.path(), errors.report());
    fs::create_directory(folder.path() / "preferences.json");
    writeBytes(folder.path() / "preferences.json" / "inside", "kept");
    prefs.setInt("coins", 3);
    prefs.flush();
    EXPECT_EQ(errors.lines.size(), 1u);
    EXPECT_EQ(prefs.getInt("coins"), 3);
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"preferences.json", "preferences.lock"}));
    EXPECT_EQ(readBytes(folder.path() / "preferences.json" / "inside"), "kept");
}

// Temporary files of a game killed while saving are removed by the next store to take the lock, and only
// by it: a store that finds the folder locked touches nothing. Names that merely look alike stay.
TEST(FilePreferences, TemporariesLeftByAKilledGameGoWhenTheLockIsTaken) {
    TempFolder folder;
    const fs::path dir = folder.path();
    writeBytes(dir / "preferences.json", "{\"coins\": 7}");
    const std::vector<std::string> leftovers{"preferences.tmp-a1B2c3", "preferences.tmp-ZZZZZZ"};
    for (const auto& name : leftovers)
        writeBytes(dir / name, "{\"coins\": 9");
    const std::vector<std::string> others{"notes.txt", "preferences.tmp-ab.cd1", "preferences.tmp-abc",
                                          "preferences.tmp-abcdefg", "preferences.tmp-dir123"};
    for (const auto& name : others)
        if (name == "preferences.tmp-dir123")
            fs::create_directory(dir / name);
        else
            writeBytes(dir / name, "mine");

    Errors errors;
    FilePreferences prefs(dir, errors.report());
    EXPECT_EQ(prefs.getInt("coins"), 7);
    EXPECT_TRUE(errors.lines.empty());
    for (const auto& name : leftovers)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : others)
        EXPECT_TRUE(fs::exists(dir / name)) << name;

    writeBytes(dir / "preferences.tmp-q9Q9q9", "a save in progress");
    EXPECT_THROW(FilePreferences(dir, errors.report()), PreferencesLocked);
    EXPECT_EQ(readBytes(dir / "preferences.tmp-q9Q9q9"), "a save in progress");
}

// A file over the size limit is damaged, whatever it holds: kept aside whole, defaults used. A file of
// exactly the limit is read. The sparse file is far larger than memory would like, and is never read.
TEST(FilePreferences, FileOverTheSizeLimitIsKeptAside) {
    // A valid preferences object of exactly `size` bytes.
    const auto objectOfSize = [](std::uintmax_t size) {
        const std::string head = "{\"coins\": 5, \"pad\": \"", tail = "\"}\n";
        return head + std::string(static_cast<std::size_t>(size) - head.size() - tail.size(), 'p') + tail;
    };
    struct Case {
        const char* what;
        std::uintmax_t size;
        bool sparse;
        bool keptAside;
    };
    const Case cases[] = {
        {"exactly the limit", FilePreferences::maxFileSize, false, false},
        {"one byte over", FilePreferences::maxFileSize + 1, false, true},
        {"sparse, 8 GiB", std::uintmax_t{8} << 30, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const fs::path file = folder.path() / "preferences.json";
        const fs::path aside = folder.path() / "preferences.json.damaged";
        std::string bytes;
        if (c.sparse) {
            writeBytes(file, "{\"coins\": 5}");
            fs::resize_file(file, c.size);
        } else {
            bytes = objectOfSize(c.size);
            writeBytes(file, bytes);
        }
        ASSERT_EQ(fs::file_size(file), c.size);
        Errors errors;
        FilePreferences prefs(folder.path(), errors.report());
        if (!c.keptAside) {
            EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
            EXPECT_EQ(prefs.getInt("coins"), 5);
            EXPECT_FALSE(fs::exists(aside));
            continue;
        }
        ASSERT_EQ(errors.lines.size(), 1u);
        EXPECT_NE(errors.lines[0].find("larger than"), std::string::npos) << errors.lines[0];
        EXPECT_TRUE(prefs.all().empty());
        EXPECT_FALSE(fs::exists(file));
        ASSERT_TRUE(fs::exists(aside));
        EXPECT_EQ(fs::file_size(aside), c.size);
        if (!c.sparse) {
            EXPECT_EQ(readBytes(aside), bytes);
        }
        prefs.setInt("coins", 1);
        prefs.flush();
        EXPECT_EQ(readBytes(file), "{\n  \"coins\": 1\n}\n");
    }
}

// A compact file of the game's keys, many others of 200 bytes and one of about 100 KB that fills `size`
// bytes exactly; saved with the file's indentation it is larger than the limit.
std::string fullCompactFile(std::size_t size) {
    std::string text = R"({"Music":0,"Sound":0,"Vibration":1,"isFirstTimeFinished":1,"isSigned":"1")";
    for (int i = 0; text.size() + 100000 < size; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%06d", i);
        text += std::string(",\"") + key + "\":\"" + std::string(200, 'v') + "\"";
    }
    const std::size_t room = size - text.size() - std::string(R"(,"pad":""})").size();
    return text + R"(,"pad":")" + std::string(room, 'p') + "\"}";
}

// The game's settings survive a save of a file that only just loaded: what would not fit is left out, the
// largest first, never one of the game's keys, and the next start reads the file.
TEST(FilePreferences, ASaveNeverWritesWhatTheNextStartRefuses) {
    TempFolder folder;
    const std::string compact = fullCompactFile(FilePreferences::maxFileSize - 1);
    ASSERT_EQ(compact.size(), FilePreferences::maxFileSize - 1);
    ASSERT_FALSE(nlohmann::json::parse(compact).is_discarded());
    writeBytes(folder.path() / "preferences.json", compact);
    Errors errors;
    std::size_t keysBefore = 0;
    {
        FilePreferences prefs(folder.path(), errors.report());
        ASSERT_TRUE(errors.lines.empty()) << errors.lines.front();
        keysBefore = prefs.all().size();
        ASSERT_GT(nlohmann::json::parse(compact).dump(2).size() + 1, FilePreferences::maxFileSize);
        prefs.setInt("Vibration", 0);
        ASSERT_EQ(errors.lines.size(), 1u);
        EXPECT_NE(errors.lines[0].find("would be larger than 1048576 bytes"), std::string::npos)
            << errors.lines[0];
        EXPECT_NE(errors.lines[0].find("left out of it and forgotten (\"pad\""), std::string::npos)
            << errors.lines[0];
        EXPECT_FALSE(prefs.hasKey("pad"));
    }
    const std::string saved = readBytes(folder.path() / "preferences.json");
    EXPECT_LE(saved.size(), FilePreferences::maxFileSize);
    EXPECT_EQ(saved, nlohmann::json::parse(saved).dump(2) + "\n") << "the file keeps its form";
    errors.lines.clear();
    FilePreferences next(folder.path(), errors.report());
    EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
    EXPECT_EQ(next.getInt("Music", 1), 0);
    EXPECT_EQ(next.getInt("Sound", 1), 0);
    EXPECT_EQ(next.getInt("Vibration", 1), 0);
    EXPECT_EQ(next.getInt("isFirstTimeFinished"), 1);
    EXPECT_EQ(next.getString("isSigned"), "1");
    EXPECT_EQ(next.getString("k000000"), std::string(200, 'v'));
    EXPECT_FALSE(next.hasKey("pad"));
    // The largest went first, and only as many as had to.
    EXPECT_EQ(next.all().size(), keysBefore - 1);
    // The next save has room: nothing more goes.
    next.setInt("Sound", 1);
    EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
    EXPECT_EQ(next.all().size(), keysBefore - 1);
}

TEST(FilePreferences, KeysOfTheSameSizeAreLeftOutInTheirOrderAndOnlyAsManyAsMustGo) {
    TempFolder folder;
    // Many keys of one size and nothing larger.
    std::string compact = R"({"Sound":1)";
    int n = 0;
    while (compact.size() < FilePreferences::maxFileSize - 40) {
        char key[16];
        std::snprintf(key, sizeof key, "k%06d", n++);
        compact += std::string(",\"") + key + "\":\"" + std::string(20, 'v') + "\"";
    }
    compact += "}";
    writeBytes(folder.path() / "preferences.json", compact);
    Errors errors;
    FilePreferences prefs(folder.path(), errors.report());
    ASSERT_TRUE(errors.lines.empty());
    prefs.setInt("Sound", 0);
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_NE(errors.lines[0].find("(\"k000000\", \"k000001\", \"k000002\", \"k000003\", \"k000004\", ...)"),
              std::string::npos)
        << errors.lines[0];
    EXPECT_FALSE(prefs.hasKey("k000000"));
    EXPECT_TRUE(prefs.hasKey("k" + std::to_string(n - 1)) || prefs.hasKey("k0" + std::to_string(n - 1)));
    const std::string saved = readBytes(folder.path() / "preferences.json");
    EXPECT_LE(saved.size(), FilePreferences::maxFileSize);
    // One entry more would not have fitted.
    EXPECT_GT(saved.size() + std::string(",\n  \"k000000\": \"" + std::string(20, 'v') + "\"").size(),
              FilePreferences::maxFileSize);
}

// A change that has no room, of a key the game does not use or of the game's own beyond what leaving
// others out gives, is refused: the value before it stays, in memory and in the file.
TEST(FilePreferences, AChangeWithoutRoomIsRefusedAndTheValueBeforeItKept) {
    TempFolder folder;
    Errors errors;
    FilePreferences prefs(folder.path(), errors.report());
    prefs.setString("isSigned", "1");
    prefs.setString("note", "small");
    const std::string before = readBytes(folder.path() / "preferences.json");
    const std::string huge(FilePreferences::maxFileSize, 'x');

    prefs.setString("note", huge);
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_NE(errors.lines[0].find("the change of \"note\" is not kept"), std::string::npos)
        << errors.lines[0];
    EXPECT_EQ(prefs.getString("note"), "small");
    prefs.setString("other", huge);
    EXPECT_FALSE(prefs.hasKey("other"));
    prefs.setString("isSigned", huge);
    ASSERT_EQ(errors.lines.size(), 3u);
    EXPECT_NE(errors.lines[2].find("the change of \"isSigned\" is not kept"), std::string::npos)
        << errors.lines[2];
    EXPECT_EQ(prefs.getString("isSigned"), "1");
    EXPECT_EQ(prefs.getString("note"), "small") << "nothing was left out for a change that is refused";
    EXPECT_EQ(readBytes(folder.path() / "preferences.json"), before);
    // A long key is named by its start.
    prefs.setString(std::string(100, 'q') + "\xc3\xa9", huge);
    EXPECT_NE(errors.lines.back().find("\"" + std::string(40, 'q') + "...\""), std::string::npos)
        << errors.lines.back();
}

// Names under which no file can be read, root or not: defaults, one error, and the thing is left as it
// is, never written over. A FIFO must not hang the start.
TEST(FilePreferences, UnreadableFileIsLeftWhereItIs) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        fs::file_type type;
    };
    const Case cases[] = {
        {"a folder",
         [](const fs::path& p) {
             fs::create_directory(p);
             writeBytes(p / "inside", "kept");
         },
         fs::file_type::directory},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"a symbolic link loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
         fs::file_type::symlink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const fs::path file = folder.path() / "preferences.json";
        c.make(file);
        Errors errors;
        FilePreferences prefs(folder.path(), errors.report());
        ASSERT_EQ(errors.lines.size(), 1u);
        EXPECT_NE(errors.lines[0].find("will not be overwritten"), std::string::npos) << errors.lines[0];
        EXPECT_TRUE(prefs.all().empty());
        prefs.setInt("coins", 2);
        prefs.flush();
        EXPECT_EQ(prefs.getInt("coins"), 2);
        EXPECT_EQ(errors.lines.size(), 1u);
        EXPECT_EQ(fs::symlink_status(file).type(), c.type);
        if (c.type == fs::file_type::directory) {
            EXPECT_EQ(readBytes(file / "inside"), "kept");
        }
        EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"preferences.json", "preferences.lock"}));
    }
}

// Changes only mark the store: a burst of them is one write at the next flush, a flush with nothing
// changed writes nothing, a refused change marks nothing, and what is left at the end is written by the
// destructor.
TEST(FilePreferences, ABurstOfChangesIsOneWriteAtTheFlushAndTheRestAtTheEnd) {
    TempFolder folder;
    Errors errors;
    const fs::path file = folder.path() / "preferences.json";
    {
        FilePreferences prefs(folder.path(), errors.report());
        for (int i = 0; i < 50; ++i) {
            prefs.setInt("Sound", i % 2);
            prefs.setString("userName", "Zoë " + std::to_string(i));
        }
        EXPECT_TRUE(prefs.dirty());
        EXPECT_EQ(prefs.writes(), 0u);
        EXPECT_FALSE(fs::exists(file)) << "a change wrote the file before the flush";
        prefs.flush();
        EXPECT_FALSE(prefs.dirty());
        EXPECT_EQ(prefs.writes(), 1u);
        const auto doc = nlohmann::json::parse(readBytes(file));
        EXPECT_EQ(doc.at("Sound"), 1);
        EXPECT_EQ(doc.at("userName"), "Zoë 49");
        prefs.flush();
        EXPECT_EQ(prefs.writes(), 1u) << "a flush with nothing changed wrote";

        // Too large for the file, and not one of the game's keys: refused at once, nothing to write.
        prefs.setString("huge", std::string(FilePreferences::maxFileSize, 'h'));
        EXPECT_FALSE(prefs.hasKey("huge"));
        EXPECT_EQ(errors.lines.size(), 1u);
        EXPECT_FALSE(prefs.dirty());

        prefs.setInt("Music", 0);
        EXPECT_EQ(nlohmann::json::parse(readBytes(file)).count("Music"), 0u);
    }
    FilePreferences again(folder.path(), errors.report());
    EXPECT_EQ(again.getInt("Music", 1), 0) << "the change left at the end was lost";
    EXPECT_EQ(again.getString("userName"), "Zoë 49");
}

// The last save, made as the store goes, can fail too (here the folder has been replaced by a file, which
// binds root as well): it is reported like any other.
TEST(FilePreferences, ASaveThatFailsAsTheStoreGoesIsReported) {
    TempFolder folder;
    Errors errors;
    const fs::path inner = folder.path() / "profile", moved = folder.path() / "moved";
    {
        FilePreferences prefs(inner, errors.report());
        prefs.setInt("Music", 0);
        fs::rename(inner, moved);
        writeBytes(inner, "a file where the folder was");
    }
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_NE(errors.lines[0].find("cannot be saved"), std::string::npos) << errors.lines[0];
}

// A game killed at any moment of its writes leaves a whole file: one of the writes, never a part of one.
// The child writes ever larger values and says after each write; it is killed after a different number of
// writes each time, mostly in the middle of the next one.
TEST(FilePreferences, AGameKilledWhileWritingLeavesAWholeFile) {
    auto letter = [](int n) { return static_cast<char>('a' + n % 26); };
    auto length = [](int n) { return static_cast<std::size_t>(n % 40) * 5000; };
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        TempFolder folder;
        int said[2];
        ASSERT_EQ(::pipe(said), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(said[0]);
            try {
                FilePreferences prefs(folder.path(), [](const std::string&) {});
                for (int n = 1;; ++n) {
                    prefs.setInt("n", n);
                    prefs.setString("payload", std::string(length(n), letter(n)));
                    prefs.flush();
                    const char c = 'w';
                    if (::write(said[1], &c, 1) != 1) ::_exit(2);
                }
            } catch (...) {
            }
            ::_exit(3);
        }
        ::close(said[1]);
        const int writes = 1 + round * 3;
        char c = 0;
        for (int i = 0; i < writes; ++i)
            ASSERT_EQ(::read(said[0], &c, 1), 1) << "the child stopped writing";
        ::kill(pid, SIGKILL);
        int raw = 0;
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        ::close(said[0]);

        Errors errors;
        FilePreferences after(folder.path(), errors.report());
        EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
        const int n = after.getInt("n");
        EXPECT_GE(n, writes) << "a write the child reported is gone";
        EXPECT_EQ(after.getString("payload"), std::string(length(n), letter(n)));
        EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"preferences.json", "preferences.lock"}));
    }
}

} // namespace
} // namespace kestrune::unit
