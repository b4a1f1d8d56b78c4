// kestrune in the browser: the window host on the page's canvas, one frame per animation frame of the
// browser. The page (page/kestrune-page.js) mounts the browser's storage, holds the profile's lock, and
// tells the game when it is hidden or the browser's back button is pressed.
#include "hosts/desktop/DesktopHost.hpp"

#include <emscripten.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {
using kestrune::desktop::DesktopHost;
using kestrune::desktop::DesktopOptions;

// The game lives until the page goes away; a frame that finds it ended tells the page.
std::unique_ptr<DesktopHost> host;

void frame(void*) {
    if (host->runFrame()) return;
    emscripten_cancel_main_loop();
    host.reset();
    EM_ASM({
        if (Module.kestruneEnded) Module.kestruneEnded();
    });
}

void fail(const std::string& why) {
    std::cerr << "kestrune: " << why << '\n';
    EM_ASM(
        {
            if (Module.kestruneFailed) Module.kestruneFailed(UTF8ToString($0));
        },
        why.c_str());
}
} // namespace

extern "C" {
// The browser's back button or the phone's back gesture.
EMSCRIPTEN_KEEPALIVE void kestrune_back() {
    if (host) host->back();
}
// Tests: where an object's centre lies on the page (CSS pixels) with its screen at rest, as x * 65536 + y;
// -1 when there is no object of that name.
EMSCRIPTEN_KEEPALIVE int kestrune_resting_point(const char* name) {
    if (!host) return -1;
    const auto p = host->restingWindowPoint(name);
    if (!p || p->x < 0 || p->y < 0 || p->x > 32767 || p->y > 65535) return -1;
    return p->x * 65536 + p->y;
}
// Tests: how far the music has played (seconds), -1 while none sounds.
EMSCRIPTEN_KEEPALIVE double kestrune_music_seconds() {
    return host ? host->musicSeconds() : -1;
}
// The page's text field now holds this text (UTF-8), while the platform's sign-in or search screen is open.
EMSCRIPTEN_KEEPALIVE void kestrune_typed_text(const char* text) {
    if (host && text) host->setTypedText(text);
}
// The page was hidden (1) or shown again (0).
EMSCRIPTEN_KEEPALIVE void kestrune_hidden(int hidden) {
    if (host) host->setHidden(hidden != 0);
}
}

// Arguments from the page: --profile NAME, --server URL (the page's own server), --name NAME (the display
// name of a first sign-in), --invitation ID, --invite URL (the invitation link the page was opened with),
// --log, --offline; for tests --seed N, --frame S (a fixed frame step), --ad-fill R (the share of house-ad
// loads that fill) and --events FILE (the game's events as JSON Lines).
int main(int argc, char** argv) {
    DesktopOptions options;
    options.assetsFolder = "/assets";
    options.soundsFolder = "/assets/sounds";
    options.soundExtension = ".ogg";
    options.fontFolder = "/fonts";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--profile" && more) {
            options.profile = argv[++i];
            if (!kestrune::desktop::isValidProfileName(options.profile)) {
                fail("a profile name is 1 to 64 letters, digits, '_' or '-'");
                return 1;
            }
        } else if (a == "--seed" && more) {
            const char* s = argv[++i];
            auto [end, ec] = std::from_chars(s, s + std::strlen(s), options.seed);
            options.seedGiven = ec == std::errc() && *end == '\0';
        } else if (a == "--frame" && more) {
            const double step = std::atof(argv[++i]);
            if (step >= 0.001 && step <= 0.5) options.frameSeconds = step;
        } else if (a == "--ad-fill" && more) {
            const double fill = std::atof(argv[++i]);
            if (fill >= 0 && fill <= 1) options.adFill = fill;
        } else if (a == "--events" && more) {
            options.eventsFile = argv[++i];
        } else if (a == "--server" && more) {
            options.server = argv[++i];
        } else if (a == "--name" && more) {
            options.name = argv[++i];
        } else if (a == "--invitation" && more) {
            options.invitation = argv[++i];
        } else if (a == "--invite" && more) {
            options.inviteLink = argv[++i];
        } else if (a == "--log") {
            options.keepLog = true;
        } else if (a == "--offline") {
            options.offline = true;
        }
    }
    try {
        host = std::make_unique<DesktopHost>(std::move(options));
    } catch (const kestrune::services::PreferencesLocked&) {
        fail("this player's game is already open in another tab or window");
        return 1;
    } catch (const std::exception& e) {
        fail(e.what());
        return 1;
    }
    EM_ASM({
        if (Module.kestruneStarted) Module.kestruneStarted();
    });
    // The browser calls the frame at the display's rate; main returns and the game lives on.
    emscripten_set_main_loop_arg(frame, nullptr, 0, 0);
    return 0;
}
