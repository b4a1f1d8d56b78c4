// Puts a frame together from pieces given in draw order, nearly all of them copies of textures made once
// (sprites of shapes, texts, pictures, backgrounds, boards), and decides what of it is drawn again. On an
// output that keeps its picture a frame draws only where something changed; on any other the pieces that
// stay still are kept drawn together in one picture, and a frame copies it and draws the others over it.
#pragma once
#include "hosts/desktop/Drawing.hpp"

#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrune::desktop {

// The letterbox's bars, and what the kept picture shows where no piece lies.
inline const SDL_Color barsColour{12, 12, 16, 255};

// A shape in output pixels: drawn once into a texture of its own and copied from then on (a sprite), or
// drawn as it is in every frame (a shape that changes all the time).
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

class Compositor {
  public:
    Compositor(SDL_Renderer* r, HostLog log);
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Starts a frame in the view. `whole`: what the output showed is lost (exposed, resized).
    void begin(const View& v, bool whole);
    // The frame's pieces, in draw order; one wholly outside the view is left out.
    void addShape(Shape s, bool changing);
    void addTexture(SDL_Texture* t, SDL_FRect dst, double angle = 0);
    void addSolid(const SDL_FRect& r, SDL_Color c);
    // Whether some of the rectangle lies within the view.
    bool inView(const SDL_FRect& r) const;
    // Draws the frame's pieces on the output, as much of them as it does not show already; the clip is off
    // afterwards.
    void compose(bool whole);
    // Ends the frame once everything is on the output. Whether it let go of textures.
    bool end();
    // A picture let go may leave its texture's address to another: the copies made of it go with it.
    void forgetScaledCopies();
    // Textures made for the renderer's targets are gone (a device reset) or the output changed size.
    void forgetTextures();

  private:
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
    struct Sprite {
        SDL_Texture* texture = nullptr;
        unsigned lastUse = 0;
    };
    void finish(Piece& p);

    // Which pieces are kept this frame (those steady for a few frames and under no piece that is not) and
    // where the others are.
    void sortPieces();
    // Makes the kept picture up to date with this frame's kept pieces; the places of the output that no
    // longer show what it held.
    std::vector<SDL_Rect> updateKept(bool direct);
    // Draws the kept pieces again into the kept picture where they changed (everywhere when `all`).
    void redrawKept(const std::vector<SDL_Rect>& gone, bool all);
    // On an output that keeps its picture: every piece again, in order, where the frame differs from it.
    void drawChangedPlaces(std::vector<SDL_Rect> dirty);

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
    // A texture piece drawn at another size than its own comes from a copy made once at that size, drawn
    // pixel for pixel: SDL's software renderer samples a scaled copy one way whole and another where a clip
    // cuts it. The texture itself when drawn at its size or a whole multiple of it (see copyWholePixels).
    SDL_Texture* scaledCopy(const Piece& p);
    void forgetKept();

    // Whether the output keeps its picture from one frame to the next, so that a frame draws only what
    // changed: SDL's software renderer's surface does; Mesa's software OpenGL on X11 does once checked.
    enum class Keeps : std::uint8_t { no, yes, unknown };
    static Keeps outputKeeps(SDL_Renderer* r);
    // While that is not known, frames are drawn whole and a few pixels of each are compared with what the
    // output shows when the next one starts.
    bool readProbes(Uint32 (&out)[3]);
    void checkOutputKeeps(bool whole);

    SDL_Renderer* r_;
    Painter paint_;
    HostLog log_;
    Keeps keeps_ = Keeps::no;
    bool drawWhole_ = false; // KESTRUNE_DRAW_WHOLE=1: every frame drawn whole, nothing kept
    int keptChecks_ = 0;
    Uint32 probes_[3] = {};
    bool probed_ = false;
    unsigned frame_ = 0;
    bool letGo_ = false; // textures were let go in this frame

    std::unordered_map<std::uint64_t, Sprite> sprites_;
    // Shapes without a sprite asked for in this frame and the last.
    std::unordered_set<std::uint64_t> wanted_, wantedBefore_;
    SDL_Texture* solid_ = nullptr;
    SDL_Texture* scratch_ = nullptr;
    int scratchW_ = 0, scratchH_ = 0;
    std::map<std::tuple<SDL_Texture*, int, int>, Sprite> scaled_;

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
    std::vector<SDL_Rect> changing_;         // where the pieces drawn in every frame are
};

// The calls a painter draws with, each shape becoming a piece of the compositor's frame.
class Canvas {
  public:
    explicit Canvas(Compositor& frame) : frame_(frame) {}
    void rect(const SDL_FRect& r, SDL_Color c) { frame_.addSolid(r, c); }
    void roundRect(const SDL_FRect& r, float radius, SDL_Color c);
    void roundRectGradient(const SDL_FRect& r, float radius, SDL_Color top, SDL_Color bottom);
    void roundFrame(const SDL_FRect& r, float radius, float width, SDL_Color c);
    void circle(float cx, float cy, float radius, SDL_Color c);
    void triangle(SDL_FPoint a, SDL_FPoint b, SDL_FPoint c, SDL_Color colour);
    void line(SDL_FPoint a, SDL_FPoint b, float width, SDL_Color c);
    // Drawn in every frame rather than kept: a shape that changes from frame to frame.
    void changingRoundRectGradient(const SDL_FRect& r, float radius, SDL_Color top, SDL_Color bottom);
    void texture(SDL_Texture* t, SDL_FRect dst, double angle = 0) { frame_.addTexture(t, dst, angle); }

  private:
    Compositor& frame_;
};

} // namespace kestrune::desktop
