// The desktop host's parts that need no window: profile names and folders, the window's title and icon,
// the computer opponents' photos beside the server's pictures of players, links, the game server's
// address from the option, the environment and the settings file, the script reader, the
// mapping between the window and the logical space, texts and pictures (downloaded ones too) on a software
// renderer, and a clip through SDL's disk audio driver.
#include "hosts/desktop/Drawing.hpp"
#include "hosts/desktop/Icon.hpp"
#include "hosts/desktop/Outside.hpp"
#include "hosts/desktop/Palette.hpp"
#include "hosts/desktop/PlatformScreens.hpp"
#include "hosts/desktop/SceneRenderer.hpp"
#include "hosts/desktop/ServerSetting.hpp"
#include "hosts/desktop/TestScript.hpp"
#include "server/Avatar.hpp"

#include <gtest/gtest.h>

#include <SDL_image.h>
#include <SDL_ttf.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kestrune::desktop;

// Calls the desktop host's helpers directly and compares their results with literal values, or
// with a reference made on the spot by SDL and its image and font libraries. Many tests walk a
// table of cases in one loop and name the case in the failure message. Tests that draw use a
// software renderer over a surface in memory, and their caches end before that renderer does.
// Files are written to temporary folders that are removed again, and environment variables, which
// the whole process shares, are put back or unset once used.
TEST(WindowTitle, NamesEveryProfileButTheDefault) {
    EXPECT_EQ(windowTitle("default"), "Kestrune");
    EXPECT_EQ(windowTitle("second"), "Kestrune \u2014 second");
    EXPECT_EQ(windowTitle("Player_2-b"), "Kestrune \u2014 Player_2-b");
}

// The icon is the logo at each size asked for: a picture of that size, with the logo's colours inside and
// nothing but a few pixels of it in the corners of its square; no file, no icon.
TEST(WindowIcon, IsTheLogoAtTheSizeAskedFor) {
    const std::string logo = std::string(KESTRUNE_SOURCE_ASSETS) + "/images/logo.svg";
    for (const int size : {48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        SDL_Surface* icon = drawIcon(logo, size);
        // An assertion that ends the test, since the lines below read through the pointer.
        ASSERT_NE(icon, nullptr) << SDL_GetError();
        EXPECT_EQ(icon->w, size);
        EXPECT_EQ(icon->h, size);
        // The loop below reads each pixel as four bytes in the order red, green, blue, alpha,
        // which holds in this format alone.
        ASSERT_EQ(icon->format->format, static_cast<Uint32>(SDL_PIXELFORMAT_RGBA32));
        long opaque = 0, coloured = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // Rows are found by the pitch, the length of a row in bytes, which may be more
                // than four times the width.
                const auto* p = static_cast<const std::uint8_t*>(icon->pixels) + y * icon->pitch + x * 4;
                opaque += p[3] > 200;
                // Grey has three equal channels, so a gap above 40 between neighbours marks a
                // colour: (200, 60, 40) counts by its gap of 140, (120, 120, 120) does not. Nearly
                // transparent pixels are left out, as their colour would hardly show.
                coloured += p[3] > 200 && (std::abs(p[0] - p[1]) > 40 || std::abs(p[1] - p[2]) > 40);
            }
        // The bounds grow with the area: at size 48 more than 768 of the 2304 pixels must be
        // opaque, and more than 115 coloured.
        EXPECT_GT(opaque, size * size / 3) << "next to empty";
        EXPECT_GT(coloured, size * size / 20) << "no colour";
        SDL_FreeSurface(icon);
    }
    EXPECT_EQ(drawIcon("/nonexistent/logo.svg", 64), nullptr);
}

// A picture as 32-bit RGBA pixels.
std::vector<std::array<int, 3>> pixelsOf(SDL_Surface* s) {
    std::vector<std::array<int, 3>> out;
    // Both pictures of a comparison are brought to one layout, whatever their files held. The
    // conversion is a copy freed below, while the surface passed in stays the caller's. A null
    // surface or a failed conversion gives an empty list.
    SDL_Surface* c = s ? SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
    if (!c) return out;
    for (int y = 0; y < c->h; ++y)
        for (int x = 0; x < c->w; ++x) {
            const auto* p = static_cast<const std::uint8_t*>(c->pixels) + y * c->pitch + x * 4;
            // Pixels go in row by row without their alpha, so the same index in two lists of
            // equally wide pictures is the same place.
            out.push_back({p[0], p[1], p[2]});
        }
    SDL_FreeSurface(c);
    return out;
}

// Each computer opponent's photo, drawn at the server's size, is the very picture the server makes of a
// player: that of its identifier, pixel for pixel; and the eight are eight different pictures.
TEST(OpponentPhotos, AreThePicturesTheServerMakesOfPlayers) {
    // Holds the server's files by their bytes; two players with the same picture would leave fewer
    // than eight entries at the end.
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // The number ties the two sides together: "kestrune-fake-3" is compared with
        // fakePlayer_3.svg.
        const std::string bmp = kestrune::server::defaultAvatarBmp("kestrune-fake-" + std::to_string(i));
        // SDL reads the string's bytes in place, so the string has to outlive this reader.
        SDL_RWops* bmpRw = SDL_RWFromConstMem(bmp.data(), static_cast<int>(bmp.size()));
        SDL_Surface* server = IMG_LoadBMP_RW(bmpRw);
        // The loader does not close the reader it is given, so that is done here, and likewise for
        // the vector file below.
        SDL_RWclose(bmpRw);
        ASSERT_NE(server, nullptr) << IMG_GetError();
        const std::string svg =
            std::string(KESTRUNE_SOURCE_ASSETS) + "/images/fakePlayer_" + std::to_string(i) + ".svg";
        SDL_RWops* rw = SDL_RWFromFile(svg.c_str(), "rb");
        ASSERT_NE(rw, nullptr) << svg;
        // The vector file is drawn at the width and height of the server's picture, so that pixels
        // can be compared one to one.
        SDL_Surface* photo = IMG_LoadSizedSVG_RW(rw, server->w, server->h);
        SDL_RWclose(rw);
        ASSERT_NE(photo, nullptr) << IMG_GetError();
        const auto a = pixelsOf(server), b = pixelsOf(photo);
        // Freed ahead of the assertions, which may leave the test; the lists hold all that is
        // still needed.
        SDL_FreeSurface(server);
        SDL_FreeSurface(photo);
        ASSERT_EQ(a.size(), b.size());
        // Also rules out two empty lists, which would be equal in size and show no difference.
        ASSERT_EQ(a.size(), 64u * 64u);
        // The largest gap in any channel of any pixel. (200, 40, 40) against (199, 42, 40) gives 2
        // and still passes, which leaves room for rounding between two ways of drawing; a single
        // channel off by 3 fails.
        int worst = 0;
        for (std::size_t k = 0; k < a.size(); ++k)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(a[k][c] - b[k][c]));
        EXPECT_LE(worst, 2) << "the photo is not the server's picture of its identifier";
        seen.insert(bmp);
    }
    EXPECT_EQ(seen.size(), 8u);
}

// The contrast of WCAG 2 on the examples its definition is known by, then every control's caption on every
// colour its control shows under it: raised or pressed, at the top and the bottom of its gradient.
TEST(Palette, CaptionsReadOnEveryFaceOfTheirControls) {
    // The ratio is (lighter + 0.05) / (darker + 0.05) on relative luminance: white on black is
    // 1.05 / 0.05 = 21.
    EXPECT_NEAR(contrastRatio(rgba(0, 0, 0), rgba(255, 255, 255)), 21.0, 1e-9);
    // This grey on white falls just short of the 4.5 asked of the captions below, so a small error
    // in the formula would show here.
    EXPECT_NEAR(contrastRatio(rgba(119, 119, 119), rgba(255, 255, 255)), 4.48, 0.01);
    // Pure red has a luminance of 0.2126, and 1.05 / 0.2626 is just under 4. It checks the weight
    // of one channel, which greys cannot do.
    EXPECT_NEAR(contrastRatio(rgba(255, 0, 0), rgba(255, 255, 255)), 4.0, 0.01);
    EXPECT_NEAR(contrastRatio(rgba(40, 50, 60), rgba(40, 50, 60)), 1.0, 1e-12);
    using Tone = kestrune::platform::Style::Tone;
    // The tones are written out by hand, so a new one is checked only once it has a row here.
    const struct {
        Tone tone;
        const char* what;
    } tones[] = {{Tone::main, "main"},   {Tone::on, "on"},         {Tone::off, "off"},
                 {Tone::quiet, "quiet"}, {Tone::danger, "danger"}, {Tone::win, "win"}};
    for (const auto& t : tones) {
        const SDL_Color caption = captionColour(t.tone);
        // 4.5 is the least contrast WCAG 2 asks of normal-sized text at level AA. The message
        // gives both colours, so a failing pair can be found without a debugger.
        for (const SDL_Color face : buttonFaces(t.tone))
            EXPECT_GE(contrastRatio(caption, face), 4.5)
                << t.what << ": caption " << int(caption.r) << "," << int(caption.g) << "," << int(caption.b)
                << " on " << int(face.r) << "," << int(face.g) << "," << int(face.b);
    }
}

TEST(ProfileName, AcceptsOnlyOneFolderName) {
    // The name becomes one folder in a path, so a separator, a leading dot or a space is refused.
    // The two long names fix the limit: 64 characters pass and 65 do not. The bytes c3 a9 are an
    // accented letter in UTF-8, which shows that letters outside ASCII are refused as well.
    const struct {
        std::string name;
        bool valid;
    } cases[] = {{"default", true},
                 {"Player_2-b", true},
                 {std::string(64, 'a'), true},
                 {"", false},
                 {std::string(65, 'a'), false},
                 {"..", false},
                 {"a/b", false},
                 {"../etc", false},
                 {"x y", false},
                 {"caf\xc3\xa9", false},
                 {"a\nb", false},
                 {".hidden", false}};
    for (const auto& c : cases)
        EXPECT_EQ(isValidProfileName(c.name), c.valid) << c.name;
}

TEST(ProfileFolder, UnderXdgConfigHomeOrHomeConfig) {
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the text getenv points to may change or vanish when the variable is
    // set again. The old pointer serves afterwards only to tell whether there was a value.
    const std::string keptXdg = oldXdg ? oldXdg : "";
    const std::string keptHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(profileFolder("alice"), std::filesystem::path("/tmp/cfg/kestrune/alice"));
    // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
    ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    ::setenv("HOME", "/home/bob", 1);
    EXPECT_EQ(profileFolder("default"), std::filesystem::path("/home/bob/.config/kestrune/default"));
    ::unsetenv("XDG_CONFIG_HOME");
    // With the variable gone the path falls back to HOME, just as it did for the relative value.
    EXPECT_EQ(profileFolder("x"), std::filesystem::path("/home/bob/.config/kestrune/x"));
    // A bad name is refused here too, before it can become part of a path.
    EXPECT_THROW(profileFolder("../x"), std::invalid_argument);
    // A variable that was not set at the start stays unset, since an empty value is not the same
    // as none.
    if (oldXdg) ::setenv("XDG_CONFIG_HOME", keptXdg.c_str(), 1);
    ::setenv("HOME", keptHome.c_str(), 1);
}

TEST(Links, OnlyHttpAddressesOfPrintableCharactersGoToTheBrowser) {
    // The scheme must be http or https in small letters, which turns down the capitals as well as
    // file and javascript. "--help" could be read as an option by the program that opens the link.
    // Spaces and line breaks are refused anywhere in the address, and the last case, 3008
    // characters long, is refused for its length alone.
    const struct {
        std::string url;
        bool ok;
    } cases[] = {{"https://kestrune.example/privacy", true},
                 {"http://a.example/x?y=1&z=2", true},
                 {"file:///etc/passwd", false},
                 {"--help", false},
                 {"javascript:alert(1)", false},
                 {"https://a.example/ x", false},
                 {"https://a.example/\n-x", false},
                 {"https://a.example/$(reboot)", true}, // harmless: no shell reads it
                 {"HTTPS://a.example", false},
                 {"https://" + std::string(3000, 'a'), false}};
    for (const auto& c : cases)
        EXPECT_EQ(isBrowsableUrl(c.url), c.ok) << c.url;
}

// The build's privacy page may be a path of the game server's, shown from the server's own address.
TEST(Links, APathIsAPageOfTheGameServer) {
    const struct {
        const char* url;
        bool path;
    } paths[] = {{"privacy.html", true},
                 {"legal/privacy-1.html", true},
                 {"../etc/passwd", false},
                 {"/privacy.html", false},
                 {".hidden", false},
                 {"a/../../b", false},
                 {"privacy.html?x=1", false},
                 {"--help", true},
                 {"", false}};
    for (const auto& c : paths)
        EXPECT_EQ(isServerPath(c.url), c.path) << c.url;
    const struct {
        const char* server;
        const char* pages;
    } servers[] = {{"ws://127.0.0.1:8765", "http://127.0.0.1:8765/"},
                   {"wss://games.example:443/", "https://games.example:443/"},
                   {"http://a.example", ""},
                   {"ws://", ""},
                   {"ws://a b", ""},
                   {"", ""}};
    for (const auto& c : servers)
        EXPECT_EQ(serverPagesOf(c.server), c.pages) << c.server;
}

// The option wins over the environment, which wins over the settings file, which wins over the default; an
// empty value anywhere is no online play, and an address that cannot be used says why.
TEST(ServerSetting, TheOptionThenTheEnvironmentThenTheSettingsFileThenTheDefault) {
    namespace fs = std::filesystem;
    // mkdtemp writes the folder's real name over the six X's, so it needs a string it may change,
    // and the paths below are built only after the call.
    std::string pattern = (fs::temp_directory_path() / "kestrune-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The file missing.conf is never written; it stands for a player who has no settings file.
    const fs::path dir = pattern, file = dir / "kestrune.conf", none = dir / "missing.conf";
    // The blanks around the name and the value are there to be trimmed, and the comment and the
    // other key to be passed over. The stream is a temporary, so the file is closed and complete
    // when the statement ends.
    std::ofstream(file) << "# the game server\n  server =  ws://10.0.0.2:9000  \nother = x\n";
    const fs::path emptied = dir / "empty.conf", broken = dir / "broken.conf";
    std::ofstream(emptied) << "server =\n";
    std::ofstream(broken) << "server = 10.0.0.2\n";
    const std::optional<std::string> no;
    const struct {
        std::optional<std::string> option;
        bool noServer;
        // Null means that the variable is not set, and the search goes on to the file. An empty
        // text is a value: it ends the search with no server.
        const char* env;
        fs::path config;
        std::string url, from;
        bool problem;
    } cases[] = {
        {std::string("ws://127.0.0.1:1"), false, "ws://127.0.0.1:2", file, "ws://127.0.0.1:1", "--server",
         false},
        {no, false, "ws://127.0.0.1:2", file, "ws://127.0.0.1:2", "KESTRUNE_SERVER", false},
        {no, false, nullptr, file, "ws://10.0.0.2:9000", file.string(), false},
        {no, false, nullptr, none, defaultServer, "default", false},
        {no, false, nullptr, fs::path(), defaultServer, "default", false},
        {no, false, "", file, "", "KESTRUNE_SERVER", false},
        {no, false, nullptr, emptied, "", emptied.string(), false},
        {no, true, "ws://127.0.0.1:2", file, "", "--no-server", false},
        {no, false, nullptr, broken, "", broken.string(), true},
        {no, false, "ws://nowhere", file, "", "KESTRUNE_SERVER", true},
    };
    for (const auto& c : cases) {
        const ServerSetting s = chooseServer(c.option, c.noServer, c.env, c.config);
        EXPECT_EQ(s.url, c.url) << c.from;
        // The source is named even when its address is of no use, so that a message can say where
        // to mend it.
        EXPECT_EQ(s.from, c.from);
        // Only whether there is a reason is compared, so its wording may change freely.
        EXPECT_EQ(!s.problem.empty(), c.problem) << c.from << ": " << s.problem;
    }
    // When a key is given twice, the later line wins.
    EXPECT_EQ(settingIn("server = a\nserver = b\n", "server"), "b");
    // No value at all is told apart from an empty one, which chooseServer needs in order to go on
    // to the default.
    EXPECT_EQ(settingIn("#server = a\n", "server"), std::nullopt);
    // The key must match whole; beginning with the same letters is not enough.
    EXPECT_EQ(settingIn("servers = a\n", "server"), std::nullopt);
    // With an error code, a folder that cannot be removed does not throw out of the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(Script, ReadsEveryStep) {
    // Neighbouring literals join into one text, so the wait for the toast is a single line
    // although it is split here. Several steps may share a tick, as the two at 2 do.
    std::istringstream in(
        "# a comment\n\n1 click 540 460\n2 press 1 2.5\n2 release 1 2.5\n3 move -4 5\n"
        "4 key escape\n4 key back\n5 screenshot /tmp/a.png\n6 minimize\n7 restore\n"
        "8 focus-lost\n9 focus-gained\n10 close\n11 type Ann  Lee\n12 wait toast SignIn "
        "Successful!\n12 wait platformScreen\n13 key return\n14 paced\n15 key space\n15 key up\n"
        "15 key down\n15 key left\n15 key right\n16 key f11\n");
    const auto steps = parseScript(in);
    // The comment and the blank line make no step, so index 0 is the first click. This assertion
    // must hold before any step is read by its index.
    ASSERT_EQ(steps.size(), 23u);
    EXPECT_EQ(steps[0].kind, ScriptStep::Kind::click);
    EXPECT_FLOAT_EQ(steps[0].x, 540);
    EXPECT_FLOAT_EQ(steps[1].y, 2.5f);
    EXPECT_EQ(steps[3].kind, ScriptStep::Kind::move);
    EXPECT_EQ(steps[5].argument, "back");
    EXPECT_EQ(steps[6].argument, "/tmp/a.png");
    EXPECT_EQ(steps[11].kind, ScriptStep::Kind::close);
    // The tick is the number the line begins with, not the place of the step: step 11 has tick 10.
    EXPECT_EQ(steps[11].tick, 10);
    EXPECT_EQ(steps[12].kind, ScriptStep::Kind::type);
    EXPECT_EQ(steps[12].argument, "Ann Lee"); // words, as typed with one space between
    EXPECT_EQ(steps[13].kind, ScriptStep::Kind::wait);
    EXPECT_EQ(steps[13].argument, "toast");
    // The first word after "wait" is the kind of event, and the rest of the line is the text to
    // wait for.
    EXPECT_EQ(steps[13].value, "SignIn Successful!");
    // A wait may name a kind alone, which leaves its text empty.
    EXPECT_EQ(steps[14].value, "");
    EXPECT_EQ(steps[15].argument, "return");
    EXPECT_EQ(steps[16].kind, ScriptStep::Kind::paced);
    const std::vector<std::string> keys = {"space", "up", "down", "left", "right", "f11"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The last six steps, 17 to 22, are the keys of ticks 15 and 16 in the order of the list.
        EXPECT_EQ(steps[17 + i].kind, ScriptStep::Kind::key);
        EXPECT_EQ(steps[17 + i].argument, keys[i]);
    }
}

TEST(Script, NamesTheWrongLine) {
    // Each message is only a part of the whole, so the words around it may change. In the third
    // case the ticks run backwards, and the line named is the second, where that shows.
    const struct {
        std::string text, message;
    } cases[] = {{"x click 1 2", "line 1"},
                 {"0 click 1 2", "whole number"},
                 {"5 close\n4 close", "line 2"},
                 {"1 click 1", "takes 2 arguments"},
                 {"1 click a b", "not a coordinate"},
                 {"1 key tab", "escape, back, return, backspace, space, up, down, left, right or f11"},
                 {"1 type", "takes the text"},
                 {"1 wait", "takes an event kind"},
                 {"1 jump", "unknown step"},
                 {"1", "no step"},
                 {"1 click 1e9 0", "not a coordinate"}};
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        try {
            parseScript(in);
            // Reached only when parseScript did not throw, which is the failure this test looks
            // for.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ScriptError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Where a press lands on the platform's screens, and the text field's erasing.
TEST(PlatformScreens, APressReachesTheControlUnderItAndNothingElse) {
    using namespace platformLayout;
    using What = PlatformHit::What;
    PlatformScreenView signIn;
    signIn.kind = PlatformScreenView::Kind::signIn;
    PlatformScreenView list;
    list.kind = PlatformScreenView::Kind::invitation;
    for (int i = 0; i < 8; ++i)
        list.players.push_back({"P" + std::to_string(i), i % 2 == 0});
    PlatformScreenView scrolled = list;
    scrolled.firstRow = 3;
    const float lastRowY = rowTopY - (visibleRows - 1) * rowStep;
    const struct {
        const char* what;
        const PlatformScreenView& view;
        float x, y;
        What hit;
        int player;
    } cases[] = {
        {"sign in", signIn, confirmX, buttonY, What::confirm, -1},
        {"cancel the sign-in", signIn, cancelX, buttonY, What::cancel, -1},
        {"the title", signIn, cardX, titleY, What::nothing, -1},
        {"a row on the sign-in", signIn, rowX, rowTopY, What::nothing, -1},
        {"the first row", list, rowX, rowTopY, What::player, 0},
        {"the last row in view", list, rowX, lastRowY, What::player, visibleRows - 1},
        {"just below the rows", list, rowX, lastRowY - rowH / 2 - 10, What::nothing, -1},
        {"down when more are below", list, arrowX, lastRowY, What::scrollDown, -1},
        {"no up at the top", list, arrowX, rowTopY, What::nothing, -1},
        {"the first row scrolled", scrolled, rowX, rowTopY, What::player, 3},
        {"up when scrolled", scrolled, arrowX, rowTopY, What::scrollUp, -1},
        {"no down at the end", scrolled, arrowX, lastRowY, What::nothing, -1},
        {"cancel the list", list, listCancelX, listCancelY, What::cancel, -1},
        {"invite with a link", list, linkX, listCancelY, What::inviteLink, -1},
    };
    for (const auto& c : cases) {
        const PlatformHit h = platformHitAt(c.view, c.x, c.y);
        EXPECT_EQ(h.what, c.hit) << c.what;
        EXPECT_EQ(h.player, c.player) << c.what;
    }
    PlatformScreenView empty = list;
    empty.players.clear();
    EXPECT_EQ(platformHitAt(empty, rowX, rowTopY).what, What::nothing);
}

// "Delete my account" is there only for a game with an account, and deletes only from its confirmation,
// where the sign-in's own buttons keep or delete the account and nothing else is pressed.
TEST(PlatformScreens, DeletingTheAccountIsOfferedWithAnAccountAndActsOnlyOnceConfirmed) {
    using namespace platformLayout;
    using What = PlatformHit::What;
    PlatformScreenView fresh;
    fresh.kind = PlatformScreenView::Kind::signIn;
    PlatformScreenView account = fresh;
    account.hasAccount = true;
    PlatformScreenView confirming = account;
    confirming.confirmingDelete = true;
    const struct {
        const char* what;
        const PlatformScreenView& view;
        float x, y;
        What hit;
    } cases[] = {
        {"no offer without an account", fresh, cardX, deleteY, What::nothing},
        {"the offer", account, cardX, deleteY, What::askDelete},
        {"the offer's edge", account, cardX + deleteW / 2 - 2, deleteY + deleteH / 2 - 2, What::askDelete},
        {"beside the offer", account, cardX + deleteW / 2 + 10, deleteY, What::nothing},
        {"sign in beside the offer", account, confirmX, buttonY, What::confirm},
        {"cancel beside the offer", account, cancelX, buttonY, What::cancel},
        {"delete, confirmed", confirming, confirmX, buttonY, What::deleteConfirmed},
        {"keep it", confirming, cancelX, buttonY, What::keepAccount},
        {"the offer while confirming", confirming, cardX, deleteY, What::nothing},
        {"the name field while confirming", confirming, cardX, fieldY, What::nothing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platformHitAt(c.view, c.x, c.y).what, c.hit) << c.what;
    // The offer keeps clear of the sign-in's buttons and of the hint above it.
    EXPECT_GT(deleteY - deleteH / 2, buttonY + buttonH / 2);
    EXPECT_LT(deleteY + deleteH / 2, 780 - 20);
}

TEST(PlatformScreens, EraseTakesAWholeCharacter) {
    // A character is one to four bytes in UTF-8, and all of them must go together: two for the ë,
    // three for 前, four for the face. The last case has two continuation bytes with no leading
    // byte before them; both go, and the erasing stops at the start of the text. An empty text
    // stays empty.
    const struct {
        std::string before, after;
    } cases[] = {{"Ann", "An"}, {"Zoë", "Zo"}, {"名前", "名"}, {"a😀", "a"}, {"", ""}, {"\x80\x80", ""}};
    for (const auto& c : cases) {
        std::string t = c.before;
        eraseLastCharacter(t);
        EXPECT_EQ(t, c.after) << c.before;
    }
}

TEST(View, LetterboxesAndMapsBothWays) {
    // The scale is the smaller of w / 1080 and h / 1920, and what is left over is split evenly.
    // For 1000 x 960 that is 0.5, so the picture is 540 wide and (1000 - 540) / 2 = 230 stays free
    // on each side. For 540 x 1200 it is 0.5 again, with (1200 - 960) / 2 = 120 above and below.
    const struct {
        int w, h;
        float scale, offX, offY;
    } cases[] = {
        {1080, 1920, 1, 0, 0}, {540, 960, 0.5f, 0, 0}, {1000, 960, 0.5f, 230, 0}, {540, 1200, 0.5f, 0, 120}};
    for (const auto& c : cases) {
        const View v = View::fit(c.w, c.h);
        EXPECT_FLOAT_EQ(v.scale, c.scale);
        EXPECT_FLOAT_EQ(v.offsetX, c.offX);
        EXPECT_FLOAT_EQ(v.offsetY, c.offY);
        // The logical origin is the lower left corner, y up.
        const SDL_FPoint origin = v.toPixel(0, 0);
        EXPECT_FLOAT_EQ(origin.x, c.offX);
        // Pixels count downwards, so logical height 0 is at the foot of the picture: 120 + 1920 *
        // 0.5 = 1080 in the tall window.
        EXPECT_FLOAT_EQ(origin.y, c.offY + 1920 * c.scale);
        // There and back again must give the same point, up to the rounding of floats.
        const SDL_FPoint back = v.toLogical(v.toPixel(270, 1500).x, v.toPixel(270, 1500).y);
        EXPECT_NEAR(back.x, 270, 1e-3);
        EXPECT_NEAR(back.y, 1500, 1e-3);
    }
}

// A touch lands on the logical point it shows whether the output has as many pixels as the window has
// units or more (a high-DPI display), letterboxed or not.
TEST(View, AWindowPointMapsToTheLogicalPointItShowsAtEveryPixelRatio) {
    const struct {
        int windowW, windowH, outputW, outputH;
    } cases[] = {
        {540, 960, 540, 960}, {540, 960, 1080, 1920}, {500, 960, 1500, 2880}, {540, 1200, 1080, 2400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.windowW) + "x" + std::to_string(c.windowH) + " over " +
                     std::to_string(c.outputW) + "x" + std::to_string(c.outputH));
        const View v = View::fit(c.outputW, c.outputH);
        for (const SDL_FPoint logical : {SDL_FPoint{540, 960}, SDL_FPoint{100, 1800}, SDL_FPoint{1000, 60}}) {
            const SDL_Point w = v.windowPointOf(logical.x, logical.y, c.windowW, c.windowH);
            const SDL_FPoint back = v.logicalOfWindowPoint(w.x, w.y, c.windowW, c.windowH);
            // Within one window unit, which is at most four logical px here.
            EXPECT_NEAR(back.x, logical.x, 4.1f);
            EXPECT_NEAR(back.y, logical.y, 4.1f);
        }
        // The window's centre shows the logical centre.
        const SDL_FPoint centre = v.logicalOfWindowPoint(c.windowW / 2, c.windowH / 2, c.windowW, c.windowH);
        EXPECT_NEAR(centre.x, 540, 4.1f);
        EXPECT_NEAR(centre.y, 960, 4.1f);
    }
}

// A place drawn again on the doubled grid holds all of the place that changed, its far edges rounded up,
// and starts and ends on the grid, whatever the parity of its corner and its size.
TEST(View, APlaceOnTheGridHoldsAllOfWhatChanged) {
    for (const int from : {0, 3})
        for (int x = -3; x < 5; ++x)
            for (int w = 1; w < 6; ++w) {
                const SDL_Rect r{x, x + 1, w, w + 1};
                const SDL_Rect g = onGrid(r, from, from, 2);
                SCOPED_TRACE(std::to_string(from) + ": " + std::to_string(x) + " + " + std::to_string(w));
                EXPECT_LE(g.x, r.x);
                EXPECT_LE(g.y, r.y);
                EXPECT_GE(g.x + g.w, r.x + r.w) << "the far edge rounded down";
                EXPECT_GE(g.y + g.h, r.y + r.h) << "the far edge rounded down";
                EXPECT_EQ((g.x - from) % 2, 0);
                EXPECT_EQ((g.w) % 2, 0);
                EXPECT_EQ((g.h) % 2, 0);
                EXPECT_LT(r.x - g.x, 2);
                EXPECT_LT(g.x + g.w - (r.x + r.w), 2);
            }
}

// A picture of w x h pixels in a file of that format, as SDL writes one.
std::string encoded(int w, int h, const char* format) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 200, 40, 40, 255));
    // The memory writer cannot grow, so the room is set beforehand: four bytes a pixel and 4096
    // for headers, 4144 for a picture of 4 x 3. A file that did not fit would show as an error in
    // rc.
    std::vector<char> buffer(4 * static_cast<std::size_t>(w) * h + 4096);
    SDL_RWops* rw = SDL_RWFromMem(buffer.data(), static_cast<int>(buffer.size()));
    // The 0 tells the writers to leave rw open, since its position is read next.
    const int rc = std::strcmp(format, "png") == 0   ? IMG_SavePNG_RW(s, rw, 0)
                   : std::strcmp(format, "bmp") == 0 ? SDL_SaveBMP_RW(s, rw, 0)
                                                     : IMG_SaveJPG_RW(s, rw, 0, 90);
    // After writing, the position is the end of the file and therefore its length.
    const auto size = static_cast<std::size_t>(SDL_RWtell(rw));
    SDL_RWclose(rw);
    SDL_FreeSurface(s);
    EXPECT_EQ(rc, 0) << SDL_GetError();
    return std::string(buffer.data(), size);
}

TEST(DownloadedPictures, OnlyBmpAndPngFilesWithinTheSizeLimitAreDecoded) {
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(target);
    ASSERT_TRUE(renderer) << SDL_GetError();
    std::vector<std::string> logged;
    {
        // The cache has a block of its own, so that it is gone before its renderer is destroyed.
        PictureCache cache(renderer, "/nonexistent",
                           [&](const std::string& line) { logged.push_back(line); });
        // The two 4s are the same for every picture here, whatever size its bytes have, so the
        // sizes checked below can only come from the file itself.
        auto picture = [](const std::string& name, std::string bytes) {
            return kestrune::platform::Picture{name, 4, 4,
                                               std::make_shared<const std::string>(std::move(bytes))};
        };
        for (const char* format : {"png", "bmp"}) {
            SDL_Texture* t =
                cache.get(picture(std::string("small.") + format, encoded(4, 3, format)), 40, 40);
            ASSERT_TRUE(t) << format << ": " << (logged.empty() ? "" : logged.back());
            int w = 0, h = 0;
            SDL_QueryTexture(t, nullptr, nullptr, &w, &h);
            // The texture has the file's own 4 x 3 pixels although 40 x 40 was asked for: a
            // downloaded picture is not redrawn to size as a vector one is.
            EXPECT_EQ(w, 4);
            EXPECT_EQ(h, 3);
            // 512 each way is the largest size accepted; the first refused case is one pixel
            // wider.
            EXPECT_TRUE(cache.get(picture(std::string("edge.") + format, encoded(512, 512, format)), 40, 40));
        }
        // Larger either way: refused from the header, before anything is decoded.
        const struct {
            const char* name;
            std::string bytes;
            const char* why;
        } refused[] = {{"wide.png", encoded(513, 1, "png"), "513 x 1 pixels"},
                       {"tall.bmp", encoded(1, 600, "bmp"), "1 x 600 pixels"},
                       {"declared.png", encoded(4, 4, "png"), "8192 x 8192 pixels"},
                       {"photo.jpg", encoded(4, 4, "jpg"), "not a BMP or PNG"}};
        for (const auto& r : refused) {
            // A copy, because the table is constant. In a PNG file the width starts at byte 16,
            // after the 8-byte signature and the length and type of the first chunk, and the
            // height at byte 20. Both are stored with the high byte first, so 00 00 20 00 is
            // 0x2000, or 8192. The length 4 must be given to the string, which would otherwise end
            // at its first zero byte.
            std::string bytes = r.bytes;
            if (std::string(r.name) == "declared.png") // the IHDR's sizes, with nothing behind them to match
                for (int at : {16, 20})
                    bytes.replace(at, 4, std::string("\0\0\x20\0", 4));
            // Emptied for each case, so that the one line counted below belongs to this picture.
            logged.clear();
            EXPECT_FALSE(cache.get(picture(r.name, bytes), 40, 40)) << r.name;
            // Must hold before logged[0] is read.
            ASSERT_EQ(logged.size(), 1u) << r.name;
            EXPECT_NE(logged[0].find(r.why), std::string::npos) << logged[0];
            // Asked again, it is not read again.
            EXPECT_FALSE(cache.get(picture(r.name, bytes), 40, 40));
            EXPECT_EQ(logged.size(), 1u);
        }
    }
    // The renderer draws into the surface, so it goes first.
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(target);
}

// A renderer drawing into a surface in memory, with no display.
struct SoftwareTarget {
    // Declared before the renderer, whose initialiser uses it: members are set up in the order
    // they are declared.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 512, 256, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Renderer* renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    SoftwareTarget() = default;
    // A copy would hold the same two pointers, and both destructors would free them.
    SoftwareTarget(const SoftwareTarget&) = delete;
    SoftwareTarget& operator=(const SoftwareTarget&) = delete;
    ~SoftwareTarget() {
        // Either pointer may be null when its creation failed, which the tests check through
        // renderer.
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_FreeSurface(surface);
    }
    // The target's pixels after the texture is copied at its own size onto black.
    std::vector<std::uint32_t> shown(SDL_Texture* t) {
        // Cleared on each call, so nothing of an earlier texture is left and two results can be
        // compared pixel by pixel.
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        int w = 0, h = 0;
        SDL_QueryTexture(t, nullptr, nullptr, &w, &h);
        // Placed at the top left without scaling; a texture larger than 512 x 256 would be cut
        // off.
        const SDL_Rect dst{0, 0, w, h};
        SDL_RenderCopy(renderer, t, nullptr, &dst);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(surface->w) * surface->h);
        SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA32, out.data(), surface->w * 4);
        return out;
    }
};

// The tests of texts need the DejaVu fonts installed in this folder.
constexpr const char* fontFolder = "/usr/share/fonts/truetype/dejavu";

// One font a weight serves every size: a text at a size reached after other sizes of the same weight is
// drawn, and measured, exactly as by a font opened at that size.
TEST(Texts, AreTheSameAtEverySizeAsByAFontOpenedAtThatSize) {
    SoftwareTarget target;
    ASSERT_TRUE(target.renderer) << SDL_GetError();
    std::vector<std::string> logged;
    TextCache cache(target.renderer, fontFolder, [&](const std::string& line) { logged.push_back(line); });
    const struct {
        const char* text;
        int pixels;
        bool bold;
        int wrap;
    } cases[] = {{"Roll the dice", 40, false, 0},
                 {"Roll the dice", 13, false, 0},
                 {"You won!\nPlay again?", 40, true, 0},
                 {"Roll the dice", 71, false, 0},
                 {"42", 13, true, 0},
                 {"A longer sentence that is wrapped", 22, false, 150},
                 {"Roll the dice", 40, false, 300},
                 {"A longer sentence that is wrapped", 31, true, 150},
                 {"42", 40, true, 0},
                 {"Wäit… É — ✓", 17, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.pixels) + (c.bold ? " bold" : ""));
        const SDL_Color colour{250, 200, 40, 255};
        const TextCache::Text* t = cache.get(c.text, c.pixels, c.bold, colour, c.wrap);
        ASSERT_TRUE(t);
        const int width = cache.lineWidth(c.text, c.pixels, c.bold);
        const std::vector<std::uint32_t> drawn = target.shown(t->texture);
        ASSERT_GT(
            std::count_if(drawn.begin(), drawn.end(), [&](std::uint32_t p) { return p != drawn.back(); }), 50)
            << "next to nothing drawn";

        const std::string file =
            std::string(fontFolder) + (c.bold ? "/DejaVuSans-Bold.ttf" : "/DejaVuSans.ttf");
        TTF_Font* own = TTF_OpenFont(file.c_str(), c.pixels);
        ASSERT_TRUE(own) << TTF_GetError();
        TTF_SetFontWrappedAlign(own, TTF_WRAPPED_ALIGN_CENTER);
        // Wrapped texts are broken into lines before SDL_ttf renders them.
        const std::string broken = c.wrap > 0 ? breakLines(c.text, c.wrap,
                                                           [own](const std::string& line) {
                                                               int w = 0, h = 0;
                                                               TTF_SizeUTF8(own, line.c_str(), &w, &h);
                                                               return w;
                                                           })
                                              : std::string(c.text);
        SDL_Surface* s = TTF_RenderUTF8_Blended_Wrapped(own, broken.c_str(), colour, 0);
        ASSERT_TRUE(s);
        EXPECT_EQ(t->width, s->w);
        EXPECT_EQ(t->height, s->h);
        SDL_Texture* expected = SDL_CreateTextureFromSurface(target.renderer, s);
        SDL_SetTextureBlendMode(expected, SDL_BLENDMODE_BLEND);
        EXPECT_TRUE(drawn == target.shown(expected)) << "not the same pixels";
        int widest = 0;
        std::istringstream lines(c.text);
        for (std::string line; std::getline(lines, line);) {
            int w = 0, h = 0;
            TTF_SizeUTF8(own, line.c_str(), &w, &h);
            widest = std::max(widest, w);
        }
        EXPECT_EQ(width, widest);
        SDL_DestroyTexture(expected);
        SDL_FreeSurface(s);
        TTF_CloseFont(own);
    }
    EXPECT_TRUE(logged.empty()) << logged.front();
}

// Lines break at spaces and keep none at their ends (a centred line sits centred), they are as even as their
// number allows, a word wider than the width keeps a line of its own and the text's own breaks stay.
TEST(Texts, BreakIntoEvenLinesWithoutTheSpacesAtTheirEnds) {
    const auto tenEach = [](const std::string& line) { return static_cast<int>(line.size()) * 10; };
    const struct {
        const char* text;
        int wrap;
        const char* lines;
    } cases[] = {{"Do you want to leave the game?", 260, "Do you want to\nleave the game?"},
                 {"Kestrune: snakes and ladders", 200, "Kestrune: snakes\nand ladders"},
                 {"Kestrune: snakes and ladders", 600, "Kestrune: snakes and ladders"},
                 {"  spaces   around  ", 600, "spaces around"},
                 {"a unbreakablewordhere b", 100, "a\nunbreakablewordhere\nb"},
                 {"You won!\nPlay again?", 600, "You won!\nPlay again?"},
                 {"one two three four five six", 120, "one two\nthree four\nfive six"}};
    for (const auto& c : cases)
        EXPECT_EQ(breakLines(c.text, c.wrap, tenEach), c.lines) << c.text << " in " << c.wrap;
}

// A phone held sideways shows the upright game between bars that say to turn it: a picture in the left bar
// and words in the right one, the game itself untouched; without the sign the bars stay plain.
TEST(TurnSign, FillsTheBarsBesideTheUprightGame) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 740, 360, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_TRUE(surface);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_TRUE(renderer);
    const kestrune::platform::Scene scene;
    const View view = View::fit(740, 360);
    const SDL_Rect game = view.viewport();
    ASSERT_GT(game.x, 200) << "not letterboxed";
    // How many pixels of a rectangle are far lighter than the bars.
    auto lit = [&](const SDL_Rect& r) {
        long n = 0;
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) {
                const auto* p =
                    static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch + x * 4;
                n += p[0] + p[1] + p[2] > 3 * 100;
            }
        return n;
    };
    const SDL_Rect left{0, 0, game.x, 360}, right{game.x + game.w, 0, 740 - game.x - game.w, 360};
    long inGame[2] = {};
    for (const bool sign : {false, true}) {
        SCOPED_TRACE(sign ? "with the sign" : "without");
        SceneRenderer drawer(renderer, KESTRUNE_SOURCE_ASSETS "/images", fontFolder,
                             [](const std::string&) {});
        Overlays overlays;
        overlays.turnSign = sign;
        drawer.draw(scene, view, overlays, true);
        SDL_RenderFlush(renderer);
        EXPECT_EQ(lit(left) > 200, sign);
        EXPECT_EQ(lit(right) > 200, sign);
        inGame[sign] = lit(game);
    }
    EXPECT_EQ(inGame[0], inGame[1]);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}

// A vector picture of a disc in an images folder of its own.
struct PictureFolder {
    // The process number keeps test programs that run at the same time out of each other's folder.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kestrune-pictures-" + std::to_string(::getpid()));
    PictureFolder() {
        std::filesystem::create_directories(folder);
        // The stream is a temporary: the file is closed at the end of the statement, before a
        // cache reads it.
        std::ofstream(folder / "disc.svg")
            << R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">)"
            << R"(<circle cx="50" cy="50" r="45" fill="#c83030"/></svg>)";
    }
    ~PictureFolder() { std::filesystem::remove_all(folder); }
};

// A picture that a tween grows is a texture at each size on the way; once those sizes are no longer drawn
// they are let go, while the picture drawn every frame keeps its one texture throughout.
TEST(Pictures, OnlyThoseStillDrawnAreKept) {
    // Declared first and so destroyed last, after the cache that reads from the folder.
    PictureFolder images;
    SoftwareTarget target;
    ASSERT_TRUE(target.renderer) << SDL_GetError();
    std::vector<std::string> logged;
    PictureCache cache(target.renderer, images.folder,
                       [&](const std::string& line) { logged.push_back(line); });
    // Kept to compare with: the same pointer in every later frame means that the texture was not
    // made again.
    SDL_Texture* steady = cache.get("disc", 64, 64);
    ASSERT_TRUE(steady) << (logged.empty() ? "" : logged.back());
    // One second at 60 frames a second: the steady picture, and the same picture growing from 80 to 440.
    for (int frame = 0; frame < 60; ++frame) {
        EXPECT_EQ(cache.get("disc", 64, 64), steady);
        // The size grows by 6 a frame and ends at 80 + 6 * 59 = 434, the size at which the second
        // loop holds it. None of the sizes is 64, so the steady picture stays an entry of its own.
        EXPECT_TRUE(cache.get("disc", 80 + 6 * frame, 80 + 6 * frame));
        // A picture without a file is asked for in every frame, as a game would do; the count of
        // log lines below shows that only the first time is reported.
        EXPECT_FALSE(cache.get("nowhere", 64, 64));
        // Time passes for the cache by these calls, not by a clock, so the test need not wait.
        cache.endFrame();
    }
    // At most 61 can be held, the 60 sizes and the steady picture. The lower bound leaves room for
    // early sizes to have been let go already.
    EXPECT_GE(cache.size(), 40u) << "the tween drew the picture at many sizes";
    // Ten more seconds with the grown picture standing at its last size.
    SDL_Texture* grown = nullptr;
    for (int frame = 0; frame < 600; ++frame) {
        ASSERT_EQ(cache.get("disc", 64, 64), steady) << "frame " << frame;
        SDL_Texture* t = cache.get("disc", 434, 434);
        ASSERT_TRUE(t);
        // Taken from this loop's first frame; from then on the texture has to stay the same.
        if (!grown) grown = t;
        EXPECT_EQ(t, grown) << "frame " << frame;
        EXPECT_FALSE(cache.get("nowhere", 64, 64));
        cache.endFrame();
    }
    // Only the sizes 64 and 434 are left. The name without a file does not count as a held
    // picture.
    EXPECT_EQ(cache.size(), 2u) << "the sizes on the way are still held";
    EXPECT_EQ(logged.size(), 1u) << "a name with no file is logged once";
    // Nothing drawn for ten seconds, then the picture again: made anew, at the size asked for.
    for (int frame = 0; frame < 600; ++frame)
        cache.endFrame();
    // The steady picture goes as well: being drawn is what keeps a texture, not its age.
    EXPECT_EQ(cache.size(), 0u);
    SDL_Texture* again = cache.get("disc", 200, 200);
    ASSERT_TRUE(again);
    int w = 0, h = 0;
    SDL_QueryTexture(again, nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 200);
    // Still the one line about the missing file, so drawing the disc anew reported nothing.
    EXPECT_EQ(logged.size(), 1u);
}

// A clip is mixed in the format it is in its file, 16-bit mono at 44.1 kHz, so that it is held at its own
// size: played at full volume through SDL's disk audio driver, it comes out sample for sample.
TEST(Sound, AClipComesOutAsItIsInItsFile) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("kestrune-sound-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // The samples change sign each time, with sizes from 300 to 16299: sample 1 is -(300 + 7919) =
    // -8219. As none is zero, the first sample that is not silent in the output must be the clip's
    // first.
    std::vector<std::int16_t> clip(4410); // 0.1 s, no sample silent
    for (std::size_t i = 0; i < clip.size(); ++i)
        clip[i] = static_cast<std::int16_t>((i % 2 ? -1 : 1) * (300 + static_cast<int>(i * 7919 % 16000)));
    {
        std::ofstream out(folder / "tone.wav", std::ios::binary);
        // The numbers are written as they lie in memory, which on a little-endian machine is the
        // byte order of a WAV file.
        auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        const auto bytes = static_cast<std::uint32_t>(clip.size() * 2);
        // The first size counts what follows it, 36 bytes of header and 8820 of samples, 8856 in
        // all. The format part has 16 bytes: plain samples (1), one channel, the rate, 88200 bytes
        // a second, 2 bytes a sample and 16 bits.
        out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(44100),
            u32(44100 * 2), u16(2), u16(16), out.write("data", 4), u32(bytes);
        out.write(reinterpret_cast<const char*>(clip.data()), bytes);
    }
    const fs::path raw = folder / "out.raw";
    // The disk driver writes a buffer every millisecond rather than in real time.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    // SDL reads these variables when the audio is opened, so they have to be set before the call
    // of open below.
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    std::vector<std::string> logged;
    {
        MixerAudio audio(folder, [&](const std::string& line) { logged.push_back(line); });
        ASSERT_TRUE(audio.open()) << (logged.empty() ? "" : logged.back());
        int rate = 0, channels = 0;
        Uint16 format = 0;
        // The call returns how often the device has been opened, so 1 also shows that it was
        // opened just once. The same rate, format and channel count as the file's mean that no
        // conversion alters the samples.
        ASSERT_EQ(Mix_QuerySpec(&rate, &format, &channels), 1);
        EXPECT_EQ(rate, 44100);
        EXPECT_EQ(format, AUDIO_S16SYS);
        EXPECT_EQ(channels, 1);
        audio.played(0, {"tone", 0.1}, 1.0f, false);
        // The wait is bounded: after 10000 rounds of at least a millisecond the test goes on and
        // fails instead of hanging.
        for (int waited = 0; Mix_Playing(0) && waited < 10000; ++waited)
            SDL_Delay(1);
        EXPECT_FALSE(Mix_Playing(0)) << "the clip did not end";
    }
    // Unset again, so that audio opened later in this process does not write to a file in the
    // removed folder.
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    EXPECT_TRUE(logged.empty()) << logged.front();
    std::ifstream in(raw, std::ios::binary);
    // The extra brackets around the first argument keep the line from being read as the
    // declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> mix(bytes.size() / 2);
    // The driver wrote samples in the machine's own byte order, as the format check above asks, so
    // the bytes can be copied straight into 16-bit numbers.
    std::memcpy(mix.data(), bytes.data(), mix.size() * 2);
    // Removed before the assertions below, one of which can end the test.
    fs::remove_all(folder);
    // The driver may write silence before the clip starts, so the comparison begins at the first
    // sample that is not zero.
    const auto start = std::find_if(mix.begin(), mix.end(), [](std::int16_t v) { return v != 0; });
    // Must hold before the next line, which reads as many samples from start as the clip has. An
    // output of nothing but silence leaves 0 and stops here.
    ASSERT_GE(mix.end() - start, static_cast<long>(clip.size())) << "the clip was not written whole";
    EXPECT_TRUE(std::equal(clip.begin(), clip.end(), start)) << "not the clip's samples";
    // After the clip only silence may follow, so a clip that was repeated or drawn out would fail
    // here.
    EXPECT_TRUE(std::all_of(start + static_cast<long>(clip.size()), mix.end(), [](std::int16_t v) {
        return v == 0;
    })) << "more than the clip";
}

} // namespace
