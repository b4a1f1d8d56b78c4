// A pair's rounds: both games to the main menu, a quick match or a challenge set up, the ready handshake
// and the coins, the match played to its end with the dice tapped on both sides, faults put in on the way,
// and both sides' accounts of it compared.
#include "soak/Checker.hpp"
#include "soak/Soak.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

namespace kestrune::soak {

namespace {
using Clock = std::chrono::steady_clock;
// The largest index there is, so a loop that starts from it finds no event. Functions that should
// search everything in that case turn it into 0 first.
constexpr std::size_t none = static_cast<std::size_t>(-1);

const char* faultName(FaultKind k) {
    switch (k) {
    case FaultKind::pause:
        return "pause and resume";
    case FaultKind::kill:
        return "SIGKILL and restart";
    case FaultKind::network:
        return "network down";
    case FaultKind::cut:
        return "proxy cut";
    case FaultKind::none:
        break;
    }
    return "none";
}

// An event without a mode reads as -1, which none of the modes asked for here equals.
bool isMode(const json& e, int mode) {
    return isEvent(e, "mode") && e.value("mode", -1) == mode;
}
bool isToast(const json& e, const std::string& text) {
    return isEvent(e, "toast") && e.value("text", "") == text;
}
bool isSent(const json& e, const std::string& text) {
    return isEvent(e, "send") && e.value("text", "") == text;
}
bool isWhat(const json& e, const char* what) {
    return isEvent(e, "online") && e.value("what", "") == what;
}

// isToast() compares whole strings, so this has to equal the game's toast letter for letter. It
// counts as a sign that the room is over in Watch::update(), interrupted() and endAfterFault().
const std::string friendLeft = "Your friend decline the your invitation!";

// Index of the first event at or after `from` that `pred` accepts.
std::size_t indexOf(const Player& g, std::size_t from, const std::function<bool(const json&)>& pred) {
    const auto& ev = g.events();
    for (std::size_t i = from; i < ev.size(); ++i)
        if (pred(ev[i])) return i;
    return none;
}

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The contains test must come first: operator[] on a const json has no defined result for a
// missing key. A missing name counts as not shown.
bool shownIn(const json& state, const char* name) {
    return state.contains("shown") && state["shown"].value(name, false);
}
} // namespace

// What one round knows, handed by reference from setup through play to the record. Fields ending
// in A or B belong to a_ and b_; first, second, victim, killed and accepted point to whichever of
// the two has that role in this round.
struct Pair::Round {
    RoundRecord rec;
    Clock::time_point started = Clock::now();
    // The server's epoch when the round began. A different value later means that the server was
    // restarted meanwhile, which excuses an ending as a fault does.
    int epochAtStart = 0;
    Player* first = nullptr; // who queues first, or invites
    Player* second = nullptr;
    // The fault planned for this round, where it goes, and whether it went in.
    FaultKind fault = FaultKind::none;
    // Chosen together with fault, so it is set whenever fault is not none; inject() dereferences
    // it without asking.
    Player* victim = nullptr;
    bool faultBeforeOk = false;
    int faultAtTurn = 0;
    bool injected = false;
    bool faultEnds = false; // the fault injected is one that ends a match
    Player* killed = nullptr;
    // Where each side's room and match began among its events.
    std::size_t roomA = none, roomB = none, startA = none, startB = none;
    // Added to the receiver's count in deliver(), so that a message once given up on is not waited
    // for again at the next delivery.
    std::size_t lostA = 0, lostB = 0; // messages to each side given up on
    // Held by pointer because Watch is defined further down, where its size is first known.
    std::unique_ptr<Watch> watchA = std::make_unique<Watch>(), watchB = std::make_unique<Watch>();
    // Set by the first finish() of the round. A later finding then gets a record of its own
    // instead of overwriting this one.
    bool recorded = false;
    // Set when a challenge was refused because the server did not know the invitee. The round is
    // then recorded as void, whatever else happened in it.
    bool voided = false;
    Player* accepted = nullptr; // who accepted an invitation in this round
};

// What a side's events since its room formed add up to, read once each as they come.
struct Pair::Watch {
    // from tells which room the counts belong to, and cursor is the next event to read.
    std::size_t from = none, cursor = 0;
    std::size_t sends = 0, receives = 0, rolls = 0;
    bool finished = false, interrupted = false;
    // Assigning a fresh Watch clears the counts and both flags, so nothing of an earlier room
    // leaks into this one.
    void begin(std::size_t at) {
        *this = Watch{};
        from = cursor = at;
    }
    // Goes on from cursor, so each event is counted once however often this is called. The counts
    // add a bool as 0 or 1, while finished and interrupted stay true once set. Before a room has
    // formed nothing is read.
    void update(const Player& g) {
        if (from == none) return;
        const auto& ev = g.events();
        for (; cursor < ev.size(); ++cursor) {
            const json& e = ev[cursor];
            sends += isEvent(e, "send");
            receives += isEvent(e, "receive");
            rolls += isEvent(e, "roll");
            finished = finished || isShow(e, "screenWon") || isShow(e, "screenLose");
            interrupted = interrupted || isShow(e, "objGameConnectionLostPopup") || isToast(e, friendLeft) ||
                          isWhat(e, "lost") || isOnline(e, "peersDisconnected") ||
                          isOnline(e, "participantLeft") || isMode(e, 2);
        }
    }
};

// Each pair draws from a generator of its own, seeded from the run's seed and its index: seed 7
// gives pair 2 the value 7000023. The choices depend on the order of the draws, so a draw added or
// moved changes what the same seed plays from there on.
Pair::Pair(Run& run, int index, bool faulty)
    : run_(run), index_(index), faulty_(faulty),
      rng_(run.options.seed * 1000003u + static_cast<unsigned>(index)) {
    // Builds one player: n picks its port and, in a faulty pair, which proxy member is filled. The
    // url is replaced by the proxy's before the setup is put together, so the game connects
    // through the proxy from its start.
    auto make = [&](const std::string& who, int n) {
        const int port = run_.portFor(index_, n);
        std::string url = "ws://127.0.0.1:" + std::to_string(port);
        if (faulty_) {
            // A proxy of each game's own, so that a cut hits that game alone.
            auto p = std::make_unique<Proxy>(port, rng_(), 300);
            url = "ws://127.0.0.1:" + std::to_string(p->port());
            (n == 0 ? proxyA_ : proxyB_) = std::move(p);
        }
        const std::string name = who + "-" + std::to_string(index_);
        const std::filesystem::path folder = run_.work / name;
        std::filesystem::create_directories(folder);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before the player is made.
        std::ofstream(folder / "preferences.json") << R"({"isFirstTimeFinished": 1})";
        Player::Setup s{run_.options.headless,
                        url,
                        name,
                        static_cast<int>(rng_() % 1000000),
                        folder,
                        (run_.work / (name + ".stderr")).string()};
        auto p = std::make_unique<Player>(s);
        // The lambda keeps this pair's address, so the Pair must stay where it is for as long as
        // its players may call it.
        p->overNow = [this] { return run_.over.load(); };
        return p;
    };
    a_ = make("Ann", 0);
    b_ = make("Bob", 1);
}

Pair::~Pair() = default;

double Pair::jitter(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
}
bool Pair::chance(double p) {
    return std::bernoulli_distribution(p)(rng_);
}

// Moves this game's clock alone and delivers no messages, unlike pass(). The gap it opens between
// the two games is closed by the next rebase(), or caught up by the next pass().
void Pair::advance(Player& g, double s) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "advance %.6f", s);
    g.run(buf);
}

// A game's clock less its offset: the time line on which the two games can be compared.
double Pair::shared(const Player& g) const {
    return g.clock() - (&g == a_.get() ? offsetA_ : offsetB_);
}

// Declares both games to be at the same moment, the later of their two shared times, without
// running either. With clocks at 100 and 93 and offsets of 0, the offsets become 0 and -7, and
// both read 100. Without it, pass() would keep running the game behind until it had made up the
// gap.
void Pair::rebase() {
    const double now = std::max(shared(*a_), shared(*b_));
    offsetA_ = a_->clock() - now;
    offsetB_ = b_->clock() - now;
}

void Pair::pass(Round& r, double s) {
    // Both clocks go on together, a slice at a time, and what one sent reaches the other between slices: as
    // two phones side by side, whose messages take a fraction of a second.
    constexpr double slice = 0.25, frame = 1.0 / 60;
    // Counted from the game that is ahead, so the other also catches up. With shared times 10 and
    // 9 and s = 0.5, the first runs for 0.5 s and the second for 1.5 s.
    const double target = std::max(shared(*a_), shared(*b_)) + s;
    for (int guard = 0; guard < 100000; ++guard) {
        bool moved = false;
        Player* order[2] = {a_.get(), b_.get()};
        // The order is drawn again for each slice, so that neither game is regularly the first to
        // act.
        if (chance(0.5)) std::swap(order[0], order[1]);
        for (Player* g : order) {
            // Time goes in whole frames: a full slice is 15 of them. A rest under half a frame
            // rounds to 0, and a game already past the target, as deliver() can leave it, gives a
            // negative number; both count as not moved.
            const long frames = std::lround(std::min(target - shared(*g), slice) / frame);
            if (frames < 1) continue;
            g->run("frames " + std::to_string(frames));
            moved = true;
        }
        // Delivery comes before the test for the end, so even a pass of 0 seconds carries waiting
        // messages across once.
        deliver(r, *a_, *b_);
        deliver(r, *b_, *a_);
        if (!moved) return;
    }
}

// Looks before it runs, so an event that came since the mark is found at once. The until text just
// wakes the game at likely moments; pred decides, over everything from the mark on. The limit is
// in real seconds and is checked between runs, so one long run can go past it.
bool Pair::await(Player& g, std::size_t from, const std::function<bool(const json&)>& pred,
                 const std::string& until, double limit) {
    const auto start = Clock::now();
    for (;;) {
        if (g.find(from, pred)) return true;
        if (seconds(start) >= limit) return false;
        g.run("until " + until);
    }
}

bool Pair::awaitShown(Player& g, const std::string& name) {
    return g.run("until shown " + name).ok();
}

// Returns an empty string once the tap took effect, else a text that says why not; callers test it
// with empty(). Each try lets time pass for both games first, so messages keep flowing while a
// control is waited for.
std::string Pair::tapUntil(Player& g, const std::string& control,
                           const std::function<bool(const json&)>& took, Round& r, int tries) {
    std::string last;
    // A tap made while the screen slides takes effect when the slide ends: its effect may come after it.
    std::optional<std::size_t> tapped;
    for (int i = 0; i < tries; ++i) {
        // A person's pace before the first tap: mostly once the screen has come to rest, now and then in a
        // hurry while it still slides (a slide takes 0.7 s).
        pass(r, i > 0 ? 0.5 : chance(run_.options.hurry) ? jitter(0.0, 0.7) : jitter(0.75, 1.5));
        // An earlier tap may have taken effect during the pause. Tapping again without this look
        // could hit whatever the new screen has in that place.
        if (tapped && g.find(*tapped, took)) return {};
        // Marked before the tap, so that events told during the tap itself are found as well.
        const std::size_t m = g.mark();
        const Reply reply = g.run("tap " + control);
        if (!reply.ok()) {
            last = reply.error();
            if (last.find("lies under screenInvitation") != std::string::npos) {
                // A card that slides away after its answer covers for a moment; one in front of the current
                // screen is an invitation of an earlier round come late, and a person says no to it.
                const json s = g.state();
                // Decided from the state, as the refusal alone does not tell a card sliding away
                // from one that is the current screen. Either way this try is used up and the
                // control is tapped again at the next one.
                if (s.contains("objCurrentScreen") && s["objCurrentScreen"] == "screenInvitation") {
                    g.run("tap declineInvitationButton");
                    r.rec.behaviours.push_back(
                        g.name() + (r.accepted == &g
                                        ? " saw the card it had accepted come back over the searching "
                                          "screen, and declined it"
                                        : " declined a late invitation card"));
                }
                continue;
            }
            // A hidden or covered control may come free in a moment, so it is worth another try.
            // Any other refusal ends the tapping at once.
            if (last.find("is hidden") != std::string::npos || last.find("lies under") != std::string::npos)
                continue;
            return g.name() + ": tap " + control + ": " + last;
        }
        if (g.find(m, took)) return {};
        // Keeps the mark of the first tap that was accepted without effect, so a late effect of
        // that tap or a later one is found.
        if (!tapped) tapped = m;
        last = "no effect";
    }
    return g.name() + ": tap " + control + " had no effect in " + std::to_string(tries) + " tries (" + last +
           ")";
}

bool Pair::signIn(Player& g, std::string& why) {
    const Reply tap = g.run("tap buttonSignIn");
    if (!tap.ok()) {
        why = g.name() + ": tap buttonSignIn: " + tap.error();
        return false;
    }
    // The answer comes in a later frame: a failure told during the tap itself is that of a sign-in still
    // under way, which the tap replaced.
    const std::size_t m = g.mark();
    // Matches the start of the text, so that a refusal worded "SignIn ..." ends the wait as well
    // as a success. Which of them came is asked afterwards with the full text.
    auto signInToast = [](const json& e) {
        return isEvent(e, "toast") && e.value("text", "").rfind("SignIn", 0) == 0;
    };
    if (!await(g, m, signInToast, "toast")) {
        why = g.name() + ": no answer to the sign-in";
        return false;
    }
    if (!g.find(m, [](const json& e) { return isToast(e, "SignIn Successful!"); })) {
        why = g.name() + ": the sign-in failed";
        return false;
    }
    return true;
}

void Pair::startAgain(Player& g, Round& r, const std::string& why) {
    g.kill();
    g.start();
    g.note(why);
    // Its own sign-in's answer waits for the game's first frames: a person may tap sign-in before.
    if (!chance(0.5)) return;
    if (!g.run("call GoogleRealTimeMultiplayer.actionToSignInButton").ok()) return;
    run_.report.behaviour("sign-in tapped during the automatic sign-in");
    r.rec.behaviours.push_back(g.name() + " tapped sign-in while its automatic sign-in was under way");
    touched(g, "a sign-in tapped during the automatic sign-in in round " + std::to_string(round_));
}

bool Pair::faultExplains(Round& r) {
    if ((r.injected && r.faultEnds) || run_.serverEpoch.load() != r.epochAtStart) return true;
    // A server closes its connections once Redis is back (its players sign in again), and a game hears it
    // at its next frames, which may come a while later, in a round begun after the restart; nothing else
    // closes one here.
    auto lost = [](const json& e) { return isWhat(e, "lost"); };
    return run_.secondsSinceServerFault() < 90 && (a_->find(0, lost) || b_->find(0, lost));
}

void Pair::touched(Player& g, const std::string& what) {
    // Its minutes count from the last fault that touched it: one that came before it could play again gives
    // it no chance to.
    Owed& o = owedOf(g);
    o.since = Clock::now();
    o.what = o.what.empty() ? what : what + " (after " + o.what + ")";
}

bool Pair::owing() const {
    return owedA_.since || owedB_.since;
}

void Pair::checkOwed(bool atEnd) {
    const double allowed = run_.options.playAgainMinutes * 60;
    for (Player* g : {a_.get(), b_.get()}) {
        Owed& o = owedOf(*g);
        if (!o.since) continue;
        const double age = seconds(*o.since);
        if (age < allowed) {
            if (atEnd)
                run_.report.owedAtEnd(g->name() + " (" + o.what + ", " + std::to_string(std::lround(age)) +
                                      " s before the end)");
            continue;
        }
        Round r;
        r.rec.pair = index_;
        r.rec.round = round_;
        r.rec.kind = "playing again after a fault";
        r.rec.outcome = Outcome::unableToPlay;
        r.rec.faults.push_back(o.what);
        r.rec.realSeconds = age;
        r.rec.detail = g->name() + " completed no match in " + std::to_string(std::lround(age)) +
                       " s after " + o.what + (atEnd ? "" : ": " + brief(g->state()));
        if (!run_.options.logs.empty()) r.rec.log = writeLog(r);
        run_.report.add(r.rec);
        o = {};
        // A person would close the game and open it again.
        if (!atEnd) restartBoth_ = true;
    }
}

// A state on one line for reports. It has to work on whatever a failing game answers, so missing
// parts read as defaults and a state that is no object gives a fixed text.
std::string Pair::brief(const json& s) {
    if (!s.is_object()) return "no state";
    // Static because field() returns references: a default made inside the call would be gone by
    // the time it is read.
    static const json nothing = json::object(), noList = json::array();
    auto field = [&](const char* key, const json& otherwise) -> const json& {
        return s.contains(key) ? s.at(key) : otherwise;
    };
    std::ostringstream out;
    const json& m = field("match", nothing);
    out << "mode " << s.value("GAME_MODE", -1) << " (";
    bool first = true;
    for (auto& [k, v] : field("shown", nothing).items())
        if (v.is_boolean() && v.get<bool>()) {
            out << (first ? "" : " ") << k;
            first = false;
        }
    out << ")";
    for (const char* f :
         {"isPlayerTurn", "isNeedAcknowledgement", "isNeedToSendAck", "isInMoving", "isThrowDice",
          "isConfirmed", "isConfirmedCoin", "isScreenChanging", "selectedBoardIndex", "selectedCoinIndex",
          "selectedOpponentCoinIndex", "playerCoinIndex", "opponentCoinIndex"})
        if (m.contains(f)) out << " " << f << "=" << m[f].dump();
    // setupFailed() searches a text for " isSigned=" to see whether the states are in it already,
    // so this wording must change in both places together.
    out << " isSigned=" << s.value("isSigned", false);
    const json& p = field("Myprofile", nothing);
    out << " opponent=" << p.value("opponentName", "") << (p.value("isFakePlayer", false) ? " (fake)" : "");
    out << " pending=[";
    first = true;
    for (const json& c : field("pending", noList)) {
        out << (first ? "" : ", ") << c.value("call", "") << "@" << c.value("due", 0.0);
        first = false;
    }
    out << "] t=" << field("countdown", nothing).value("timer", -1);
    return out.str();
}

// One step back to the main menu, signed in and at rest, as a person would: close what is open, leave what
// is left.
bool Pair::menuStep(Player& g, Round& r, json& s, bool& awaitedSignIn) {
    s = g.state();
    if (!s.is_object()) return false;
    const int mode = s.value("GAME_MODE", -1);
    auto shown = [&](const char* n) { return shownIn(s, n); };
    if (shown("objGameConnectionLostPopup")) {
        g.run("tap connectionLostButton");
        advance(g, 3);
    } else if (shown("objCheckInternetPopup")) {
        g.run("network up");
        g.networkDown = false;
        g.run("tap checkInternetCloseButton");
        advance(g, 1);
    } else if (shown("objExitPopup")) {
        g.run("tap exitCancelButton");
        advance(g, 1);
    } else if (shown("objSigninPopup")) {
        g.run("tap signinPopupCloseButton");
        advance(g, 1);
    } else if (s.value("platformScreen", "none") != "none") {
        g.run("cancel");
        advance(g, 1);
    } else if (shown("screenInvitation")) {
        g.run("tap declineInvitationButton");
        r.rec.behaviours.push_back(g.name() + " declined a late invitation card");
        advance(g, 3);
    } else if (shown("screenWon") && mode == 10) {
        g.run("tap wonMenuButton");
        advance(g, 3);
    } else if (shown("screenLose") && mode == 10) {
        g.run("tap loseMenuButton");
        advance(g, 3);
    } else if (s["match"].value("isScreenChanging", false) || mode == 0 || mode == 1) {
        advance(g, 1.5);
    } else if (mode == 2) {
        if (s.value("isSigned", false) && shown("screenMainMenu")) return true;
        if (!s.value("isSigned", false)) {
            // A game started again signs in by itself with its stored token; a person waits for that.
            const bool autoSignIn = s["preferences"].value("isSigned", "") == "1";
            if (autoSignIn && !awaitedSignIn) {
                awaitedSignIn = true;
                await(
                    g, g.startMark(), [](const json& e) { return isToast(e, "SignIn Successful!"); },
                    "toast");
                return false;
            }
            std::string failed;
            if (!signIn(g, failed)) g.note(failed);
        }
        advance(g, 1);
    } else if (mode == 6) {
        g.run("tap multiplayerBackButton");
        advance(g, 1.5);
    } else if (mode == 7) {
        // No way back from the searching screen but its end: OK when it is there, else the countdown; once
        // that has stopped with a room there, the server's word that the other side has gone, which comes in
        // real time (a dead server's players are gone within seconds), however fast the game's time runs.
        if (g.run("tap buttonOk").ok()) {
            advance(g, 2);
        } else {
            const int count = s["countdown"].value("timer", -1);
            advance(g, 25);
            const json after = g.state();
            if (after.value("GAME_MODE", -1) == 7 && after["countdown"].value("timer", -1) == count)
                g.run("until online");
        }
    } else {
        g.run("back");
        advance(g, 1.5);
    }
    return false;
}

// The two games take turns, one step each, for up to 40 steps; one that has arrived is left alone.
// The steps move each clock by itself, so the two may stand far apart afterwards, which is why
// recover() calls rebase() next.
bool Pair::bothToMenu(Round& r, std::string& why) {
    bool done[2] = {false, false}, awaited[2] = {false, false};
    json state[2];
    for (int step = 0; step < 40 && !(done[0] && done[1]); ++step)
        for (int i = 0; i < 2; ++i)
            if (!done[i]) done[i] = menuStep(i == 0 ? *a_ : *b_, r, state[i], awaited[i]);
    if (done[0] && done[1]) return true;
    why.clear();
    for (int i = 0; i < 2; ++i) {
        if (done[i]) continue;
        Player& g = i == 0 ? *a_ : *b_;
        // The state is the one read before the last step taken, so the text shows what that step
        // had to deal with.
        why += (why.empty() ? "" : "; ") + g.name() +
               " could not be brought back to the main menu: " + brief(state[i]);
    }
    return false;
}

// From the main menu to the board choice, mode 8. A popup for the network or the sign-in is
// cleared and the first button tried again, up to six times; without one of these popups a failed
// tap ends the attempt with tapUntil()'s text in why.
bool Pair::toBoards(Player& g, bool quick, Round& r, std::string& why) {
    for (int attempt = 0; attempt < 6; ++attempt) {
        // Marked anew for each attempt, so that a popup already dealt with in the attempt before
        // is not taken for a new one.
        const std::size_t m = g.mark();
        why = tapUntil(
            g, "multiplayerButton", [](const json& e) { return isMode(e, 6); }, r, 3);
        if (why.empty()) break;
        if (g.find(m, [](const json& e) { return isShow(e, "objCheckInternetPopup"); })) {
            // The network check said no: the popup says so; a person closes it and comes back online.
            g.run("tap checkInternetCloseButton");
            g.run("network up");
            g.networkDown = false;
            g.note("the network check's popup came, as it should while the network is down");
            continue;
        }
        if (g.find(m, [](const json& e) { return isShow(e, "objSigninPopup"); })) {
            g.run("tap signinPopupCloseButton");
            std::string failed;
            if (!signIn(g, failed)) g.note(failed);
            continue;
        }
        return false;
    }
    // Still filled when all six attempts ended at a popup.
    if (!why.empty()) return false;
    why = tapUntil(
        g, quick ? "quickPlayButton" : "challengeButton", [](const json& e) { return isMode(e, 8); }, r);
    return why.empty();
}

bool Pair::leaveQueue(Round& r, std::string& why, std::string text) {
    // Out of the queue before another pair may queue there.
    std::string stuck;
    if (!bothToMenu(r, stuck)) text += "; " + stuck;
    why = std::move(text);
    return false;
}

bool Pair::setupQuick(Round& r, Player& first, Player& second, std::string& why) {
    if (!toBoards(first, true, r, why) || !toBoards(second, true, r, why)) return false;
    const std::string board = "boardButton" + std::to_string(r.rec.board);
    auto searching = [](const json& e) { return isMode(e, 7); };
    auto connected = [](const json& e) { return isOnline(e, "roomConnected"); };
    // No other pair's game queues on this board while both of these are in its queue.
    std::unique_lock lock(run_.boardLock(r.rec.board));
    const std::size_t m1 = first.mark();
    if (std::string t = tapUntil(first, board, searching, r); !t.empty()) return leaveQueue(r, why, t);
    if (!await(
            first, m1, [](const json& e) { return isOnline(e, "roomProgress"); }, "online roomProgress"))
        return leaveQueue(r, why,
                          first.name() + " searched on " + board + " but the server never said roomProgress");
    const std::size_t m2 = second.mark();
    if (std::string t = tapUntil(second, board, searching, r); !t.empty()) return leaveQueue(r, why, t);
    if (!await(second, m2, connected, "online roomConnected"))
        return leaveQueue(r, why, second.name() + " searched on " + board + " but no room formed");
    if (!await(first, m1, connected, "online roomConnected"))
        return leaveQueue(r, why, first.name() + " never heard that the room formed");
    lock.unlock();
    (&first == a_.get() ? r.roomA : r.roomB) = indexOf(first, m1, connected);
    (&second == a_.get() ? r.roomA : r.roomB) = indexOf(second, m2, connected);
    for (Player* g : {&first, &second})
        if (!awaitShown(*g, "buttonOk")) {
            why = g->name() + ": the OK control never came on the searching screen";
            return false;
        }
    return true;
}

bool Pair::setupChallenge(Round& r, Player& inviter, Player& invitee, std::string& why) {
    if (!toBoards(inviter, false, r, why)) return false;
    const std::string board = "boardButton" + std::to_string(r.rec.board);
    const std::size_t m = inviter.mark();
    why = tapUntil(
        inviter, board,
        [](const json& e) { return isWhat(e, "invitationScreen") || isWhat(e, "resuming") || isMode(e, 7); },
        r);
    if (!why.empty()) return false;
    if (!await(
            inviter, m, [](const json& e) { return isWhat(e, "invitationScreen"); },
            "online invitationScreen")) {
        why = inviter.name() + ": the invitation screen never opened";
        return false;
    }
    const std::size_t mi = inviter.mark(), mv = invitee.mark();
    if (const Reply rep = inviter.run("invite " + invitee.name()); !rep.ok()) {
        why = inviter.name() + ": invite " + invitee.name() + ": " + rep.error();
        return false;
    }
    // The challenge's own refusal: the invitee is not there (an error of a late message of the last room,
    // such as not_in_room, is no answer to it).
    auto refused = [](const json& e) {
        return isWhat(e, "error") && e.value("code", "") == "no_such_player";
    };
    auto answered = [&](const json& e) {
        return isMode(e, 7) || refused(e) || isOnline(e, "roomProgress") || isOnline(e, "roomFailed") ||
               isWhat(e, "lost");
    };
    if (!await(inviter, mi, answered, "online")) {
        why = inviter.name() + ": the challenge of " + invitee.name() + " had no answer";
        return false;
    }
    if (!inviter.find(mi, [&](const json& e) { return isMode(e, 7) || refused(e); })) {
        const json* answer = inviter.find(mi, answered);
        why = inviter.name() + ": the server " +
              (isWhat(*answer, "lost") ? std::string("closed the connection under the challenge")
                                       : "took the challenge (" + answer->value("type", "") +
                                             ") but the searching screen did not come");
        return false;
    }
    if (const json* e = inviter.find(mi, refused);
        e && !inviter.find(mi, [](const json& e) { return isMode(e, 7); })) {
        // Not signed in on this server yet (it signs in again at its next room request): not a fault.
        r.voided = true;
        quickNext_ = true;
        why = inviter.name() + ": the challenge was refused: " + e->dump();
        return false;
    }
    if (!await(
            invitee, mv, [](const json& e) { return isShow(e, "screenInvitation"); },
            "show screenInvitation")) {
        why = invitee.name() + ": the invitation card never came";
        return false;
    }
    // The card is read a moment before the answer.
    pass(r, jitter(1.0, 5.0));
    why = tapUntil(
        invitee, "acceptInvitationButton", [](const json& e) { return isMode(e, 7); }, r);
    if (!why.empty()) return false;
    r.accepted = &invitee;
    auto connected = [](const json& e) { return isOnline(e, "roomConnected"); };
    for (auto [g, from] : {std::pair{&inviter, mi}, std::pair{&invitee, mv}}) {
        if (!await(*g, from, connected, "online roomConnected")) {
            why = g->name() + ": the challenge's room never formed";
            return false;
        }
        (g == a_.get() ? r.roomA : r.roomB) = indexOf(*g, from, connected);
    }
    for (Player* g : {&inviter, &invitee})
        if (!awaitShown(*g, "buttonOk")) {
            why = g->name() + ": the OK control never came on the searching screen";
            return false;
        }
    return true;
}

bool Pair::cardOverSearch(Round& r, Player& searcher, Player& inviter, int quickBoard, int challengeBoard,
                          bool fakeFirst, std::unique_lock<std::mutex>& lock, std::size_t& cardMark,
                          std::size_t& inviterMark, std::string& why) {
    if (!toBoards(searcher, true, r, why) || !toBoards(inviter, false, r, why)) return false;
    const std::string board = "boardButton" + std::to_string(quickBoard);
    lock = std::unique_lock(run_.boardLock(quickBoard));
    const std::size_t ms = searcher.mark();
    if (why = tapUntil(
            searcher, board, [](const json& e) { return isMode(e, 7); }, r);
        !why.empty())
        return false;
    if (!await(
            searcher, ms, [](const json& e) { return isOnline(e, "roomProgress"); }, "online roomProgress")) {
        why = searcher.name() + " searched on " + board + " but the server never said roomProgress";
        return false;
    }
    if (fakeFirst) {
        // Nobody else searches this board: the count goes below its threshold, the fake opponent takes over
        // and the search leaves the queue.
        bool fake = false;
        for (int i = 0; i < 10 && !fake; ++i) {
            advance(searcher, 15);
            const json st = searcher.state();
            fake = st.contains("Myprofile") && st["Myprofile"].value("isFakePlayer", false);
        }
        rebase();
        if (!fake) {
            why = searcher.name() +
                  ": no fake opponent after 150 s of a search alone: " + brief(searcher.state());
            return false;
        }
        // Out of the queue once the server has answered that leave: the first leftRoom after this search's
        // roomProgress (one before it answers the leave of an earlier room; the server answers in order).
        const std::size_t progress =
            indexOf(searcher, ms, [](const json& e) { return isOnline(e, "roomProgress"); });
        await(
            searcher, progress + 1, [](const json& e) { return isOnline(e, "leftRoom"); }, "online leftRoom",
            10);
        lock.unlock();
        r.rec.behaviours.push_back(searcher.name() + "'s search on board " + std::to_string(quickBoard) +
                                   " found nobody: its fake opponent waited, OK not pressed, when the "
                                   "challenge came");
    } else {
        r.rec.behaviours.push_back(searcher.name() + " searched a quick match on board " +
                                   std::to_string(quickBoard) + " when the challenge came");
    }
    const std::size_t mi = inviter.mark();
    if (why = tapUntil(
            inviter, "boardButton" + std::to_string(challengeBoard),
            [](const json& e) { return isWhat(e, "invitationScreen") || isWhat(e, "resuming"); }, r);
        !why.empty())
        return false;
    if (!await(
            inviter, mi, [](const json& e) { return isWhat(e, "invitationScreen"); },
            "online invitationScreen")) {
        why = inviter.name() + ": the invitation screen never opened";
        return false;
    }
    cardMark = searcher.mark();
    inviterMark = inviter.mark();
    if (const Reply rep = inviter.run("invite " + searcher.name()); !rep.ok()) {
        why = inviter.name() + ": invite " + searcher.name() + ": " + rep.error();
        return false;
    }
    if (!await(
            inviter, inviterMark, [](const json& e) { return isMode(e, 7); }, "mode 7")) {
        why = inviter.name() + ": the challenge of " + searcher.name() + " never went out";
        return false;
    }
    if (!await(
            searcher, cardMark, [](const json& e) { return isShow(e, "screenInvitation"); },
            "show screenInvitation")) {
        why = searcher.name() + ": the invitation card never came over the searching screen";
        return false;
    }
    // The card is read a moment before the answer.
    pass(r, jitter(1.0, 5.0));
    return true;
}

// Both have the room and the OK control: each side's room begins at its roomConnected after its mark.
bool Pair::bothInRoom(Round& r, Player& one, std::size_t oneMark, Player& two, std::size_t twoMark,
                      std::unique_lock<std::mutex>& lock, std::string& why) {
    auto connected = [](const json& e) { return isOnline(e, "roomConnected"); };
    if (!await(one, oneMark, connected, "online roomConnected")) {
        why = one.name() + ": its room never formed";
        return false;
    }
    if (!await(two, twoMark, connected, "online roomConnected")) {
        why = two.name() + ": its room never formed";
        return false;
    }
    if (lock.owns_lock()) lock.unlock();
    (&one == a_.get() ? r.roomA : r.roomB) = indexOf(one, oneMark, connected);
    (&two == a_.get() ? r.roomA : r.roomB) = indexOf(two, twoMark, connected);
    for (Player* g : {&one, &two})
        if (!awaitShown(*g, "buttonOk")) {
            why = g->name() + ": the OK control never came on the searching screen";
            return false;
        }
    return true;
}

// The friend is already in a quick match's queue when the challenge comes (or the search has found nobody
// and its fake opponent waits): the card covers the searching screen, and the friend takes the challenge,
// whose room replaces the search.
bool Pair::setupCrossed(Round& r, Player& searcher, Player& inviter, bool fakeFirst, std::string& why) {
    const int quickBoard = std::uniform_int_distribution<int>(0, run_.boards - 1)(rng_);
    std::unique_lock<std::mutex> lock;
    std::size_t mc = 0, mv = 0;
    if (!cardOverSearch(r, searcher, inviter, quickBoard, r.rec.board, fakeFirst, lock, mc, mv, why))
        return leaveQueue(r, why, why);
    const std::size_t ma = searcher.mark();
    if (const Reply rep = searcher.run("tap acceptInvitationButton"); !rep.ok())
        return leaveQueue(r, why, searcher.name() + ": tap acceptInvitationButton: " + rep.error());
    r.accepted = &searcher;
    if (!bothInRoom(r, searcher, ma, inviter, mv, lock, why))
        return lock.owns_lock() ? leaveQueue(r, why, why) : false;
    return true;
}

// The card over the search is declined: the inviter hears it and goes back to the menu, then searches a
// quick match on the search's board, and the search, counting on, pairs with it.
bool Pair::setupDeclinedCard(Round& r, Player& searcher, Player& inviter, std::string& why) {
    std::unique_lock<std::mutex> lock;
    std::size_t mc = 0, mv = 0;
    if (!cardOverSearch(r, searcher, inviter, r.rec.board, (r.rec.board + 1) % run_.boards, false, lock, mc,
                        mv, why))
        return leaveQueue(r, why, why);
    if (const Reply rep = searcher.run("tap declineInvitationButton"); !rep.ok())
        return leaveQueue(r, why, searcher.name() + ": tap declineInvitationButton: " + rep.error());
    r.rec.behaviours.push_back(searcher.name() + " declined the card over its search");
    if (!await(
            inviter, mv, [](const json& e) { return isToast(e, friendLeft); }, "toast"))
        return leaveQueue(r, why, inviter.name() + ": never heard that its challenge was declined");
    if (!await(
            inviter, mv, [](const json& e) { return isMode(e, 2); }, "mode 2"))
        return leaveQueue(r, why,
                          inviter.name() + ": the declined challenge never led back to the main menu");
    if (!toBoards(inviter, true, r, why)) return leaveQueue(r, why, why);
    const std::size_t mq = inviter.mark();
    if (why = tapUntil(
            inviter, "boardButton" + std::to_string(r.rec.board), [](const json& e) { return isMode(e, 7); },
            r);
        !why.empty())
        return leaveQueue(r, why, why);
    if (!bothInRoom(r, searcher, mc, inviter, mq, lock, why))
        return lock.owns_lock() ? leaveQueue(r, why, why) : false;
    return true;
}

// Asked before the handshake, so that a room shared with a stranger or a fake opponent is reported
// as a failed setup and not later as two accounts that differ.
bool Pair::verifyOpponents(Round& r, std::string& why) {
    for (Player* g : {a_.get(), b_.get()}) {
        const json s = g->state();
        static const json nothing = json::object();
        const json& p = s.contains("Myprofile") ? s.at("Myprofile") : nothing;
        if (p.value("isFakePlayer", false)) {
            why = g->name() + " plays the fake opponent although " + other(*g).name() + " joined its room";
            return false;
        }
        // The name may stand in the profile or in the searching screen's label; one of them is
        // enough.
        if (p.value("opponentName", "") != other(*g).name() &&
            s["labels"].value("textOppNameInSearching", "") != other(*g).name()) {
            why = g->name() + " was matched with " + p.value("opponentName", "?") + ", not " +
                  other(*g).name() + " (a search left in the queue by another game?)";
            return false;
        }
    }
    (void)r;
    return true;
}

// Runs the receiver until its receives, plus those given up on, reach the sender's sends. With 5
// sent, 3 received and 1 lost it runs once more for the fifth. True means that nothing more is
// awaited; false, that messages were given up on in this call. Waiting moves the receiver's clock,
// which pass() allows for.
bool Pair::deliver(Round& r, Player& from, Player& to) {
    const bool toA = &to == a_.get();
    // Counting needs both rooms: without one, sends and receives would not cover the same
    // messages.
    if (r.roomA == none || r.roomB == none) return true;
    std::size_t& lost = toA ? r.lostA : r.lostB;
    for (;;) {
        const Watch& f = watchOf(r, from);
        const Watch& t = watchOf(r, to);
        if (t.receives + lost >= f.sends) return true;
        // A side that left or lost the room sends into nothing: nothing more is awaited.
        if (f.interrupted || t.interrupted) return true;
        if (!to.run("until receive").ok()) {
            // The failed wait may still have brought events, so both are counted again before
            // anything is declared lost. These are the same Watch objects as above, brought up to
            // date.
            const Watch& f2 = watchOf(r, from);
            const Watch& t2 = watchOf(r, to);
            if (t2.receives + lost >= f2.sends) return true;
            // The test just above leaves sends greater than the sum, so this unsigned subtraction
            // gives at least 1.
            const std::size_t missing = f2.sends - t2.receives - lost;
            lost += missing;
            to.note(std::to_string(missing) + " message(s) of " + from.name() + " never arrived");
            // If either side has left the room, the loss is expected and stays a note in the
            // transcript; otherwise it goes into the round's record.
            if (!f2.interrupted && !t2.interrupted)
                r.rec.behaviours.push_back(std::to_string(missing) + " message(s) of " + from.name() +
                                           " to " + to.name() + " never arrived within 30 s");
            return false;
        }
    }
}

// Carries messages until both games have entered the mode since their room formed, for at most 12
// passes of 0.7 s, 8.4 s of game time. A game already past the mode counts as having reached it.
bool Pair::settle(Round& r, int mode, std::string& why) {
    auto reached = [&](Player& g) {
        const std::size_t room = &g == a_.get() ? r.roomA : r.roomB;
        return g.find(room, [mode](const json& e) { return isMode(e, mode); }) != nullptr;
    };
    for (int attempt = 0; attempt < 12; ++attempt) {
        deliver(r, *a_, *b_);
        deliver(r, *b_, *a_);
        if (reached(*a_) && reached(*b_)) return true;
        pass(r, 0.7);
        if (interrupted(*a_, r.roomA) || interrupted(*b_, r.roomB)) break;
    }
    // Asked again because the last pass, or the one that ended in an interruption, may have
    // brought the second game there.
    if (reached(*a_) && reached(*b_)) return true;
    why = "";
    for (Player* g : {a_.get(), b_.get()})
        why += (why.empty() ? "" : "; ") + g->name() + (reached(*g) ? " reached" : " never reached") +
               " mode " + std::to_string(mode) + ": " + brief(g->state());
    return false;
}

// Both tap OK, in a random order, and must then reach mode 9. A sent CONFIRMED:1 proves just the
// tap; settle() shows that each side also heard the other.
bool Pair::handshake(Round& r, std::string& why) {
    Player& x = chance(0.5) ? *a_ : *b_;
    Player& y = other(x);
    auto confirmed = [](const json& e) { return isSent(e, "CONFIRMED:1"); };
    // Now and then a person looks away before OK, for a while (its countdown stopped when the room formed).
    if (chance(r.accepted && r.rec.kind != "challenge" ? 0.3 : 0.05)) {
        const double wait = jitter(20, 60);
        r.rec.behaviours.push_back(x.name() + " waited " + std::to_string(int(wait)) +
                                   " s on the searching screen before OK");
        pass(r, wait);
    }
    if (why = tapUntil(x, "buttonOk", confirmed, r); !why.empty()) return false;
    if (why = tapUntil(y, "buttonOk", confirmed, r); !why.empty()) return false;
    if (!settle(r, 9, why)) {
        why = "ready handshake: " + why;
        return false;
    }
    return true;
}

// One side picks a coin, then the other, at times the same one on purpose; both must then reach
// mode 10, the game itself.
bool Pair::coins(Round& r, std::string& why) {
    Player& x = chance(0.5) ? *a_ : *b_;
    Player& y = other(x);
    std::uniform_int_distribution<int> colour(0, 21);
    const int c = colour(rng_);
    // Mode 10 counts as well, since the second pick can start the game. n is captured by value, so
    // the returned test outlives this call.
    auto picked = [](int n) {
        return
            [n](const json& e) { return isSent(e, "CONFIRMED_COIN:" + std::to_string(n)) || isMode(e, 10); };
    };
    if (why = tapUntil(x, "coinButton" + std::to_string(c), picked(c), r); !why.empty()) return false;
    // In about one round in eight the second player tries the coin already taken. Otherwise the
    // offset runs from 1 to 21 around 22 coins and so misses c: with c = 20 and a draw of 5, (20 +
    // 1 + 5) % 22 gives 4.
    int d = chance(0.12) ? c : (c + 1 + colour(rng_) % 21) % 22;
    const std::size_t m = y.mark();
    const std::string taken = "This coin already selected by your opponent!";
    // The refusal toast counts as an effect too; without it the same taken coin would be tapped
    // until the tries ran out.
    why = tapUntil(
        y, "coinButton" + std::to_string(d), [&](const json& e) { return picked(d)(e) || isToast(e, taken); },
        r);
    if (!why.empty()) return false;
    if (y.find(m, [&](const json& e) { return isToast(e, taken); })) {
        // Drawn by the formula that misses c, so the second choice cannot be the first player's
        // coin again.
        d = (c + 1 + colour(rng_) % 21) % 22;
        if (why = tapUntil(y, "coinButton" + std::to_string(d), picked(d), r); !why.empty()) return false;
    }
    if (!settle(r, 10, why)) {
        why = "coin selection: " + why;
        return false;
    }
    return true;
}

// Starts the counts anew when the side's room index has changed, then reads the new events. The
// reference stays good for the whole round, and a later call for the same side updates what it
// shows.
Pair::Watch& Pair::watchOf(Round& r, Player& g) {
    Watch& w = &g == a_.get() ? *r.watchA : *r.watchB;
    const std::size_t room = &g == a_.get() ? r.roomA : r.roomB;
    if (w.from != room) w.begin(room);
    w.update(g);
    return w;
}

// Searches the events anew and needs no Watch. Without a start it looks through all the events
// kept, as a search from none would find nothing.
bool Pair::finished(Player& g, std::size_t from) {
    return g.find(from == none ? 0 : from,
                  [](const json& e) { return isShow(e, "screenWon") || isShow(e, "screenLose"); }) != nullptr;
}

// The same signs as in Watch::update(). A sign added to one must be added to the other, or
// settle() and playMatch() will disagree on when a room is over.
bool Pair::interrupted(Player& g, std::size_t from) {
    return g.find(from == none ? 0 : from, [](const json& e) {
        return isShow(e, "objGameConnectionLostPopup") || isToast(e, friendLeft) || isWhat(e, "lost") ||
               isOnline(e, "peersDisconnected") || isOnline(e, "participantLeft") || isMode(e, 2);
    }) != nullptr;
}

// Empty when neither side has a roll or a cell, so a failed setup gets no empty sequences in its
// record.
std::string Pair::sides(Round& r, bool full) {
    const MatchView va = viewOf(a_->events(), r.startA == none ? 0 : r.startA);
    const MatchView vb = viewOf(b_->events(), r.startB == none ? 0 : r.startB);
    if (va.rolls.empty() && vb.rolls.empty() && va.cells.empty() && vb.cells.empty()) return {};
    return sequencesText(a_->name(), va, b_->name(), vb, full);
}

void Pair::inject(Round& r) {
    Player& v = *r.victim;
    std::string where =
        r.faultBeforeOk ? "before the ready handshake" : "at turn " + std::to_string(r.faultAtTurn);
    switch (r.fault) {
    case FaultKind::pause: {
        v.run("pause");
        pass(r, jitter(0.5, 5));
        v.run("resume");
        r.faultEnds = true;
        break;
    }
    case FaultKind::kill:
        startAgain(v, r, "started again after its SIGKILL");
        rebase();
        r.killed = &v;
        r.faultEnds = true;
        break;
    case FaultKind::network:
        v.run("network down");
        v.networkDown = true;
        r.faultEnds = false;
        break;
    case FaultKind::cut: {
        const int n = proxyOf(v)->cutAll();
        where += " (" + std::to_string(n) + " connection(s) cut)";
        r.faultEnds = true;
        break;
    }
    case FaultKind::none:
        return;
    }
    r.injected = true;
    run_.report.fault(faultName(r.fault));
    r.rec.faults.push_back(std::string(faultName(r.fault)) + " of " + v.name() + " " + where);
    touched(v, r.rec.faults.back() + " in round " + std::to_string(round_));
    v.note("fault: " + r.rec.faults.back());
}

// After a fault (or an ending nobody caused): each side must end cleanly, with the connection-lost popup, or
// the toast and the main menu, or the match's own end; and it must still answer.
void Pair::endAfterFault(Round& r, bool inMatch) {
    auto signal = [](const json& e) {
        return isShow(e, "objGameConnectionLostPopup") || isShow(e, "screenWon") || isShow(e, "screenLose") ||
               isMode(e, 2) || isToast(e, friendLeft);
    };
    bool clean[2] = {true, true};
    std::string state[2];
    for (int i = 0; i < 2; ++i) {
        Player& g = i == 0 ? *a_ : *b_;
        if (r.killed == &g) {
            state[i] = "killed and started again";
            continue;
        }
        const std::size_t from = i == 0 ? r.roomA : r.roomB;
        const auto start = Clock::now();
        while (!g.find(from, signal) && seconds(start) < 25)
            g.run("until online");
        // A toast's way to the menu waits while a screen still slides.
        advance(g, 3);
        const json s = g.state();
        state[i] = brief(s);
        clean[i] = finished(g, i == 0 ? r.startA : r.startB) || shownIn(s, "objGameConnectionLostPopup") ||
                   s.value("GAME_MODE", -1) == 2;
    }
    const bool faulted = faultExplains(r);
    const std::string states = a_->name() + ": " + state[0] + "; " + b_->name() + ": " + state[1];
    const bool fa = finished(*a_, r.startA), fb = finished(*b_, r.startB);
    if (inMatch) {
        const MatchView va = viewOf(a_->events(), r.startA), vb = viewOf(b_->events(), r.startB);
        if (fa && fb && r.killed == nullptr) {
            const Verdict v = compareFinished(va, vb);
            finish(r, v.agree ? Outcome::completed : Outcome::desync, v.agree ? "" : v.detail);
            return;
        }
        const Verdict v = comparePrefix(va, vb);
        if (!v.agree) {
            finish(r, Outcome::desync,
                   "cut off, and what each saw is not the start of the other's: " + v.detail + "; " + states);
            return;
        }
    }
    if (!clean[0] || !clean[1]) {
        finish(r, Outcome::oneSided,
               std::string(inMatch ? "in the match" : "before the match") + ", " +
                   (clean[0] ? b_->name() : a_->name()) + " did not end cleanly: " + states);
        return;
    }
    if (!faulted) {
        finish(r, Outcome::dropped, "ended with no fault: " + states);
        return;
    }
    finish(r, inMatch ? Outcome::faultEnding : Outcome::faultSetup, states);
}

// Each turn lets a little time pass, taps the dice on both sides, exchanges messages and looks for
// an end. It leaves through finish() or endAfterFault(), so the round has its record when this
// returns.
void Pair::playMatch(Round& r) {
    double idle = 0, afterFinish = 0;
    std::size_t rollsSeen = 0;
    for (int turn = 1;; ++turn) {
        // Injected at most once. After a network fault the loop goes on, and the same turn is
        // played as usual.
        if (r.fault != FaultKind::none && !r.faultBeforeOk && !r.injected && turn == r.faultAtTurn) {
            inject(r);
            if (r.faultEnds) {
                endAfterFault(r, true);
                return;
            }
        }
        const double step = jitter(0.4, 1.2);
        pass(r, step);
        Player* order[2] = {a_.get(), b_.get()};
        if (chance(0.5)) std::swap(order[0], order[1]);
        for (Player* g : order) {
            const Watch& w = watchOf(r, *g);
            // A side that is through or out of the room is not tapped any more; the other still
            // is.
            if (w.finished || w.interrupted) continue;
            g->run("tap diceButton"); // out of turn it does nothing; under a result screen it is refused
        }
        deliver(r, *a_, *b_);
        deliver(r, *b_, *a_);
        // Both are read after the deliveries, which may have brought the last roll or a result
        // screen.
        const Watch& wa = watchOf(r, *a_);
        const Watch& wb = watchOf(r, *b_);
        const bool fa = wa.finished, fb = wb.finished;
        // Tested before the interruption: once both have a result, leaving the room is no longer a
        // cut.
        if (fa && fb) {
            const Verdict v = compareFinished(viewOf(a_->events(), r.startA), viewOf(b_->events(), r.startB));
            finish(r, v.agree ? Outcome::completed : Outcome::desync, v.agree ? "" : v.detail);
            return;
        }
        if (wa.interrupted || wb.interrupted) {
            endAfterFault(r, true);
            return;
        }
        if (fa || fb) {
            // Counts game time from the first turn that found one side alone finished. The last
            // move may still be on its way or playing, so the other gets 40 s.
            afterFinish += step;
            if (afterFinish > 40) {
                Player& done = fa ? *a_ : *b_;
                finish(r, Outcome::oneSided,
                       done.name() + " finished; " + other(done).name() +
                           " had not after 40 s of game time: " + brief(other(done).state()));
                return;
            }
        }
        // Any new roll on either side resets the idle time. A match that keeps rolling without an
        // end is caught by the turn limit instead: 4000 turns of 0.4 to 1.2 s make 1600 to 4800 s
        // of game time.
        const std::size_t n = wa.rolls + wb.rolls;
        if (n != rollsSeen) {
            rollsSeen = n;
            idle = 0;
        } else {
            idle += step;
        }
        if (idle > 90 || turn > 4000) {
            const json sa = a_->state(), sb = b_->state();
            const bool both = sa.value("GAME_MODE", -1) == 10 && sb.value("GAME_MODE", -1) == 10;
            finish(
                r, Outcome::deadlock,
                std::string(turn > 4000 ? "no end after 4000 turns" : "nobody rolled for 90 s of game time") +
                    (both ? ", both in the game" : "") + ": " + a_->name() + ": " + brief(sa) + "; " +
                    b_->name() + ": " + brief(sb));
            return;
        }
    }
}

// Both leave the result screens with a person's pace: at once sometimes, and now and then a second tap.
void Pair::leave(Round& r) {
    Player* order[2] = {a_.get(), b_.get()};
    if (chance(0.5)) std::swap(order[0], order[1]);
    for (Player* g : order) {
        const MatchView v = viewOf(g->events(), g == a_.get() ? r.startA : r.startB);
        // Without a result screen there is no button to leave by.
        if (!v.won) continue;
        const std::string button = *v.won ? "wonMenuButton" : "loseMenuButton";
        const bool quick = chance(0.2);
        // Even a pass of 0 delivers what waits and lets a game that is behind catch up.
        pass(r, quick ? 0.0 : jitter(0.1, 3.0));
        g->run("tap " + button);
        if (chance(0.1)) {
            const bool took = g->run("tap " + button).ok();
            // A refused second tap is the ordinary case and is not told; an accepted one may
            // affect the next round.
            if (took) {
                run_.report.behaviour("result screen's menu button tapped twice");
                // The round's record was handed over by finish() before leave() runs, so this
                // waits in the pair and goes into the next round's record, where its effects would
                // show.
                pendingBehaviours_.push_back(g->name() + " tapped " + button + " twice at the end of round " +
                                             std::to_string(r.rec.round));
            }
        } else if (quick) {
            pendingBehaviours_.push_back(g->name() + " left the result screen at once in round " +
                                         std::to_string(r.rec.round));
        }
    }
}

void Pair::finish(Round& r, Outcome o, const std::string& detail) {
    if (r.recorded) {
        // A second finding in the same round (a crash while coming back to the menu, say): its own record.
        Round again;
        again.rec.pair = r.rec.pair;
        again.rec.round = r.rec.round;
        again.rec.kind = r.rec.kind;
        again.rec.board = r.rec.board;
        again.rec.faults = r.rec.faults;
        again.started = r.started;
        again.epochAtStart = r.epochAtStart;
        again.startA = r.startA;
        again.startB = r.startB;
        finish(again, o, detail);
        return;
    }
    r.recorded = true;
    if (o == Outcome::completed) owedA_ = owedB_ = Owed{};
    if (run_.serverEpoch.load() != r.epochAtStart) {
        std::lock_guard lock(run_.restartMutex);
        const std::string note = run_.restartNote.empty() ? "server restart" : run_.restartNote;
        if (std::find(r.rec.faults.begin(), r.rec.faults.end(), note) == r.rec.faults.end())
            r.rec.faults.push_back(note);
    }
    r.rec.outcome = o;
    r.rec.detail = detail;
    r.rec.realSeconds = seconds(r.started);
    if (isBad(o)) {
        r.rec.sequences = sides(r, false);
        if (!run_.options.logs.empty()) r.rec.log = writeLog(r);
        // What went wrong may have left either game in a state that spoils its next rounds: both start
        // afresh, as a person would close the game and open it again.
        restartBoth_ = true;
    }
    run_.report.add(r.rec);
}

// Writes what is needed to follow a bad round: the faults and moves, the detail, both sequences in
// full, then each game's transcript. Returns the path for the record.
std::string Pair::writeLog(const Round& r) {
    char name[96];
    std::string kind = outcomeName(r.rec.outcome);
    // Outcome names may hold spaces, which would be awkward in a file name.
    std::replace(kind.begin(), kind.end(), ' ', '-');
    std::snprintf(name, sizeof name, "pair%02d-round%04d-%s.log", r.rec.pair, r.rec.round, kind.c_str());
    const std::filesystem::path path = std::filesystem::path(run_.options.logs) / name;
    std::ofstream out(path);
    out << "pair " << r.rec.pair << " (" << a_->name() << ", " << b_->name() << "), round " << r.rec.round
        << ": " << outcomeName(r.rec.outcome) << "\n"
        << r.rec.kind << " on board " << r.rec.board << "\n"
        << "faults near it:";
    if (r.rec.faults.empty()) out << " none";
    for (const auto& f : r.rec.faults)
        out << "\n  " << f;
    out << "\nmoves:";
    for (const auto& b : r.rec.behaviours)
        out << "\n  " << b;
    out << "\n\n" << r.rec.detail << "\n\n";
    const MatchView va = viewOf(a_->events(), r.startA == none ? 0 : r.startA);
    const MatchView vb = viewOf(b_->events(), r.startB == none ? 0 : r.startB);
    out << "both sides from their match's start (" << b_->name() << "'s sides mirrored):\n"
        << sequencesText(a_->name(), va, b_->name(), vb, true) << "\n";
    for (Player* g : {a_.get(), b_.get()}) {
        out << "==== " << g->name() << ": commands (>), the lines kept, closing lines; standard error in "
            << g->errorPath() << "\n";
        for (const auto& l : g->transcript())
            out << l << "\n";
    }
    return path.string();
}

// A person starts the next match only after the phone has heard that the last room is over: each side that
// was in a room waits (in real time) for the server's word that it has ended for it. Through a proxy's
// delay that word may come a fraction of a second after the game, far ahead in its own time, left.
void Pair::settleRoom(Round& r) {
    auto over = [](const json& e) {
        return isOnline(e, "leftRoom") || isOnline(e, "participantLeft") ||
               isOnline(e, "peersDisconnected") || isWhat(e, "lost") || isOnline(e, "roomFailed");
    };
    for (Player* g : {a_.get(), b_.get()}) {
        const std::size_t room = g == a_.get() ? r.roomA : r.roomB;
        // Nothing to wait for: no room this round, or the game was killed, is not running, or was
        // started again after the room formed and so will not hear of that room.
        if (room == none || r.killed == g || g->pid() < 0 || g->startMark() > room) continue;
        const json s = g->state();
        // Modes 7 to 10 run from the searching screen to the game itself.
        if (s.value("GAME_MODE", -1) >= 7 && s.value("GAME_MODE", -1) <= 10) continue; // still in it
        // Up to 10 s of real time. A missing word is noted and the round goes on.
        if (!await(*g, room, over, "online", 10)) g->note("the server never said that the room was over");
    }
}

void Pair::playRound(Round& r) {
    a_->beginRound();
    b_->beginRound();
    r.rec.pair = index_;
    r.rec.round = round_;
    r.epochAtStart = run_.serverEpoch.load();
    r.rec.behaviours = std::move(pendingBehaviours_);
    pendingBehaviours_.clear();
    for (Player* g : {a_.get(), b_.get()})
        if (g->networkDown)
            r.rec.faults.push_back(g->name() +
                                   "'s network check answers false since an earlier round (network down)");
    if (r.epochAtStart != seenEpoch_) {
        // The server was restarted since the last round: both sign in again at their next room request.
        seenEpoch_ = r.epochAtStart;
        r.rec.faults.push_back("first round after the server's restart");
        std::string note;
        {
            std::lock_guard lock(run_.restartMutex);
            note = run_.restartNote.empty() ? "a server restart" : run_.restartNote;
        }
        for (Player* g : {a_.get(), b_.get()})
            touched(*g, note);
    }
    checkOwed(false);
    // Mostly a quick match or a challenge; now and then a challenge that finds its friend already searching
    // a quick match, who takes it instead, or declines it and pairs with the inviter's quick match, or whose
    // search has found nobody and has its fake opponent waiting.
    const double kind = quickNext_ ? 0 : jitter(0, 1);
    quickNext_ = false;
    const bool quick = kind < 0.4, crossed = kind >= 0.7 && kind < 0.8, declined = kind >= 0.8 && kind < 0.9,
               fakeFirst = kind >= 0.9;
    r.rec.kind = quick       ? "quick"
                 : crossed   ? "challenge while searching"
                 : declined  ? "challenge declined over a search, then the search pairs"
                 : fakeFirst ? "challenge accepted while a fake opponent waits"
                             : "challenge";
    r.rec.board = std::uniform_int_distribution<int>(0, run_.boards - 1)(rng_);
    r.first = chance(0.5) ? a_.get() : b_.get();
    r.second = &other(*r.first);
    // A game that has yet to show it can play again after a fault gets rounds without one until it has;
    // none come once the run is ending.
    if (faulty_ && !run_.stopping.load() && !owing() && chance(0.6)) {
        const FaultKind kinds[] = {FaultKind::pause, FaultKind::kill, FaultKind::network, FaultKind::cut};
        r.fault = kinds[std::uniform_int_distribution<int>(0, 3)(rng_)];
        r.victim = chance(0.5) ? a_.get() : b_.get();
        r.faultBeforeOk = chance(0.25);
        r.faultAtTurn = std::uniform_int_distribution<int>(1, 80)(rng_);
    }
    for (Player* g : {a_.get(), b_.get()})
        g->note("round " + std::to_string(round_) + ": " + r.rec.kind + " on board " +
                std::to_string(r.rec.board) +
                (r.fault == FaultKind::none ? "" : std::string(", fault planned: ") + faultName(r.fault)));

    std::string why;
    if (restartBoth_) {
        restartBoth_ = false;
        for (Player* g : {a_.get(), b_.get()}) {
            startAgain(*g, r, "started again after the bad round before");
            advance(*g, 7);
        }
    }
    // A game that cannot come back is started again, as a person would close and open it.
    auto recover = [&] {
        std::string stuck;
        if (bothToMenu(r, stuck)) {
            settleRoom(r);
            rebase();
            return true;
        }
        finish(r, Outcome::stuckGame, stuck);
        for (Player* g : {a_.get(), b_.get()}) {
            startAgain(*g, r, "started again, stuck");
            advance(*g, 7);
        }
        rebase();
        return false;
    };
    if (!recover()) return;
    // A person's pause between matches.
    pass(r, jitter(0.5, 4.0));
    auto setupFailed = [&](const std::string& text) {
        const bool faulted = faultExplains(r);
        const Outcome o = r.voided ? Outcome::void_ : faulted ? Outcome::faultSetup : Outcome::stuckSetup;
        std::string detail = text;
        if (isBad(o) && text.find(" isSigned=") == std::string::npos)
            detail +=
                "; " + a_->name() + ": " + brief(a_->state()) + "; " + b_->name() + ": " + brief(b_->state());
        if (isBad(o))
            for (Player* g : {a_.get(), b_.get()}) {
                std::string told;
                for (const json& e : g->events())
                    if (isEvent(e, "toast")) told += (told.empty() ? "" : ", ") + e.value("text", "");
                if (!told.empty()) detail += "; " + g->name() + "'s toasts: " + told;
            }
        finish(r, o, detail);
        recover();
    };
    const bool ok = quick                  ? setupQuick(r, *r.first, *r.second, why)
                    : crossed || fakeFirst ? setupCrossed(r, *r.first, *r.second, fakeFirst, why)
                    : declined             ? setupDeclinedCard(r, *r.first, *r.second, why)
                                           : setupChallenge(r, *r.first, *r.second, why);
    if (!ok) return setupFailed(why);
    if (!verifyOpponents(r, why)) return setupFailed(why);
    if (r.fault != FaultKind::none && r.faultBeforeOk) {
        inject(r);
        if (r.faultEnds) {
            endAfterFault(r, false);
            recover();
            return;
        }
    }
    if (!handshake(r, why)) return setupFailed(why);
    if (!coins(r, why)) return setupFailed(why);
    // Both are in the game: the match has started on both sides.
    r.startA = indexOf(*a_, r.roomA, [](const json& e) { return isMode(e, 10); });
    r.startB = indexOf(*b_, r.roomB, [](const json& e) { return isMode(e, 10); });
    // Both must play the board of the room: the match's rolls are the same on both phones, its moves not.
    const json sa = a_->state(), sb = b_->state();
    const int boardA = sa["match"].value("selectedBoardIndex", -1),
              boardB = sb["match"].value("selectedBoardIndex", -1);
    if (boardA != r.rec.board || boardB != r.rec.board) {
        finish(r, Outcome::desync,
               "the match started on different boards: " + a_->name() + " on board " +
                   std::to_string(boardA) + ", " + b_->name() + " on board " + std::to_string(boardB) +
                   " (the room's: " + std::to_string(r.rec.board) + "); " + a_->name() + ": " + brief(sa) +
                   "; " + b_->name() + ": " + brief(sb));
        recover();
        return;
    }
    playMatch(r);
    if (r.rec.outcome == Outcome::completed) leave(r);
    recover();
}

void Pair::operator()() {
    try {
        for (Player* g : {a_.get(), b_.get()}) {
            g->start();
            advance(*g, 7);
        }
        // Once the run stops, a game that has yet to play again after a fault gets its rounds for that.
        while (!run_.stopping.load() || owing()) {
            ++round_;
            Round r;
            try {
                playRound(r);
            } catch (const GameDied& e) {
                Player* dead = a_->pid() < 0 ? a_.get() : b_.get();
                std::string detail = e.what();
                const std::string tail = dead->errorTail();
                if (!tail.empty()) detail += "\n    its standard error ended with:\n" + tail;
                finish(r, e.hung ? Outcome::hang : Outcome::crash, detail);
                for (Player* g : {a_.get(), b_.get()})
                    if (g->pid() < 0) g->start();
                rebase();
            }
        }
    } catch (const RunOver&) {
    } catch (const GameDied& e) {
        RoundRecord rec;
        rec.pair = index_;
        rec.round = round_;
        rec.outcome = e.hung ? Outcome::hang : Outcome::crash;
        rec.detail = std::string("while starting: ") + e.what();
        run_.report.add(rec);
    }
    checkOwed(true);
    run_.report.rounds(static_cast<std::size_t>(round_));
    for (Player* g : {a_.get(), b_.get()})
        if (!g->close(10)) run_.report.exitHang(g->name());
}

} // namespace kestrune::soak
