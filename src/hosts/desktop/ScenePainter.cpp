// The looks of the scene's objects and of the host's overlays, as pieces of the frame.
#include "hosts/desktop/ScenePainter.hpp"

#include "hosts/desktop/Palette.hpp"

#include "platform/Vec3.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kestrune::desktop {

using platform::SceneObject;

namespace {
// amber, green and grey repeat the values of buttonColour in Palette.cpp and have to be changed
// with them; slate is lighter than the quiet control's colour there.
const SDL_Color cream = rgba(251, 246, 234), ink = rgba(46, 40, 52), amber = rgba(242, 158, 38),
                slate = rgba(92, 110, 140), green = rgba(58, 168, 92), grey = rgba(150, 150, 160);
// The online platform's own colours.
const SDL_Color sky = rgba(36, 92, 170), white = rgba(255, 255, 255), pale = rgba(232, 240, 252);

using Tone = platform::Style::Tone;

// Colours the result card's frame, not a control's face: quiet and danger come out lighter here
// than from buttonColour.
SDL_Color toneColour(Tone t) {
    switch (t) {
    case Tone::on:
        return green;
    case Tone::off:
        return grey;
    case Tone::quiet:
        return slate;
    case Tone::danger:
        return red;
    case Tone::win:
        return gold;
    case Tone::main:
        break;
    }
    return amber;
}

// t has to lie in 0 to 1, or a channel could leave the range of a byte. The added half rounds to
// the nearest value: 58 to 255 at t = 0.5 is 58 + 98.5 + 0.5 = 157.
SDL_Color mix(SDL_Color a, SDL_Color b, float t) {
    auto m = [t](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(static_cast<float>(x) + (static_cast<float>(y) - x) * t + 0.5f);
    };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

// A label's letters in logical px by its kind of text; a caption's by the control it is on.
float labelSize(const platform::Label& l) {
    switch (l.style.text) {
    case platform::Style::Text::body:
        break;
    case platform::Style::Text::title:
        return 84;
    case platform::Style::Text::caption:
        // A control 100 high gets letters of 36; one 200 high would get 72 and is held at 54. A
        // caption without a parent counts as height 0 and gets the least, 30.
        return std::clamp((l.parent() ? l.parent()->height : 0) * 0.36f, 30.0f, 54.0f);
    case platform::Style::Text::heading:
        return 40;
    case platform::Style::Text::score:
        return 64;
    case platform::Style::Text::countdown:
        return 96;
    case platform::Style::Text::headline:
        return 110;
    }
    return 46;
}
} // namespace

// texts_ and pictures_ take the log before textures_ moves it away, so textures_ has to be
// initialised after them; members are initialised in the order the class declares them, not in the
// order of this list.
ScenePainter::ScenePainter(SDL_Renderer* r, Compositor& frame, std::filesystem::path imagesFolder,
                           std::filesystem::path fontFolder, HostLog log)
    : r_(r), frame_(frame), paint_(r), texts_(r, std::move(fontFolder), log),
      pictures_(r, std::move(imagesFolder), log), textures_(r, texts_, std::move(log)) {}

// Collects one frame in canvas_: the scene's objects in their draw order, then an open dropdown's
// list, then the host's overlays. An object that is hidden or set aside is skipped whole, with its
// focus mark and its open list.
void ScenePainter::paint(const platform::Scene& scene, const View& v, const Overlays& overlays) {
    textures_.beginFrame();
    const platform::Dropdown* openList = nullptr;
    for (const SceneObject* o : scene.drawOrder()) {
        if (!o->isVisible() || o->style.setAside) continue;
        if (o->style.look != Look::none) addObject(*o, v, overlays);
        // The mark follows its own object at once, so an object later in the draw order can still
        // cover it.
        if (o == overlays.focused) addFocusMark(*o, v);
        // The list is only noted here and added after the loop, or later objects would cover it.
        // If several dropdowns are expanded, the last in draw order is the one whose list shows.
        if (const auto* d = dynamic_cast<const platform::Dropdown*>(o); d && d->expanded) openList = d;
    }
    // An open list lies over everything of the scene.
    if (openList) addDropdownList(*openList, v);
    addOverlays(v, overlays);
}

// Ends the frame for the three caches and tells whether pictures_ or textures_ let anything go;
// what texts_ does is not part of the answer.
bool ScenePainter::endFrame() {
    texts_.endFrame();
    bool letGo = false;
    if (pictures_.endFrame()) {
        // The compositor's scaled copies are dropped along with the pictures, so that none
        // outlives the picture it was made from.
        frame_.forgetScaledCopies();
        letGo = true;
    }
    // textures_.endFrame() stands left of the || on purpose: the other way round, a true letGo
    // would skip the call and the cache would miss the end of this frame.
    return textures_.endFrame() || letGo;
}

void ScenePainter::forgetTextures() {
    textures_.clear();
    texts_.clear();
    pictures_.clear();
}

// An object's position is its centre, as rectAt expects. The absolute value of the scale keeps
// width and height positive for an object mirrored by a negative scale.
SDL_FRect ScenePainter::rectOf(const SceneObject& o, const View& v) const {
    const platform::Vec3 p = o.position(), sc = o.worldScale();
    return v.rectAt(p.x, p.y, o.width * std::fabs(sc.x), o.height * std::fabs(sc.y));
}

// Centres the text on (cx, cy), given in output pixels like px and wrap. The corner is rounded to
// a whole pixel so that the letters are not smeared between two: a text 101 wide centred on 200
// starts at 149.5 and is put at 150. A text the cache cannot supply is left out.
void ScenePainter::addText(const std::string& text, float cx, float cy, int px, bool bold, SDL_Color c,
                           int wrap) {
    const TextCache::Text* t = texts_.get(text, px, bold, c, wrap);
    if (!t) return;
    canvas_.texture(t->texture, {std::round(cx - t->width / 2.0f), std::round(cy - t->height / 2.0f),
                                 static_cast<float>(t->width), static_cast<float>(t->height)});
}

// The order of the steps is the order of the layers: the banner lowest, then the full-screen ad,
// the platform's screen, the toast, and the pause veil over all of them. A toast therefore stays
// readable over a sign-in dialog.
void ScenePainter::addOverlays(const View& v, const Overlays& overlays) {
    const float k = v.scale;
    if (overlays.banner) {
        // The banner's slot at the top centre, with the house ad loaded into it (if any).
        const SDL_FRect r = v.rectAt(bannerX, bannerY, bannerW, bannerH);
        canvas_.roundRect(r, 10 * k, rgba(16, 16, 22, 200));
        canvas_.roundFrame(r, 10 * k, std::max(1.0f, 3 * k), rgba(255, 255, 255, 90));
        // The slot shows even without an ad: an empty bannerText gives the word "Advertisement",
        // smaller and fainter than an ad's own text.
        const bool filled = !overlays.bannerText.empty();
        addText(filled ? overlays.bannerText : std::string("Advertisement"), r.x + r.w / 2, r.y + r.h / 2,
                static_cast<int>((filled ? 34 : 30) * k), filled, rgba(255, 255, 255, filled ? 235 : 150),
                static_cast<int>(r.w - 20 * k));
    }
    if (overlays.fullScreen) addFullScreenAd(v, overlays);
    if (overlays.platform.kind != PlatformScreenView::Kind::none) addPlatformScreen(overlays.platform, v);
    if (overlays.toastAlpha > 0 && !overlays.toast.empty()) addToast(v, overlays);
    if (overlays.paused) {
        // Centre (540, 960) and size 1080 x 1920 cover the whole logical screen; the other
        // full-screen veils use the same four numbers.
        const SDL_FRect all = v.rectAt(540, 960, 1080, 1920);
        canvas_.rect(all, rgba(0, 0, 0, 150));
        addText("Paused", all.x + all.w / 2, all.y + all.h / 2, static_cast<int>(90 * k), true,
                rgba(255, 255, 255), static_cast<int>(all.w));
    }
}

void ScenePainter::addFullScreenAd(const View& v, const Overlays& overlays) {
    const float k = v.scale;
    const SDL_FRect all = v.rectAt(540, 960, 1080, 1920);
    canvas_.rect(all, rgba(18, 52, 40, 250));
    const SDL_FRect card = v.rectAt(540, 1000, 900, 900);
    canvas_.roundRect(card, 40 * k, rgba(240, 232, 200));
    canvas_.roundFrame(card, 40 * k, std::max(1.0f, 6 * k), rgba(180, 140, 40));
    addPicture("logo", v.rectAt(540, 1240, 320, 320));
    // This height is measured in pixels down from the card's top: 0.62 of 900 is 558, which is
    // logical y 1450 - 558 = 892, clear of the logo, whose lower edge is at 1240 - 160 = 1080.
    addText(overlays.fullScreenText, card.x + card.w / 2, card.y + card.h * 0.62f, static_cast<int>(56 * k),
            true, rgba(30, 40, 30), static_cast<int>(card.w - 80 * k));
    addText(overlays.fullScreenIsVideo ? "Your reward comes when the video ends" : "A house ad of Kestrune",
            all.x + all.w / 2, v.toPixel(540, 420).y, static_cast<int>(36 * k), false,
            rgba(255, 255, 255, 200), static_cast<int>(all.w));
    if (overlays.closable) {
        const SDL_FRect close = v.rectAt(adCloseX, adCloseY, adCloseSize, adCloseSize);
        // Half the height as the radius turns the square into a disc.
        canvas_.roundRect(close, close.h / 2, rgba(0, 0, 0, 160));
        addText("X", close.x + close.w / 2, close.y + close.h / 2, static_cast<int>(56 * k), true,
                rgba(255, 255, 255), static_cast<int>(close.w));
    }
}

void ScenePainter::addToast(const View& v, const Overlays& overlays) {
    const float k = v.scale;
    const int px = static_cast<int>(std::lround(40 * k));
    // The text is fetched before anything is drawn because the box takes its size from it: 300
    // pixels of text at scale 1 make a box of 300 + 2 * 40 = 380. The fade goes into the letters'
    // colour here and into the box's colour below, so both vanish together.
    const TextCache::Text* t =
        texts_.get(overlays.toast, px, false, withAlpha(rgba(255, 255, 255), overlays.toastAlpha),
                   static_cast<int>(820 * k));
    if (!t) return;
    // High on the screen, under the banner, where no screen has a control to cover.
    const SDL_FPoint c = v.toPixel(toastX, toastY);
    const float padX = 40 * k, padY = 24 * k;
    const SDL_FRect box{c.x - t->width / 2.0f - padX, c.y - t->height / 2.0f - padY, t->width + 2 * padX,
                        t->height + 2 * padY};
    // A single line gets fully round ends and a taller toast keeps corners of 48: at scale 1 a
    // text 45 high gives a box of 93 and a radius of 46.5, while one 100 high gives 148 and the
    // radius stops at 48.
    canvas_.roundRect(box, std::min(box.h / 2, 48 * k),
                      withAlpha(rgba(20, 20, 26, 225), overlays.toastAlpha));
    canvas_.texture(t->texture, {std::round(c.x - t->width / 2.0f), std::round(c.y - t->height / 2.0f),
                                 static_cast<float>(t->width), static_cast<float>(t->height)});
}

// Takes place, size and wrap in logical units, where addText wants pixels. The letter size is cut
// down to a whole pixel: 44 at scale 0.4 is 17.6 and becomes 17.
void ScenePainter::addPlatformText(const View& v, const std::string& t, float x, float y, float size,
                                   bool bold, SDL_Color c, float wrap) {
    const SDL_FPoint at = v.toPixel(x, y);
    addText(t, at.x, at.y, static_cast<int>(size * v.scale), bold, c, static_cast<int>(wrap * v.scale));
}

// The size comes from buttonW and buttonH, which platformHitAt tests too, so what is drawn is what
// can be pressed. A primary button is filled with its tone; the other kind wears the tone on its
// frame and letters.
void ScenePainter::addPlatformButton(const View& v, const std::string& label, float x, float y, bool primary,
                                     SDL_Color tone) {
    using namespace platformLayout;
    const float k = v.scale;
    const SDL_FRect r = v.rectAt(x, y, buttonW, buttonH);
    canvas_.roundRect(r, 28 * k, primary ? tone : pale);
    canvas_.roundFrame(r, 28 * k, std::max(1.0f, 3 * k), tone);
    addPlatformText(v, label, x, y, 44, true, primary ? white : tone, buttonW - 20);
}

void ScenePainter::addPlatformScreen(const PlatformScreenView& p, const View& v) {
    using namespace platformLayout;
    const float k = v.scale;
    canvas_.rect(v.rectAt(540, 960, 1080, 1920), rgba(0, 0, 0, 170));
    const SDL_FRect card = v.rectAt(cardX, cardY, cardW, cardH);
    canvas_.roundRect({card.x + 6 * k, card.y + 14 * k, card.w, card.h}, 40 * k, rgba(0, 0, 0, 90));
    canvas_.roundRect(card, 40 * k, white);
    const SDL_FRect band = v.rectAt(cardX, titleY, cardW, 170);
    canvas_.roundRect(band, 40 * k, sky);
    // A plain rectangle over the band's lower half squares off its bottom corners, so that only
    // the top ones stay round.
    canvas_.rect({band.x, band.y + band.h / 2, band.w, band.h / 2}, sky);
    const bool signIn = p.kind == PlatformScreenView::Kind::signIn;
    // confirmingDelete counts on the sign-in alone, as in platformHitAt; left set while the
    // invitation screen shows, it changes nothing.
    const bool deleting = signIn && p.confirmingDelete;
    addPlatformText(v,
                    deleting ? "Delete my account"
                    : signIn ? "Sign in to play online"
                             : "Challenge a friend",
                    cardX, titleY, 56, true, white, cardW - 60);
    if (deleting)
        addAccountDeletion(v);
    else if (signIn)
        addSignIn(p, v);
    else
        addInvitation(p, v);
}

void ScenePainter::addAccountDeletion(const View& v) {
    using namespace platformLayout;
    addPlatformText(v,
                    "Your display name, your sign-in token and your match records will be removed from the "
                    "game server and from this game. Your opponents keep their own counts.",
                    cardX, 1180, 40, false, ink, cardW - 140);
    addPlatformText(v, "This cannot be undone.", cardX, 860, 40, true, red, cardW - 140);
    // Keep it takes the place of the sign-in's Cancel and Delete that of Sign in. platformHitAt
    // tells them apart by confirmingDelete, so the two functions have to agree on which button is
    // on which side.
    addPlatformButton(v, "Keep it", cancelX, buttonY, false, sky);
    addPlatformButton(v, "Delete", confirmX, buttonY, true, red);
}

void ScenePainter::addSignIn(const PlatformScreenView& p, const View& v) {
    using namespace platformLayout;
    const float k = v.scale;
    addPlatformText(v, "Choose the name other players will see.", cardX, 1300, 40, false, ink, cardW - 120);
    const SDL_FRect field = v.rectAt(cardX, fieldY, fieldW, fieldH);
    canvas_.roundRect(field, 18 * k, pale);
    canvas_.roundFrame(field, 18 * k, std::max(1.0f, 4 * k), sky);
    // While the caret is off a space holds its place; the text is centred, so the name would
    // otherwise shift further with each blink.
    const std::string shown = p.typed + (p.caret ? "|" : " ");
    // In an empty field the caret and the grey hint take turns: with the caret on the field shows
    // "|", with it off "Your name".
    addPlatformText(v, p.typed.empty() && !p.caret ? std::string("Your name") : shown, cardX, fieldY, 48,
                    false, p.typed.empty() && !p.caret ? grey : ink, fieldW - 40);
    // Problem and notice share one line of the dialog, and the problem wins when both are set.
    if (!p.problem.empty()) {
        std::string line = p.problem + ".";
        // The problem is a phrase without a full stop, made into a sentence here: "name taken"
        // would become "Name taken.". The cast to unsigned char is needed because toupper is
        // undefined for negative values, which a char of a UTF-8 letter can be.
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
        addPlatformText(v, line, cardX, 900, 36, false, red, cardW - 120);
    } else if (!p.notice.empty()) {
        addPlatformText(v, p.notice, cardX, 900, 36, false, ink, cardW - 120);
    }
    addPlatformText(v, "Type, then press Enter or Sign in.", cardX, 780, 32, false, grey, cardW - 120);
    // Drawn under the same condition by which platformHitAt accepts a press on it. The frame
    // reaches from 692 - 42 = 650 to 734, above the two buttons, which end at 560 + 65 = 625.
    if (p.hasAccount) {
        canvas_.roundFrame(v.rectAt(cardX, deleteY, deleteW, deleteH), 22 * k, std::max(1.0f, 3 * k), red);
        addPlatformText(v, "Delete my account", cardX, deleteY, 36, true, red, deleteW - 20);
    }
    addPlatformButton(v, "Cancel", cancelX, buttonY, false, sky);
    addPlatformButton(v, "Sign in", confirmX, buttonY, true, sky);
}

// The invitation screen: the search field, the players online (or found) and the arrows to scroll them.
void ScenePainter::addInvitation(const PlatformScreenView& p, const View& v) {
    using namespace platformLayout;
    const float k = v.scale;
    auto text = [&](const std::string& t, float x, float y, float size, bool bold, SDL_Color c, float wrap) {
        addPlatformText(v, t, x, y, size, bold, c, wrap);
    };
    const SDL_FRect field = v.rectAt(cardX, searchY, searchW, searchH);
    canvas_.roundRect(field, 18 * k, pale);
    canvas_.roundFrame(field, 18 * k, std::max(1.0f, 3 * k), sky);
    if (p.typed.empty())
        text(p.caret ? "|" : "Find a player by name, then Enter", cardX, searchY, 38, false, grey,
             searchW - 40);
    else
        text(p.typed + (p.caret ? "|" : " "), cardX, searchY, 42, false, ink, searchW - 40);
    // There are three cases: no search yet, a search that found nobody, and one that found
    // players. The last two quote p.typed, so the view has to keep the searched name there while
    // searchShown is set.
    const std::string note = !p.searchShown      ? "Or pick a player who is online:"
                             : p.players.empty() ? "Nobody is called \"" + p.typed + "\"."
                                                 : "Players called \"" + p.typed + "\":";
    text(note, cardX, listNoteY, 36, false, p.searchShown && p.players.empty() ? red : ink, cardW - 120);
    // Only for the list without a search; after a search that found nobody the red note above
    // already says so.
    if (p.players.empty() && !p.searchShown)
        text("Nobody else is online yet. This list refreshes by itself.", cardX, 1000, 40, false, grey,
             cardW - 160);
    const int count = static_cast<int>(p.players.size());
    // Draws at most visibleRows rows and fewer at the list's end: with 7 players and firstRow 5,
    // two. platformHitAt runs the same loop, so both must change together. firstRow must not be
    // negative, as it becomes an unsigned index below.
    for (int i = 0; i < visibleRows && p.firstRow + i < count; ++i) {
        const float y = rowTopY - static_cast<float>(i) * rowStep;
        const SDL_FRect row = v.rectAt(rowX, y, rowW, rowH);
        canvas_.roundRect(row, 22 * k, pale);
        canvas_.circle(row.x + 56 * k, row.y + row.h / 2, 34 * k, sky);
        const PlatformScreenView::Row& player = p.players[static_cast<std::size_t>(p.firstRow + i)];
        std::string initial = player.name.substr(0, 1);
        // One byte could be half a letter, so continuation bytes are added until the next
        // character starts: "Éva" begins with C3 89, and the loop takes 89 and stops at "v". An
        // empty name leaves the initial empty and the loop does not run.
        while (initial.size() < player.name.size() &&
               (static_cast<unsigned char>(player.name[initial.size()]) & 0xC0) == 0x80)
            initial += player.name[initial.size()]; // the whole first character
        // The same point as the disc's centre, now in logical units: 500 - 360 + 56 = 196.
        text(initial, rowX - rowW / 2 + 56, y, 40, true, white, 60);
        // The name is centred at 540 with 560 to wrap in, so it spans 260 to 820 at most and stays
        // clear of the disc, which ends at 140 + 56 + 34 = 230.
        text(player.online ? player.name : player.name + " (not online: gets it later)", rowX + 40, y, 40,
             false, player.online ? ink : grey, rowW - 160);
    }
    auto arrow = [&](float y, bool up) {
        const SDL_FPoint c = v.toPixel(arrowX, y);
        const float s = arrowSize * k / 2;
        canvas_.circle(c.x, c.y, s, pale);
        // Pixel y grows downwards, so -1 puts the tip above the centre and the base below it; +1
        // turns the arrow over.
        const float d = up ? -1.0f : 1.0f;
        canvas_.triangle({c.x - s * 0.5f, c.y - d * s * 0.25f}, {c.x + s * 0.5f, c.y - d * s * 0.25f},
                         {c.x, c.y + d * s * 0.45f}, sky);
    };
    if (p.firstRow > 0) arrow(rowTopY, true);
    // The lower arrow stands beside the fifth row, at 1130 - 4 * 118 = 658, and shows while
    // players remain below it: with firstRow 2 and 8 players, 2 + 5 = 7 is less than 8.
    if (p.firstRow + visibleRows < count) arrow(rowTopY - (visibleRows - 1) * rowStep, false);
    addPlatformButton(v, "Cancel", listCancelX, listCancelY, false, sky);
    // Not an addPlatformButton, because it is wider: 440 instead of 360. Its left edge at 730 -
    // 220 = 510 leaves 40 units to Cancel, which ends at 290 + 180 = 470.
    const SDL_FRect link = v.rectAt(linkX, listCancelY, linkW, buttonH);
    canvas_.roundRect(link, 28 * k, sky);
    text("Invite with a link", linkX, listCancelY, 40, true, white, linkW - 20);
}

// Chooses the drawing by the object's look, with its pixel rectangle worked out once for all
// cases. Where a look needs data of a derived class, a cast checks the type, and an object of
// another type with that look draws nothing.
void ScenePainter::addObject(const SceneObject& o, const View& v, const Overlays& overlays) {
    const Style& s = o.style;
    const float k = v.scale;
    const SDL_FRect r = rectOf(o, v);
    switch (s.look) {
    case Look::none:
        break;
    case Look::screen:
        addScreen(o, r, v);
        break;
    case Look::popup: {
        // Dims the whole screen and not just the popup's surroundings, so whatever comes earlier
        // in the draw order falls back behind it.
        canvas_.rect(v.rectAt(540, 960, 1080, 1920), rgba(0, 0, 0, 140));
        canvas_.roundRect({r.x + 6 * k, r.y + 14 * k, r.w, r.h}, 44 * k, rgba(0, 0, 0, 80));
        canvas_.roundRect(r, 44 * k, cream);
        canvas_.roundFrame(r, 44 * k, std::max(1.0f, 6 * k), amber);
        break;
    }
    case Look::veil:
        canvas_.rect(r, rgba(0, 0, 0, 150));
        break;
    case Look::resultCard:
        addResultCard(o, r, v);
        break;
    case Look::panel:
        canvas_.roundRect({r.x + 4 * k, r.y + 10 * k, r.w, r.h}, 30 * k, rgba(0, 0, 0, 60));
        canvas_.roundRect(r, 30 * k, cream);
        break;
    case Look::button:
        // Compared by address: the pressed look goes to the very object under the press, not to
        // others like it.
        addButton(o, r, v, overlays.pressed == &o);
        break;
    case Look::cardButton:
    case Look::pictureButton:
        addPictureButton(o, r, v, overlays.pressed == &o);
        break;
    case Look::label:
        if (const auto* l = dynamic_cast<const platform::Label*>(&o)) addLabel(*l, v);
        break;
    case Look::meter:
        addMeter(o, r, v);
        break;
    case Look::photo:
        addPhoto(o, r, v);
        break;
    case Look::board:
        if (const auto* b = dynamic_cast<const BoardObject*>(&o)) addBoard(*b, v);
        break;
    case Look::picture:
        // Without a picture the shadow is left out too, or a dark disc would float alone.
        if (!o.picture) break;
        canvas_.circle(r.x + r.w / 2 + 3 * k, r.y + r.h / 2 + 8 * k, r.w * 0.45f, rgba(0, 0, 0, 90));
        addPicture(*o.picture, r);
        break;
    case Look::die: {
        // The die in flight tumbles with the distance it has flown.
        const double angle = s.tumbling ? o.position().x * 0.9 : 0.0;
        canvas_.roundRect({r.x + 6 * k, r.y + 14 * k, r.w, r.h}, 22 * k, rgba(0, 0, 0, 70));
        addDie(s.face, r, angle);
        break;
    }
    case Look::turnBar:
        // A faint bar 8 units larger on each side goes under the solid one as its glow.
        canvas_.roundRect({r.x - 8 * k, r.y - 8 * k, r.w + 16 * k, r.h + 16 * k}, r.h,
                          rgba(255, 214, 64, 70));
        canvas_.roundRect(r, r.h / 2, gold);
        break;
    case Look::dropdown:
        // Only the closed box is added here; paint adds the list after all objects.
        if (const auto* d = dynamic_cast<const platform::Dropdown*>(&o)) addDropdownCaption(*d, v);
        break;
    case Look::throwHint:
        if (!s.faded) addThrowHint(r);
        break;
    }
}

void ScenePainter::addResultCard(const SceneObject& o, const SDL_FRect& r, const View& v) {
    const float k = v.scale;
    // The object's own rectangle is just the veil. The card on it has a fixed size of 860 x 820,
    // set 40 units below the object's position, and does not follow the object's width or scale.
    canvas_.rect(r, rgba(0, 0, 0, 140));
    const platform::Vec3 p = o.position();
    const SDL_FRect panel = v.rectAt(p.x, p.y - 40, 860, 820);
    canvas_.roundRect({panel.x + 6 * k, panel.y + 14 * k, panel.w, panel.h}, 56 * k, rgba(0, 0, 0, 80));
    canvas_.roundRect(panel, 56 * k, cream);
    canvas_.roundFrame(panel, 56 * k, std::max(1.0f, 8 * k), toneColour(o.style.tone));
}

// An arrow towards the dice, while a touch on it would throw it.
void ScenePainter::addThrowHint(const SDL_FRect& r) {
    const float cy = r.y + r.h / 2;
    // The shaft runs to 60% of the width and the head starts at 55%, so the two overlap and no gap
    // shows between them.
    canvas_.roundRect({r.x, cy - r.h * 0.18f, r.w * 0.6f, r.h * 0.36f}, r.h * 0.18f, gold);
    canvas_.triangle({r.x + r.w * 0.55f, r.y}, {r.x + r.w, cy}, {r.x + r.w * 0.55f, r.y + r.h}, gold);
}

void ScenePainter::addScreen(const SceneObject& o, const SDL_FRect& r, const View& v) {
    const Style& s = o.style;
    const int w = static_cast<int>(std::lround(r.w)), h = static_cast<int>(std::lround(r.h));
    // Checked before the background is asked for, so that an unseen screen costs no texture.
    if (!frame_.inView(r)) return; // a screen waiting off to the side
    // A whole number of the background's doubled pixels: a pixel more than an odd screen.
    auto whole = [](int v) {
        // Rounds up to a multiple of backdropScale: with 2, 1081 becomes (1081 + 1) / 2 * 2 =
        // 1082, and 1080 stays as it is.
        return static_cast<float>((v + backdropScale - 1) / backdropScale * backdropScale);
    };
    if (SDL_Texture* t = textures_.background(s.backdrop, w, h))
        canvas_.texture(t, {std::round(r.x), std::round(r.y), whole(w), whole(h)});
    if (s.emblem != Style::Emblem::none) {
        // The logo hangs above the screen's centre by a fixed offset in logical units, so it moves
        // with a screen that slides. It is added even when no background could be had.
        const platform::Vec3 p = o.position();
        const bool logo = s.emblem == Style::Emblem::large;
        addPicture("logo", v.rectAt(p.x, p.y + (logo ? 560.0f : 420.0f), logo ? 520.0f : 440.0f,
                                    logo ? 520.0f : 440.0f));
    }
}

// r is a copy because a pressed button moves it. A raised button shows a darker lip 8 units below
// its face; a pressed one loses the lip and sinks by 0.75 * 8 = 6 units. The caption is a separate
// label and is not moved here.
void ScenePainter::addButton(const SceneObject& o, SDL_FRect r, const View& v, bool pressed) {
    const Style& s = o.style;
    const float k = v.scale;
    const float radius = std::min(r.h * 0.32f, 44 * k);
    const float lip = 8 * k;
    const SDL_Color face = buttonColour(s.tone);
    SDL_Color c = pressed ? shade(face, buttonPressed(s.tone)) : face;
    if (!pressed)
        canvas_.roundRect({r.x, r.y + lip, r.w, r.h}, radius, shade(face, 0.62f));
    else
        r.y += lip * 0.75f;
    // These are the colours buttonFaces lists for the contrast check; a change to the shading here
    // has to be made there as well.
    canvas_.roundRectGradient(r, radius, shade(c, buttonTopLight), c);
    canvas_.roundFrame(r, radius, std::max(1.0f, 3 * k), rgba(255, 255, 255, pressed ? 40 : 70));
    if (s.face > 0) addDie(s.face, {r.x + r.w * 0.2f, r.y + r.h * 0.2f, r.w * 0.6f, r.h * 0.6f}, 0);
    // Not to be pressed now: greyed over.
    if (s.faded) canvas_.roundRect({r.x, r.y, r.w, r.h + lip}, radius, rgba(40, 44, 52, 150));
}

void ScenePainter::addPictureButton(const SceneObject& o, SDL_FRect r, const View& v, bool pressed) {
    const Style& s = o.style;
    const float k = v.scale;
    // Shrinks the rectangle to 90% about its centre; shadow, rings, art and badge are all placed
    // from it and shrink together.
    if (pressed) r = {r.x + r.w * 0.05f, r.y + r.h * 0.05f, r.w * 0.9f, r.h * 0.9f};
    if (s.look == Look::cardButton) {
        canvas_.roundRect({r.x + 4 * k, r.y + 10 * k, r.w, r.h}, 28 * k, rgba(0, 0, 0, 70));
        canvas_.roundRect(r, 28 * k, pressed ? shade(cream, 0.85f) : cream);
        // addLabel uses the same inset of 16 to keep a caption's band inside the card's picture;
        // change both together.
        const float in = 16 * k;
        addPicture(*o.picture, {r.x + in, r.y + in, r.w - 2 * in, r.h - 2 * in});
    } else {
        canvas_.circle(r.x + r.w / 2, r.y + r.h / 2 + 6 * k, r.w * 0.5f, rgba(0, 0, 0, 60));
        // The mark is added in two parts: rings before the art, so that the coin covers their
        // middle, and the badge after it, so that it lies on top.
        if (s.marked) {
            // The chosen coin: a gold ring round it with a dark edge, and a tick on a green badge.
            const float cx = r.x + r.w / 2, cy = r.y + r.h / 2, ring = r.w * 0.5f + 14 * k;
            // Three full discs, each covering the middle of the one before, so they have to run
            // from large to small. They reach 18, 14 and 4 units beyond the coin's edge, which
            // leaves a dark rim of 4 and a gold ring of 10.
            canvas_.circle(cx, cy, ring + 4 * k, rgba(28, 22, 30, 200));
            canvas_.circle(cx, cy, ring, gold);
            canvas_.circle(cx, cy, ring - 10 * k, rgba(255, 246, 214));
        }
        if (s.previous) {
            // Last match's coin: a thin gold ring, without the chosen coin's badge.
            const float cx = r.x + r.w / 2, cy = r.y + r.h / 2, ring = r.w * 0.5f + 10 * k;
            // A square frame whose corner radius is half its side is a circle.
            canvas_.roundFrame({cx - ring, cy - ring, 2 * ring, 2 * ring}, ring, std::max(2.0f, 7 * k), gold);
        }
        addPicture(*o.picture, r);
        if (s.marked) {
            // The badge sticks out a little past the coin: for one 200 wide its centre is at 172
            // and its radius 40, so it reaches 212.
            const float bx = r.x + r.w * 0.86f, by = r.y + r.h * 0.14f, br = r.w * 0.2f;
            canvas_.circle(bx, by, br + 3 * k, rgba(255, 255, 255));
            canvas_.circle(bx, by, br, green);
            const float t = std::max(2.0f, 7 * k);
            // The tick's two strokes share the point where the first ends, so they join at the
            // corner.
            canvas_.line({bx - br * 0.5f, by}, {bx - br * 0.12f, by + br * 0.4f}, t, rgba(255, 255, 255));
            canvas_.line({bx - br * 0.12f, by + br * 0.4f}, {bx + br * 0.55f, by - br * 0.42f}, t,
                         rgba(255, 255, 255));
        }
    }
}

void ScenePainter::addMeter(const SceneObject& o, const SDL_FRect& r, const View& v) {
    const float k = v.scale;
    const auto* meter = dynamic_cast<const platform::FillImage*>(&o);
    // An object that is not a FillImage counts as full. The clamp also keeps the factor given to
    // mix within 0 to 1.
    const float fill = std::clamp(meter ? meter->fillAmount : 1.0f, 0.0f, 1.0f);
    const float radius = r.h / 2;
    canvas_.roundRect({r.x - 6 * k, r.y - 6 * k, r.w + 12 * k, r.h + 12 * k}, radius + 6 * k,
                      rgba(0, 0, 0, 110));
    canvas_.roundRect(r, radius, rgba(255, 255, 255, 40));
    // An empty meter is left out, because the least width below would still show a round dot.
    if (fill > 0) {
        // Green runs to gold over the first half and gold to red over the second: 0.25 is halfway
        // between green and gold, 0.75 halfway between gold and red. At 0.5 the second branch
        // gives pure gold, so the colour does not jump.
        const SDL_Color c = fill < 0.5f ? mix(green, gold, fill * 2) : mix(gold, red, (fill - 0.5f) * 2);
        // It moves on its own: drawn as it is in every frame.
        canvas_.changingRoundRectGradient({r.x, r.y, std::max(r.h, r.w * fill), r.h}, radius, shade(c, 1.25f),
                                          c);
    }
    // Three marks at a quarter, a half and three quarters, added after the bar so that they stay
    // visible on it.
    for (int t = 1; t < 4; ++t) {
        const float x = r.x + r.w * static_cast<float>(t) / 4;
        canvas_.line({x, r.y + r.h * 0.25f}, {x, r.y + r.h * 0.75f}, std::max(1.0f, 3 * k),
                     rgba(255, 255, 255, 90));
    }
}

void ScenePainter::addPhoto(const SceneObject& o, const SDL_FRect& r, const View& v) {
    const float k = v.scale;
    const float radius = 24 * k;
    // The white border is a larger rectangle underneath; its radius grows by the same 8 units so
    // that the corners run parallel.
    canvas_.roundRect({r.x - 8 * k, r.y - 8 * k, r.w + 16 * k, r.h + 16 * k}, radius + 8 * k,
                      rgba(255, 255, 255, 220));
    if (o.picture) {
        addPicture(*o.picture, r);
    } else {
        // Nobody's photo yet: a silhouette.
        canvas_.roundRect(r, radius, rgba(180, 190, 205));
        canvas_.circle(r.x + r.w / 2, r.y + r.h * 0.38f, r.w * 0.2f, rgba(240, 244, 250));
        // The shoulders start at 64% of the height and are 36% high, so they end on the photo's
        // lower edge.
        canvas_.roundRect({r.x + r.w * 0.2f, r.y + r.h * 0.64f, r.w * 0.6f, r.h * 0.36f}, r.w * 0.25f,
                          rgba(240, 244, 250));
    }
}

void ScenePainter::addDropdownCaption(const platform::Dropdown& d, const View& v) {
    const float k = v.scale;
    const SDL_FRect r = rectOf(d, v);
    const float radius = std::min(r.h * 0.3f, 20 * k);
    canvas_.roundRect({r.x + 3 * k, r.y + 6 * k, r.w, r.h}, radius, rgba(0, 0, 0, 60));
    canvas_.roundRect(r, radius, d.expanded ? shade(cream, 0.9f) : cream);
    canvas_.roundFrame(r, radius, std::max(1.0f, 3 * k), slate);
    // The arrow at the right points to where the list opens.
    const float ax = r.x + r.w - 26 * k, ay = r.y + r.h / 2, a = 10 * k;
    if (d.expanded)
        canvas_.triangle({ax - a, ay + a * 0.6f}, {ax + a, ay + a * 0.6f}, {ax, ay - a * 0.6f}, slate);
    else
        canvas_.triangle({ax - a, ay - a * 0.6f}, {ax + a, ay - a * 0.6f}, {ax, ay + a * 0.6f}, slate);
    // A value outside the options, such as -1, leaves the box without a text.
    if (d.value >= 0 && d.value < static_cast<int>(d.options.size()))
        addText(d.options[static_cast<std::size_t>(d.value)], r.x + (r.w - 40 * k) / 2 + 6 * k, r.y + r.h / 2,
                static_cast<int>(std::lround(28 * k)), true, ink, static_cast<int>(r.w - 44 * k));
}

void ScenePainter::addDropdownList(const platform::Dropdown& d, const View& v) {
    const float k = v.scale;
    const int n = static_cast<int>(d.options.size());
    // With no options, n - 1 would ask for the centre of option -1.
    if (n == 0) return;
    const platform::Vec3 first = d.optionCentre(0), last = d.optionCentre(n - 1);
    // The middle between the first and last option is the list's centre whether it opens upwards
    // or downwards. The height counts on options standing d.height apart: three of 60 make 180.
    const SDL_FRect all = v.rectAt(first.x, (first.y + last.y) / 2, d.listWidth(), d.height * n);
    canvas_.roundRect({all.x + 4 * k, all.y + 10 * k, all.w, all.h}, 18 * k, rgba(0, 0, 0, 90));
    canvas_.roundRect(all, 18 * k, cream);
    for (int i = 0; i < n; ++i) {
        const platform::Vec3 c = d.optionCentre(i);
        // Each row is 8 units lower than its slot; the dividing line runs 4 units above the row,
        // in the middle of that gap.
        const SDL_FRect row = v.rectAt(c.x, c.y, d.listWidth() - 12, d.height - 8);
        if (i == d.highlighted)
            canvas_.roundRect(row, 12 * k, amber);
        else if (i > 0)
            canvas_.line({row.x + 10 * k, row.y - 4 * k}, {row.x + row.w - 10 * k, row.y - 4 * k},
                         std::max(1.0f, 2 * k), rgba(200, 190, 170));
        // Bold marks the value now chosen, the amber row the highlighted option; they can be two
        // different rows.
        addText(d.options[static_cast<std::size_t>(i)], row.x + row.w / 2, row.y + row.h / 2,
                static_cast<int>(std::lround(30 * k)), i == d.value, ink, static_cast<int>(row.w - 16 * k));
    }
    canvas_.roundFrame(all, 18 * k, std::max(1.0f, 3 * k), slate);
}

// Draws straight to the renderer and not into canvas_, because the sign lies in the bars beside
// the game's viewport.
void ScenePainter::drawTurnSign(const View& v) {
    const SDL_Rect view = v.viewport();
    const int ow = v.outputWidth, oh = v.outputHeight;
    const SDL_Rect left{0, 0, view.x, oh}, right{view.x + view.w, 0, ow - view.x - view.w, oh};
    // Both bars need a width of at least a sixth of the output's height: 180 pixels at 1080. A
    // narrower window gets neither sign nor fill.
    if (left.w < oh / 6 || right.w < oh / 6) return;
    for (const SDL_Rect& bar : {left, right}) {
        // Without blending the fill replaces what is in the bar, so the soft edges of a sign drawn
        // earlier do not add up.
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(r_, barsColour.r, barsColour.g, barsColour.b, 255);
        SDL_RenderFillRect(r_, &bar);
    }
    SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
    // On the left a phone lying down and the same phone upright, an arrow from one to the other.
    const float u = static_cast<float>(std::min(left.w, oh)) / 10;
    const float cx = static_cast<float>(left.w) / 2, cy = static_cast<float>(oh) / 2;
    const SDL_Color line = rgba(200, 206, 220), lit = gold;
    paint_.roundFrame({cx - 3.2f * u, cy + 0.4f * u, 3.6f * u, 2 * u}, 0.4f * u, std::max(2.0f, 0.22f * u),
                      line);
    paint_.roundFrame({cx + 1.2f * u, cy - 2.6f * u, 2 * u, 3.6f * u}, 0.4f * u, std::max(2.0f, 0.22f * u),
                      lit);
    paint_.line({cx - 1.4f * u, cy - 0.4f * u}, {cx + 0.6f * u, cy - 1.8f * u}, std::max(2.0f, 0.2f * u),
                lit);
    paint_.triangle({cx + 0.9f * u, cy - 2.1f * u}, {cx + 0.1f * u, cy - 2.0f * u},
                    {cx + 0.6f * u, cy - 1.3f * u}, lit);
    // On the right, the words.
    const int px = std::max(10, oh / 22);
    if (const TextCache::Text* t =
            texts_.get("Turn your phone upright to play", px, true, rgba(236, 238, 244), right.w * 4 / 5)) {
        // Centred in the right bar, with a tenth of its width free on each side at the longest
        // line. If the text cannot be had, the picture on the left stands alone.
        const SDL_Rect dst{right.x + (right.w - t->width) / 2, (oh - t->height) / 2, t->width, t->height};
        SDL_RenderCopy(r_, t->texture, nullptr, &dst);
    }
}

// The keyboard's focus: a bright ring just outside the control it is on.
void ScenePainter::addFocusMark(const SceneObject& o, const View& v) {
    const float k = v.scale;
    const SDL_FRect r = rectOf(o, v);
    // The bright ring lies in the middle of a wider dark one, which shows on both sides of it and
    // keeps the mark visible on light and dark grounds alike: at scale 1, (16 - 9) / 2 = 3.5 units
    // of dark remain inside and outside.
    const float out = 20 * k, dark = std::max(3.0f, 16 * k), bright = std::max(2.0f, 9 * k);
    const SDL_FRect ring{r.x - out, r.y - out, r.w + 2 * out, r.h + 2 * out};
    const float radius = std::min(ring.h * 0.35f, 50 * k);
    canvas_.roundFrame(ring, radius, dark, rgba(20, 20, 30, 210));
    const float in = (dark - bright) / 2;
    canvas_.roundFrame({ring.x + in, ring.y + in, ring.w - 2 * in, ring.h - 2 * in}, radius, bright, gold);
}

// Works out the letter size and the wrap width, shrinks the letters if the style asks for a fit,
// then adds the band (if any), the shadow and the text, in that order.
void ScenePainter::addLabel(const platform::Label& l, const View& v) {
    if (l.text.empty()) return;
    const Style& s = l.style;
    const float size = labelSize(l);
    const bool bold = s.text != Style::Text::body;
    const platform::Vec3 p = l.position(), sc = l.worldScale();
    // Letters scale with the label's vertical scale and the wrap width with its horizontal one, so
    // a label stretched sideways gets longer lines, not larger letters.
    const float k = v.scale * std::fabs(sc.y);
    int px = static_cast<int>(std::lround(size * k));
    // At least one pixel, so that a label scaled down to nothing does not pass on a width of zero.
    int wrap = static_cast<int>(std::max(1.0f, l.width * std::fabs(sc.x) * v.scale));
    const SDL_FPoint c = v.toPixel(p.x, p.y);
    const Look on = l.parent() ? l.parent()->style.look : Look::none;
    const bool banded =
        s.text == Style::Text::caption && (on == Look::cardButton || on == Look::pictureButton);
    // A band's ends stay inside the picture of its card.
    const float padX = 22 * k, padY = 8 * k, inset = on == Look::cardButton ? 16 * k : 0;
    // The band's padding and the card's inset come off both sides: a label 300 wide on a card at
    // scale 1 keeps 300 - 2 * (16 + 22) = 224 for its letters.
    if (banded) wrap = std::max(1, wrap - static_cast<int>(2 * (inset + padX)));
    if (s.fit) {
        // Smaller letters until every line fits the width unbroken where it can, and the lines the height.
        const int least = std::max(8, px / 3);
        const int height = static_cast<int>(l.height * std::fabs(sc.y) * v.scale);
        while (px > least) {
            const TextCache::Text* t = texts_.get(l.text, px, bold, rgba(255, 255, 255), wrap);
            // A text that cannot be had counts as fitting, which ends the search, and a label
            // without a height sets no limit.
            const bool fitsHeight = !t || height <= 0 || t->height <= height;
            // Band captions and texts with line breaks of their own must not be wrapped any
            // further; other texts may wrap as long as the lines fit the height.
            const bool unbroken = banded || l.text.find('\n') != std::string::npos;
            if (fitsHeight && (!unbroken || texts_.lineWidth(l.text, px, bold) <= wrap)) break;
            // Steps of a tenth in whole numbers: 54, 48, 43 and so on. Each step is smaller than
            // the last and stops at least, so the loop ends even when nothing fits; the text is
            // then drawn at that size and wraps.
            px = std::max(least, px * 9 / 10);
        }
    }
    if (banded) {
        // A picture control's caption sits on a dark band so that any art leaves it legible.
        if (const TextCache::Text* t = texts_.get(l.text, px, bold, rgba(255, 255, 255), wrap)) {
            // The band follows the letters, not the label's box: with a wrap of 224, a line of 150
            // gets a band of 150 + 2 * 22 = 194. A longer line is held to the wrap, and its band
            // of 268 just fills the card's picture.
            const float inkW =
                static_cast<float>(std::min(wrap, std::max(1, texts_.lineWidth(l.text, px, bold))));
            canvas_.roundRect({c.x - inkW / 2.0f - padX, c.y - t->height / 2.0f - padY, inkW + 2 * padX,
                               t->height + 2 * padY},
                              (t->height + 2 * padY) / 2, rgba(20, 20, 30, 170));
        }
    }
    // The colour comes from the parent's tone by the rules in Palette.cpp, and the shadow goes
    // first so that the letters lie over it. Labels elsewhere, band captions included, go by
    // onLight instead.
    if (on == Look::button) {
        // A control's caption in the letters that read on its colour.
        const Tone tone = l.parent()->style.tone;
        if (captionShadowed(tone))
            addText(l.text, c.x + 2 * k, c.y + 3 * k, px, bold, rgba(0, 0, 0, 110), wrap);
        addText(l.text, c.x, c.y, px, bold, captionColour(tone), wrap);
    } else if (s.onLight) {
        addText(l.text, c.x, c.y, px, bold, ink, wrap);
    } else {
        addText(l.text, c.x + 2 * k, c.y + 3 * k, px, bold, rgba(0, 0, 0, 110), wrap);
        addText(l.text, c.x, c.y, px, bold, rgba(255, 255, 255), wrap);
    }
}

// The size asked for is rounded up so that the art is not smaller than its place: 99.2 asks for
// 100. A place under one pixel either way is skipped.
void ScenePainter::addPicture(const std::string& name, const SDL_FRect& r, double angle) {
    if (r.w < 1 || r.h < 1) return;
    addFitted(pictures_.get(name, static_cast<int>(std::ceil(r.w)), static_cast<int>(std::ceil(r.h))), name,
              r, angle);
}

void ScenePainter::addPicture(const platform::Picture& p, const SDL_FRect& r) {
    if (r.w < 1 || r.h < 1) return;
    addFitted(pictures_.get(p, static_cast<int>(std::ceil(r.w)), static_cast<int>(std::ceil(r.h))), p.name, r,
              0);
}

// Without a texture the place is filled by a tile, so a missing picture stays noticeable and the
// layout whole.
void ScenePainter::addFitted(SDL_Texture* t, const std::string& name, const SDL_FRect& r, double angle) {
    if (!t) {
        addPlaceholder(name, r);
        return;
    }
    // Keep the art's proportions inside the rectangle.
    int tw = 0, th = 0;
    SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
    // The smaller of the two ratios fits both ways: art of 200 x 100 in a square of 100 gives
    // min(0.5, 1) = 0.5, so 100 x 50 with 25 free above and below. The least of 1 avoids a
    // division by zero if the query leaves a size at 0.
    const float s =
        std::min(r.w / static_cast<float>(std::max(tw, 1)), r.h / static_cast<float>(std::max(th, 1)));
    const float w = tw * s, h = th * s;
    const SDL_FRect dst{r.x + (r.w - w) / 2, r.y + (r.h - h) / 2, w, h};
    canvas_.texture(t, dst, angle);
}

void ScenePainter::addPlaceholder(const std::string& name, const SDL_FRect& r) {
    // A plain tile, tinted by the name so that different pictures stay apart.
    unsigned h = 2166136261u;
    // Hashes the name's bytes; the unsigned product may overflow, which simply wraps. Nothing else
    // goes in, so a name has the same tint each time.
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    // Each channel takes other bits of the hash and lies between 120 and 219, light enough for the
    // darker cross to show on it.
    const SDL_Color tint =
        rgba(static_cast<std::uint8_t>(120 + h % 100), static_cast<std::uint8_t>(120 + (h >> 8) % 100),
             static_cast<std::uint8_t>(120 + (h >> 16) % 100));
    const float radius = std::min(r.w, r.h) * 0.18f;
    canvas_.roundRect(r, radius, tint);
    const float w = std::max(1.0f, std::min(r.w, r.h) * 0.04f);
    canvas_.line({r.x + radius, r.y + radius}, {r.x + r.w - radius, r.y + r.h - radius}, w,
                 shade(tint, 0.75f));
    canvas_.line({r.x + r.w - radius, r.y + radius}, {r.x + radius, r.y + r.h - radius}, w,
                 shade(tint, 0.75f));
}

void ScenePainter::addDie(int face, const SDL_FRect& r, double angle) {
    const std::string name = "die_" + std::to_string(face);
    // The face is checked first, as only 1 to 6 can name a picture, and one already known as
    // missing is not asked for again.
    if (face >= 1 && face <= 6 && !pictures_.missing().count(name)) {
        // Asks for the art at the size addPicture will use, so that a failure leads to the pips
        // below and not to the tinted tile.
        if (pictures_.get(name, static_cast<int>(std::ceil(r.w)), static_cast<int>(std::ceil(r.h)))) {
            addPicture(name, r, angle);
            return;
        }
    }
    // Without its art a die still shows its number: a white face with pips.
    canvas_.roundRect(r, r.w * 0.18f, rgba(250, 250, 252));
    canvas_.roundFrame(r, r.w * 0.18f, std::max(1.0f, r.w * 0.03f), rgba(170, 170, 185));
    // Indexed by the face, so row 0 is an empty filler. Each pair is a column and a row from 0 to
    // 2.
    static const int pips[7][6][2] = {{},
                                      {{1, 1}},
                                      {{0, 0}, {2, 2}},
                                      {{0, 0}, {1, 1}, {2, 2}},
                                      {{0, 0}, {2, 0}, {0, 2}, {2, 2}},
                                      {{0, 0}, {2, 0}, {1, 1}, {0, 2}, {2, 2}},
                                      {{0, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {2, 2}}};
    // Any other face leaves the die blank, and the check keeps the index inside the table.
    if (face < 1 || face > 6) return;
    for (int i = 0; i < face; ++i) {
        // Columns 0, 1 and 2 fall at 25%, 50% and 75% of the width. The angle is not used for
        // pips: a die without art stays upright in flight.
        const float x = r.x + r.w * (0.25f + 0.25f * pips[face][i][0]);
        const float y = r.y + r.h * (0.25f + 0.25f * pips[face][i][1]);
        canvas_.circle(x, y, r.w * 0.085f, rgba(36, 36, 44));
    }
}

void ScenePainter::addBoard(const BoardObject& b, const View& v) {
    // The board's own frame is a margin around its cells.
    const platform::Vec3 p = b.position(), sc = b.worldScale();
    // The margin is in the board's own units, so it is added on both sides before the scale is
    // applied.
    const SDL_FRect r = v.rectAt(p.x, p.y, (b.width + 2 * boardMargin) * std::fabs(sc.x),
                                 (b.height + 2 * boardMargin) * std::fabs(sc.y));
    // The texture is square, with the longer side as its size in whole pixels.
    const int pixels = static_cast<int>(std::lround(std::max(r.w, r.h)));
    // A board of a few pixels or out of view is skipped before its texture is asked for.
    if (pixels < 8 || !frame_.inView(r)) return;
    // On whole pixels, copied as it is.
    if (SDL_Texture* t = textures_.board(b, pixels))
        canvas_.texture(t, {std::round(r.x + (r.w - static_cast<float>(pixels)) / 2),
                            std::round(r.y + (r.h - static_cast<float>(pixels)) / 2),
                            static_cast<float>(pixels), static_cast<float>(pixels)});
}

} // namespace kestrune::desktop
