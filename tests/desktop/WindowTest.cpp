// kestrune in a real window on a virtual X display: a first start driven to a match by window input, the
// screenshots checked by regions, the same game as kestrune-headless, sound through SDL's disk audio,
// pausing, closing, links, profiles and bad options. Run under xvfb-run by CTest.
#include "hosts/desktop/Drawing.hpp"
#include "hosts/desktop/PlatformScreens.hpp"
#include "hosts/desktop/SceneRenderer.hpp"
#include "hosts/headless/HeadlessHost.hpp"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kestrune::desktop::View;
using nlohmann::json;

constexpr double frame = 1.0 / 60;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<json> jsonLines(const fs::path& p) {
    std::vector<json> v;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) v.push_back(json::parse(l));
    return v;
}

struct Outcome {
    int status = -1;
    std::string err;
};

// Waits for a process to end, killing it after `limit`; its wait status, and whether it was killed.
int waitForExit(pid_t pid, std::chrono::seconds limit, bool& killed) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    killed = false;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

// Runs a program with arguments and extra environment, standard error to a file, killed after `limit`.
// The window's game plays without a game server unless a test gives it one: nothing of this machine's own
// settings or servers takes part.
Outcome run(const std::vector<std::string>& args, std::map<std::string, std::string> env,
            const fs::path& errFile, std::chrono::seconds limit = std::chrono::seconds(180),
            pid_t* started = nullptr, const fs::path& outFile = "/dev/null") {
    if (args.at(0) == KESTRUNE_DESKTOP) env.emplace("KESTRUNE_SERVER", "");
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        const std::string key = s.substr(0, s.find('='));
        if (!env.count(key)) envStrings.push_back(s);
    }
    for (const auto& [k, v] : env)
        if (v != "\x01unset") envStrings.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    Outcome r;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) return r;
    posix_spawn_file_actions_destroy(&fa);
    if (started) {
        *started = pid;
        return r;
    }
    bool killed = false;
    const int status = waitForExit(pid, limit, killed);
    if (killed) r.err = "killed after the time limit\n";
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err += readFile(errFile);
    return r;
}

struct Image {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
    bool load(const fs::path& p) {
        SDL_Surface* s = IMG_Load(p.c_str());
        if (!s) return false;
        SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGB24, 0);
        SDL_FreeSurface(s);
        if (!c) return false;
        w = c->w, h = c->h;
        rgb.resize(static_cast<std::size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            std::memcpy(&rgb[static_cast<std::size_t>(y) * w * 3],
                        static_cast<std::uint8_t*>(c->pixels) + y * c->pitch,
                        static_cast<std::size_t>(w) * 3);
        SDL_FreeSurface(c);
        return true;
    }
    // Mean colour of a logical rectangle (centre, size) of the screenshot.
    std::array<double, 3> mean(float x, float y, float sw, float sh) const {
        const View v = View::fit(w, h);
        const SDL_FRect r = v.rectAt(x, y, sw, sh);
        std::array<double, 3> sum{0, 0, 0};
        long n = 0;
        for (int py = std::max(0, static_cast<int>(r.y)); py < std::min(h, static_cast<int>(r.y + r.h)); ++py)
            for (int px = std::max(0, static_cast<int>(r.x)); px < std::min(w, static_cast<int>(r.x + r.w));
                 ++px) {
                const std::uint8_t* p = &rgb[(static_cast<std::size_t>(py) * w + px) * 3];
                for (int k = 0; k < 3; ++k)
                    sum[k] += p[k];
                ++n;
            }
        for (auto& s : sum)
            s /= std::max(n, 1L);
        return sum;
    }
    double brightness(float x, float y, float sw, float sh) const {
        const auto m = mean(x, y, sw, sh);
        return (m[0] + m[1] + m[2]) / 3;
    }
    // The share of a logical rectangle's pixels for which `pick` holds.
    double share(float x, float y, float sw, float sh,
                 const std::function<bool(const std::uint8_t*)>& pick) const {
        const View v = View::fit(w, h);
        const SDL_FRect r = v.rectAt(x, y, sw, sh);
        long n = 0, picked = 0;
        for (int py = std::max(0, static_cast<int>(r.y)); py < std::min(h, static_cast<int>(r.y + r.h)); ++py)
            for (int px = std::max(0, static_cast<int>(r.x)); px < std::min(w, static_cast<int>(r.x + r.w));
                 ++px) {
                ++n;
                picked += pick(&rgb[(static_cast<std::size_t>(py) * w + px) * 3]);
            }
        return n ? static_cast<double>(picked) / static_cast<double>(n) : 0.0;
    }
    // Mean absolute difference from another screenshot over a logical rectangle.
    double difference(const Image& o, float x, float y, float sw, float sh) const {
        const View v = View::fit(w, h);
        const SDL_FRect r = v.rectAt(x, y, sw, sh);
        double sum = 0;
        long n = 0;
        for (int py = std::max(0, static_cast<int>(r.y)); py < std::min(h, static_cast<int>(r.y + r.h)); ++py)
            for (int px = std::max(0, static_cast<int>(r.x)); px < std::min(w, static_cast<int>(r.x + r.w));
                 ++px)
                for (int k = 0; k < 3; ++k) {
                    const std::size_t i = (static_cast<std::size_t>(py) * w + px) * 3 + k;
                    sum += std::abs(static_cast<int>(rgb[i]) - static_cast<int>(o.rgb[i]));
                    ++n;
                }
        return sum / std::max(n, 1L);
    }
};

// Where the game draws things, read from a game built in this process.
class Layout {
  public:
    Layout() : out_(), host_(options(), out_) {}
    SDL_FPoint at(const std::string& name) {
        // Screens rest at the display's centre; controls are read relative to their screen at rest.
        const kestrune::platform::SceneObject* o = host_.engine().scene.find(name);
        if (!o) throw std::runtime_error("no object " + name);
        const kestrune::platform::SceneObject* root = o;
        while (root->parent())
            root = root->parent();
        const auto p = o->position(), r = root->position();
        return {p.x - r.x + 540, p.y - r.y + 960};
    }
    // An object's width and height.
    SDL_FPoint size(const std::string& name) {
        const kestrune::platform::SceneObject* o = host_.engine().scene.find(name);
        if (!o) throw std::runtime_error("no object " + name);
        return {o->width, o->height};
    }
    // The names of a screen's controls.
    std::vector<std::string> controlsOf(const std::string& screen) {
        std::vector<std::string> out;
        for (const auto& c : host_.game().controls())
            if (c.screen == screen) out.push_back(c.name);
        return out;
    }
    // The centre of a board's cell, with the board's screen at rest.
    SDL_FPoint cell(int board, int n) {
        const SDL_FPoint start = at("board" + std::to_string(board) + "Start");
        const auto c = kestrune::BoardPositions::cellPosition(n, {start.x, start.y, 0}, 96, 96);
        return {c.x, c.y};
    }

  private:
    static kestrune::headless::HostOptions options() {
        kestrune::headless::HostOptions o;
        return o;
    }
    std::ostringstream out_;
    kestrune::headless::HeadlessHost host_;
};

class Window : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kestrune-window-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    }
    void TearDown() override {
        std::error_code ec;
        // KESTRUNE_KEEP_SHOTS=1 keeps every test's folder, to look at its screenshots.
        if (!HasFailure() && !std::getenv("KESTRUNE_KEEP_SHOTS"))
            fs::remove_all(dir_, ec);
        else
            std::cerr << "kept for a look: " << dir_ << '\n';
    }

    // Runs kestrune with a script and a fresh preferences folder unless given one; frames back to back
    // unless `paced`.
    Outcome kestrune(const std::string& script, std::vector<std::string> extra = {},
                     std::map<std::string, std::string> env = {}, bool paced = false) {
        std::ofstream(dir_ / "script.txt") << script;
        std::vector<std::string> args = {
            KESTRUNE_DESKTOP,
            "--size",
            size_,
            "--frame",
            "0.0166666666666667",
            "--script",
            (dir_ / "script.txt").string(),
            "--events",
            (dir_ / "events.jsonl").string(),
            "--sounds",
            (dir_ / "sounds").string(),
        };
        if (!paced) args.push_back("--unpaced");
        bool prefs = false;
        for (const auto& e : extra)
            prefs = prefs || e == "--prefs" || e == "--profile";
        if (!prefs) args.insert(args.end(), {"--prefs", (dir_ / "prefs").string()});
        // Unless a test asks for ads, no house ad ever fills, as with the headless host's stand-in.
        if (std::find(extra.begin(), extra.end(), "--ad-fill") == extra.end())
            args.insert(args.end(), {"--ad-fill", "0"});
        args.insert(args.end(), extra.begin(), extra.end());
        env.emplace("SDL_AUDIODRIVER", "dummy");
        return run(args, env, dir_ / "err.txt");
    }
    // The environment that has kestrune draw with SDL's software renderer on its window's own surface.
    static std::map<std::string, std::string> softwareRenderer() {
        return {{"SDL_RENDER_DRIVER", "software"}, {"SDL_FRAMEBUFFER_ACCELERATION", "0"}};
    }
    std::vector<json> events() const { return jsonLines(dir_ / "events.jsonl"); }
    std::vector<json> events(const std::string& kind) const {
        std::vector<json> v;
        for (const json& e : events())
            if (e["event"] == kind) v.push_back(e);
        return v;
    }
    Image shot(const std::string& name) const {
        Image i;
        EXPECT_TRUE(i.load(dir_ / name)) << name << ": " << IMG_GetError();
        return i;
    }
    std::string at(long tick, const std::string& control, const char* verb = "click") {
        const SDL_FPoint p = layout_.at(control);
        return std::to_string(tick) + " " + verb + " " + std::to_string(p.x) + " " + std::to_string(p.y) +
               "\n";
    }
    std::string screenshot(long tick, const std::string& name) const {
        return std::to_string(tick) + " screenshot " + (dir_ / name).string() + "\n";
    }
    // Script lines in the order of their ticks (lines of one tick keep their order).
    static std::string ordered(const std::string& lines) {
        std::multimap<long, std::string> byTick;
        std::istringstream in(lines);
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) byTick.emplace(std::stol(l), l);
        std::string out;
        for (const auto& [t, l] : byTick)
            out += l + "\n";
        return out;
    }
    // The headless host fed a script's clicks at the same frames, then `after` frames more: its output lines.
    void replayInHeadless(const std::string& script, int seed, long after, std::vector<json>& lines) {
        std::istringstream steps(script);
        std::string commands;
        long done = 0;
        for (std::string line; std::getline(steps, line);) {
            std::istringstream w(line);
            long t = 0;
            std::string verb;
            float x = 0, y = 0;
            w >> t >> verb >> x >> y;
            if (verb != "click") continue;
            // A touch runs the frame it is delivered in.
            commands += "frames " + std::to_string(t - 1 - done) + "\ntouch " + std::to_string(x) + " " +
                        std::to_string(y) + "\n";
            done = t;
        }
        if (after > 0) commands += "frames " + std::to_string(after) + "\n";
        std::ofstream(dir_ / "headless-in.txt") << commands;
        const std::string command = std::string(KESTRUNE_HEADLESS) + " --seed " + std::to_string(seed) +
                                    " < " + (dir_ / "headless-in.txt").string() + " > " +
                                    (dir_ / "headless-out.txt").string();
        ASSERT_EQ(std::system(command.c_str()), 0);
        lines = jsonLines(dir_ / "headless-out.txt");
    }
    // The first start to a match on board 0 with coin 7; the first dice touch at the returned tick.
    // Plays the script twice with `seed`, drawing only what changed and drawing every frame whole, and
    // holds every screenshot of the first to the second's.
    // With `keptTexture` the still pieces are kept in a texture, as on an output that keeps nothing.
    void keptMatchesWhole(const std::string& s, const std::string& seed, const std::vector<long>& shots,
                          bool software, bool keptTexture = false) {
        std::map<std::string, std::string> env;
        if (software) env = softwareRenderer();
        if (keptTexture) env["KESTRUNE_DRAW_KEPT_TEXTURE"] = "1";
        const std::string path = std::string(software ? "software" : "gl") + (keptTexture ? "-texture" : "");
        const fs::path kept = dir_ / (path + "-kept");
        const fs::path whole = dir_ / (path + "-whole");
        for (const fs::path& folder : {kept, whole}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
            std::string script = s;
            for (std::size_t at = 0; (at = script.find(dir_.string() + "/", at)) != std::string::npos;) {
                script.replace(at, dir_.string().size() + 1, folder.string() + "/");
                at += folder.string().size() + 1;
            }
            env["KESTRUNE_DRAW_WHOLE"] = folder == whole ? "1" : "0";
            const Outcome r = kestrune(script, {"--seed", seed, "--prefs", (folder / "prefs").string()}, env);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_GE(events("roll").size(), 4u);
        }
        for (long t : shots) {
            SCOPED_TRACE("tick " + std::to_string(t));
            Image a, b;
            ASSERT_TRUE(a.load(kept / (std::to_string(t) + ".png")));
            ASSERT_TRUE(b.load(whole / (std::to_string(t) + ".png")));
            ASSERT_EQ(a.w, b.w);
            ASSERT_EQ(a.h, b.h);
            long differing = 0;
            int most = 0;
            for (std::size_t i = 0; i < a.rgb.size(); ++i) {
                const int d = std::abs(static_cast<int>(a.rgb[i]) - static_cast<int>(b.rgb[i]));
                differing += d > 4;
                most = std::max(most, d);
            }
            EXPECT_EQ(differing, 0) << "by as much as " << most;
        }
    }
    std::string toMatch(long& tick) {
        std::string s = at(40, "privacyContinueButton") + at(400, "singlePlayerButton") +
                        at(540, "boardButton0") + at(680, "coinButton7");
        tick = 820;
        return s;
    }
    fs::path dir_;
    std::string size_ = "540x960";
    Layout layout_;
};

TEST_F(Window, FirstStartToAMatchByWindowInputDrawsWhatThePlayerExpects) {
    long tick = 0;
    std::string s = toMatch(tick) + screenshot(390, "menu.png") + screenshot(810, "before.png");
    const long firstRoll = tick;
    for (int i = 0; i < 10; ++i, tick += 300) {
        s += at(tick, "diceButton");
        for (long t = tick + 60; t < tick + 300; t += 60)
            s += screenshot(t, "m" + std::to_string(t) + ".png");
    }
    // Back to the menu, then the back key there asks whether to leave; the exit button is held, then let go.
    s += std::to_string(tick) + " key escape\n";
    s += std::to_string(tick + 200) + " key escape\n";
    s += screenshot(tick + 240, "exit.png");
    const SDL_FPoint confirm = layout_.at("exitConfirmButton");
    s += at(tick + 250, "exitConfirmButton", "press") + screenshot(tick + 251, "pressed.png");
    s += at(tick + 260, "exitConfirmButton", "release");
    s = ordered(s);
    // A seed whose player enters the board at the first roll.
    const Outcome r = kestrune(s, {"--seed", "30"});
    ASSERT_EQ(r.status, 0) << r.err;

    // The window reached every screen on the way, by touches alone.
    std::vector<int> modes;
    for (const json& e : events("mode"))
        modes.push_back(e["mode"]);
    const std::vector<int> expected = {0, 1, 2, 8, 9, 10, 2};
    ASSERT_GE(modes.size(), expected.size());
    EXPECT_EQ(std::vector<int>(modes.begin(), modes.begin() + 7), expected);
    EXPECT_GE(events("roll").size(), 8u);
    EXPECT_EQ(events("exit").size(), 1u);

    // Main menu: the controls are drawn as panels on the screen's background.
    const Image menu = shot("menu.png");
    const SDL_FPoint single = layout_.at("singlePlayerButton");
    const auto button = menu.mean(single.x - 320, single.y, 30, 40); // left of the caption
    EXPECT_GT(button[0], 200);
    EXPECT_LT(button[2], 120); // amber
    const auto background = menu.mean(60, 1300, 40, 40);
    EXPECT_GT(background[2], background[0]); // blue
    // Its face, above the caption's dark letters, is far lighter than the background.
    EXPECT_GT(menu.brightness(single.x, single.y + 50, 600, 30), menu.brightness(60, 1300, 40, 40) + 60);

    // The board: cell 100 gold, neighbouring cells of the checker told apart, its frame around the cells,
    // the game's background outside it.
    const Image before = shot("before.png");
    const auto c100 = before.mean(layout_.cell(0, 100).x, layout_.cell(0, 100).y, 30, 30);
    EXPECT_GT(c100[0], 220);
    EXPECT_GT(c100[1], 170);
    EXPECT_LT(c100[2], 130);
    const SDL_FPoint c2 = layout_.cell(0, 2), c3 = layout_.cell(0, 3);
    const auto a2 = before.mean(c2.x + 20, c2.y - 20, 24, 24), a3 = before.mean(c3.x + 20, c3.y - 20, 24, 24);
    EXPECT_GT(std::abs(a2[2] - a3[2]) + std::abs(a2[1] - a3[1]), 40);
    const SDL_FPoint c1 = layout_.cell(0, 1);
    const auto frameColour = before.mean(c1.x - 48 - 10, c1.y, 8, 40);
    EXPECT_GT(frameColour[0], frameColour[2] + 30); // brown wood
    const auto outside = before.mean(20, c1.y, 16, 40);
    EXPECT_GT(outside[1], outside[0]); // green
    // Every cell's number stands on its light plate in the cell's upper left corner, over whatever snake or
    // ladder crosses it.
    for (int n = 1; n <= 100; ++n) {
        const SDL_FPoint c = layout_.cell(0, n);
        EXPECT_GT(before.brightness(c.x - 48 + 22, c.y + 48 - 20, 24, 16), 120) << "the number of cell " << n;
    }

    // The coin: once it has entered and stands still, its cell looks different from the empty board, and
    // its waiting place is empty.
    const auto cells = events("cell");
    long shotTick = 0;
    int restingCell = 0;
    for (long t = firstRoll + 60; t < tick; t += 60) {
        int cell = -1;
        long last = -100000;
        for (const json& e : cells)
            if (e["side"] == "player" && e["tick"].get<long>() <= t) cell = e["cell"], last = e["tick"];
        bool opponentNear = false;
        for (const json& e : cells)
            if (e["side"] == "opponent" && e["tick"].get<long>() <= t && e["cell"] == cell)
                opponentNear = true;
        if (cell >= 1 && t - last >= 90 && !opponentNear &&
            fs::exists(dir_ / ("m" + std::to_string(t) + ".png"))) {
            shotTick = t;
            restingCell = cell;
        }
    }
    ASSERT_GT(shotTick, 0) << "the coin never rested on the board in a screenshot";
    const Image after = shot("m" + std::to_string(shotTick) + ".png");
    const SDL_FPoint cc = layout_.cell(0, restingCell);
    EXPECT_GT(after.difference(before, cc.x, cc.y, 40, 40), 12)
        << "cell " << restingCell << " at tick " << shotTick;
    const SDL_FPoint waiting = layout_.at("playerCoinOuterPosition");
    EXPECT_GT(after.difference(before, waiting.x, waiting.y, 40, 40), 12);
    // The force meter moves on its own.
    const SDL_FPoint meter = layout_.at("imgForce");
    EXPECT_GT(after.difference(before, meter.x, meter.y, 640, 40), 1);
    // While the mobile is about to roll, the dice is greyed: a touch on it would do nothing.
    long mobilesTurn = 0;
    for (const json& e : events("roll"))
        for (long t = firstRoll + 60; e["side"] == "opponent" && t < tick && !mobilesTurn; t += 60)
            if (e["tick"].get<long>() - t >= 1 && e["tick"].get<long>() - t <= 90 &&
                fs::exists(dir_ / ("m" + std::to_string(t) + ".png")))
                mobilesTurn = t;
    ASSERT_GT(mobilesTurn, 0) << "no screenshot just before a roll of the mobile";
    const SDL_FPoint dice = layout_.at("diceButton");
    EXPECT_LT(shot("m" + std::to_string(mobilesTurn) + ".png").brightness(dice.x, dice.y - 70, 160, 40),
              before.brightness(dice.x, dice.y - 70, 160, 40) - 40)
        << "the dice looks pressable in the mobile's turn, at tick " << mobilesTurn;

    // The exit popup dims the screen under it and shows its own light panel; the pressed control darkens.
    const Image exit = shot("exit.png");
    EXPECT_LT(exit.brightness(60, 1300, 40, 40), menu.brightness(60, 1300, 40, 40) * 0.7);
    EXPECT_GT(exit.brightness(540, 1000, 200, 40), 200);
    const Image pressed = shot("pressed.png");
    EXPECT_LT(pressed.brightness(confirm.x - 100, confirm.y, 40, 20),
              exit.brightness(confirm.x - 100, confirm.y, 40, 20) - 10);
}

TEST_F(Window, PlaysTheSameGameAsTheHeadlessHostFedTheSameTouches) {
    long tick = 0;
    std::string s = toMatch(tick);
    for (int i = 0; i < 30; ++i, tick += 200)
        s += at(tick, "diceButton");
    s += std::to_string(tick + 400) + " close\n";
    size_ = "270x480"; // no screenshots: a small window draws fast
    // SDL's software renderer straight to the X server, which draws again only what changed.
    const Outcome r = kestrune(s, {"--seed", "11"}, softwareRenderer());
    ASSERT_EQ(r.status, 0) << r.err;

    // The same touches at the same frames, through the headless host's touch command.
    std::vector<json> replayed;
    ASSERT_NO_FATAL_FAILURE(replayInHeadless(s, 11, 400, replayed));

    auto follow = [](const std::vector<json>& lines) {
        std::vector<std::string> v;
        for (const json& e : lines) {
            if (!e.contains("event")) continue;
            const std::string kind = e["event"];
            std::ostringstream o;
            o.setf(std::ios::fixed);
            o.precision(3);
            if (kind == "roll")
                o << e["t"].get<double>() << " roll " << e["side"].get<std::string>() << " " << e["number"];
            else if (kind == "cell")
                o << e["t"].get<double>() << " cell " << e["side"].get<std::string>() << " " << e["cell"];
            else if (kind == "mode")
                o << e["t"].get<double>() << " mode " << e["mode"];
            else
                continue;
            v.push_back(o.str());
        }
        return v;
    };
    const auto desktop = follow(events()), headless = follow(replayed);
    EXPECT_GE(std::count_if(desktop.begin(), desktop.end(),
                            [](const std::string& l) { return l.find("roll") != std::string::npos; }),
              10);
    EXPECT_EQ(desktop, headless);
}

// The kept picture of what stays still, and drawing again only what changed on a window that keeps its
// picture, show what frames drawn whole piece by piece show: screenshots of the menus, a board, the die
// flying and landing, coins stepping and a popup, on SDL's software renderer and on OpenGL.
TEST_F(Window, DrawingOnlyWhatChangedShowsWhatWholeFramesShow) {
    long tick = 0;
    std::string s = toMatch(tick);
    for (int i = 0; i < 8; ++i, tick += 120)
        s += at(tick, "diceButton");
    std::vector<long> shots;
    for (long t = 25; t < tick; t += 29)
        shots.push_back(t);
    for (long t : shots)
        s += screenshot(t, std::to_string(t) + ".png");
    s += std::to_string(tick) + " key escape\n";
    shots.push_back(tick + 60);
    s += screenshot(tick + 60, std::to_string(tick + 60) + ".png") + std::to_string(tick + 70) + " close\n";
    s = ordered(s);
    size_ = "270x480";
    for (const bool software : {true, false}) {
        SCOPED_TRACE(software ? "software renderer" : "OpenGL");
        keptMatchesWhole(s, "30", shots, software);
    }
    SCOPED_TRACE("OpenGL, the still pieces kept in a texture");
    keptMatchesWhole(s, "30", shots, false, true);
}

// Long matches on several seeds and window sizes, drawn only where they change on SDL's software renderer,
// show in every screenshot what frames drawn whole show: among them the ticks of the taps (a control
// pressed), a coin passing another and the die flying over coins, and a window of odd size.
TEST_F(Window, LongMatchesDrawnOnlyWhereTheyChangeShowWhatWholeFramesShow) {
    const struct {
        const char* seed;
        const char* size;
        int taps;
    } cases[] = {{"4", "270x480", 80}, {"7", "301x535", 50}, {"12", "405x720", 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("seed ") + c.seed + " at " + c.size);
        long tick = 0;
        std::string s = toMatch(tick);
        std::vector<long> shots;
        for (int i = 0; i < c.taps; ++i, tick += 120) {
            s += at(tick, "diceButton");
            shots.push_back(tick);
        }
        for (long t = 25; t < tick; t += 32)
            if (t % 120 != tick % 120) shots.push_back(t);
        for (long t : shots)
            s += screenshot(t, std::to_string(t) + ".png");
        s = ordered(s + std::to_string(tick + 10) + " close\n");
        size_ = c.size;
        keptMatchesWhole(s, c.seed, shots, true);
    }
}

// A sine tone of `hz` for `seconds`, 16-bit mono at 22050 Hz.
void writeTone(const fs::path& file, double hz, double seconds) {
    const int rate = 22050, n = static_cast<int>(rate * seconds);
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4), u32(36 + n * 2), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(rate),
        u32(rate * 2), u16(2), u16(16), out.write("data", 4), u32(n * 2);
    for (int i = 0; i < n; ++i)
        u16(static_cast<std::uint16_t>(
            static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * hz * i / rate))));
}

// The game mixes in mono at 44100 Hz, and SDL's disk audio driver writes the mix as it is: 16-bit samples.
constexpr int mixRate = 44100;

// Energy of the signal at `hz` (Goertzel) over the mix's samples.
double toneEnergy(const std::vector<std::int16_t>& s, double hz) {
    const double w = 2 * M_PI * hz / mixRate, c = 2 * std::cos(w);
    double best = 0;
    const std::size_t block = mixRate / 10; // 0.1 s
    for (std::size_t at = 0; at + block <= s.size(); at += block) {
        double q1 = 0, q2 = 0;
        for (std::size_t i = at; i < at + block; ++i) {
            const double q0 = c * q1 - q2 + s[i];
            q2 = q1, q1 = q0;
        }
        best = std::max(best, std::sqrt(q1 * q1 + q2 * q2 - c * q1 * q2) / static_cast<double>(block));
    }
    return best;
}

TEST_F(Window, ARollSoundsThroughTheMixerAndSoundOffIsSilent) {
    // Only the dice's clip exists, so whatever sounds comes from the roll.
    fs::create_directories(dir_ / "sounds");
    writeTone(dir_ / "sounds" / "rollingDice.wav", 880, 0.2);
    long tick = 0;
    std::string s = toMatch(tick);
    // To the match frames back to back, then in real time, so that the mixer plays the clip for as long as
    // the dice roll.
    s += std::to_string(tick - 20) + " paced\n" + at(tick, "diceButton") + std::to_string(tick + 120) +
         " close\n";
    for (const bool soundOn : {true, false}) {
        SCOPED_TRACE(soundOn ? "sound on" : "sound off");
        const fs::path prefs = dir_ / (soundOn ? "on" : "off");
        fs::create_directories(prefs);
        if (!soundOn) std::ofstream(prefs / "preferences.json") << R"({"Sound":0,"Music":0})";
        const fs::path raw = dir_ / (soundOn ? "on.raw" : "off.raw");
        const Outcome r = kestrune(s, {"--prefs", prefs.string()},
                                   {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw.string()}});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(events("roll").size(), 1u);
        const std::string bytes = readFile(raw);
        ASSERT_GT(bytes.size(), 4096u) << "the disk audio driver wrote nothing";
        std::vector<std::int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        long loud = 0;
        for (std::int16_t v : samples)
            loud += std::abs(v) > 200;
        if (soundOn) {
            EXPECT_GT(loud, mixRate / 20) << "less than 0.05 s of sound";
            EXPECT_GT(toneEnergy(samples, 880), 10 * toneEnergy(samples, 600));
        } else {
            EXPECT_EQ(loud, 0);
        }
    }
}

// Ten seconds of a match in real time with the game's own clips, through SDL's disk audio driver, around
// its first ladder or snake: the music, the dice with their clicks, the coins' steps and the ladder or the
// snake sound over each other, and no sample of the mix reaches full scale.
TEST_F(Window, AMatchsSoundsMixWithoutClipping) {
    long tick = 0;
    std::string touches = toMatch(tick);
    const long firstRoll = tick;
    for (int i = 0; i < 400; ++i, tick += 30)
        touches += at(tick, "diceButton");
    // The same touches in the headless host tell when the first ladder or snake sounds and which clips
    // sound around it.
    std::vector<json> replayed;
    ASSERT_NO_FATAL_FAILURE(replayInHeadless(touches, 2, 0, replayed));
    std::vector<std::pair<long, std::string>> plays;
    long climb = -1;
    for (const json& e : replayed)
        if (e.value("event", "") == "play") {
            const long at = std::lround(e["t"].get<double>() * 60);
            const std::string clip = e.value("clip", "");
            plays.emplace_back(at, clip);
            if (climb < 0 && at > firstRoll && (clip == "ladderMove" || clip == "snakeKick")) climb = at;
        }
    ASSERT_GT(climb, 0) << "no ladder and no snake in the match";
    const long from = std::max(firstRoll, climb - 300), to = climb + 300;
    std::set<std::string> played;
    for (const auto& [at, clip] : plays)
        if (at >= from && at <= to) played.insert(clip);
    for (const char* clip : {"buttonClick", "rollingDice", "coinmove"})
        EXPECT_TRUE(played.count(clip)) << clip << " did not play";

    std::string s = std::to_string(from) + " paced\n" + std::to_string(to) + " close\n";
    std::istringstream lines(touches);
    for (std::string line; std::getline(lines, line);)
        if (std::stol(line) < to) s += line + "\n";
    fs::copy(KESTRUNE_SOUNDS_DIR, dir_ / "sounds");
    const fs::path raw = dir_ / "mix.raw";
    const Outcome r = kestrune(ordered(s), {"--seed", "2"},
                               {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw.string()}});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = readFile(raw);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    // At least the ten seconds paced.
    ASSERT_GT(samples.size(), 10u * mixRate) << "the disk audio driver wrote too little";
    long clipped = 0, sounding = 0;
    int top = 0;
    for (const std::int16_t v : samples) {
        clipped += v >= 32767 || v <= -32768;
        sounding += std::abs(v) > 300;
        top = std::max(top, std::abs(static_cast<int>(v)));
    }
    std::printf("mix: %zu samples, loudest %.1f dBFS, %ld at full scale\n", samples.size(),
                20 * std::log10(std::max(top, 1) / 32768.0), clipped);
    EXPECT_EQ(clipped, 0);
    EXPECT_GT(sounding, static_cast<long>(samples.size() / 4)) << "mostly silent";
}

// House ads: backing out of the settings brings an interstitial over everything, which takes the touches
// meant for the menu under it and shows its close control after 3 s; the close takes it away.
TEST_F(Window, HouseAdsAreDrawnAndTakeTheTouchesMeantForThem) {
    const std::string s = at(40, "privacyContinueButton") + at(400, "settingsButton") +
                          at(520, "settingsBackButton") + screenshot(700, "shown.png") +
                          at(720, "settingsButton") + screenshot(900, "closable.png") +
                          "920 click 990 1830\n" + screenshot(980, "closed.png") + "1000 close\n";
    const Outcome r = kestrune(s, {"--ad-fill", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Image shown = shot("shown.png"), closable = shot("closable.png"), closed = shot("closed.png");
    // The card of the interstitial is cream over the whole menu; once closed, the menu shows again.
    EXPECT_GT(shown.brightness(540, 1000, 600, 200), 180);
    EXPECT_LT(closed.brightness(540, 1000, 600, 200), 150);
    // The close control shows only once the interstitial may be closed.
    EXPECT_GT(std::abs(closable.brightness(990, 1830, 60, 60) - shown.brightness(990, 1830, 60, 60)), 20);
    // The settings tap under the ad reached the ad, not the menu: the settings were entered only once.
    int settings = 0;
    for (const json& e : events("mode"))
        settings += e["mode"] == 3;
    EXPECT_EQ(settings, 1);
}

// The back key on a full-screen ad is the ad's, as its touches are: before the interstitial may be closed it
// does nothing, then it closes it; during the rewarded video it does nothing. Nothing reaches the screen
// under the ad: no exit popup over the menu, no leaving the coin selection.
TEST_F(Window, TheBackKeyOnAFullScreenAdClosesOnlyWhatThePlayerCouldClose) {
    const std::string s =
        at(40, "privacyContinueButton") + at(400, "settingsButton") + at(520, "settingsBackButton") +
        "521 wait fullScreenAd interstitial\n" + "531 key escape\n" + screenshot(560, "early.png") +
        "721 key escape\n" + "722 wait fullScreenAd none\n" + screenshot(760, "closed.png") +
        "800 key escape\n" + screenshot(840, "exit.png") + "860 key escape\n" +
        at(900, "singlePlayerButton") + at(1040, "boardButton0") + "1041 wait fullScreenAd rewardedVideo\n" +
        "1060 key escape\n" + screenshot(1100, "video.png") + "1200 close\n";
    const Outcome r = kestrune(s, {"--ad-fill", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> modes;
    for (const json& e : events("mode"))
        modes.push_back(e["mode"]);
    EXPECT_EQ(modes, (std::vector<int>{0, 1, 2, 3, 2, 8, 9})) << "the back key left the coin selection";
    // The exit popup came once, for the back key pressed on the menu itself.
    std::vector<long> exitShown;
    for (const json& e : events("show"))
        if (e["name"] == "objExitPopup") exitShown.push_back(e["tick"]);
    ASSERT_EQ(exitShown.size(), 1u) << "the back key on the interstitial reached the menu under it";
    std::vector<std::pair<std::string, long>> ads;
    for (const json& e : events("fullScreenAd"))
        ads.emplace_back(e["kind"], e["tick"]);
    ASSERT_EQ(ads.size(), 3u);
    EXPECT_EQ(ads[0].first, "interstitial");
    EXPECT_EQ(ads[1].first, "none");
    EXPECT_EQ(ads[2].first, "rewardedVideo");
    // The early press left the interstitial up; the one after its close control had come closed it.
    EXPECT_GE(ads[1].second - ads[0].second, 200);
    EXPECT_LE(ads[1].second - ads[0].second, 201);
    EXPECT_GT(exitShown[0], ads[1].second);
    const Image early = shot("early.png"), closed = shot("closed.png"), exit = shot("exit.png"),
                video = shot("video.png");
    EXPECT_GT(early.brightness(540, 1000, 600, 200), 180) << "the interstitial went away";
    EXPECT_LT(closed.brightness(540, 1000, 600, 200), 150) << "the interstitial stayed";
    EXPECT_LT(exit.brightness(60, 1300, 40, 40), closed.brightness(60, 1300, 40, 40) * 0.7)
        << "the back key on the menu shows the exit popup";
    EXPECT_GT(video.difference(closed, 540, 1000, 600, 200), 20) << "the video is not on the screen";
}

// Keyboard play: the arrows move a focus mark through the screen's controls, Enter runs the one marked,
// Space (and Enter without a mark) rolls the dice where a touch on them would and nowhere else, Escape is the
// back key, F11 switches full screen on and off.
TEST_F(Window, TheKeyboardMovesThroughTheControlsRollsTheDiceAndSwitchesFullScreen) {
    // The board and coin selections are grids: the first control from the top left, then the one to its
    // right.
    const SDL_FPoint b0 = layout_.at("boardButton0"), b1 = layout_.at("boardButton1");
    const SDL_FPoint c0 = layout_.at("coinButton0"), c1 = layout_.at("coinButton1");
    ASSERT_FLOAT_EQ(b0.y, b1.y);
    ASSERT_GT(b1.x, b0.x);
    ASSERT_FLOAT_EQ(c0.y, c1.y);
    ASSERT_GT(c1.x, c0.x);
    // The second comes once the mobile has had its turns (a 6, a 1 and a 5 on this seed).
    const long roll1 = 1200, roll2 = 2580;
    std::string s =
        "40 key return\n45 key space\n" + at(60, "privacyContinueButton") + screenshot(400, "menu.png") +
        "401 key down\n" + screenshot(403, "single.png") + "404 key down\n405 key down\n406 key up\n" +
        screenshot(408, "multi.png") + "410 key down\n412 key return\n" + // the settings
        "480 key space\n540 key escape\n" + at(700, "singlePlayerButton") + screenshot(780, "boards.png") +
        "840 key down\n842 key right\n" + screenshot(844, "board1.png") +
        "846 key return\n" +                              // coin selection
        "990 key down\n992 key right\n994 key return\n" + // the game with coin 1
        std::to_string(roll1) + " key space\n" + std::to_string(roll2) + " key return\n" + "2700 key f11\n" +
        screenshot(2760, "full.png") + "2770 key f11\n" + screenshot(2830, "window.png") + "2840 close\n";
    const Outcome r = kestrune(ordered(s), {"--seed", "30"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::pair<int, long>> modes;
    for (const json& e : events("mode"))
        modes.emplace_back(e["mode"], e["tick"]);
    std::vector<int> order;
    for (const auto& m : modes)
        order.push_back(m.first);
    ASSERT_EQ(order, (std::vector<int>{0, 1, 2, 3, 2, 8, 9, 10}));
    EXPECT_EQ(modes[1].second, 60) << "Enter or Space on the first start's screen ran something";
    EXPECT_EQ(modes[3].second, 412) << "Enter ran the settings control the arrows marked";
    EXPECT_EQ(modes[4].second, 540) << "the back key";
    EXPECT_EQ(modes[6].second, 846);
    EXPECT_EQ(modes[7].second, 994);
    // Space and Enter rolled at once, each in its own tick; nothing else rolled for the player.
    std::vector<long> rolls;
    for (const json& e : events("roll"))
        if (e["side"] == "player") rolls.push_back(e["tick"]);
    ASSERT_GE(rolls.size(), 2u);
    EXPECT_EQ(rolls[0], roll1);
    EXPECT_NE(std::find(rolls.begin(), rolls.end(), roll2), rolls.end());
    for (long t : rolls)
        EXPECT_TRUE(t < roll2 ? t < roll1 + 300 : t < roll2 + 300) << "a roll nobody asked for at " << t;

    // The focus mark: a ring just outside the control marked, and only there.
    const Image menu = shot("menu.png"), single = shot("single.png"), multi = shot("multi.png");
    const SDL_FPoint sp = layout_.at("singlePlayerButton"), mp = layout_.at("multiplayerButton");
    auto ring = [](const Image& i, const Image& before, SDL_FPoint c) {
        return i.difference(before, c.x - 350 - 12, c.y, 16, 100) +
               i.difference(before, c.x, c.y + 80 + 12, 500, 16);
    };
    EXPECT_GT(ring(single, menu, sp), 30) << "no mark on the first control";
    EXPECT_LT(ring(single, menu, mp), 4);
    EXPECT_GT(ring(multi, menu, mp), 30) << "the mark did not move back up";
    EXPECT_LT(ring(multi, menu, sp), 4);
    const Image boards = shot("boards.png"), board1 = shot("board1.png");
    const float edge = layout_.size("boardButton0").x / 2 + 12; // the ring lies just outside the card
    EXPECT_GT(board1.difference(boards, b1.x + edge, b1.y, 16, 100), 30) << "no mark right of board 1";
    EXPECT_LT(board1.difference(boards, b0.x + edge, b0.y, 16, 100), 3) << "a mark right of board 0";

    // F11: the window fills the display, then is a window again.
    const Image full = shot("full.png"), window = shot("window.png");
    EXPECT_EQ(full.w, 1280);
    EXPECT_EQ(full.h, 1024);
    EXPECT_EQ(window.w, 540);
    EXPECT_EQ(window.h, 960);
    std::vector<std::string> switched;
    for (const json& e : events("fullScreen"))
        switched.push_back(e["on"]);
    EXPECT_EQ(switched, (std::vector<std::string>{"1", "0"}));
}

// A loopback port that nothing listens on.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), n);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The server's address is a setting (KESTRUNE_SERVER over the settings file), and a failed sign-in says
// why under the game's "SignIn Failed!": no server set, or the one set does not answer.
TEST_F(Window, AFailedSignInSaysWhy) {
    fs::create_directories(dir_ / "config" / "kestrune");
    const int filePort = closedPort(), envPort = closedPort();
    std::ofstream(dir_ / "config" / "kestrune" / "kestrune.conf")
        << "# where to play online\nserver = ws://127.0.0.1:" << filePort << "\n";
    const std::string config = (dir_ / "config").string(), unset = "\x01unset";
    const struct {
        std::string what, env, why;
    } cases[] = {
        {"no server set", "", "No game server is set"},
        {"the settings file's", unset, "ws://127.0.0.1:" + std::to_string(filePort) + " does not answer"},
        {"KESTRUNE_SERVER over the file", "ws://127.0.0.1:" + std::to_string(envPort),
         "ws://127.0.0.1:" + std::to_string(envPort) + " does not answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "prefs");
        const std::string s = at(40, "privacyContinueButton") + screenshot(390, "menu.png") +
                              at(400, "buttonSignIn") + "401 wait toast SignIn Failed!\n" +
                              screenshot(420, "failed.png") + "430 close\n";
        const Outcome r =
            kestrune(s, {"--name", "Ann"}, {{"KESTRUNE_SERVER", c.env}, {"XDG_CONFIG_HOME", config}});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto told = events("toastDetail");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0]["text"].get<std::string>().find(c.why), std::string::npos) << told[0]["text"];
        // The toast holds two lines: the game's own and the reason under it.
        const Image menu = shot("menu.png"), failed = shot("failed.png");
        EXPECT_GT(failed.difference(menu, 540, kestrune::desktop::toastY - 40, 500, 30), 20);
        EXPECT_GT(failed.difference(menu, 540, kestrune::desktop::toastY + 40, 500, 30), 20);
    }
}

// The share control shares as a desktop does: the text goes to the clipboard and a toast says so.
TEST_F(Window, ShareCopiesToTheClipboardAndSaysSo) {
    const std::string s = at(40, "privacyContinueButton") + screenshot(390, "before.png") +
                          at(400, "shareButton") + screenshot(430, "after.png") + "440 close\n";
    const Outcome r = kestrune(s, {"--log"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("share: copied to the clipboard"), std::string::npos) << r.err;
    EXPECT_GT(std::abs(shot("after.png").brightness(540, kestrune::desktop::toastY, 700, 80) -
                       shot("before.png").brightness(540, kestrune::desktop::toastY, 700, 80)),
              10)
        << "no toast";
}

TEST_F(Window, MinimisingPausesAndRestoringResumesAndClosingEndsTheApp) {
    const std::string s = "100 minimize\n150 screenshot " + (dir_ / "paused.png").string() +
                          "\n200 restore\n" + "260 screenshot " + (dir_ / "running.png").string() +
                          "\n300 close\n";
    const Outcome r = kestrune(s);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto pause = events("pause"), resume = events("resume"), exit = events("exit");
    ASSERT_EQ(pause.size(), 1u);
    ASSERT_EQ(resume.size(), 1u);
    EXPECT_EQ(pause[0]["tick"], 100);
    EXPECT_EQ(resume[0]["tick"], 200);
    // No frame ran in the background: the game's time stood still.
    // The pause is heard in the frame of its tick; no frame runs until the restore's tick.
    EXPECT_EQ(pause[0]["frame"], 99);
    EXPECT_EQ(resume[0]["frame"], 100);
    ASSERT_EQ(exit.size(), 1u);
    EXPECT_EQ(exit[0]["tick"], 300);
    EXPECT_EQ(exit[0]["frame"], 200); // ticks 1 to 100 and 200 to 299
    EXPECT_LT(shot("paused.png").brightness(540, 300, 400, 100),
              shot("running.png").brightness(540, 300, 400, 100) - 15);
}

// Waits for an event line that `match` accepts, for at most `limit`; the game runs in real time here.
bool waitFor(const fs::path& events, const std::function<bool(const json&)>& match,
             std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(events);
        for (std::string l; std::getline(in, l);) {
            const json e = json::parse(l, nullptr, false);
            if (!e.is_discarded() && match(e)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The X server's own pointer and keys, as a player's, with no window manager: a click, Escape, and F11,
// which makes the window cover the display and then gives it back its size.
TEST_F(Window, RealPointerAndKeysFromTheXServerDriveTheGame) {
    ASSERT_EQ(std::system("command -v xdotool > /dev/null 2>&1"), 0)
        << "xdotool is missing (scripts/setup installs it)";
    pid_t game = 0;
    std::ofstream(dir_ / "long.txt") << "100000000 close\n";
    run({KESTRUNE_DESKTOP, "--size", "540x960", "--frame", "0.0166666666666667", "--prefs",
         (dir_ / "prefs").string(), "--events", (dir_ / "events.jsonl").string(), "--script",
         (dir_ / "long.txt").string()},
        {{"SDL_AUDIODRIVER", "dummy"}}, dir_ / "err.txt", std::chrono::seconds(0), &game);
    ASSERT_GT(game, 0);
    auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        return run(args, {}, dir_ / "xdotool-err.txt", std::chrono::seconds(60), nullptr,
                   dir_ / "xdotool-out.txt");
    };
    // The game's window, found by its process (desktops show its title from _NET_WM_NAME, in UTF-8, which
    // xdotool's name search does not read).
    Outcome r = xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(game)});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string window = readFile(dir_ / "xdotool-out.txt");
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty());
    // A logical point as a pixel of the window, which is 540 x 960 (no window manager resizes it).
    auto clickAt = [&](const std::string& control) {
        const SDL_FPoint p = layout_.at(control);
        const SDL_FPoint px = View::fit(540, 960).toPixel(p.x, p.y);
        return xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(px.x)),
                        std::to_string(static_cast<int>(px.y)), "click", "1"});
    };
    auto mode = [](int m) { return [m](const json& e) { return e["event"] == "mode" && e["mode"] == m; }; };
    ASSERT_TRUE(waitFor(dir_ / "events.jsonl", mode(0)));
    ASSERT_EQ(clickAt("privacyContinueButton").status, 0);
    EXPECT_TRUE(waitFor(dir_ / "events.jsonl", mode(1)));
    EXPECT_TRUE(waitFor(dir_ / "events.jsonl", mode(2)));
    // F11 without a window manager: the window covers the display, then is the window it was again.
    auto becomes = [&](const std::string& geometry) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string said;
        while (std::chrono::steady_clock::now() < deadline) {
            xdotool({"getwindowgeometry", window});
            said = readFile(dir_ / "xdotool-out.txt");
            if (said.find(geometry) != std::string::npos) return said;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the window is not " << geometry << ": " << said;
        return said;
    };
    ASSERT_EQ(xdotool({"key", "F11"}).status, 0);
    EXPECT_NE(becomes("Geometry: 1280x1024").find("Position: 0,0"), std::string::npos);
    ASSERT_EQ(xdotool({"key", "F11"}).status, 0);
    becomes("Geometry: 540x960");
    ASSERT_EQ(xdotool({"key", "Escape"}).status, 0);
    EXPECT_TRUE(waitFor(dir_ / "events.jsonl",
                        [](const json& e) { return e["event"] == "show" && e["name"] == "objExitPopup"; }));
    ASSERT_EQ(clickAt("exitConfirmButton").status, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(game, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(game, SIGKILL);
            waitpid(game, &status, 0);
            FAIL() << "the game did not end after its exit button";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(dir_ / "err.txt");
    EXPECT_EQ(events("exit").size(), 1u);
}

TEST_F(Window, ThePrivacyLinkGoesToXdgOpenAsOneArgument) {
    // A stand-in xdg-open earlier on the PATH records its arguments.
    fs::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "bin" / "xdg-open")
        << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (dir_ / "opened.txt").string()
        << ".tmp\"\nmv \"" << (dir_ / "opened.txt").string() << ".tmp\" \"" << (dir_ / "opened.txt").string()
        << "\"\n";
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
    const std::string s = at(30, "privacyPolicyLinkButton") + "60 close\n";
    // The build's privacy page is the game server's own (nothing listens there: the link is only opened).
    const Outcome r = kestrune(s, {"--server", "ws://127.0.0.1:9"},
                               {{"PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH")}});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(events("openURL").size(), 1u);
    const std::string url = events("openURL")[0]["url"];
    if (std::string(KESTRUNE_PRIVACY_POLICY_URL) == "privacy.html") {
        EXPECT_EQ(url, "http://127.0.0.1:9/privacy.html");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(dir_ / "opened.txt") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(readFile(dir_ / "opened.txt"), url + "\n");
}

// A profile keeps its own folder and names its window; bad options and scripts, a missing display and a
// profile in use are each answered with a clear line.
TEST_F(Window, ProfilesAndBadInputGetClearAnswers) {
    // A profile lives under XDG_CONFIG_HOME and keeps the first start's choice.
    const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", (dir_ / "config").string()}};
    Outcome r = kestrune(at(30, "privacyContinueButton") + "40 close\n", {"--profile", "alice"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "config" / "kestrune" / "alice" / "preferences.json"));
    EXPECT_NE(
        readFile(dir_ / "config" / "kestrune" / "alice" / "preferences.json").find("isFirstTimeFinished"),
        std::string::npos);

    const struct {
        std::vector<std::string> args;
        std::string script;
        int status;
        std::string message;
    } cases[] = {
        {{"--profile", "../escape"}, "1 close\n", 105, "profile name"},
        {{"--profile", ""}, "1 close\n", 105, "profile name"},
        {{"--size", "12"}, "1 close\n", 105, "WxH"},
        {{"--frame", "9"}, "1 close\n", 105, "--frame"},
        {{"--server", "ws://127.0.0.1:9", "--download-host", "a/b"}, "1 close\n", 105, "HOST:PORT"},
        {{}, "1 jump\n", 2, "script line 1: unknown step jump"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        r = kestrune(c.script, c.args, env);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "config" / "kestrune" / "escape"));
    EXPECT_FALSE(fs::exists(dir_ / "escape"));

    // Without a display the program says so.
    r = kestrune("1 close\n", {}, {{"DISPLAY", "\x01unset"}, {"WAYLAND_DISPLAY", "\x01unset"}});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;

    // A profile in use by a running game is refused with one line.
    pid_t first = 0;
    std::ofstream(dir_ / "long.txt") << "100000 close\n";
    std::map<std::string, std::string> firstEnv = env;
    firstEnv["SDL_AUDIODRIVER"] = "dummy";
    run({KESTRUNE_DESKTOP, "--size", "270x480", "--profile", "bob", "--script", (dir_ / "long.txt").string()},
        firstEnv, dir_ / "first-err.txt", std::chrono::seconds(0), &first);
    const fs::path lock = dir_ / "config" / "kestrune" / "bob" / "preferences.json";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(lock.parent_path() / "preferences.lock") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Its window is titled with the profile's name, and has the game's icon.
    ASSERT_EQ(run({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(first)},
                  {}, dir_ / "xdotool-err.txt", std::chrono::seconds(60), nullptr, dir_ / "xdotool-out.txt")
                  .status,
              0)
        << readFile(dir_ / "xdotool-err.txt");
    std::string window = readFile(dir_ / "xdotool-out.txt");
    window = window.substr(0, window.find('\n'));
    ASSERT_EQ(run({"/usr/bin/xprop", "-id", window, "_NET_WM_NAME", "_NET_WM_ICON"}, {},
                  dir_ / "xprop-err.txt", std::chrono::seconds(60), nullptr, dir_ / "xprop-out.txt")
                  .status,
              0)
        << readFile(dir_ / "xprop-err.txt");
    const std::string props = readFile(dir_ / "xprop-out.txt");
    EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"Kestrune \u2014 bob\""), std::string::npos)
        << props.substr(0, 200);
    EXPECT_NE(props.find("64 x 64"), std::string::npos) << props.substr(0, 300);
    r = kestrune("1 close\n", {"--profile", "bob"}, env);
    kill(first, SIGTERM);
    waitpid(first, nullptr, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("in use by another running game"), std::string::npos) << r.err;
}

// Sum over the channels of the difference of two mean colours.
double colourDistance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// The first start's logo with its privacy panel, the board selection with a thumbnail in each cell of its
// grid, and the coin selection with its 22 coins and nothing in the places after them.
TEST_F(Window, TheLogoAndTheBoardAndCoinSelectionsAreDrawn) {
    const std::string s = screenshot(30, "logo.png") + at(40, "privacyContinueButton") +
                          at(400, "singlePlayerButton") + screenshot(530, "boards.png") +
                          at(540, "boardButton0") + screenshot(670, "coins.png") + "680 close\n";
    const Outcome r = kestrune(s);
    ASSERT_EQ(r.status, 0) << r.err;

    // The logo: its picture above the title stands out from the background beside it, the title is light
    // on the dark background, and the privacy panel under them is a light card.
    const Image logo = shot("logo.png");
    const SDL_FPoint title = layout_.at("logoTitle");
    EXPECT_GT(colourDistance(logo.mean(540, title.y + 350, 300, 300), logo.mean(80, title.y + 350, 60, 60)),
              60);
    EXPECT_GT(logo.brightness(title.x, title.y, 400, 60), logo.brightness(80, title.y, 60, 60) + 40);
    EXPECT_GT(logo.brightness(540, layout_.at("privacyText").y - 40, 800, 20), 200);

    // The board selection: a thumbnail in each of the four cells of its grid, unlike the background between
    // them and each unlike the others (every board has colours of its own).
    const Image boards = shot("boards.png");
    const auto gap =
        boards.mean(540, (layout_.at("boardButton0").y + layout_.at("boardButton2").y) / 2, 40, 40);
    std::array<std::array<double, 3>, 4> thumbnails;
    for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE("board " + std::to_string(b));
        const SDL_FPoint c = layout_.at("boardButton" + std::to_string(b));
        thumbnails[b] = boards.mean(c.x, c.y + 130, 240, 60); // above the caption across its middle
        EXPECT_GT(colourDistance(thumbnails[b], gap), 100);
        for (int a = 0; a < b; ++a)
            EXPECT_GT(colourDistance(thumbnails[a], thumbnails[b]), 40) << "the same as board " << a;
    }

    // The coin selection: each of the 22 coins stands out from the background just beside it; the places a
    // 23rd to 25th coin would take in the last row show the background alone.
    const Image coins = shot("coins.png");
    const SDL_FPoint last = layout_.at("coinButton20");
    const auto empty = coins.mean(last.x + 600, last.y + 60, 16, 16);
    for (int c = 0; c < 25; ++c) {
        SCOPED_TRACE("coin place " + std::to_string(c));
        const SDL_FPoint p = c < 22 ? layout_.at("coinButton" + std::to_string(c))
                                    : SDL_FPoint{last.x + 200.0f * static_cast<float>(c - 20), last.y};
        const double against =
            colourDistance(coins.mean(p.x, p.y, 100, 100), coins.mean(p.x + 100, p.y + 60, 16, 16));
        if (c < 22)
            EXPECT_GT(against, 40);
        else
            EXPECT_LT(colourDistance(coins.mean(p.x, p.y, 100, 100), empty), 20);
    }
}

// WCAG 2's relative luminance of a pixel, and the contrast of two luminances.
double luminance(const std::uint8_t* p) {
    auto lin = [](std::uint8_t c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(p[0]) + 0.7152 * lin(p[1]) + 0.0722 * lin(p[2]);
}
double contrast(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Read at the default window and at a small one: a control's caption stands out from its face, a popup's
// message keeps off its card's edges, each board's name stays on its card with the expected length of a
// match under it, and the coin the player taps is marked while no other is.
TEST_F(Window, SelectionsAndPopupsAreLegibleAndTheChosenCoinIsMarked) {
    for (const std::string size : {"540x960", "360x640"}) {
        SCOPED_TRACE(size);
        size_ = size;
        const std::string s = at(40, "privacyContinueButton") + screenshot(390, "menu.png") +
                              at(400, "multiplayerButton") + screenshot(430, "popup.png") +
                              at(440, "checkInternetCloseButton") + at(500, "singlePlayerButton") +
                              screenshot(630, "boards.png") + at(640, "boardButton1") +
                              screenshot(775, "coins.png") + at(780, "coinButton7") +
                              screenshot(783, "chosen.png") + "800 close\n";
        const Outcome r = kestrune(s, {"--offline", "--prefs", (dir_ / ("prefs-" + size)).string()});
        ASSERT_EQ(r.status, 0) << r.err;

        // The caption of the main control against its face, in the darkest and lightest of its letters.
        const Image menu = shot("menu.png");
        const SDL_FPoint play = layout_.at("singlePlayerButton");
        const auto faceColour = menu.mean(play.x - 300, play.y, 30, 30);
        const std::array<std::uint8_t, 3> faceRgb{static_cast<std::uint8_t>(faceColour[0]),
                                                  static_cast<std::uint8_t>(faceColour[1]),
                                                  static_cast<std::uint8_t>(faceColour[2])};
        const double faceL = luminance(faceRgb.data());
        EXPECT_GT(menu.share(play.x, play.y, 500, 60,
                             [&](const std::uint8_t* p) { return contrast(luminance(p), faceL) >= 4.5; }),
                  0.04)
            << "too few caption pixels read on the face";

        // The message's letters keep 60 px off the card's sides.
        const Image popup = shot("popup.png");
        const SDL_FPoint card = layout_.at("objCheckInternetPopup");
        const SDL_FPoint text = layout_.at("objCheckInternetPopupText");
        auto dark = [](const std::uint8_t* p) { return p[0] + p[1] + p[2] < 3 * 120; };
        EXPECT_GT(popup.share(text.x, text.y, 700, 200, dark), 0.02) << "no message";
        for (const float side : {-1.0f, 1.0f})
            EXPECT_EQ(popup.share(card.x + side * (450 - 12 - 24), text.y, 48, 260, dark), 0.0)
                << "letters near the card's " << (side < 0 ? "left" : "right") << " edge";

        const Image boards = shot("boards.png");
        for (int b = 0; b < 4; ++b) {
            SCOPED_TRACE("board " + std::to_string(b));
            const SDL_FPoint c = layout_.at("boardButton" + std::to_string(b));
            // Beside the card at the height of its name: the background, as further out.
            const auto outside = boards.mean(c.x - 220 - 30, c.y, 20, 40);
            EXPECT_LT(colourDistance(boards.mean(c.x - 220 - 8, c.y, 8, 40), outside), 12)
                << "the name's band runs off its card";
            // Under the card: light letters of the expected length on the dark background.
            const SDL_FPoint length = layout_.at("boardLength" + std::to_string(b));
            auto light = [](const std::uint8_t* p) { return p[0] + p[1] + p[2] > 3 * 200; };
            EXPECT_GT(boards.share(length.x, length.y, 440, 110, light), 0.04) << "no expected length";
        }

        // Coin 7 gains a gold ring when tapped; coin 6 beside it stays as it was.
        const Image before = shot("coins.png"), chosen = shot("chosen.png");
        auto gold = [](const std::uint8_t* p) { return p[0] > 200 && p[1] > 160 && p[2] < 140; };
        for (const int coin : {6, 7}) {
            const SDL_FPoint c = layout_.at("coinButton" + std::to_string(coin));
            double ring = 0, was = 0;
            for (const auto& [dx, dy] :
                 {std::pair{89.0f, 0.0f}, {-89.0f, 0.0f}, {0.0f, 89.0f}, {0.0f, -89.0f}}) {
                ring += chosen.share(c.x + dx, c.y + dy, 6, 6, gold) / 4;
                was += before.share(c.x + dx, c.y + dy, 6, 6, gold) / 4;
            }
            EXPECT_EQ(was, 0.0) << "coin " << coin << " was marked before the tap";
            if (coin == 7)
                EXPECT_GT(ring, 0.6) << "the chosen coin has no ring";
            else
                EXPECT_EQ(ring, 0.0) << "coin 6 is marked too";
        }
    }
}

// A whole match by dice touches, on a seed that ends it early: the result screen covers the board with its
// card and headline. kestrune-headless fed the same touches says in which tick the match ends, so that
// the window's script stops touching the dice there and takes its screenshots around it.
// The banner's slot at the top covers nothing of the game: the score panels end under it.
TEST_F(Window, TheBannerKeepsClearOfTheScorePanels) {
    for (const char* panel : {"playerPosition", "objMobilePosition", "objOpponentPosition"}) {
        const SDL_FPoint p = layout_.at(panel), size = layout_.size(panel);
        EXPECT_LT(p.y + size.y / 2, kestrune::desktop::bannerY - kestrune::desktop::bannerH / 2) << panel;
    }
}

TEST_F(Window, AMatchPlayedToItsEndShowsTheResultScreen) {
    long tick = 0;
    std::string touches = toMatch(tick);
    const long firstRoll = tick;
    for (int i = 0; i < 400; ++i, tick += 30)
        touches += at(tick, "diceButton");
    std::vector<json> replayed;
    ASSERT_NO_FATAL_FAILURE(replayInHeadless(touches, 2, 0, replayed));
    std::string result;
    long end = 0;
    for (const json& e : replayed) {
        const std::string name = e.value("event", "") == "show" ? e.value("name", "") : "";
        if (name == "screenWon" || name == "screenLose") {
            result = name;
            end = std::lround(e["t"].get<double>() * 60);
            break;
        }
    }
    ASSERT_FALSE(result.empty()) << "the match did not end within its touches";

    std::string s = toMatch(tick);
    for (tick = firstRoll; tick < end - 40; tick += 30)
        s += at(tick, "diceButton");
    s += screenshot(end - 5, "board.png") + screenshot(end + 120, "result.png") + std::to_string(end + 130) +
         " close\n";
    size_ = "270x480"; // a small window draws the long match fast
    // On SDL's software renderer straight to the X server, which draws again only what changed: the
    // screenshots show that this keeps the picture whole.
    const Outcome r = kestrune(ordered(s), {"--seed", "2"}, softwareRenderer());
    ASSERT_EQ(r.status, 0) << r.err;
    int shown = 0;
    for (const json& e : events("show"))
        if (e["name"] == result) {
            EXPECT_EQ(e["tick"], end);
            ++shown;
        }
    EXPECT_EQ(shown, 1) << result << " in the window";

    // The result's card, light across the board under it, with its headline in dark letters on it.
    const Image board = shot("board.png"), screen = shot("result.png");
    const SDL_FPoint headline = layout_.at(result == "screenWon" ? "wonText" : "loseText");
    const double card = screen.brightness(headline.x, headline.y - 150, 700, 40);
    EXPECT_GT(card, 225);
    EXPECT_GT(card, board.brightness(headline.x, headline.y - 150, 700, 40) + 25);
    EXPECT_GT(screen.difference(board, headline.x, headline.y, 500, 100), 40);
    EXPECT_LT(screen.brightness(headline.x, headline.y, 500, 100), card - 25) << "no letters on the card";
    // Under the result neither the dice nor a call to roll it: the veiled background alone.
    const SDL_FPoint dice = layout_.at("diceButton"), message = layout_.at("msgText");
    const auto diceColour = screen.mean(dice.x, dice.y, 160, 160);
    EXPECT_LT(diceColour[0] - diceColour[2], 30) << "an orange dice under the result";
    EXPECT_NEAR(screen.brightness(message.x, message.y, 600, 50),
                screen.brightness(message.x, message.y - 70, 600, 40), 3)
        << "letters under the result";
}

// A server that goes away under a signed-in game: a quick match then does not look like a long search; the
// player is told that the server does not answer and is back at the menu.
TEST_F(Window, AQuickMatchWithTheServerGoneSaysSoAndGoesBackToTheMenu) {
    const fs::path serverOut = dir_ / "server-out.txt";
    pid_t server = 0;
    run({KESTRUNE_SERVER, "--listen", "127.0.0.1", "--port", "0"}, {}, dir_ / "server-err.txt",
        std::chrono::seconds(0), &server, serverOut);
    ASSERT_GT(server, 0);
    struct Reap {
        pid_t pid;
        ~Reap() {
            if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        }
    } reapServer{server};
    std::string listening;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (listening.empty() && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(serverOut);
        for (std::string l; listening.empty() && std::getline(in, l);)
            if (l.find("listening on") != std::string::npos) listening = l;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(listening.empty()) << readFile(dir_ / "server-err.txt");
    const std::string url = "ws://127.0.0.1:" + listening.substr(listening.rfind(':') + 1);
    const std::string s = at(40, "privacyContinueButton") + at(400, "buttonSignIn") +
                          "401 wait toast SignIn Successful!\n402 wait online lost\n" +
                          screenshot(450, "menu.png") + at(460, "multiplayerButton") +
                          at(540, "quickPlayButton") + at(620, "boardButton0") + "621 wait toastDetail\n" +
                          screenshot(700, "told.png") + screenshot(840, "back.png") + "850 close\n";
    std::ofstream(dir_ / "script.txt") << s;
    pid_t game = 0;
    run({KESTRUNE_DESKTOP,
         "--size",
         "540x960",
         "--frame",
         "0.0166666666666667",
         "--unpaced",
         "--ad-fill",
         "0",
         "--prefs",
         (dir_ / "prefs").string(),
         "--script",
         (dir_ / "script.txt").string(),
         "--events",
         (dir_ / "events.jsonl").string(),
         "--sounds",
         (dir_ / "sounds").string(),
         "--server",
         url,
         "--name",
         "Ann"},
        {{"SDL_AUDIODRIVER", "dummy"}}, dir_ / "err.txt", std::chrono::seconds(0), &game);
    ASSERT_GT(game, 0);
    ASSERT_TRUE(waitFor(dir_ / "events.jsonl", [](const json& e) {
        return e["event"] == "toast" && e["text"] == "SignIn Successful!";
    })) << readFile(dir_ / "err.txt");
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    reapServer.pid = 0;
    bool killed = false;
    const int status = waitForExit(game, std::chrono::seconds(120), killed);
    ASSERT_FALSE(killed);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(dir_ / "err.txt");

    std::vector<int> modes;
    for (const json& e : events("mode"))
        modes.push_back(e["mode"]);
    EXPECT_EQ(modes, (std::vector<int>{0, 1, 2, 6, 8, 7, 2})) << "the search went on without a server";
    // Told when online play is chosen, and again when the search ends, in words without the address.
    const auto told = events("toastDetail");
    ASSERT_EQ(told.size(), 2u);
    for (const json& t : told) {
        EXPECT_NE(t["text"].get<std::string>().find(url + " does not answer"), std::string::npos);
        EXPECT_EQ(t["shown"].get<std::string>().find("The game server does not answer."), 0u) << t["shown"];
        EXPECT_EQ(t["shown"].get<std::string>().find("ws://"), std::string::npos) << t["shown"];
    }
    const Image picture = shot("told.png");
    EXPECT_LT(picture.brightness(150, kestrune::desktop::toastY, 60, 40), 60) << "no toast";
    // Back at the menu, the toast, still shown, leaves the menu's controls uncovered.
    const Image back = shot("back.png");
    EXPECT_LT(back.brightness(150, kestrune::desktop::toastY, 60, 40), 60) << "no toast";
    for (const auto& c : layout_.controlsOf("screenMainMenu")) {
        const SDL_FPoint p = layout_.at(c), size = layout_.size(c);
        EXPECT_LT(back.difference(shot("menu.png"), p.x, p.y, size.x - 60, size.y - 30), 3) << c;
    }
    const auto background = picture.mean(60, 1300, 40, 40);
    EXPECT_GT(background[2], background[0]) << "not an online screen's blue";
}

// Two windows and kestrune-server on one machine: Bob signs in with his name given, Ann through the sign-in
// dialog; Ann picks Bob on the invitation screen, Bob accepts on his card, both confirm and pick coins and
// roll in turn, and both windows tell the same rolls.
TEST_F(Window, TwoWindowsSignInChallengeAndPlayEachOtherThroughTheServer) {
    const fs::path serverOut = dir_ / "server-out.txt";
    pid_t server = 0;
    run({KESTRUNE_SERVER, "--listen", "127.0.0.1", "--port", "0"}, {}, dir_ / "server-err.txt",
        std::chrono::seconds(0), &server, serverOut);
    ASSERT_GT(server, 0);
    struct Reap {
        pid_t pid;
        ~Reap() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reapServer{server};
    // Waiting on what a process wrote, never on the time alone.
    auto awaitLine = [](const fs::path& file, const std::function<bool(const std::string&)>& found) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(file);
            for (std::string l; std::getline(in, l);)
                if (found(l)) return l;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::string();
    };
    const std::string listening = awaitLine(
        serverOut, [](const std::string& l) { return l.find("listening on") != std::string::npos; });
    ASSERT_FALSE(listening.empty()) << readFile(dir_ / "server-err.txt");
    const std::string url = "ws://127.0.0.1:" + listening.substr(listening.rfind(':') + 1);

    auto line = [](long tick, const std::string& rest) { return std::to_string(tick) + " " + rest + "\n"; };
    auto point = [&](long tick, float x, float y) {
        return line(tick, "click " + std::to_string(x) + " " + std::to_string(y));
    };
    // After the room: the ready handshake, a coin, then the dice tapped every second for 40 s.
    // Ann says two phrases before the first roll: one chosen with the arrow keys and Enter, one with a
    // click on it; the open list is screenshot.
    const SDL_FPoint phrases = layout_.at("dropDown");
    const float phraseRow = 144; // the caption's height, a finger's: each phrase's row of the open list
    auto phraseAt = [&](int i) {
        return SDL_FPoint{phrases.x, phrases.y + phraseRow / 2 + (6 - i - 0.5f) * phraseRow};
    };
    auto chat = [&](long from) {
        return at(from, "dropDown") + screenshot(from + 4, "ann-list-open.png") + line(from + 6, "key down") +
               line(from + 8, "key down") + screenshot(from + 9, "ann-list-moved.png") +
               line(from + 10, "key return") + screenshot(from + 12, "ann-list-closed.png") +
               at(from + 14, "chatSendButton") + at(from + 16, "dropDown") + line(from + 18, "key escape") +
               at(from + 20, "dropDown") + point(from + 22, phraseAt(4).x, phraseAt(4).y) +
               at(from + 26, "chatSendButton");
    };
    auto playing = [&](const std::string& who, long from, int coin) {
        std::string s = line(from, "wait online roomConnected") + at(from + 120, "buttonOk") +
                        line(from + 121, "wait mode 9") +
                        at(from + 200, "coinButton" + std::to_string(coin)) +
                        line(from + 201, "wait mode 10") + screenshot(from + 260, who + "-game.png") +
                        (who == "ann" ? chat(from + 262) : "");
        for (long t = from + 300; t < from + 300 + 40 * 60; t += 60)
            s += at(t, "diceButton");
        return s + line(from + 300 + 40 * 60, "close");
    };
    auto start = [&](const std::string& who, const std::string& script, std::vector<std::string> extra) {
        const fs::path folder = dir_ / who;
        fs::create_directories(folder);
        std::ofstream(folder / "script.txt") << script;
        std::vector<std::string> args = {KESTRUNE_DESKTOP,
                                         "--size",
                                         "360x640",
                                         "--server",
                                         url,
                                         "--script",
                                         (folder / "script.txt").string(),
                                         "--events",
                                         (folder / "events.jsonl").string(),
                                         "--prefs",
                                         (folder / "prefs").string(),
                                         "--sounds",
                                         (dir_ / "sounds").string(),
                                         "--ad-fill",
                                         "0",
                                         "--seed",
                                         "5"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_t pid = 0;
        run(args, {{"SDL_AUDIODRIVER", "dummy"}}, folder / "err.txt", std::chrono::seconds(0), &pid);
        return pid;
    };
    auto finish = [&](pid_t pid, const std::string& who) {
        bool killed = false;
        const int status = waitForExit(pid, std::chrono::seconds(150), killed);
        EXPECT_FALSE(killed) << who << " did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << who << ": " << readFile(dir_ / who / "err.txt");
    };

    // Bob: signs in with his name and waits for the card.
    std::string bob = at(40, "privacyContinueButton") + at(400, "buttonSignIn") +
                      line(401, "wait toast SignIn Successful!") + line(402, "wait show screenInvitation") +
                      screenshot(600, "bob-card.png") + at(600, "acceptInvitationButton") +
                      playing("bob", 601, 1);
    const pid_t bobPid = start("bob", bob, {"--name", "Bob"});
    ASSERT_FALSE(awaitLine(dir_ / "bob" / "events.jsonl", [](const std::string& l) {
                     return l.find("SignIn Successful!") != std::string::npos;
                 }).empty());

    // Ann: the sign-in dialog asks her name; a blank one is refused there and then.
    using namespace kestrune::desktop::platformLayout;
    std::string ann =
        at(40, "privacyContinueButton") + at(400, "buttonSignIn") + line(401, "wait platformScreen signIn") +
        screenshot(430, "ann-signin.png") + point(450, confirmX, buttonY) + screenshot(470, "ann-blank.png") +
        line(480, "type Ann Lex") + line(485, "key backspace") + line(490, "type e") +
        screenshot(500, "ann-typed.png") + line(510, "key return") +
        line(511, "wait toast SignIn Successful!") + at(600, "multiplayerButton") +
        at(680, "challengeButton") + at(760, "boardButton2") + line(761, "wait platformScreen invitation") +
        line(762, "wait online presence") + screenshot(800, "ann-list.png") + line(805, "type bob") +
        line(806, "key return") + line(807, "wait online searchResult") + screenshot(830, "ann-found.png") +
        point(840, rowX, rowTopY) + playing("ann", 841, 0);
    const pid_t annPid = start("ann", ann, {});
    finish(annPid, "ann");
    finish(bobPid, "bob");

    // The dialog and the list were drawn: a light card with the platform's blue title band.
    const Image signIn = shot("ann-signin.png"), typed = shot("ann-typed.png"), list = shot("ann-list.png");
    const auto band = signIn.mean(cardX, titleY, 600, 60);
    EXPECT_GT(band[2], band[0] + 60) << "the title band is blue";
    EXPECT_GT(signIn.brightness(cardX, 1300, 800, 30), 200) << "the card is light";
    EXPECT_GT(typed.difference(signIn, cardX, fieldY, fieldW - 40, fieldH - 30), 3)
        << "the name shows as typed";
    EXPECT_GT(list.difference(signIn, rowX, rowTopY, rowW, rowH), 10) << "Bob's row";
    const Image found = shot("ann-found.png");
    EXPECT_GT(found.difference(list, cardX, searchY, searchW - 40, searchH - 30), 3) << "the search typed";
    EXPECT_LT(found.difference(list, rowX, rowTopY, rowW, rowH), 3) << "Bob found as he was listed";

    const std::vector<json> annEvents = jsonLines(dir_ / "ann" / "events.jsonl"),
                            bobEvents = jsonLines(dir_ / "bob" / "events.jsonl");
    auto rolls = [](const std::vector<json>& events, bool mirrored) {
        std::vector<std::pair<std::string, int>> out;
        for (const json& e : events)
            if (e.value("event", "") == "roll") {
                std::string side = e["side"];
                if (mirrored) side = side == "player" ? "opponent" : "player";
                out.emplace_back(side, e["number"].get<int>());
            }
        return out;
    };
    bool refused = false;
    for (const json& e : annEvents)
        refused = refused || (e.value("event", "") == "toast" && e.value("text", "") == "SignIn Failed!");
    EXPECT_FALSE(refused) << "a refused name keeps the dialog open; it does not fail the sign-in";
    const auto a = rolls(annEvents, false), b = rolls(bobEvents, true);
    EXPECT_GE(std::min(a.size(), b.size()), 6u);
    const std::size_t n = std::min(a.size(), b.size());
    EXPECT_EQ(std::vector(a.begin(), a.begin() + static_cast<long>(n)),
              std::vector(b.begin(), b.begin() + static_cast<long>(n)));
    int annGames = 0;
    for (const json& e : annEvents)
        annGames += e.value("event", "") == "mode" && e.value("mode", 0) == 10;
    EXPECT_EQ(annGames, 1);

    // The phrases Ann chose reached Bob, in the order she said them.
    std::vector<std::string> heard;
    for (const json& e : bobEvents)
        if (e.value("event", "") == "receive" && e.value("text", "").find(':') == std::string::npos)
            heard.push_back(e["text"]);
    EXPECT_EQ(heard, (std::vector<std::string>{"Nice move!", "Well played!"}));
    // Escape on the open list closed it, and was not the back key of the online game.
    long said = -1;
    for (const json& e : annEvents)
        if (e.value("event", "") == "send" && e.value("text", "") == "Well played!") said = e["tick"];
    ASSERT_GT(said, 0);
    for (const json& e : annEvents)
        if (e.value("event", "") == "show" && e.value("name", "") == "objGameConnectionLostPopup") {
            EXPECT_GT(e["tick"].get<long>(), said) << "the back key reached the game under the open list";
        }
    // The open list is drawn over the game: light rows above the caption, the highlighted one amber, and
    // the highlight moved two rows down with the arrow key.
    const Image game = shot("ann-game.png"), open = shot("ann-list-open.png"),
                moved = shot("ann-list-moved.png"), closed = shot("ann-list-closed.png");
    const SDL_FPoint row1 = phraseAt(1), row0 = phraseAt(0), row2 = phraseAt(2);
    EXPECT_GT(open.brightness(row1.x, row1.y, 200, 30), 200) << "the list's rows";
    EXPECT_GT(open.difference(game, row1.x, row1.y, 200, 30), 20) << "the list is drawn over the board";
    const auto amberAt = [](const Image& i, SDL_FPoint p) {
        const auto c = i.mean(p.x - 110, p.y, 20, 30);
        return c[0] > 200 && c[2] < 120;
    };
    EXPECT_TRUE(amberAt(open, row0)) << "the phrase shown is highlighted when the list opens";
    EXPECT_FALSE(amberAt(open, row2));
    EXPECT_TRUE(amberAt(moved, row2)) << "the arrow keys move the highlight";
    EXPECT_FALSE(amberAt(moved, row0));
    EXPECT_LT(closed.difference(game, row1.x, row1.y, 200, 30), 8) << "Enter closes the list";
    EXPECT_GT(closed.difference(game, phrases.x, phrases.y, 200, 40), 3) << "the caption shows the choice";
}

} // namespace

// kestrune-server on a free loopback port for one test, killed at its end.
struct TestServer {
    pid_t pid = 0;
    std::string url;
    int port = 0;
    explicit TestServer(const fs::path& dir) {
        const fs::path out = dir / "server-out.txt";
        run({KESTRUNE_SERVER, "--listen", "127.0.0.1", "--port", "0"}, {}, dir / "server-err.txt",
            std::chrono::seconds(0), &pid, out);
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             pid > 0 && url.empty() && std::chrono::steady_clock::now() < deadline;) {
            std::ifstream in(out);
            for (std::string l; std::getline(in, l);)
                if (l.find("listening on") != std::string::npos) {
                    port = std::stoi(l.substr(l.rfind(':') + 1));
                    url = "ws://127.0.0.1:" + std::to_string(port);
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~TestServer() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// The sign-in dialog's "Delete my account", through kestrune-server: offered once the game has an account,
// confirmed on the dialog (the back key there keeps the account), then the account and its token are gone
// from the server and the game, and the dialog stays open for a new one.
TEST_F(Window, TheSignInDialogDeletesTheAccountOnceConfirmed) {
    const TestServer server(dir_);
    ASSERT_FALSE(server.url.empty()) << readFile(dir_ / "server-err.txt");
    const std::string url = server.url;

    using namespace kestrune::desktop::platformLayout;
    auto point = [](long tick, float x, float y) {
        return std::to_string(tick) + " click " + std::to_string(x) + " " + std::to_string(y) + "\n";
    };
    const std::string s =
        at(40, "privacyContinueButton") + at(400, "buttonSignIn") + "401 wait toast SignIn Successful!\n" +
        at(460, "buttonSignOut") + at(560, "buttonSignIn") + "561 wait platformScreen signIn\n" +
        screenshot(590, "offered.png") + point(600, cardX, deleteY) + screenshot(620, "confirm.png") +
        "630 type x\n640 key escape\n" + screenshot(660, "kept.png") + point(670, cardX, deleteY) +
        point(700, confirmX, buttonY) + "701 wait online accountDeleted\n" + screenshot(730, "deleted.png") +
        "740 close\n";
    const Outcome r = kestrune(s, {"--server", url, "--name", "Ann"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> steps;
    for (const json& e : events("deleteAccount"))
        steps.push_back(e["step"]);
    EXPECT_EQ(steps, (std::vector<std::string>{"asked", "kept", "asked", "confirmed"}));
    EXPECT_FALSE(fs::exists(dir_ / "prefs" / "online-token")) << "the game forgot the token";
    bool stillOpen = false;
    for (const json& e : events("platformScreen"))
        stillOpen = e["screen"] == "signIn";
    EXPECT_TRUE(stillOpen) << "the dialog stays open for a new account";

    // The offer is drawn in red on the dialog; the confirmation's Delete button is red, Keep it light; the
    // back key brought the dialog back as it was; after the deletion the offer is gone.
    const Image offered = shot("offered.png"), confirm = shot("confirm.png"), kept = shot("kept.png"),
                deleted = shot("deleted.png");
    const auto redOf = [](const Image& i, float x, float y) {
        const auto c = i.mean(x, y, 20, 20);
        return c[0] > c[2] + 60;
    };
    const auto reddish = [](const std::uint8_t* p) { return p[0] > 150 && p[1] < 130 && p[2] < 130; };
    EXPECT_GT(offered.share(cardX, deleteY, deleteW, deleteH, reddish), 0.05) << "the offer, in red";
    EXPECT_TRUE(redOf(confirm, confirmX, buttonY + buttonH / 2 - 20)) << "Delete is red";
    EXPECT_GT(confirm.brightness(cancelX, buttonY + buttonH / 2 - 20, 20, 20), 200) << "Keep it is light";
    EXPECT_LT(kept.difference(offered, cardX, deleteY, deleteW, deleteH), 3)
        << "the back key kept the dialog";
    EXPECT_GT(deleted.difference(offered, cardX, deleteY, deleteW, deleteH), 10) << "no offer once deleted";
}

// The invitation screen's "Invite with a link": the server's link goes to the clipboard, as a share does.
TEST_F(Window, TheInvitationScreensLinkGoesToTheClipboard) {
    const TestServer server(dir_);
    ASSERT_FALSE(server.url.empty()) << readFile(dir_ / "server-err.txt");
    using namespace kestrune::desktop::platformLayout;
    const std::string s = at(40, "privacyContinueButton") + at(400, "buttonSignIn") +
                          "401 wait toast SignIn Successful!\n" + at(460, "multiplayerButton") +
                          at(540, "challengeButton") + at(620, "boardButton2") +
                          "621 wait platformScreen invitation\n" + "640 click " + std::to_string(linkX) +
                          " " + std::to_string(listCancelY) + "\n641 wait online inviteLink\n" +
                          screenshot(660, "copied.png") + "670 close\n";
    const Outcome r = kestrune(s, {"--server", server.url, "--name", "Ann", "--log"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("share: copied to the clipboard"), std::string::npos) << r.err;
    std::string link;
    for (const json& e : events("online"))
        if (e.value("what", "") == "inviteLink") link = e["url"];
    const std::string prefix = "http://127.0.0.1:" + std::to_string(server.port) + "/?invite=";
    EXPECT_EQ(link.rfind(prefix, 0), 0u) << link;
    EXPECT_EQ(link.size(), prefix.size() + 32);
    EXPECT_EQ(events("inviteLink").size(), 1u);
}
