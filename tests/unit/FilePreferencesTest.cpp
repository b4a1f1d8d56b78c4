// File-backed preferences: values across restarts, damaged files kept aside with their bytes, a missing
// folder, and folders that cannot be written.
#include "platform/FilePreferences.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::unit {
namespace {

namespace fs = std::filesystem;
using platform::FilePreferences;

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

TEST(FilePreferences, UnwritableFolderReportsAndKeepsValuesInMemory) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes regardless of permissions";
    TempFolder folder;
    Errors errors;
    {
        FilePreferences prefs(folder.path(), errors.report());
        prefs.setInt("coins", 10);
    }
    ASSERT_EQ(::chmod(folder.path().c_str(), 0500), 0);
    FilePreferences prefs(folder.path(), errors.report());
    EXPECT_EQ(prefs.getInt("coins"), 10) << "the file can still be read";
    EXPECT_TRUE(errors.lines.empty());
    prefs.setInt("coins", 11);
    prefs.setString("userName", "Zoë");
    EXPECT_EQ(errors.lines.size(), 2u) << "each failed save is reported";
    EXPECT_EQ(prefs.getInt("coins"), 11);
    EXPECT_EQ(prefs.getString("userName"), "Zoë");
    ASSERT_EQ(::chmod(folder.path().c_str(), 0700), 0);
    FilePreferences after(folder.path(), errors.report());
    EXPECT_EQ(after.getInt("coins"), 10) << "the old file is left as it was";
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
    EXPECT_NO_THROW(prefs.setString("userName", "Zoë"));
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
    // A folder whose preferences.json.tmp path is 4093 bytes long and whose preferences.json.damaged is 4097.
    fs::path deep = folder.path();
    const std::size_t wanted = 4072;
    while (deep.string().size() + 1 + 200 < wanted)
        deep /= std::string(200, 'd');
    deep /= std::string(wanted - deep.string().size() - 1, 'e');
    ASSERT_EQ(deep.string().size(), wanted);
    fs::create_directories(deep);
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

} // namespace
} // namespace kestrune::unit
