// How each object of the scene looks as its declared style says, and what the host shows over the scene:
// screens, panels, controls with a pressed look, labels, pictures, the force meter, the dice, the boards,
// popups, and over everything the banner slot, the full-screen ad, the platform's screens, the toast and the
// paused veil. Each becomes pieces of the compositor's frame, in draw order.
#pragma once
#include "core/BoardPositions.hpp"
#include "hosts/desktop/Compositor.hpp"
#include "hosts/desktop/Drawing.hpp"
#include "hosts/desktop/PlatformScreens.hpp"
#include "hosts/desktop/SceneTextures.hpp"
#include "platform/Scene.hpp"

#include <string>

namespace kestrune::desktop {

// What the host shows besides the scene.
struct Overlays {
    const platform::Button* pressed = nullptr;      // the control the pointer holds down, if still over it
    const platform::SceneObject* focused = nullptr; // the control the keyboard's focus is on
    std::string toast;
    float toastAlpha = 0; // 0: no toast
    bool banner = false;
    std::string bannerText; // the house ad in the banner's slot
    // A full-screen ad over everything: an interstitial (with its close control once `closable`) or a
    // rewarded video.
    bool fullScreen = false, fullScreenIsVideo = false, closable = false;
    std::string fullScreenText;
    // The online platform's own screen, over the game and its ads.
    PlatformScreenView platform;
    bool paused = false;
    // A phone held sideways: the bars beside the upright game ask for it to be turned.
    bool turnSign = false;
};

// Where the full-screen ad's close control is, in logical coordinates.
constexpr float adCloseX = 990, adCloseY = 1830, adCloseSize = 144; // a finger wide
// The banner's slot at the top centre, in logical coordinates.
constexpr float bannerX = 540, bannerY = 1920 - 54, bannerW = 640, bannerH = 100;
// The centre of a toast, in logical coordinates.
constexpr float toastX = 540, toastY = 1690;

class ScenePainter {
  public:
    ScenePainter(SDL_Renderer* r, Compositor& frame, std::filesystem::path imagesFolder,
                 std::filesystem::path fontFolder, HostLog log);

    // The scene's objects in draw order, and the host's overlays over them.
    void paint(const platform::Scene& scene, const View& v, const Overlays& overlays);
    // Drawn straight onto the bars beside the view, over what they showed, in every frame it is asked for.
    void drawTurnSign(const View& v);
    // Lets go of what this frame and the last few did not show; whether it let go of any texture.
    bool endFrame();
    void forgetTextures();
    const PictureCache& pictures() const { return pictures_; }

  private:
    using Style = platform::Style;
    using Look = Style::Look;

    SDL_FRect rectOf(const platform::SceneObject& o, const View& v) const;
    void addObject(const platform::SceneObject& o, const View& v, const Overlays& overlays);
    void addScreen(const platform::SceneObject& o, const SDL_FRect& r, const View& v);
    void addButton(const platform::SceneObject& o, SDL_FRect r, const View& v, bool pressed);
    // A card with a picture on it, or a picture alone (a coin, drawn chosen or as last match's).
    void addPictureButton(const platform::SceneObject& o, SDL_FRect r, const View& v, bool pressed);
    // The card over the match's end, framed in the tone of its outcome.
    void addResultCard(const platform::SceneObject& o, const SDL_FRect& r, const View& v);
    void addThrowHint(const SDL_FRect& r);
    void addMeter(const platform::SceneObject& o, const SDL_FRect& r, const View& v);
    void addPhoto(const platform::SceneObject& o, const SDL_FRect& r, const View& v);
    void addLabel(const platform::Label& l, const View& v);
    void addDropdownCaption(const platform::Dropdown& d, const View& v);
    void addDropdownList(const platform::Dropdown& d, const View& v);
    void addFocusMark(const platform::SceneObject& o, const View& v);
    void addOverlays(const View& v, const Overlays& overlays);
    void addFullScreenAd(const View& v, const Overlays& overlays);
    void addToast(const View& v, const Overlays& overlays);
    // The platform's screen: a card over the dimmed game, in the platform's own blue rather than the game's
    // colours, so that a player sees it belongs to the online service.
    void addPlatformScreen(const PlatformScreenView& p, const View& v);
    void addSignIn(const PlatformScreenView& p, const View& v);
    void addAccountDeletion(const View& v);
    void addInvitation(const PlatformScreenView& p, const View& v);
    // A text of the platform's screen centred on a logical point, its size and wrap in logical px.
    void addPlatformText(const View& v, const std::string& t, float x, float y, float size, bool bold,
                         SDL_Color c, float wrap);
    void addPlatformButton(const View& v, const std::string& label, float x, float y, bool primary,
                           SDL_Color tone);
    void addPicture(const std::string& name, const SDL_FRect& r, double angle = 0);
    void addPicture(const platform::Picture& picture, const SDL_FRect& r);
    // A texture kept in proportion inside the rectangle; the named placeholder when there is none.
    void addFitted(SDL_Texture* t, const std::string& name, const SDL_FRect& r, double angle);
    void addPlaceholder(const std::string& name, const SDL_FRect& r);
    void addDie(int face, const SDL_FRect& r, double angle);
    void addBoard(const BoardObject& b, const View& v);
    void addText(const std::string& text, float cx, float cy, int pixels, bool bold, SDL_Color c, int wrap);

    SDL_Renderer* r_;
    Compositor& frame_;
    Canvas canvas_{frame_};
    Painter paint_;
    TextCache texts_;
    PictureCache pictures_;
    SceneTextures textures_;
};

} // namespace kestrune::desktop
