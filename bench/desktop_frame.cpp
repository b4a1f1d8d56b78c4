// What a frame of the desktop host costs, beside a bare SDL2 window that only clears and presents, on each
// of SDL's drawing paths: the OpenGL renderer, the software renderer straight to the X server, and the
// software renderer whose window surface reaches the screen through an OpenGL texture. For each path: the
// CPU time of one frame of a real match (the game against the mobile, its dice touched, ads filled at 0),
// the time from start to the first picture, the resident memory, the share of a core a paced match takes at
// a full-size window on one core and whether it holds the display's rate, and the share the waiting main
// menu takes. Each figure comes from a process of its own, the game's and the bare window's in the same run,
// and is printed beside the bare window's as a ratio. Figures only; needs a display (xvfb-run works, with a
// screen large enough for the full-size window).
#include "hosts/desktop/DesktopHost.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. measure() walks the list to hand each child a copy
// of the environment with the drawing variables replaced.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using kestrune::desktop::DesktopHost;
using kestrune::desktop::DesktopOptions;
using kestrune::desktop::ScriptStep;

// CPU time of the whole process, summed over its threads, so work a graphics driver does on its
// own threads inside this process counts too. Time spent asleep does not, nor does work done in
// the X server.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
// CLOCK_MONOTONIC, the same in every process of the machine.
double wallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
// Resident memory (kB) from /proc/self/status: "VmRSS" now, "VmHWM" at its peak.
long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    // The name has to open the line, and the +1 steps over the colon: for "VmRSS:   51200 kB" atol
    // starts at the blanks, skips them and stops before " kB", giving 51200.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
    // Reached when the file cannot be read or has no such field.
    return 0;
}

// The drawing paths, as the environment chooses them.
struct Path {
    // The word --paths takes, and also the name of the path's folder under the temporary
    // directory.
    const char* name;
    const char* label;
    // Added to the child's environment after measure() has taken out any inherited values of the
    // same variables.
    std::map<std::string, std::string> env;
};
// The table is static, so the pointer main() takes to one of its entries stays valid for the whole
// run.
const std::vector<Path>& paths() {
    static const std::vector<Path> all = {
        {"gl", "OpenGL (SDL_RENDER_DRIVER=opengl)", {{"SDL_RENDER_DRIVER", "opengl"}}},
        {"software",
         "software straight to X (SDL_RENDER_DRIVER=software)",
         {{"SDL_RENDER_DRIVER", "software"}, {"SDL_FRAMEBUFFER_ACCELERATION", "0"}}},
        {"texture",
         "software through a texture (SDL_RENDER_DRIVER=software, SDL_FRAMEBUFFER_ACCELERATION=1)",
         {{"SDL_RENDER_DRIVER", "software"}, {"SDL_FRAMEBUFFER_ACCELERATION", "1"}}},
    };
    return all;
}

// The coordinates belong to the 1080x1920 logical picture, not to the window: the script uses the
// same ones at both window sizes, and y = 1340 would lie below a window 960 high.
ScriptStep click(long tick, float x, float y) {
    ScriptStep s;
    s.tick = tick;
    s.kind = ScriptStep::Kind::click;
    s.x = x;
    s.y = y;
    return s;
}

// Ticks of the match's script: the first start's privacy panel, "Play the mobile", board 0, coin 7, then
// the dice touched every second (a touch out of turn does nothing).
constexpr long matchStarts = 820, measureFrom = 900;
constexpr float diceX = 540, diceY = 260;

// Settings shared by the match runs and the menu run. `until` is exclusive and bounds the dice
// touches alone: with 1500 they fall at 820, 880, ... 1480, twelve in all, and with 0 there are
// none, but the four opening clicks remain.
DesktopOptions gameOptions(const fs::path& dir, int w, int h, bool unpaced, long until) {
    DesktopOptions o;
    o.preferencesFolder = dir / "prefs";
    o.eventsFile = dir / "events.jsonl";
    o.width = w;
    o.height = h;
    o.seed = 7;
    o.seedGiven = true;
    // With this step 60 ticks make one second of game time, which is the spacing of the dice
    // touches below.
    o.frameSeconds = 1.0 / 60;
    o.unpaced = unpaced;
    o.adFill = 0; // no rewarded video takes the coin's touch, no interstitial covers the match
    o.assetsFolder = KESTRUNE_SOURCE_ASSETS;
    o.soundsFolder = KESTRUNE_SOUNDS_DIR; // the clips the build made, as the game plays them
    o.script = {click(40, 540, 460), click(400, 540, 1260), click(540, 290, 1340), click(680, 540, 1260)};
    for (long t = matchStarts; t < until; t += 60)
        o.script.push_back(click(t, diceX, diceY));
    return o;
}

// Rolls and presents the events file saw from `from` to `to` (frames).
long rollsBetween(const fs::path& events, long from, long to) {
    // A file that cannot be opened yields no lines and so a count of 0, which main() reports as a
    // match that drew too little.
    std::ifstream in(events);
    long n = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"event\":\"roll\"") == std::string::npos) continue;
        const auto at = line.find("\"frame\":");
        if (at == std::string::npos) continue;
        // 8 is the length of "frame": with its quotes and colon, so atol starts at the first
        // character of the value and stops at whatever follows the digits.
        const long f = std::atol(line.c_str() + at + 8);
        // The comparison adds 1 or 0. The range is half open: a roll at frame `to` belongs to the
        // next stretch.
        n += f >= from && f < to;
    }
    return n;
}

// Keeps the first core the process is already allowed to use, so a restriction set from outside
// (taskset, a container) is respected. If the present set cannot be read, the process stays as it
// was.
void pinToOneCore() {
    cpu_set_t one;
    CPU_ZERO(&one);
    cpu_set_t now;
    if (sched_getaffinity(0, sizeof now, &now) != 0) return;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &now)) {
            CPU_SET(c, &one);
            break;
        }
    sched_setaffinity(0, sizeof one, &one);
}

// The renderer of the (only) window and whether its surface reaches the screen through a texture.
std::string rendererOf() {
    // SDL numbers windows from 1 within a process, so this finds the first window without the host
    // having to hand it out.
    SDL_Window* w = SDL_GetWindowFromID(1);
    SDL_Renderer* r = w ? SDL_GetRenderer(w) : nullptr;
    SDL_RendererInfo info{};
    if (!r || SDL_GetRendererInfo(r, &info) != 0) return "?";
    std::string name = info.name;
    // SDL's own key for the texture behind a window surface. SDL attaches it when the surface is
    // first set up, so this function is called after frames have been presented.
    if (SDL_GetWindowData(w, "_SDL_WindowTextureData")) name += "+texture";
    return name;
}

// A bare window: clear and present, nothing else, with the host's renderer flags. `drawing`: it also fills
// one small rectangle and copies one small texture a frame, the least a picture needs (on Mesa's OpenGL the
// first thing drawn compiles shaders, which costs memory a window that only clears never spends).
struct Bare {
    SDL_Window* w = nullptr;
    SDL_Renderer* r = nullptr;
    SDL_Texture* t = nullptr;
    Bare(int width, int height, bool vsync, bool drawing = false) {
        // SDL_CreateRenderer lets this hint override the vsync flag, so the hint and the flag
        // below are both set from the same argument.
        SDL_SetHint(SDL_HINT_RENDER_VSYNC, vsync ? "1" : "0");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) throw std::runtime_error(SDL_GetError());
        w = SDL_CreateWindow("bare", 0, 0, width, height, SDL_WINDOW_ALLOW_HIGHDPI);
        // Index -1 leaves the choice to SDL, which looks at SDL_RENDER_DRIVER. That is how the
        // environment set by measure() decides the path without any code here knowing it.
        r = SDL_CreateRenderer(w, -1,
                               SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE |
                                   (vsync ? SDL_RENDERER_PRESENTVSYNC : 0));
        // Second try without the request for acceleration. A window that could not be created ends
        // up here as well, since no renderer can be made for it, and the exception carries SDL's
        // message.
        if (!r) r = SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
        if (!r) throw std::runtime_error(std::string("no bare window: ") + SDL_GetError());
        if (drawing) {
            t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 16, 16);
            // The top byte is the alpha in ARGB8888: 0x80, about half, so the copy really has to
            // blend. The pitch passed below is in bytes, 16 pixels of 4 bytes each.
            const std::vector<Uint32> pixels(16 * 16, 0x80FF8040u);
            if (!t || SDL_UpdateTexture(t, nullptr, pixels.data(), 16 * 4) != 0)
                throw std::runtime_error(std::string("no texture: ") + SDL_GetError());
            SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        }
    }
    // The reverse of the order of creation: the texture belongs to the renderer and the renderer
    // to the window, and SDL_Quit comes when nothing of SDL's is left in use.
    ~Bare() {
        if (t) SDL_DestroyTexture(t);
        SDL_DestroyRenderer(r);
        SDL_DestroyWindow(w);
        SDL_Quit();
    }
    void frame() {
        SDL_Event e;
        // The events are thrown away, but they must be taken out, or the queue would fill up
        // during a long run.
        while (SDL_PollEvent(&e)) {
        }
        // Set anew on each frame, because the drawing variant leaves the rectangle's colour behind
        // and the next clear would use it.
        SDL_SetRenderDrawColor(r, 12, 12, 16, 255);
        SDL_RenderClear(r);
        if (t) {
            const SDL_Rect box{8, 8, 16, 16}, copy{32, 8, 16, 16};
            SDL_SetRenderDrawColor(r, 200, 120, 40, 255);
            SDL_RenderFillRect(r, &box);
            SDL_RenderCopy(r, t, nullptr, &copy);
        }
        SDL_RenderPresent(r);
    }
};

// Filled by main() for both roles of the program. An empty `what` means the parent, which uses the
// size, frames and seconds as the settings for its children; otherwise `what` names the one
// measurement this process makes.
struct ChildArgs {
    std::string what, path;
    int w = 540, h = 960;
    int frames = 600;
    double seconds = 5;
    // Comparable with this process's own wallSeconds() because both read the same machine-wide
    // clock.
    double spawned = 0; // the parent's clock when it started this process
    fs::path dir;
};

// Paced at 60 frames a second: frames run, CPU share, and frames whose work took longer than a period.
struct Paced {
    long frames = 0, late = 0;
    double cpuShare = 0, fps = 0, worstMs = 0;
};
template <class Frame> Paced paced(double seconds, Frame frame) {
    constexpr double period = 1.0 / 60;
    Paced p;
    const double c0 = cpuSeconds(), w0 = wallSeconds();
    // The time the next frame should start. It moves on by whole periods rather than from the end
    // of each frame, so a slow frame is made up by shorter waits: after a 20 ms frame there is no
    // wait, and if the next takes 5 ms the wait lasts until 33.3 ms, not 36.7 ms.
    double due = w0;
    while (wallSeconds() - w0 < seconds) {
        const double start = wallSeconds();
        frame();
        // Wall time, so a present that blocks on the display counts as part of the frame, unlike
        // in the CPU share.
        const double busy = wallSeconds() - start;
        p.worstMs = std::max(p.worstMs, busy * 1e3);
        p.late += busy > period;
        ++p.frames;
        due += period;
        const double left = due - wallSeconds();
        // The wait is cut to whole milliseconds, 11.7 ms becoming 11; the rounding does not add
        // up, since `due` does not depend on it. More than four periods behind (about 67 ms), the
        // schedule restarts from now, otherwise a long stall would be followed by a burst of
        // frames without any wait.
        if (left > 0)
            SDL_Delay(static_cast<Uint32>(left * 1000));
        else if (left < -4 * period)
            due = wallSeconds();
    }
    // The loop tests the time before a frame, so the last frame and its wait can run past
    // `seconds`. Dividing by the time really spent keeps the figures right.
    const double wall = wallSeconds() - w0;
    // 1.0 is one core kept fully busy: 0.5 s of CPU time over 5 s gives 0.1. The menu run is not
    // pinned, so there several threads could add up to more than 1.
    p.cpuShare = (cpuSeconds() - c0) / wall;
    p.fps = static_cast<double>(p.frames) / wall;
    return p;
}

// Makes one measurement and prints it as a single line of key=value words. measure() reads the
// first line of standard output alone, and main() looks the figures up by these keys, so a key
// renamed here must be renamed there too.
int child(const ChildArgs& a) {
    // Pinning has to come before SDL starts: the call binds the calling thread, and threads
    // created later inherit the binding, while threads already running would keep their own.
    const bool oneCore = a.what == "game-paced" || a.what == "bare-paced";
    if (oneCore) pinToOneCore();
    if (a.what == "bare" || a.what == "bare-drawing" || a.what == "bare-paced" || a.what == "bare-idle") {
        // The back-to-back runs go without vsync, since waiting for the display between frames
        // would only stretch them.
        const bool vsync = a.what == "bare-paced" || a.what == "bare-idle";
        Bare bare(a.w, a.h, vsync, a.what == "bare-drawing");
        bare.frame();
        // Covers the start of the process, SDL's start, the window, the renderer and the first
        // present.
        const double first = wallSeconds() - a.spawned;
        // Warm-up, so that costs paid once in the first frames are not spread over the measured
        // ones.
        for (int i = 0; i < 30; ++i)
            bare.frame();
        if (a.what == "bare" || a.what == "bare-drawing") {
            const double c0 = cpuSeconds();
            for (int i = 0; i < a.frames; ++i)
                bare.frame();
            // Prints the same keys as the match's line, with a fixed rolls=0, so the two runs can
            // be read alike.
            std::printf("cpu_ms=%.4f first_ms=%.2f rss_kb=%ld hwm_kb=%ld presents=%d rolls=0 renderer=%s\n",
                        (cpuSeconds() - c0) / a.frames * 1e3, first * 1e3, statusKb("VmRSS"),
                        statusKb("VmHWM"), a.frames, rendererOf().c_str());
        } else {
            const Paced p = paced(a.seconds, [&] { bare.frame(); });
            std::printf("share=%.4f fps=%.2f late=%ld worst_ms=%.2f renderer=%s\n", p.cpuShare, p.fps, p.late,
                        p.worstMs, rendererOf().c_str());
        }
        return 0;
    }
    if (a.what == "menu") {
        // The main menu waiting, paced at the display's rate.
        DesktopOptions o = gameOptions(a.dir, a.w, a.h, false, 0);
        // Keeps the click at tick 40 that answers the privacy panel and drops the three that lead
        // into a match, so the game stays in the menu.
        o.script.resize(1);
        DesktopHost host(o);
        // Lets the start and the click at tick 40 pass before measuring. The match script, too,
        // waits until tick 400 before it touches the menu.
        while (host.frames() < 400)
            host.runFrame();
        const Paced p = paced(a.seconds, [&] { host.runFrame(); });
        std::printf("share=%.4f fps=%.2f late=%ld worst_ms=%.2f renderer=%s\n", p.cpuShare, p.fps, p.late,
                    p.worstMs, rendererOf().c_str());
        return 0;
    }
    const bool pacedRun = a.what == "game-paced";
    // End of the dice touches: 900 + 600 = 1500 for the default unpaced run, 900 + 5 * 60 + 600 =
    // 1800 for a paced one of 5 s. The spare 600 ticks keep the touches coming if the paced run
    // gets through more frames than planned.
    const long measureTo = measureFrom + (pacedRun ? static_cast<long>(a.seconds * 60) + 600 : a.frames);
    DesktopHost host(gameOptions(a.dir, a.w, a.h, !pacedRun, measureTo));
    // Counts presents, not frames, because a frame of the host need not present anything. A false
    // return before the first picture is an error, not a time to report.
    while (host.presents() == 0)
        if (!host.runFrame()) throw std::runtime_error("the game ended before its first picture");
    const double first = wallSeconds() - a.spawned;
    // To the match, frames back to back.
    while (host.frames() < measureFrom)
        host.runFrame();
    // Starting points for the differences printed below, so the menus and the way into the match
    // stay out of the counts.
    const long presents0 = host.presents(), frames0 = host.frames();
    if (pacedRun) {
        const Paced p = paced(a.seconds, [&] { host.runFrame(); });
        std::printf("share=%.4f fps=%.2f late=%ld worst_ms=%.2f presents=%ld rolls=%ld renderer=%s\n",
                    p.cpuShare, p.fps, p.late, p.worstMs, host.presents() - presents0,
                    rollsBetween(a.dir / "events.jsonl", frames0, host.frames()), rendererOf().c_str());
        return 0;
    }
    const double c0 = cpuSeconds();
    for (int i = 0; i < a.frames; ++i)
        host.runFrame();
    // Taken before the printing, whose arguments read the events file and /proc and would
    // otherwise be charged to the frames.
    const double cpu = cpuSeconds() - c0;
    std::printf("cpu_ms=%.4f first_ms=%.2f rss_kb=%ld hwm_kb=%ld presents=%ld rolls=%ld renderer=%s\n",
                cpu / a.frames * 1e3, first * 1e3, statusKb("VmRSS"), statusKb("VmHWM"),
                host.presents() - presents0, rollsBetween(a.dir / "events.jsonl", frames0, host.frames()),
                rendererOf().c_str());
    return 0;
}

// Runs this program as a child with the path's environment; its one line of key=value figures.
std::map<std::string, std::string> measure(const char* self, const Path& path, const std::string& what, int w,
                                           int h, int frames, double seconds, const fs::path& dir) {
    // A fresh folder for this run holds its preferences too. The game therefore meets its first
    // start again, with the privacy panel that the script's first click expects.
    fs::create_directories(dir);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        const std::string key = s.substr(0, s.find('='));
        // Both variables go, even when the path sets just one: the OpenGL path must not inherit a
        // framebuffer setting, and a name listed twice could give the child the old value.
        if (key != "SDL_RENDER_DRIVER" && key != "SDL_FRAMEBUFFER_ACCELERATION") envStrings.push_back(s);
    }
    for (const auto& [k, v] : path.env)
        envStrings.push_back(k + "=" + v);
    // Plays into SDL's dummy audio driver, so no sound device is needed, unless the caller has
    // chosen a driver.
    if (!std::getenv("SDL_AUDIODRIVER")) envStrings.push_back("SDL_AUDIODRIVER=dummy");
    char spawned[64];
    const std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
    std::vector<std::string> args = {self,
                                     "--child",
                                     what,
                                     "--path",
                                     path.name,
                                     "--size",
                                     std::to_string(w) + "x" + std::to_string(h),
                                     "--frames",
                                     std::to_string(frames),
                                     "--seconds",
                                     std::to_string(seconds),
                                     "--dir",
                                     dir.string(),
                                     "--spawned",
                                     ""};
    // These pointers lead into the strings of envStrings, which must not change or grow until the
    // child has been started.
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Output goes to files rather than pipes, so the parent can simply wait: a child that writes a
    // lot cannot block on a full pipe.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Read as late as possible, so that preparing the folder, environment and arguments does not
    // count towards the child's first picture.
    std::snprintf(spawned, sizeof spawned, "%.6f", wallSeconds());
    // Fills the empty last argument. It must happen before argv collects its pointers, since the
    // assignment may move the string's storage.
    args.back() = spawned;
    std::vector<char*> argv;
    for (auto& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self, &fa, nullptr, argv.data(), envp.data()) != 0)
        throw std::runtime_error("cannot start " + std::string(self));
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    // Waits for the child to end, so measurements run one after another and do not compete for the
    // processor.
    waitpid(pid, &status, 0);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    // A child killed by a signal, one with a non-zero exit code and one that printed nothing are
    // all failures; what it wrote to standard error becomes the message.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || line.empty()) {
        std::ifstream e(err);
        std::stringstream s;
        s << e.rdbuf();
        throw std::runtime_error(path.name + (" " + what) + " failed: " + s.str());
    }
    std::map<std::string, std::string> figures;
    std::istringstream words(line);
    // Splits at blanks, then at the first '='. A value therefore must not contain a blank, and a
    // word without '=' is dropped.
    for (std::string word; words >> word;)
        if (const auto eq = word.find('='); eq != std::string::npos)
            figures[word.substr(0, eq)] = word.substr(eq + 1);
    return figures;
}

// A missing key gives 0 instead of an error, and so does text that is not a number.
double num(const std::map<std::string, std::string>& m, const char* key) {
    const auto it = m.find(key);
    return it == m.end() ? 0 : std::atof(it->second.c_str());
}

// Lists the options meant for people. --child, --path, --frames, --seconds, --dir and --spawned
// are what measure() passes to the children.
void usage() {
    std::fprintf(
        stderr,
        "usage: kestrune_bench_desktop [FRAMES] [SECONDS] [--paths gl,software,texture] [--size WxH]\n"
        "  FRAMES of a match measured (default 600), SECONDS of each paced run (default 5),\n"
        "  --size the window of the frame's cost (default 540x960; the paced match uses 1080x1920)\n");
}

} // namespace

int main(int argc, char** argv) {
    ChildArgs a;
    std::vector<std::string> chosen;
    std::vector<std::string> positional;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Takes the following argument as the option's value and moves the loop past it.
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
                return argv[++i];
            };
            if (arg == "--child")
                a.what = next();
            else if (arg == "--path")
                a.path = next();
            else if (arg == "--size") {
                const std::string s = next();
                if (std::sscanf(s.c_str(), "%dx%d", &a.w, &a.h) != 2) throw std::runtime_error("--size WxH");
            } else if (arg == "--frames")
                a.frames = std::atoi(next().c_str());
            else if (arg == "--seconds")
                a.seconds = std::atof(next().c_str());
            else if (arg == "--spawned")
                a.spawned = std::atof(next().c_str());
            else if (arg == "--dir")
                a.dir = next();
            else if (arg == "--paths") {
                std::stringstream s(next());
                for (std::string p; std::getline(s, p, ',');)
                    chosen.push_back(p);
            } else if (arg == "--help" || arg == "-h") {
                usage();
                return 0;
            } else if (!arg.empty() && arg[0] != '-')
                positional.push_back(arg);
            else
                throw std::runtime_error("unknown option " + arg);
        }
        // A child leaves here, before any temporary folder is made. Being inside the try, its
        // exceptions end up on standard error with exit code 1, which is what measure() in the
        // parent looks for.
        if (!a.what.empty()) return child(a);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrune_bench_desktop: %s\n", e.what());
        return 1;
    }
    // At least 1, because the children divide by the number of frames; a word that is not a number
    // becomes 0 and then 1. The positional value wins over --frames.
    if (!positional.empty()) a.frames = std::max(1, std::atoi(positional[0].c_str()));
    if (positional.size() > 1) a.seconds = std::max(0.5, std::atof(positional[1].c_str()));
    if (chosen.empty()) chosen = {"gl", "software", "texture"};

    // mkdtemp replaces the X's in place, so afterwards `pattern` holds the name of the folder it
    // created.
    std::string pattern = (fs::temp_directory_path() / "kestrune-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;
    // The resolved path of the running program, so the children start whatever the working
    // directory and however the program was called.
    const std::string self = fs::canonical("/proc/self/exe").string();
    int status = 0;
    try {
        std::printf("Each figure beside a bare SDL2 window (clear and present only) on the same path, "
                    "in this run.\n");
        for (const std::string& name : chosen) {
            const Path* path = nullptr;
            for (const Path& p : paths())
                if (name == p.name) path = &p;
            if (!path) throw std::runtime_error("no path " + name + " (gl, software, texture)");
            const fs::path d = dir / name;
            // Each measurement gets its own folder, such as gl/game-paced, so no run finds the
            // preferences or events of another.
            auto run = [&](const std::string& what, int w, int h) {
                return measure(self.c_str(), *path, what, w, h, a.frames, a.seconds, d / what);
            };
            const auto game = run("game", a.w, a.h), bare = run("bare", a.w, a.h),
                       drawing = run("bare-drawing", a.w, a.h);
            // The paced pair keeps its full size whatever --size says; that option applies to the
            // other runs.
            const auto gamePaced = run("game-paced", 1080, 1920), barePaced = run("bare-paced", 1080, 1920);
            const auto menu = run("menu", a.w, a.h), bareIdle = run("bare-idle", a.w, a.h);
            std::printf("\n%s: renderer %s, bare %s\n", path->label, game.at("renderer").c_str(),
                        bare.at("renderer").c_str());
            const double g = num(game, "cpu_ms"), b = num(bare, "cpu_ms");
            std::printf("  match frame (%dx%d window, 1080x1920 logical): %.3f ms CPU, bare %.3f ms: %.2fx "
                        "(%ld presents and %ld rolls in %d frames)\n",
                        a.w, a.h, g, b, g / b, static_cast<long>(num(game, "presents")),
                        static_cast<long>(num(game, "rolls")), a.frames);
            const double gf = num(game, "first_ms"), bf = num(bare, "first_ms");
            std::printf("  start to first frame: %.1f ms, bare %.1f ms: %.2fx\n", gf, bf, gf / bf);
            const double gr = num(game, "rss_kb") / 1024, br = num(bare, "rss_kb") / 1024;
            const double dr = num(drawing, "rss_kb") / 1024;
            std::printf(
                "  resident memory in the match: %.1f MiB, bare %.1f MiB: %.2fx (peaks %.1f and %.1f "
                "MiB); the bare window drawing one rectangle and one texture %.1f MiB: %.2fx, the game "
                "%.2fx of that\n",
                gr, br, gr / br, num(game, "hwm_kb") / 1024, num(bare, "hwm_kb") / 1024, dr, dr / br,
                gr / dr);
            // The total number of frames is worked out from the rate and the requested seconds,
            // rounded to the nearest: 59.8 a second over 5 s gives 299.
            std::printf("  match at a 1080x1920 window on one core, paced at 60/s: %.1f frames a second, "
                        "%ld of %ld frames over 1/60 s (worst %.1f ms), %.1f%% of the core; bare %.1f frames "
                        "a second, %.1f%%: %.2fx (%ld presents, %ld rolls)\n",
                        num(gamePaced, "fps"), static_cast<long>(num(gamePaced, "late")),
                        static_cast<long>(num(gamePaced, "fps") * a.seconds + 0.5),
                        num(gamePaced, "worst_ms"), 100 * num(gamePaced, "share"), num(barePaced, "fps"),
                        100 * num(barePaced, "share"), num(gamePaced, "share") / num(barePaced, "share"),
                        static_cast<long>(num(gamePaced, "presents")),
                        static_cast<long>(num(gamePaced, "rolls")));
            std::printf(
                "  main menu waiting: %.1f%% of a core at %.1f frames a second; bare at the same rate "
                "%.1f%%\n",
                100 * num(menu, "share"), num(menu, "fps"), 100 * num(bareIdle, "share"));
            // With the default 600 frames, fewer than 300 presents or no roll marks the match as
            // not really played. The figures are still printed and the other paths still run, but
            // the exit code becomes 1.
            if (num(game, "presents") < a.frames / 2 || num(game, "rolls") < 1) {
                std::printf("  (the match drew too little to measure: fewer presents than half its frames, "
                            "or no roll)\n");
                status = 1;
            }
            // Shows a finished path at once even when the output goes to a file or pipe, as the
            // next path takes several runs.
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrune_bench_desktop: %s\n", e.what());
        status = 1;
    }
    // Also reached after a failed run, since the exception is caught above. No child is still
    // using the folder, because measure() waits for each one.
    fs::remove_all(dir);
    return status;
}
