// Drawing helpers of the desktop host: the logical-to-window mapping, filled shapes on SDL_RenderGeometry,
// and caches of text and picture textures.
#pragma once
#include "hosts/desktop/Outside.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace kestrune::desktop {

// The logical portrait space (origin lower left, y up) placed in the renderer's output, letterboxed.
struct View {
    static constexpr float logicalWidth = 1080, logicalHeight = 1920;
    float offsetX = 0, offsetY = 0, scale = 1;
    int outputWidth = 1080, outputHeight = 1920;

    // The largest letterboxed fit of the logical space in an output of w x h pixels.
    static View fit(int w, int h);
    SDL_FPoint toPixel(float x, float y) const {
        return {offsetX + x * scale, offsetY + (logicalHeight - y) * scale};
    }
    // The logical point of an output pixel (it may lie outside the logical space, in the bars).
    SDL_FPoint toLogical(float px, float py) const {
        return {(px - offsetX) / scale, logicalHeight - (py - offsetY) / scale};
    }
    // The logical point under a point of a window of ww x wh in the window system's units, and back. The
    // output may have more pixels than the window has units (a high-DPI display): the two are scaled apart.
    SDL_FPoint logicalOfWindowPoint(int x, int y, int ww, int wh) const;
    SDL_Point windowPointOf(float x, float y, int ww, int wh) const;
    // The rectangle of the given size centred on a logical point.
    SDL_FRect rectAt(float x, float y, float w, float h) const;
    SDL_Rect viewport() const;
};

// The smallest rectangle of whole cells of a grid of `cell` pixels that starts at (fromX, fromY) and holds
// `r`: a place drawn again over a background drawn `cell` times its size covers whole pixels of it.
SDL_Rect onGrid(const SDL_Rect& r, int fromX, int fromY, int cell);
// Output pixels to a pixel of a screen's background texture, each way.
constexpr int backdropScale = 2;

// FNV-1a over the values given.
struct Hasher {
    std::uint64_t h = 14695981039346656037ull;
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }
    template <class T> void value(const T& x) { bytes(&x, sizeof x); }
    void colour(SDL_Color c) { value(c.r), value(c.g), value(c.b), value(c.a); }
    void rect(const SDL_FRect& r) { value(r.x), value(r.y), value(r.w), value(r.h); }
};

// A texture of w x h pixels to draw into, blended so when copied, and copied pixel for pixel when scaled;
// nullptr when the renderer cannot make one.
inline SDL_Texture* targetTexture(SDL_Renderer* r, int w, int h, SDL_BlendMode blend) {
    SDL_Texture* t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!t) return nullptr;
    SDL_SetTextureBlendMode(t, blend);
    SDL_SetTextureScaleMode(t, SDL_ScaleModeNearest);
    return t;
}

// Runs `draw` with the texture as the renderer's target and the clip off, and puts the target and clip back.
template <class Draw> void drawInto(SDL_Renderer* r, SDL_Texture* target, Draw draw) {
    SDL_Texture* before = SDL_GetRenderTarget(r);
    SDL_Rect clip;
    const bool clipped = SDL_RenderIsClipEnabled(r);
    SDL_RenderGetClipRect(r, &clip);
    SDL_SetRenderTarget(r, target);
    SDL_RenderSetClipRect(r, nullptr);
    draw();
    SDL_SetRenderTarget(r, before);
    SDL_RenderSetClipRect(r, clipped ? &clip : nullptr);
}

// Destroys the textures of a cache whose `lastUse` is more than `frames` frames before `frame`, and drops
// them from it; whether it did any.
template <class Cache> bool letGoUnused(Cache& cache, unsigned frame, unsigned frames) {
    bool any = false;
    for (auto it = cache.begin(); it != cache.end();) {
        if (frame - it->second.lastUse > frames) {
            if (it->second.texture) SDL_DestroyTexture(it->second.texture);
            it = cache.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

SDL_Color rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
SDL_Color shade(SDL_Color c, float factor); // factor < 1 darkens, > 1 lightens
SDL_Color withAlpha(SDL_Color c, float alpha);

// Filled shapes in output pixels.
class Painter {
  public:
    explicit Painter(SDL_Renderer* r) : r_(r) {}
    SDL_Renderer* renderer() const { return r_; }
    void rect(const SDL_FRect& r, SDL_Color c);
    void gradient(const SDL_FRect& r, SDL_Color top, SDL_Color bottom);
    void roundRect(const SDL_FRect& r, float radius, SDL_Color c);
    void roundRectGradient(const SDL_FRect& r, float radius, SDL_Color top, SDL_Color bottom);
    void roundFrame(const SDL_FRect& r, float radius, float width, SDL_Color c);
    void circle(float cx, float cy, float radius, SDL_Color c);
    void ring(float cx, float cy, float radius, float width, SDL_Color c);
    void triangle(SDL_FPoint a, SDL_FPoint b, SDL_FPoint c, SDL_Color colour);
    void line(SDL_FPoint a, SDL_FPoint b, float width, SDL_Color c);
    // A strip through the points, each with its own width, in one colour.
    void strip(const std::vector<SDL_FPoint>& points, const std::vector<float>& widths, SDL_Color c);

  private:
    // Points around a rounded rectangle; `steps` per corner, or chosen from the radius when 0.
    void outline(const SDL_FRect& r, float radius, std::vector<SDL_FPoint>& out, int steps = 0) const;
    void submit();
    SDL_Renderer* r_;
    std::vector<SDL_Vertex> v_;
    std::vector<int> i_;
    std::vector<SDL_FPoint> ring_;
};

// Texts rendered with DejaVu Sans, wrapped and centred, cached by text, size, weight, colour and width. One
// font is open a weight, set to the size of each text it renders or measures.
// The text broken into lines no wider than `wrap` (as `width` measures them), at spaces, each line without
// the spaces around it, so that a centred line sits centred; the lines as even as their number allows, so
// that a last line does not stand alone with one word. A word wider than `wrap` keeps a line of its own;
// line breaks already in the text stay.
std::string breakLines(const std::string& text, int wrap,
                       const std::function<int(const std::string&)>& width);

class TextCache {
  public:
    TextCache(SDL_Renderer* r, std::filesystem::path fontFolder, HostLog log);
    ~TextCache();
    TextCache(const TextCache&) = delete;
    TextCache& operator=(const TextCache&) = delete;

    struct Text {
        SDL_Texture* texture = nullptr;
        int width = 0, height = 0;
        unsigned lastUse = 0;
    };
    // nullptr for an empty text or when no font could be opened.
    const Text* get(const std::string& text, int pixels, bool bold, SDL_Color colour, int wrapPixels);
    // The width of the text's widest line, unwrapped; 0 when no font could be opened. Remembered as long as
    // it is asked for, as the textures are.
    int lineWidth(const std::string& text, int pixels, bool bold);
    // Forgets textures and widths not used for a while; call once a frame.
    void endFrame();
    void clear();

  private:
    // The weight's font set to the size; nullptr when no font could be opened.
    TTF_Font* font(int pixels, bool bold);
    SDL_Renderer* r_;
    std::filesystem::path folder_;
    HostLog log_;
    bool fontsMissing_ = false;
    unsigned frame_ = 0;
    struct Face {
        TTF_Font* font = nullptr;
        int pixels = 0; // the size it is set to
    };
    Face faces_[2]; // regular, bold
    std::map<std::tuple<std::string, int, bool, std::uint32_t, int>, Text> texts_;
    struct Width {
        int pixels = 0;
        unsigned lastUse = 0;
    };
    std::map<std::tuple<std::string, int, bool>, Width> widths_;
};

// Pictures by asset name from <images>/<name>.svg or .png, rasterised for the size they are drawn at. A
// name with no file is logged once and answers nullptr from then on. A texture not asked for in a while is
// let go, and made again when it is asked for again.
class PictureCache {
  public:
    PictureCache(SDL_Renderer* r, std::filesystem::path imagesFolder, HostLog log);
    ~PictureCache();
    PictureCache(const PictureCache&) = delete;
    PictureCache& operator=(const PictureCache&) = delete;

    SDL_Texture* get(const std::string& name, int widthPixels, int heightPixels);
    // A picture with the file it was downloaded in, read from that file (BMP or PNG, by its own format's
    // reader, once its header has shown at most services::maxPictureSide pixels each way; any other is
    // logged and answers nullptr); an asset picture by its name.
    SDL_Texture* get(const platform::Picture& picture, int widthPixels, int heightPixels);
    // Forgets textures not asked for in a while; call once a frame. Whether it forgot any.
    bool endFrame();
    void clear();
    // Textures held.
    std::size_t size() const { return textures_.size(); }
    // Names asked for that have no file.
    const std::set<std::string>& missing() const { return missing_; }

  private:
    SDL_Renderer* r_;
    std::filesystem::path folder_;
    HostLog log_;
    unsigned frame_ = 0;
    std::set<std::string> missing_;
    struct Held {
        SDL_Texture* texture = nullptr;
        unsigned lastUse = 0;
    };
    std::map<std::tuple<std::string, int, int>, Held> textures_;
    // The texture for the key, marked used in this frame; nullptr when there is none.
    SDL_Texture* held(const std::tuple<std::string, int, int>& key);
    std::map<std::string, std::filesystem::path> files_;
};

} // namespace kestrune::desktop
