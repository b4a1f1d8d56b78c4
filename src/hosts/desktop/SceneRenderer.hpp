// Draws the scene graph in draw order into the letterboxed logical space: screens, panels, controls with a
// pressed look, labels, pictures, the force meter, the dice, the boards from their own tables, popups, and
// over everything the banner slot, the toast and the paused veil. Each object looks as its declared style
// says. A frame is a list of pieces, nearly all of them copies of textures made once (sprites of shapes,
// texts, pictures, backgrounds, boards). On an output that keeps its picture a frame draws only where
// something changed; on any other the pieces that stay still are kept drawn together in one picture, and a
// frame copies it and draws the others over it.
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
#include <unordered_set>
#include <vector>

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

class SceneRenderer {
  public:
    SceneRenderer(SDL_Renderer* r, std::filesystem::path imagesFolder, std::filesystem::path fontFolder,
                  HostLog log);
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // Draws the whole output: the letterbox's bars and the scene in the view. `whole`: what the output
    // showed is lost (exposed, resized), so none of it is kept.
    void draw(const platform::Scene& scene, const View& view, const Overlays& overlays, bool whole = true);
    // A digest of everything draw() would show; the same digest draws the same picture.
    static std::uint64_t digest(const platform::Scene& scene, const View& view, const Overlays& overlays);
    // Textures made for the renderer's targets are gone (a device reset) or the output changed size.
    void forgetTextures();
    const PictureCache& pictures() const { return pictures_; }

  private:
    using Style = platform::Style;
    using Look = Style::Look;

    // A shape in output pixels: drawn once into a texture of its own and copied from then on (a sprite),
    // or drawn as it is in every frame (a shape that changes all the time).
    struct Shape {
        enum class Kind : std::uint8_t { roundRect, roundFrame, circle, triangle, line };
        Kind kind = Kind::roundRect;
        SDL_FRect r{};             // roundRect, roundFrame
        SDL_FPoint p[3]{};         // circle: the centre; line: its ends; triangle
        float radius = 0;          // roundRect, roundFrame, circle
        float width = 0;           // roundFrame, line
        SDL_Color top{}, bottom{}; // a vertical gradient; top alone for one colour
        void moveBy(float dx, float dy);
        SDL_FRect bounds() const;
        std::uint64_t key() const;
    };
    // One thing the frame shows, in draw order.
    struct Piece {
        enum class Kind : std::uint8_t { sprite, texture, solid, direct };
        Kind kind = Kind::texture;
        Shape shape;                    // sprite (local to dst's corner), direct (in output pixels)
        SDL_Texture* texture = nullptr; // texture
        SDL_FRect dst{};
        double angle = 0;
        SDL_Color mod{255, 255, 255, 255}; // colour and alpha the copy is multiplied by
        SDL_BlendMode blend = SDL_BLENDMODE_BLEND;
        std::uint64_t hash = 0;
        SDL_Rect bounds{}; // the pixels it may touch
    };
    // The Painter's calls, each shape becoming a piece of the frame.
    class Canvas {
      public:
        explicit Canvas(SceneRenderer& owner) : o_(owner) {}
        void rect(const SDL_FRect& r, SDL_Color c);
        void roundRect(const SDL_FRect& r, float radius, SDL_Color c);
        void roundRectGradient(const SDL_FRect& r, float radius, SDL_Color top, SDL_Color bottom);
        void roundFrame(const SDL_FRect& r, float radius, float width, SDL_Color c);
        void circle(float cx, float cy, float radius, SDL_Color c);
        void triangle(SDL_FPoint a, SDL_FPoint b, SDL_FPoint c, SDL_Color colour);
        void line(SDL_FPoint a, SDL_FPoint b, float width, SDL_Color c);
        // Drawn in every frame rather than kept: a shape that changes from frame to frame.
        void changingRoundRectGradient(const SDL_FRect& r, float radius, SDL_Color top, SDL_Color bottom);

      private:
        SceneRenderer& o_;
    };
    struct Sprite {
        SDL_Texture* texture = nullptr;
        unsigned lastUse = 0;
    };

    const Style& styleOf(const platform::SceneObject& o) const { return o.style; }
    SDL_FRect rectOf(const platform::SceneObject& o, const View& v) const;
    bool inView(const SDL_FRect& r) const; // some of it within the view
    void addObject(const platform::SceneObject& o, const View& v, const Overlays& overlays);
    void addLabel(const platform::Label& l, const View& v);
    void addDropdownCaption(const platform::Dropdown& d, const View& v);
    void addDropdownList(const platform::Dropdown& d, const View& v);
    void addFocusMark(const platform::SceneObject& o, const View& v);
    void addOverlays(const View& v, const Overlays& overlays);
    void addPlatformScreen(const PlatformScreenView& p, const View& v);
    // Drawn straight onto the bars beside the view, over what they showed, in every frame it is asked for.
    void drawTurnSign(const View& v);
    void addPicture(const std::string& name, const SDL_FRect& r, double angle = 0);
    void addPicture(const platform::Picture& picture, const SDL_FRect& r);
    // A texture kept in proportion inside the rectangle; the named placeholder when there is none.
    void addFitted(SDL_Texture* t, const std::string& name, const SDL_FRect& r, double angle);
    void addPlaceholder(const std::string& name, const SDL_FRect& r);
    void addDie(int face, const SDL_FRect& r, double angle);
    void addBoard(const BoardObject& b, const View& v);
    void addText(const std::string& text, float cx, float cy, int pixels, bool bold, SDL_Color c, int wrap);
    void addTexture(SDL_Texture* t, SDL_FRect dst, double angle = 0, SDL_Color mod = {255, 255, 255, 255});
    void addShape(Shape s, bool changing);
    void finish(Piece& p);

    SDL_Texture* boardTexture(const BoardObject& b, int pixels);
    SDL_Texture* backgroundTexture(Style::Backdrop backdrop, int w, int h);
    SDL_Texture* spriteOf(const Shape& local);
    SDL_Texture* solid();
    // Draws a piece where the renderer draws now (only where it meets `only`, if given).
    void drawPiece(const Piece& p, const SDL_Rect* only);
    // A texture piece drawn at a whole multiple of its size, copied where it meets `only`; false for any
    // other piece, which is left undrawn.
    bool copyWholePixels(const Piece& p, const SDL_Rect& only);
    void drawShape(const Shape& s);
    // A shape without a sprite of its own drawn as one would be: into a scratch texture, whole, and copied
    // from there pixel for pixel to (x, y), so that a clip cutting it changes none of its pixels.
    void drawThroughScratch(const Shape& local, int x, int y, Uint8 alpha);
    SDL_Texture* scratch_ = nullptr;
    // A texture piece drawn at another size than its own comes from a copy made once at that size, drawn
    // pixel for pixel: SDL's software renderer samples a scaled copy one way whole and another where a clip
    // cuts it. The texture itself when drawn at its size or a whole multiple of it (see copyWholePixels).
    SDL_Texture* scaledCopy(const Piece& p);
    std::map<std::tuple<SDL_Texture*, int, int>, Sprite> scaled_;
    int scratchW_ = 0, scratchH_ = 0;
    // Runs `draw` with the texture as the target, its clip off, and puts the target and clip back.
    template <class Draw> void into(SDL_Texture* target, Draw draw);
    void forgetKept();

    SDL_Renderer* r_;
    Painter paint_;
    Canvas canvas_{*this};
    TextCache texts_;
    PictureCache pictures_;
    HostLog log_;
    // Whether the output keeps its picture from one frame to the next, so that a frame draws only what
    // changed: SDL's software renderer's surface does; Mesa's software OpenGL on X11 does once checked.
    enum class Keeps : std::uint8_t { no, yes, unknown };
    Keeps keeps_ = Keeps::no;
    bool drawWhole_ = false; // KESTRUNE_DRAW_WHOLE=1: every frame drawn whole, nothing kept
    int keptChecks_ = 0;
    // While that is not known, frames are drawn whole and a few pixels of each are compared with what the
    // output shows when the next one starts.
    Uint32 probes_[3] = {};
    bool probed_ = false;
    bool readProbes(Uint32 (&out)[3]);
    void checkOutputKeeps(bool whole);
    struct BoardTexture {
        SDL_Texture* texture = nullptr;
        int pixels = 0;
        unsigned lastUse = 0;
    };
    struct Background {
        SDL_Texture* texture = nullptr;
        unsigned lastUse = 0;
    };
    std::map<const BoardObject*, BoardTexture> boards_;
    std::map<std::tuple<int, int, int>, Background> backgrounds_;
    bool letGo_ = false; // textures were let go in this frame
    std::unordered_map<std::uint64_t, Sprite> sprites_;
    // Shapes without a sprite asked for in this frame and the last.
    std::unordered_set<std::uint64_t> wanted_, wantedBefore_;
    SDL_Texture* solid_ = nullptr;
    unsigned frame_ = 0;

    // This frame's pieces, and the still part of the picture kept in `kept_` over the output's background:
    // the pieces drawn in it, in order.
    std::vector<Piece> pieces_;
    View view_;
    SDL_Texture* kept_ = nullptr;
    int keptW_ = 0, keptH_ = 0;
    struct Kept {
        std::uint64_t hash;
        SDL_Rect bounds;
    };
    std::vector<Kept> keptPieces_;
    std::vector<std::uint64_t> lastHashes_;
    std::vector<unsigned> steadyFor_;        // frames each place of the order has shown the same piece
    std::vector<SDL_Rect> lastChanging_;     // where the last frame drew the pieces that were not kept
    bool outputHeld_ = false;                // the output shows the last frame's picture
    std::vector<std::size_t> keep_, others_; // this frame's pieces kept and drawn over the kept picture
    std::vector<SDL_Rect> changing_;
};

} // namespace kestrune::desktop
