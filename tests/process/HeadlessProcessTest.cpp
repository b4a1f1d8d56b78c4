// kestrune-headless as a program: determinism, preferences across processes, damaged preferences, bad
// commands, the board report and the documented controls.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What one run of the program left behind. lines() reads the output as one JSON document per line
// and json::parse throws on anything else, so it suits script runs; the tests of the plain-text
// report and of the controls list search out directly.
struct Outcome {
    // Stays -1 for a run that did not end in a normal exit, so a check for status 0 fails on it.
    int status = -1;
    std::string out, err;
    std::vector<json> lines() const {
        std::vector<json> v;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            v.push_back(json::parse(l));
        return v;
    }
};

// Gives each test a temporary folder of its own. Runs within one test share it, which is how a
// later run finds the preferences an earlier one stored there.
class Process : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so the pattern has to be a writable string and dir_
        // can be set only after the call.
        std::string pattern = (fs::temp_directory_path() / "kestrune-process-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // A folder without owner rights could not be emptied, so the rights come back first. With
        // the error_code forms, a test that made no prefs folder does not throw here.
        fs::permissions(dir_ / "prefs", fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }

    // Runs the program with `args` (fixed by the tests) and `script` on its standard input.
    Outcome headless(const std::string& args, const std::string& script) {
        // The temporary stream is flushed and closed at the end of this statement, so the whole
        // script is on disk before the program starts reading it.
        std::ofstream(dir_ / "in.txt") << script;
        // The shell splits this line, so nothing in args or in the folder's path is protected by
        // quotes. Each run overwrites the same three files; an earlier Outcome stays valid because
        // it holds copies.
        const std::string command = std::string(KESTRUNE_HEADLESS) + " " + args + " < " +
                                    (dir_ / "in.txt").string() + " > " + (dir_ / "out.txt").string() +
                                    " 2> " + (dir_ / "err.txt").string();
        Outcome r;
        const int raw = std::system(command.c_str());
        // std::system returns a wait status, not the exit code: on Linux an exit with 1 arrives as
        // 256, and WEXITSTATUS turns it back into 1.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream out(dir_ / "out.txt"), err(dir_ / "err.txt");
        std::stringstream o, e;
        // Inserting an empty file's buffer sets the fail bit on the string stream, but str() still
        // gives the empty string wanted here.
        o << out.rdbuf();
        e << err.rdbuf();
        r.out = o.str();
        r.err = e.str();
        return r;
    }

    // A whole match at the first start: through the splash, onto board 0 with coin 7, tapping the dice
    // every half second (a tap out of turn does nothing).
    static std::string matchScript() {
        std::string s =
            "call GameController.resetTheGameModeAsSplash\nadvance 4\ntap singlePlayerButton\nadvance 1\n"
            "tap boardButton0\nadvance 1\ntap coinButton7\n";
        // 4000 rounds of half a second are 2000 seconds on the game's clock. The script cannot
        // react to what happens, so it has to be long enough for a whole match whatever the dice
        // give.
        for (int i = 0; i < 4000; ++i)
            s += "advance 0.5\ntap diceButton\n";
        return s;
    }

  private:
    fs::path dir_;
};

// value() with a default lets lines without an event or a name pass as no match instead of
// failing.
bool shows(const std::vector<json>& lines, const std::string& name) {
    for (const auto& l : lines)
        if (l.value("event", "") == "show" && l.value("name", "") == name) return true;
    return false;
}

TEST_F(Process, TheSameSeedPlaysTheSameMatch) {
    const Outcome a = headless("--seed 42", matchScript());
    const Outcome b = headless("--seed 42", matchScript());
    // The run with another seed guards the comparison above it: a program that ignored --seed
    // would also give equal output for a and b.
    const Outcome c = headless("--seed 43", matchScript());
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out) << "the same seed and input give the same output, byte for byte";
    EXPECT_NE(a.out, c.out);
    const auto lines = a.lines();
    EXPECT_TRUE(shows(lines, "screenWon") || shows(lines, "screenLose"));
    int rolls[2] = {0, 0}, cells[2] = {0, 0};
    for (const auto& l : lines) {
        // The lines are const, and operator[] on a const object must not be given a missing key,
        // so lines without an event are skipped before l["event"] is read.
        if (!l.contains("event")) continue;
        // Whatever is not marked "player" counts for the other side, including an event with no
        // side at all.
        const int side = l.value("side", "") == "player" ? 0 : 1;
        if (l["event"] == "roll") ++rolls[side];
        if (l["event"] == "cell") ++cells[side];
    }
    EXPECT_GT(rolls[0], 5);
    EXPECT_GT(rolls[1], 5);
    EXPECT_GT(cells[0], 5);
    EXPECT_GT(cells[1], 5);
}

TEST_F(Process, EveryCommandEndsWithOneClosingLineAndErrorsDoNotStopTheHost) {
    const Outcome r =
        headless("", "advance 1\nfrobnicate\nadvance soon\nset noSuchField 3\nset playerCoinIndex x\n"
                     "tap diceButton\ntap nothingHere\ncall GameController.noSuchOperation\n"
                     "call Nobody.thing\nrig dice 9\nframes 2.5\nstate\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> closing;
    // A closing line is known by its "ok" or "error" key; event and state output in between is
    // left out of the count.
    for (const auto& l : r.lines())
        if (l.contains("ok") || l.contains("error")) closing.push_back(l);
    // Twelve commands give twelve closing lines in script order, so an index names its command: 0
    // is the first advance, 1 to 10 are the bad ones, 11 is state. The check is fatal because the
    // indexing below relies on it.
    ASSERT_EQ(closing.size(), 12u);
    EXPECT_EQ(closing[0]["ok"], "advance 1");
    for (std::size_t i = 1; i <= 10; ++i)
        EXPECT_TRUE(closing[i].contains("error")) << closing[i].dump();
    // Index 5 is "tap diceButton": the control exists but is not on show at the start, and the
    // message has to say so.
    EXPECT_EQ(closing[5]["error"], "diceButton is hidden");
    EXPECT_EQ(closing[11]["ok"], "state");
    for (const auto& l : r.lines())
        EXPECT_TRUE(l.contains("t"));
}

// No match has been started when these operations are called. The closing line of the last
// command, state, shows that the host got through all of them and still answers.
TEST_F(Process, OperationsCalledOutOfTheirContextDoNotCrash) {
    const Outcome r =
        headless("", "set randNo 3\ncall GameController.diceRolled\ncall GameController.moveToNextPosition\n"
                     "call GameController.coinMoved\ncall GameController.hideItNow\n"
                     "call GameController.changeTheTurn\ncall GameController.goFromGamePlay\n"
                     "call AdsScript.showRewardedVideo x\nadvance 5\nstate\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = r.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["ok"], "state");
}

TEST_F(Process, SettingsSurviveASecondProcess) {
    const std::string prefs = "--prefs " + (dir() / "prefs").string();
    // The splash has to run its 4 seconds before settingsButton can be tapped. Music is left
    // alone, so the second process must still find it on while sound and vibration are off.
    const Outcome first =
        headless(prefs, "call GameController.resetTheGameModeAsSplash\nadvance 4\ntap settingsButton\n"
                        "advance 1\ntap soundOff\ntap vibrationOff\n");
    ASSERT_EQ(first.status, 0) << first.err;
    const Outcome second = headless(prefs, "state\n");
    ASSERT_EQ(second.status, 0) << second.err;
    // If no state line comes, this stays null, and the lookups below give null, which fails the
    // comparisons instead of crashing.
    json state;
    for (const auto& l : second.lines())
        if (l.contains("state")) state = l["state"];
    EXPECT_EQ(state["settings"]["isSoundOn"], false);
    EXPECT_EQ(state["settings"]["isVibrationOn"], false);
    EXPECT_EQ(state["settings"]["isMusicOn"], true);
    EXPECT_EQ(state["preferences"]["Sound"], 0);
    EXPECT_EQ(state["preferences"]["isFirstTimeFinished"], 1);
    EXPECT_EQ(state["shown"]["screenLogoPrivacyPolicy"], false) << "the second start is not a first start";
}

TEST_F(Process, ADamagedPreferencesFileIsKeptAsideAndTheDefaultsUsed) {
    fs::create_directories(dir() / "prefs");
    // The text breaks off inside a value, after a complete "Sound": 0. Sound being on in the state
    // below shows that nothing is taken from the readable part.
    const std::string damaged = "{\"Sound\": 0, \"Music\": [tru";
    std::ofstream(dir() / "prefs" / "preferences.json") << damaged;
    const Outcome r = headless("--prefs " + (dir() / "prefs").string(), "state\n");
    ASSERT_EQ(r.status, 0) << r.err;
    bool reported = false;
    json state;
    for (const auto& l : r.lines()) {
        reported |= l.value("event", "") == "error";
        if (l.contains("state")) state = l["state"];
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(state["settings"]["isSoundOn"], true);
    std::ifstream kept(dir() / "prefs" / "preferences.json.damaged");
    std::stringstream bytes;
    bytes << kept.rdbuf();
    EXPECT_EQ(bytes.str(), damaged);
    EXPECT_EQ(state["preferences"]["isFirstTimeFinished"], 1) << "a new file was started beside the kept one";
}

// Preferences folders that cannot be used, whoever runs the program (permissions would not bind root):
// the game starts on the defaults, says why, and leaves what it found as it was.
TEST_F(Process, AnUnreadablePreferencesFolderGivesTheDefaults) {
    // In the first case a plain file stands where a parent folder is needed; in the second a
    // folder occupies the name preferences.json. Both kept files say Sound 0, so sound being on
    // shows they were not read as settings.
    struct Case {
        const char* what;
        fs::path prefs; // given to --prefs
        fs::path kept;  // a file made in the way, which must be left as it is
    };
    const Case cases[] = {
        {"a folder path through a plain file", dir() / "blocker" / "prefs", dir() / "blocker"},
        {"a folder under the preferences file's name", dir() / "prefs",
         dir() / "prefs" / "preferences.json" / "Sound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Makes preferences.json itself a folder in the second case; in the first the parent is
        // the test's own folder, which already exists.
        fs::create_directories(c.kept.parent_path());
        std::ofstream(c.kept) << R"({"Sound": 0})";
        const Outcome r = headless("--prefs " + c.prefs.string(), "advance 1\nstate\n");
        EXPECT_EQ(r.status, 0) << r.err;
        bool reported = false;
        json state;
        for (const auto& l : r.lines()) {
            reported |= l.value("event", "") == "error";
            if (l.contains("state")) state = l["state"];
        }
        EXPECT_TRUE(reported);
        EXPECT_EQ(state["settings"]["isSoundOn"], true);
        std::ifstream kept(c.kept);
        std::stringstream bytes;
        bytes << kept.rdbuf();
        EXPECT_EQ(bytes.str(), R"({"Sound": 0})");
        // Clears both layouts so that the next case starts clean; remove_all accepts a path that
        // does not exist.
        fs::remove_all(dir() / "blocker");
        fs::remove_all(dir() / "prefs");
    }
}

// A second game on a profile in use stops at once with one clear line, and touches nothing; once the
// other game lets go, the profile opens. The other game here is this test holding the folder's lock.
TEST_F(Process, APreferencesFolderInUseByAnotherGameIsRefused) {
    const fs::path prefs = dir() / "prefs";
    fs::create_directories(prefs);
    std::ofstream(prefs / "preferences.json") << R"({"Sound": 0})";
    // flock belongs to this opening of the file, so another process opening it conflicts.
    // O_CLOEXEC keeps the programs started below from inheriting the descriptor, so closing it
    // here really releases the lock.
    const int lock = ::open((prefs / "preferences.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const Outcome refused = headless("--prefs " + prefs.string(), "state\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "kestrune-headless: preferences folder " + prefs.string() +
                               " is locked: another game is using that profile; close it, or give this one "
                               "another preferences folder\n");
    EXPECT_EQ(refused.out.find("\"state\""), std::string::npos) << refused.out;
    std::ifstream file(prefs / "preferences.json");
    std::stringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(bytes.str(), R"({"Sound": 0})");
    ::close(lock);

    // The lock file is still there; only the lock on it is gone. Sound being off then shows that
    // the stored preferences were read.
    const Outcome opened = headless("--prefs " + prefs.string(), "state\n");
    ASSERT_EQ(opened.status, 0) << opened.err;
    json state;
    for (const auto& l : opened.lines())
        if (l.contains("state")) state = l["state"];
    EXPECT_EQ(state["settings"]["isSoundOn"], false);
}

TEST_F(Process, TheBoardReportAgreesWithItsSimulation) {
    const Outcome r = headless("--report --matches 150 --seed 5", "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    int agreeing = 0;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
        EXPECT_EQ(l.find("DISAGREES"), std::string::npos) << l;
        // The search is case-sensitive, so "DISAGREES" does not count, nor does a summary that
        // says "agree". That leaves one line per figure: 4 times 6, the 24 figures the report
        // speaks of.
        agreeing += l.find("agrees") != std::string::npos;
    }
    EXPECT_EQ(agreeing, 4 * 6);
}

// The README's command with the default seed, whose matches on the first board run long by chance: the
// verdict holds the whole report to one false alarm in 1000 runs and says so.
TEST_F(Process, TheDocumentedReportAgreesAndStatesItsFalseAlarmRate) {
    const Outcome r = headless("--report --matches 400", "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("DISAGREE"), std::string::npos) << r.out;
    // The limit follows from the run's size: 0.001 shared over 24 figures is about 0.0000417 each,
    // and a two-sided Student t with 400 - 1 = 399 degrees of freedom puts that at 4.144. Another
    // match count or number of figures changes these texts.
    EXPECT_NE(r.out.find("Each figure is judged at 4.144 standard errors"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("399 degrees of freedom at a Bonferroni share of the 24 figures"),
              std::string::npos);
    EXPECT_NE(r.out.find("(family-wise false-alarm rate 0.001)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("All 24 figures agree with their solved values (4.144 standard errors per figure, "
                         "family-wise false-alarm rate 1 in 1000)."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("fewer than 100 matches"), std::string::npos) << "no warning at 400 matches";
}

TEST_F(Process, AReportOnFewMatchesWarnsThatItsRateIsRough) {
    // 20 matches leave 19 degrees of freedom and fall below the 100 that bring the warning. The
    // exit status is not checked, so the test rests on the wording alone.
    const Outcome r = headless("--report --matches 20 --seed 3", "");
    EXPECT_NE(r.out.find("on 19 degrees of freedom"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("With fewer than 100 matches per board the approximation behind that rate is rough"),
              std::string::npos)
        << r.out;
}

TEST_F(Process, TheSceneDocumentListsEveryControl) {
    const Outcome r = headless("--controls", "");
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream doc(fs::path(KESTRUNE_SOURCE_DIR) / "docs" / "scene.md");
    std::stringstream text;
    text << doc.rdbuf();
    std::istringstream rows(r.out);
    // Each printed row must stand in the document word for word, spacing included. The check goes
    // one way: a row in the document for a control that no longer exists is not noticed.
    for (std::string row; std::getline(rows, row);)
        EXPECT_NE(text.str().find(row), std::string::npos) << "docs/scene.md lacks: " << row;
}

} // namespace

// Hosts allowed for downloads besides the server's are a host and maybe a port, and only for online play.
TEST_F(Process, TheDownloadHostOptionIsChecked) {
    // The first two hosts are malformed, by a slash and by port 0; the third is well formed but
    // comes without --server. The error must name what was wrong.
    const struct {
        const char* args;
        const char* expected;
    } cases[] = {
        {"--server ws://127.0.0.1:9 --download-host a/b", "HOST:PORT"},
        {"--server ws://127.0.0.1:9 --download-host host:0", "HOST:PORT"},
        {"--download-host cdn.example", "--server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = headless(c.args, "advance 1\n");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("\"ok\""), std::string::npos) << "a refused start ran the script";
    }
}

// The house-ad network runs behind --house-ads, filling the share of loads --ad-fill gives; the fill needs
// the network and a share from 0 to 1.
TEST_F(Process, TheHouseAdOptionsRunTheNetworkAndAreChecked) {
    const struct {
        const char* args;
        // 0 asks for a normal run; -1 only marks a refusal, for which any exit status but 0 will
        // do.
        int status;
        const char* expected; // in the output, or in the error when refused
    } cases[] = {
        {"--house-ads --log", 0, "\"text\":\"OnInterstitialLoadedEvent: "},
        {"--house-ads --ad-fill 0 --log", 0,
         "\"level\":\"error\",\"text\":\"Failed to load interstitial ad unit "},
        {"--ad-fill 0.5", -1, "--house-ads"},
        {"--house-ads --ad-fill 1.5", -1, "--ad-fill"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The 3 seconds give the network time to report its first load: filled by default, failed
        // at a fill of 0.
        const Outcome r = headless(c.args, "advance 3\n");
        if (c.status == 0) {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("\"ok\""), std::string::npos) << "a refused start ran the script";
        }
    }
}
