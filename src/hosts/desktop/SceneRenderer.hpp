// Draws the scene graph in draw order into the letterboxed logical space: screens, panels, controls with a
// pressed look, labels, pictures, the force meter, the dice, the boards from their own tables, popups, and
// over everything the banner slot, the toast and the paused veil.
#pragma once
#include "core/BoardPositions.hpp"
#include "hosts/desktop/Drawing.hpp"
#include "hosts/desktop/PlatformScreens.hpp"
#include "platform/Scene.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>

namespace kestrune::desktop {

// What the host shows besides the scene.
struct Overlays {
    const platform::Button* pressed = nullptr; // the control the pointer holds down, if still over it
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
};

// Where the full-screen ad's close control is, in logical coordinates.
constexpr float adCloseX = 990, adCloseY = 1830, adCloseSize = 120;
// The banner's slot at the top centre, in logical coordinates.
constexpr float bannerX = 540, bannerY = 1920 - 54, bannerW = 640, bannerH = 100;

class SceneRenderer {
  public:
    SceneRenderer(SDL_Renderer* r, std::filesystem::path imagesFolder, std::filesystem::path fontFolder,
                  HostLog log);
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    void draw(const platform::Scene& scene, const View& view, const Overlays& overlays);
    // A digest of everything draw() would show; the same digest draws the same picture.
    static std::uint64_t digest(const platform::Scene& scene, const View& view, const Overlays& overlays);
    // Textures made for the renderer's targets are gone (a device reset) or the output changed size.
    void forgetTextures();
    const PictureCache& pictures() const { return pictures_; }

  private:
    enum class Look {
        none,
        screen,
        popup,
        veil,
        resultVeil,
        panel,
        button,
        pictureButton,
        label,
        fill,
        photo,
        board,
        picture,
        dieFace,
        turnBar,
        throwHint
    };
    struct Style {
        Look look = Look::none;
        int die = 0;           // 1 to 6 for a die face
        bool tumbling = false; // a face of the die in flight
        bool darkText = false; // a label on a light panel
        bool caption = false;  // a control's caption
        bool title = false;
        SDL_Color colour{}; // of a screen, a control, a bar
    };
    const Style& styleOf(const platform::Scene& scene, const platform::SceneObject& o);
    SDL_FRect rectOf(const platform::SceneObject& o, const View& v) const;
    void drawObject(const platform::Scene& scene, const platform::SceneObject& o, const Style& s,
                    const View& v, const Overlays& overlays);
    void drawLabel(const platform::Label& l, const Style& s, const View& v);
    void drawPlatformScreen(const PlatformScreenView& p, const View& v);
    void drawPicture(const std::string& name, const SDL_FRect& r, double angle = 0);
    void drawPicture(const platform::Picture& picture, const SDL_FRect& r);
    // A texture kept in proportion inside the rectangle; the named placeholder when there is none.
    void drawFitted(SDL_Texture* t, const std::string& name, const SDL_FRect& r, double angle);
    void drawPlaceholder(const std::string& name, const SDL_FRect& r);
    void drawDie(int face, const SDL_FRect& r, double angle);
    void drawBoard(const BoardObject& b, const View& v);
    SDL_Texture* boardTexture(const BoardObject& b, int pixels);
    SDL_Texture* backgroundTexture(const std::string& screen, int w, int h);
    void drawText(const std::string& text, float cx, float cy, int pixels, bool bold, SDL_Color c, int wrap);

    SDL_Renderer* r_;
    Painter paint_;
    TextCache texts_;
    PictureCache pictures_;
    HostLog log_;
    std::unordered_map<const platform::SceneObject*, Style> styles_;
    struct BoardTexture {
        SDL_Texture* texture = nullptr;
        int pixels = 0;
    };
    std::map<const BoardObject*, BoardTexture> boards_;
    std::map<std::tuple<std::string, int, int>, SDL_Texture*> backgrounds_;
};

} // namespace kestrune::desktop
