// What a frame of the desktop host costs: CPU time of one whole frame (game and drawing at the logical
// size) in a match, and the share of a core used while the main menu waits, each beside a bare SDL2 window
// that only clears and presents at the same rate. Figures only; needs a display (xvfb-run works).
#include "hosts/desktop/DesktopHost.hpp"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using kestrune::desktop::DesktopHost;
using kestrune::desktop::DesktopOptions;
using kestrune::desktop::ScriptStep;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ScriptStep click(long tick, float x, float y) {
    ScriptStep s;
    s.tick = tick;
    s.kind = ScriptStep::Kind::click;
    s.x = x;
    s.y = y;
    return s;
}

DesktopOptions options(const fs::path& prefs, bool unpaced) {
    DesktopOptions o;
    o.preferencesFolder = prefs;
    o.width = 1080;
    o.height = 1920;
    o.seed = 7;
    o.seedGiven = true;
    o.frameSeconds = 1.0 / 60;
    o.unpaced = unpaced;
    o.assetsFolder = KESTRUNE_SOURCE_ASSETS;
    o.soundsFolder = fs::path(KESTRUNE_SOURCE_ASSETS) / "sounds";
    // The first start's privacy panel, then the main menu.
    o.script = {click(40, 540, 460)};
    return o;
}

// A bare window: clear and present, nothing else, with the same renderer flags.
struct Bare {
    SDL_Window* w = nullptr;
    SDL_Renderer* r = nullptr;
    explicit Bare(bool vsync) {
        SDL_SetHint(SDL_HINT_RENDER_VSYNC, vsync ? "1" : "0");
        SDL_Init(SDL_INIT_VIDEO);
        w = SDL_CreateWindow("bare", 0, 0, 1080, 1920, SDL_WINDOW_ALLOW_HIGHDPI);
        r = SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED | (vsync ? SDL_RENDERER_PRESENTVSYNC : 0));
        if (!r) r = SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
        if (!r) throw std::runtime_error(std::string("no bare window: ") + SDL_GetError());
    }
    ~Bare() {
        SDL_DestroyRenderer(r);
        SDL_DestroyWindow(w);
        SDL_Quit();
    }
    void frame() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
        SDL_SetRenderDrawColor(r, 12, 12, 16, 255);
        SDL_RenderClear(r);
        SDL_RenderPresent(r);
    }
};

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    const double idleSeconds = argc > 2 ? std::atof(argv[2]) : 5.0;
    std::string pattern = (fs::temp_directory_path() / "kestrune-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;
    try {
        // One frame in a match: the board, both coins, the flying die and the force meter, at 1080 x 1920.
        {
            DesktopOptions o = options(dir / "match", true);
            for (const ScriptStep& s : {click(400, 540, 1260), click(540, 290, 1340), click(680, 540, 1260)})
                o.script.push_back(s);
            for (long t = 820; t < 820 + frames + 200; t += 90)
                o.script.push_back(click(t, 540, 260));
            DesktopHost host(o);
            while (host.frames() < 800)
                host.runFrame();
            const double c0 = cpuSeconds(), w0 = wallSeconds();
            for (int i = 0; i < frames; ++i)
                host.runFrame();
            const double cpu = cpuSeconds() - c0, wall = wallSeconds() - w0;
            std::printf(
                "match frame (game + drawing, 1080x1920): %.3f ms CPU, %.3f ms wall, over %d frames\n",
                cpu / frames * 1e3, wall / frames * 1e3, frames);
        }
        {
            Bare bare(false);
            for (int i = 0; i < 30; ++i)
                bare.frame();
            const double c0 = cpuSeconds(), w0 = wallSeconds();
            for (int i = 0; i < frames; ++i)
                bare.frame();
            const double cpu = cpuSeconds() - c0, wall = wallSeconds() - w0;
            std::printf(
                "bare window clear + present (1080x1920): %.3f ms CPU, %.3f ms wall, over %d frames\n",
                cpu / frames * 1e3, wall / frames * 1e3, frames);
        }
        // The main menu waiting, paced at the display's rate.
        {
            DesktopHost host(options(dir / "menu", false));
            while (host.frames() < 400) {
                host.runFrame();
                host.waitForNextFrame();
            }
            const double c0 = cpuSeconds(), w0 = wallSeconds();
            long n = 0;
            while (wallSeconds() - w0 < idleSeconds) {
                host.runFrame();
                host.waitForNextFrame();
                ++n;
            }
            const double cpu = cpuSeconds() - c0, wall = wallSeconds() - w0;
            std::printf("main menu waiting: %.1f%% of a core, %.1f frames a second\n", 100 * cpu / wall,
                        n / wall);
        }
        {
            Bare bare(true);
            const double period = 1.0 / 60;
            for (int i = 0; i < 30; ++i)
                bare.frame();
            const double c0 = cpuSeconds(), w0 = wallSeconds();
            long n = 0;
            double due = w0;
            while (wallSeconds() - w0 < idleSeconds) {
                bare.frame();
                ++n;
                due += period;
                const double left = due - wallSeconds();
                if (left > 0) SDL_Delay(static_cast<Uint32>(left * 1000));
            }
            const double cpu = cpuSeconds() - c0, wall = wallSeconds() - w0;
            std::printf("bare window at the same rate: %.1f%% of a core, %.1f frames a second\n",
                        100 * cpu / wall, n / wall);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrune_bench_desktop: %s\n", e.what());
        fs::remove_all(dir);
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}
