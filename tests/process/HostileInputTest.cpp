// kestrune-headless fed lines a careless or hostile driver could send: bytes that are not UTF-8, blanks other
// than spaces, numbers past every range, NUL bytes, 100 kB lines, a preferences path that is not UTF-8. Each
// command still gets exactly one closing line, the refused ones an error, and the host answers what follows.
#include "ProcessSupport.hpp"

#include <filesystem>
#include <fstream>
#include <ostream>

namespace kestrune::process {
namespace {

namespace fs = std::filesystem;

// One row of the table. GetsOneClosingLineAndTheHostAnswersOn sends `lines` to a fresh process,
// pairs each letter of `answers` with one closing line, and then applies `says`, `clockStill` and
// `never` where they are set. `lines` must end in a newline, or the "state" sent after it would
// join the last command.
struct Hostile {
    std::string name;
    std::string lines;   // sent as they are; "state\n" follows them
    std::string answers; // the closing lines expected for `lines`, in order: 'o' ok, 'e' error
    std::string says;    // a part of the last error, where its text matters
    bool clockStill;     // a refused run of frames ran none: the host's clock is still at 0
    std::string never;   // a call on a platform that must not be made
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Hostile. The cut at 32 bytes keeps the 100 kB rows from filling the report.
void PrintTo(const Hostile& h, std::ostream* os) {
    *os << h.name << " (" << visible(h.lines, 32) << ")";
}

// Keeps NUL bytes inside a literal, where the std::string constructor taking a plain pointer would
// stop at the first one. N counts the literal's closing NUL, hence N - 1: "ta\0p x\n" has N = 8
// and gives 7 bytes.
template <std::size_t N> std::string bytes(const char (&s)[N]) {
    return std::string(s, N - 1);
}

const std::string fffd = "\xEF\xBF\xBD"; // U+FFFD, written in place of bytes that are not UTF-8
// More than the 65536 bytes runHeadless reads at a time, so an echoed line of this length takes
// several reads to collect.
constexpr std::size_t longLine = 100 * 1000;

// `answers` has one letter for each line commandOf accepts, so blank lines get none.
// "frames\v2\f\n\fstate\t\r\n" holds the commands "frames\v2" and "state", hence "oo"; "
// \t\r\v\f\n" holds none, hence "".
std::vector<Hostile> hostileLines() {
    return {
        {"TapOfAByteThatIsNotUtf8", "tap \xff\n", "e", "there is no control named " + fffd, true, ""},
        {"LoneLeadByte", "\xc3\n", "e", "unknown command " + fffd, true, ""},
        {"LoneContinuationByte", "\x80\n", "e", "unknown command " + fffd, true, ""},
        {"OverlongAndSurrogateBytes", "tap \xc0\xaf\xed\xa0\x80\n", "e", "there is no control named", true,
         ""},
        {"LineOfOnlyAVerticalTabIsBlank", "\v\n", "", "", true, ""},
        {"LineOfOnlyAFormFeedIsBlank", "\f\n", "", "", true, ""},
        {"LineOfEveryBlankIsBlank", " \t\r\v\f\n", "", "", true, ""},
        {"EveryBlankSeparatesWords", "frames\v2\f\n\fstate\t\r\n", "oo", "", false, ""},
        {"FramesPastTheLongestRun", "frames 9.3e18\n", "e", "at most", true, ""},
        {"AdvancePastTheLongestRun", "advance 1e20\n", "e", "at most", true, ""},
        {"FramesFarPastTheLimitAreRefusedAtOnce", "frames 99999999999\n", "e", "at most", true, ""},
        {"NegativeRuns", "frames -1\nadvance -0.5\n", "ee", "0 or more", true, ""},
        {"FractionalFrames", "frames 1.5\n", "e", "whole number", true, ""},
        {"RunsThatAreNotFinite", "frames nan\nframes inf\nadvance -inf\nframes 1e400\n", "eeee", "", true,
         ""},
        {"DiceThrownOutsideAMatch", "set isThrowDice 1\nframes 10\n", "oo", "", false, ""},
        {"DiceFacesAtTheirEdges",
         "set isThrowDice 1\nset animDiceIndex -1\nframes 10\nset animDiceIndex 5\nset animCounter 4\nframes "
         "10\n",
         "oooooo", "", false, ""},
        {"DiceThrownInPlayWithoutABoard", "set GAME_MODE 10\nset isThrowDice 1\nframes 10\n", "ooo", "",
         false, ""},
        {"DiceFaceBelowItsRange", "set animDiceIndex -2\n", "e", "animDiceIndex lies from -1 to", true, ""},
        {"AnimationCounterAtIntMax", "set animCounter 2147483647\n", "e", "animCounter lies from 0 to 4",
         true, ""},
        {"IntegerFieldPastAnInt", "set playerCoinIndex 99999999999\n", "e", "is not an integer", true, ""},
        {"FillAmountNotANumber", "set fillAmount nan\nset fillAmount -0.1\nset rightDistance inf\n", "eee",
         "", true, ""},
        {"ModePastTheLast", "set GAME_MODE 99\n", "e", "GAME_MODE lies from 0 to 10", true, ""},
        {"CoinPastTheBoard", "set playerCoinIndex 101\nset opponentCoinIndex -2\n", "ee",
         "lies from -1 to 100", true, ""},
        {"RewardedVideoTypePastAnInt", "call AdsScript.showRewardedVideo 99999999999\n", "e",
         "not \"99999999999\"", true, "requestRewardedVideo"},
        {"RewardedVideoTypeBelowAnInt", "call AdsScript.showRewardedVideo -99999999999\n", "e",
         "showRewardedVideo takes one integer", true, "requestRewardedVideo"},
        {"RewardedVideoTypeAtIntMax", "call AdsScript.showRewardedVideo 2147483647\n", "o", "", true, ""},
        {"TouchAtNotANumber", "touch nan 5\n", "e", "touch's x", true, ""},
        {"TouchFarOffTheScreen", "touch 1e30 0\ntouch 0 -inf\n", "ee", "touch's y", true, ""},
        {"HundredKilobyteControlName", "tap " + std::string(longLine, 'a') + "\n", "e",
         "no control named aaa", true, ""},
        {"HundredKilobyteNumbers",
         "frames " + std::string(longLine, '9') + "\nframes " + std::string(longLine, '0') + "1\n", "eo", "",
         false, ""},
        {"HundredKilobytesThatAreNotUtf8", std::string(longLine, '\xfe') + "\n", "e", "unknown command", true,
         ""},
        {"HundredKilobyteCommandEchoed",
         "rig dice" +
             [] {
                 std::string s;
                 // 50,000 times the two bytes " 1" is 100,000 bytes, which with "rig dice" makes a
                 // command of 100,008 bytes that the ok has to repeat in full.
                 for (std::size_t i = 0; i < longLine / 2; ++i)
                     s += " 1";
                 return s;
             }() +
             "\n",
         "o", "", true, ""},
        {"HundredKilobytesOfTrailingBlanks", "state" + std::string(longLine, ' ') + "\n", "o", "", true, ""},
        {"NulInsideAWord", bytes("ta\0p x\n"), "e", "unknown command ta", true, ""},
        {"NulAfterACommand", bytes("state\0\nframes 1\0\n"), "ee", "", true, ""},
    };
}

class HostileLine : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileLine, GetsOneClosingLineAndTheHostAnswersOn) {
    const Hostile& c = GetParam();
    // The added "state" shows that the host still reads and answers after the case, and its reply
    // carries the clock that `clockStill` looks at.
    const Ran r = runHeadless({}, c.lines + "state\n");
    ASSERT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    std::vector<std::string> commands;
    std::istringstream in(c.lines);
    // commandOf drops blank lines and trims the others, which leaves the text an ok is expected to
    // repeat.
    for (std::string l; std::getline(in, l);)
        if (auto command = commandOf(l)) commands.push_back(*command);
    // Checks the row itself before the host's answers: with a letter too many or too few, the loop
    // below would pair closing lines with the wrong commands.
    ASSERT_EQ(commands.size(), c.answers.size()) << "the case's answers match its commands";
    // The trailing "state" joins both lists, so one index means the same command in `commands`,
    // `answers` and `closing`.
    commands.push_back("state");
    const std::string answers = c.answers + "o";

    bool stated = false;
    for (const auto& l : r.lines()) {
        // closing() silently passes over lines that are not JSON objects, so they have to be
        // caught here. Stopping also protects the lookups below, which need an object.
        ASSERT_TRUE(l.value && l.value->is_object()) << "not a JSON object: " << visible(l.text);
        EXPECT_TRUE(l.value->contains("t")) << visible(l.text);
        stated |= l.value->contains("state");
        // A line without a "call" reads as "", which would equal an empty `never` and fail every
        // row that forbids nothing.
        if (!c.never.empty()) {
            EXPECT_NE(l.value->value("call", ""), c.never) << visible(l.text);
        }
    }
    EXPECT_TRUE(stated) << "state answered after the case";

    const auto closing = r.closing();
    // Equal sizes keep the indexing below in range. The output is cut because some rows echo 100
    // kB.
    ASSERT_EQ(closing.size(), answers.size()) << r.out.substr(0, 2000);
    for (std::size_t i = 0; i < closing.size(); ++i) {
        const auto& line = closing[i];
        if (answers[i] == 'o') {
            ASSERT_TRUE(line.contains("ok")) << visible(commands[i]) << " -> " << line.dump(-1, ' ', true);
            // The comparison is with the trimmed command: "frames\v2\f" must come back as
            // "frames\v2", its inner tab kept and the form feed at its end gone.
            EXPECT_EQ(line["ok"], asWritten(commands[i]));
        } else {
            ASSERT_TRUE(line.contains("error")) << visible(commands[i]) << " -> " << line.dump(-1, ' ', true);
            EXPECT_NE(line.value("error", ""), "");
        }
    }
    if (!c.says.empty()) {
        ASSERT_GE(closing.size(), 2u);
        // The last closing line belongs to the added "state", so the case's own last answer is the
        // one before it. For "frames -1\nadvance -0.5\n" there are three, and index 1 answers the
        // advance.
        const json& last = closing[closing.size() - 2];
        EXPECT_NE(last.value("error", "").find(c.says), std::string::npos)
            << "expected \"" << c.says << "\" in " << visible(last.dump(-1, ' ', true));
    }
    if (c.clockStill) {
        EXPECT_EQ(closing.back()["t"], 0.0) << "a refused command ran no frame";
    }
}

// The row's name becomes the end of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, HostileLine, ::testing::ValuesIn(hostileLines()),
                         [](const ::testing::TestParamInfo<Hostile>& info) { return info.param.name; });

using HostilePrefs = WithFolder;

// The path reaches the output in the damage and error events; it is written with U+FFFD for what is not
// UTF-8, and the process starts and answers all the same.
TEST_F(HostilePrefs, APreferencesPathThatIsNotUtf8StillStartsTheHost) {
    // A regular file in the place of a parent folder makes creating "sub\xff" below it fail
    // whatever rights the test runs with. The unnamed stream closes the file at the end of this
    // statement.
    std::ofstream(dir_ / "file\xfe") << "a file where the folder's parent should be";
    const struct {
        const char* what;
        // The literals are split after a hex escape because \x takes in all hex digits that
        // follow: unsplit, "\xff" and "efs" would read as the escape \xffef and an "s".
        fs::path prefs;
        std::string stored; // a file put there before the start, if any
        bool reported;      // an error event is written
        bool written;       // the host keeps its preferences there
    } cases[] = {
        {"a fresh folder",
         dir_ / "pr\xff"
                "efs\xc3",
         "", false, true},
        {"a damaged file",
         dir_ / "dam\x80"
                "aged",
         "{\"Sound\": [tr\xff", true, true},
        {"a folder that cannot be made", dir_ / "file\xfe" / "sub\xff", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.stored.empty()) {
            // An ofstream makes no folders, so the damaged file needs its folder first. The other
            // two cases start with no folder at their path.
            fs::create_directories(c.prefs);
            std::ofstream(c.prefs / "preferences.json") << c.stored;
        }
        const Ran r = runHeadless({"--prefs", c.prefs.string()}, "advance 1\nstate\n");
        ASSERT_EQ(r.signal, 0) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        bool reported = false;
        for (const auto& l : r.lines()) {
            // The parser refuses strings that are not valid UTF-8, so a raw byte of the path
            // copied into the output would fail here.
            ASSERT_TRUE(l.value) << "not JSON: " << visible(l.text);
            if (l.value->value("event", "") == "error") {
                reported = true;
                // Each path has at least one byte that is not UTF-8, so a text that quotes it must
                // show U+FFFD.
                EXPECT_NE(l.value->value("text", "").find(fffd), std::string::npos)
                    << "the path is in the text";
            }
        }
        EXPECT_EQ(reported, c.reported);
        const auto closing = r.closing();
        ASSERT_EQ(closing.size(), 2u);
        // A refused command has no "ok" and reads as "", so it fails the comparison instead of
        // throwing.
        EXPECT_EQ(closing[0].value("ok", ""), "advance 1");
        EXPECT_EQ(closing[1].value("ok", ""), "state");
        // In the last case the path runs through a regular file; exists() takes that as not found
        // and returns false without throwing.
        EXPECT_EQ(fs::exists(c.prefs / "preferences.json"), c.written);
    }
}

} // namespace
} // namespace kestrune::process
