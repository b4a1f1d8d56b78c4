// kestrune-headless driven by seeded random walks: valid commands on the scene's controls, operations and
// match fields mixed with random bytes and numbers at the edges of every range. Every command gets exactly
// one closing line, every output line is JSON, the clock never runs back, and the process exits 0 at the end
// of its input. A walk is a fixed number of lines made from its seed alone, so a failure reproduces from the
// seed it prints. Online, two walkers play through one kestrune-server at the same time, so that room
// requests follow one another, pair, fail and end under whatever the walks do.
#include "ProcessSupport.hpp"
#include "support/Processes.hpp"

#include <cstdint>
#include <iterator>
#include <ostream>
#include <random>
#include <thread>

namespace kestrune::process {
namespace {

// Lines of one walk: enough to reach matches and cross screens many times, few enough that a walk stays
// within seconds under AddressSanitizer.
constexpr int walkLines = 4000;

struct Vocabulary {
    std::vector<std::string> controls, operations, fields;
};

// Operations that no control runs.
const char* const unbound[] = {"GameController.generateRandomNo",
                               "GameController.diceRolled",
                               "GameController.changeTheTurn",
                               "GameController.moveToNextPosition",
                               "GameController.coinMoved",
                               "GameController.changeIsInMovingToFalse",
                               "GameController.resetTheGamePlay",
                               "GameController.playAsFakePlayer",
                               "GameController.resetTheGameModeAsLogo",
                               "GameController.resetTheGameModeAsMainMenu",
                               "GameController.resetTheGameModeAsPlayerSearching",
                               "GameController.gotoPlayerSearchingScreen",
                               "GameController.showTheExitPopup",
                               "GameController.hideItNow",
                               "GameController.restAfterSlidingBack",
                               "GameController.showTheInterstialAd",
                               "GameController.checkTheInternet",
                               "GameController.isInternet",
                               "AdsScript.showRewardedVideo",
                               "AdsScript.SdkInitialized",
                               "AdsScript.showInterstitialAd",
                               "AdsScript.showBannerAd",
                               "AdsScript.hideBannerAd",
                               "SettingScript.assignTheSetting",
                               "SettingScript.playBackgroundMusic",
                               "SettingScript.stopTheAllSound",
                               "GoogleRealTimeMultiplayer.signIn",
                               "GoogleRealTimeMultiplayer.stopTheTimer",
                               "GoogleRealTimeMultiplayer.leaveTheRoom"};

// Control names and the operations they run from `--controls`, the unbound operations, and field names from
// a `state` answer.
const Vocabulary& vocabulary() {
    static const Vocabulary v = [] {
        Vocabulary v;
        const Ran table = runHeadless({"--controls"}, "");
        std::istringstream rows(table.out);
        for (std::string l; std::getline(rows, l);) {
            // | `name` | `screen` | Component.operation |  (or a description of what the control does)
            if (l.rfind("| `", 0) != 0) continue;
            const auto nameEnd = l.find('`', 3);
            const auto runs = l.find(" | ", l.find(" | ", nameEnd) + 3);
            if (nameEnd == std::string::npos || runs == std::string::npos) continue;
            v.controls.push_back(l.substr(3, nameEnd - 3));
            const std::string op = l.substr(runs + 3, l.find(' ', runs + 3) - runs - 3);
            if (op.find('.') != std::string::npos && op.find(':') == std::string::npos)
                v.operations.push_back(op);
        }
        v.operations.insert(v.operations.end(), std::begin(unbound), std::end(unbound));
        const Ran state = runHeadless({}, "state\n");
        for (const auto& l : state.lines())
            if (l.value && l.value->contains("state"))
                for (const auto& [name, value] : (*l.value)["state"]["match"].items())
                    v.fields.push_back(name);
        return v;
    }();
    return v;
}

// Numbers at and past the edges of the ranges the host and the field table check. None is a long run that
// is accepted (such as `frames 1e7`), which would only cost time.
const char* const edgeNumbers[] = {
    "0",          "-0",          "1",           "-1",          "2",
    "4",          "5",           "6",           "7",           "21",
    "22",         "99",          "100",         "101",         "2147483647",
    "2147483648", "-2147483648", "-2147483649", "99999999999", "9223372036854775808",
    "10000001",   "1e308",       "1e309",       "-1e309",      "4.9e-324",
    "1e-400",     "nan",         "-nan",        "inf",         "-inf",
    "infinity",   "0x10",        "0x1p3",       "1.5",         "0.5",
    "1e",         "e5",          ".",           "-",           "+1",
    "1,5",        "00001",       "true",        "false",       "True",
    "1e30",       "166667.5",    "\xef\xbc\x91"};
const char* const verbs[] = {"advance", "frames", "tap", "touch", "call",    "back",  "pause",
                             "resume",  "rig",    "set", "state", "ADVANCE", "tap\v", "#state"};

class Walk {
  public:
    // `online`: now and then the way into a quick match or a challenge, and the answers online asks for.
    explicit Walk(std::uint64_t seed, bool online = false) : rng_(seed), online_(online) {}

    std::vector<std::string> lines(int count) {
        std::vector<std::string> out;
        while (static_cast<int>(out.size()) < count)
            for (auto& l : step())
                out.push_back(std::move(l));
        out.resize(count);
        return out;
    }

  private:
    // std::mt19937_64's sequence is fixed by the standard; the distributions are not, so they are not used.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
    template <class T> const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
    template <class T, std::size_t N> const T& pick(const T (&a)[N]) { return a[below(N)]; }
    std::string edge() { return pick(edgeNumbers); }

    std::string randomBytes(std::size_t most) {
        std::string s(below(most + 1), ' ');
        for (auto& c : s) {
            c = static_cast<char>(below(256));
            if (c == '\n') c = '\xff';
        }
        return s;
    }
    // A word of the vocabulary, now and then with a byte changed, cut short or doubled.
    std::string mutated(std::string word) {
        if (word.empty() || !chance(10)) return word;
        switch (below(3)) {
        case 0:
            word[below(word.size())] = static_cast<char>(below(255) + 1);
            break;
        case 1:
            word.resize(below(word.size()));
            break;
        default:
            word += word;
            break;
        }
        if (const auto n = word.find('\n'); n != std::string::npos) word[n] = '_';
        return word;
    }
    std::string small(const char* const* from, std::size_t n) { return from[below(n)]; }

    std::vector<std::string> step() {
        const Vocabulary& v = vocabulary();
        if (online_ && chance(8)) {
            const bool quick = chance(60);
            std::vector<std::string> way = {"tap buttonSignIn",
                                            "advance 0.5",
                                            "tap multiplayerButton",
                                            "advance 1",
                                            quick ? "tap quickPlayButton" : "tap challengeButton",
                                            "advance 1",
                                            "tap boardButton" + std::to_string(below(4)),
                                            "advance " + std::to_string(below(3))};
            if (!quick) way.push_back(chance(70) ? "invite Walker" + std::to_string(below(2)) : "cancel");
            for (std::size_t i = 0, n = below(4); i < n; ++i) {
                static const char* const answers[] = {"tap buttonOk", "tap acceptInvitationButton",
                                                      "tap declineInvitationButton", "tap diceButton",
                                                      "tap connectionLostButton"};
                way.push_back(small(answers, 5));
                way.push_back("advance 1");
            }
            return way;
        }
        const std::size_t roll = below(100);
        if (roll < 4) { // into a match against the mobile, now and then close to its end, and a few rolls
            std::vector<std::string> match = {"call GameController.resetTheGameModeAsSplash",
                                              "advance 4",
                                              "tap singlePlayerButton",
                                              "advance 1",
                                              "tap boardButton" + std::to_string(below(4)),
                                              "advance 1",
                                              "tap coinButton" + std::to_string(below(22)),
                                              "advance 3"};
            if (chance(50)) {
                match.push_back("set playerCoinIndex " + std::to_string(90 + below(10)));
                match.push_back("set opponentCoinIndex " + std::to_string(90 + below(10)));
            }
            for (std::size_t i = 0, n = below(12); i < n; ++i) {
                match.push_back("tap diceButton");
                match.push_back("advance 2.5");
            }
            return match;
        }
        if (roll < 16) return {"tap diceButton", chance(50) ? "advance 0.5" : "advance 2"};
        if (roll < 30) return {"tap " + mutated(pick(v.controls))};
        if (roll < 40) {
            static const char* const seconds[] = {"0", "0.1", "0.25", "0.5", "1", "2", "3.5", "6"};
            return {"advance " + small(seconds, 8)};
        }
        if (roll < 48) {
            static const char* const counts[] = {"0", "1", "2", "5", "12", "30", "60", "150"};
            return {"frames " + small(counts, 8)};
        }
        if (roll < 54) {
            const std::string x = chance(80) ? std::to_string(below(1081)) : edge();
            const std::string y = chance(80) ? std::to_string(below(1921)) : edge();
            return {"touch " + x + " " + y};
        }
        if (roll < 64) return {"set " + mutated(pick(v.fields)) + " " + edge()};
        if (roll < 72) {
            std::string line = "call " + mutated(pick(v.operations));
            if (chance(25)) line += " " + edge();
            return {line};
        }
        if (roll < 76) {
            std::string line = "rig dice";
            for (std::size_t i = 0, n = below(4) + 1; i < n; ++i)
                line += " " + (chance(85) ? std::to_string(below(6) + 1) : edge());
            return {line};
        }
        if (roll < 83) {
            static const char* const bare[] = {"back", "pause", "resume", "state", "back", "resume"};
            return {small(bare, 6)};
        }
        if (roll < 85) {
            static const char* const skipped[] = {"", "   ", "\t\v\f\r", "# a comment", "  #tap diceButton"};
            return {small(skipped, 5)};
        }
        if (roll < 92) return {randomBytes(40)};
        if (roll < 97) { // a verb with words from everywhere, joined by any blank
            static const char* const joins[] = {" ", "\t", "\v", "\f", "\r", "  ", "\0"};
            std::string line = pick(verbs);
            for (std::size_t i = 0, n = below(4); i < n; ++i) {
                const std::size_t j = below(7);
                line += j == 6 ? std::string(1, '\0') : std::string(joins[j]);
                switch (below(4)) {
                case 0:
                    line += edge();
                    break;
                case 1:
                    line += pick(v.controls);
                    break;
                case 2:
                    line += pick(v.fields);
                    break;
                default:
                    line += randomBytes(8);
                    break;
                }
            }
            return {line};
        }
        // A long line: a name, a number or bytes of up to 20 kB.
        const std::size_t n = below(20000) + 1000;
        switch (below(3)) {
        case 0:
            return {"tap " + std::string(n, 'x')};
        case 1:
            return {"frames " + std::string(n, '0') + "3"};
        default:
            return {randomBytes(n)};
        }
    }

    std::mt19937_64 rng_;
    bool online_;
};

struct WalkSeed {
    std::uint64_t seed;
};
void PrintTo(const WalkSeed& s, std::ostream* os) {
    *os << "seed " << s.seed;
}

class RandomWalk : public ::testing::TestWithParam<WalkSeed> {};
class RandomWalkOnline : public ::testing::TestWithParam<WalkSeed> {};

// Runs the walk's lines in one process after another: a process ends at the end of its input or when the
// game quits (the exit control, the exit operation); what follows the quitting command goes to the next one.
void walk(std::uint64_t seed, const std::vector<std::string>& lines,
          const std::vector<std::string>& options) {
    std::size_t next = 0; // the first line not yet run
    int processes = 0;
    while (next < lines.size()) {
        ++processes;
        std::string input;
        std::vector<std::size_t> commands; // the index in `lines` of each command sent to this process
        for (std::size_t i = next; i < lines.size(); ++i) {
            input += lines[i] + "\n";
            if (commandOf(lines[i])) commands.push_back(i);
        }
        std::vector<std::string> args{"--seed", std::to_string(seed)};
        args.insert(args.end(), options.begin(), options.end());
        const Ran r = runHeadless(args, input);
        const auto where = [&](std::size_t closed) {
            std::ostringstream s;
            s << "seed " << seed << ", process " << processes;
            if (closed < commands.size())
                s << ", line " << commands[closed] + 1 << ": \"" << visible(lines[commands[closed]]) << "\"";
            return s.str();
        };
        std::size_t closed = 0;            // closing lines read so far
        std::optional<std::size_t> quitAt; // closing lines read when the exit event came
        double t = 0;
        for (const auto& l : r.lines()) {
            ASSERT_TRUE(l.value && l.value->is_object() && (*l.value)["t"].is_number())
                << where(closed) << ": not a JSON line with a time: " << visible(l.text);
            const json& line = *l.value;
            ASSERT_GE(line["t"].get<double>(), t) << where(closed) << ": the clock ran back";
            t = line["t"].get<double>();
            if (line.value("event", "") == "exit") quitAt = closed;
            // An event never has a closing line's keys, so a driver that reads "ok" or "error" stays in step.
            if (line.contains("event")) {
                EXPECT_FALSE(line.contains("ok") || line.contains("error"))
                    << where(closed) << ": " << visible(l.text);
                continue;
            }
            const bool ok = line.contains("ok"), error = line.contains("error");
            if (!ok && !error) continue;
            ASSERT_LT(closed, commands.size())
                << where(closed) << ": a closing line with no command left: " << visible(l.text);
            ASSERT_FALSE(ok && error) << where(closed) << ": " << visible(l.text);
            if (ok) {
                EXPECT_EQ(line["ok"], asWritten(*commandOf(lines[commands[closed]])))
                    << where(closed) << ": the ok names another command";
            } else {
                EXPECT_TRUE(line["error"].is_string() && !line["error"].get<std::string>().empty())
                    << where(closed) << ": " << visible(l.text);
            }
            ++closed;
        }
        ASSERT_EQ(r.signal, 0) << where(closed) << " ended the process with signal " << r.signal << "\n"
                               << r.err.substr(0, 4000);
        ASSERT_EQ(r.status, 0) << where(closed) << " made the process exit with " << r.status << "\n"
                               << r.err.substr(0, 4000);
        EXPECT_EQ(r.err, "") << where(closed);
        if (!quitAt) {
            ASSERT_EQ(closed, commands.size()) << where(closed) << " got no closing line";
            break;
        }
        // The quitting command is closed, and nothing after it was read.
        ASSERT_EQ(closed, *quitAt + 1)
            << where(*quitAt) << ": the quitting command closed once, nothing after";
        next = commands[*quitAt] + 1;
    }
}

TEST_P(RandomWalk, EveryLineGetsOneClosingLineAndTheHostExitsCleanly) {
    ASSERT_FALSE(vocabulary().controls.empty());
    ASSERT_GT(vocabulary().operations.size(), std::size(unbound)) << "operations read from the controls";
    ASSERT_FALSE(vocabulary().fields.empty());
    walk(GetParam().seed, Walk(GetParam().seed).lines(walkLines), {});
}

// Two walkers online at once through one server: the room requests of each, the other's answers and the
// server's own ends of rooms come in any order; neither game may crash or leave a command unanswered.
TEST_P(RandomWalkOnline, TwoWalkersThroughOneServerAnswerEveryLineAndExitCleanly) {
    ASSERT_FALSE(vocabulary().controls.empty());
    processes::ServerProcess server(KESTRUNE_SERVER);
    std::vector<std::thread> walkers;
    for (int w = 0; w < 2; ++w) {
        const std::uint64_t seed = GetParam().seed * 2 + static_cast<std::uint64_t>(w);
        walkers.emplace_back([seed, w, url = server.url()] {
            walk(seed, Walk(seed, true).lines(walkLines / 2),
                 {"--server", url, "--name", "Walker" + std::to_string(w)});
        });
    }
    for (auto& t : walkers)
        t.join();
}

const WalkSeed seeds[] = {{1}, {2}, {3}, {5}, {8}, {13}, {21}, {34}, {55}, {89}};

INSTANTIATE_TEST_SUITE_P(Seeds, RandomWalk, ::testing::ValuesIn(seeds),
                         [](const ::testing::TestParamInfo<WalkSeed>& info) {
                             return "Seed" + std::to_string(info.param.seed);
                         });

const WalkSeed onlineSeeds[] = {{1}, {2}, {3}, {4}};

INSTANTIATE_TEST_SUITE_P(Seeds, RandomWalkOnline, ::testing::ValuesIn(onlineSeeds),
                         [](const ::testing::TestParamInfo<WalkSeed>& info) {
                             return "Seed" + std::to_string(info.param.seed);
                         });

} // namespace
} // namespace kestrune::process
