// The desktop host's drawing of the scene.
#include "hosts/desktop/SceneRenderer.hpp"

#include "hosts/desktop/Palette.hpp"

#include "platform/Vec3.hpp"

#include <SDL_opengl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kestrune::desktop {

using platform::SceneObject;

namespace {
constexpr float pi = 3.14159265358979f;

const SDL_Color cream = rgba(251, 246, 234), ink = rgba(46, 40, 52), amber = rgba(242, 158, 38),
                slate = rgba(92, 110, 140), green = rgba(58, 168, 92), grey = rgba(150, 150, 160),
                red = rgba(214, 72, 64), gold = rgba(255, 212, 70);

using Backdrop = platform::Style::Backdrop;
using Tone = platform::Style::Tone;

// A screen's background, top and bottom.
std::pair<SDL_Color, SDL_Color> backdropColours(Backdrop b) {
    switch (b) {
    case Backdrop::logo:
        return {rgba(24, 112, 104), rgba(10, 48, 56)};
    case Backdrop::menu:
        return {rgba(38, 96, 156), rgba(16, 38, 76)};
    case Backdrop::settings:
        return {rgba(80, 72, 140), rgba(30, 26, 64)};
    case Backdrop::online:
        return {rgba(36, 112, 146), rgba(14, 42, 70)};
    case Backdrop::selection:
        return {rgba(44, 122, 96), rgba(16, 52, 44)};
    case Backdrop::play:
        return {rgba(40, 100, 74), rgba(14, 44, 36)};
    case Backdrop::plain:
        break;
    }
    return {rgba(122, 62, 94), rgba(48, 22, 44)};
}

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

// The letterbox's bars.
const SDL_Color bars = rgba(12, 12, 16);
// Frames a place of the draw order shows the same piece before it joins the kept picture.
constexpr unsigned steadyFrames = 3;
// Output pixels to a pixel of a background's texture, each way.
constexpr int backdropScale = 2;
// A cell number's letters in logical px: 12 CSS px on a phone 360 CSS px wide.
constexpr float numberSize = 36;

SDL_Rect outerPixels(const SDL_FRect& r, int margin) {
    const int x = static_cast<int>(std::floor(r.x)) - margin, y = static_cast<int>(std::floor(r.y)) - margin;
    return {x, y, static_cast<int>(std::ceil(r.x + r.w)) + margin - x,
            static_cast<int>(std::ceil(r.y + r.h)) + margin - y};
}

// Joins rectangles that overlap or touch until none do; many small ones become their union.
void merge(std::vector<SDL_Rect>& rs) {
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t i = 0; i < rs.size() && !joined; ++i)
            for (std::size_t j = i + 1; j < rs.size() && !joined; ++j) {
                const SDL_Rect a{rs[i].x - 2, rs[i].y - 2, rs[i].w + 4, rs[i].h + 4};
                if (SDL_HasIntersection(&a, &rs[j])) {
                    SDL_UnionRect(&rs[i], &rs[j], &rs[i]);
                    rs.erase(rs.begin() + static_cast<long>(j));
                    joined = true;
                }
            }
    }
    if (rs.size() > 12) {
        SDL_Rect all = rs[0];
        for (const SDL_Rect& r : rs)
            SDL_UnionRect(&all, &r, &all);
        rs = {all};
    }
}

SDL_Color mix(SDL_Color a, SDL_Color b, float t) {
    auto m = [t](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(static_cast<float>(x) + (static_cast<float>(y) - x) * t + 0.5f);
    };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}
} // namespace

SceneRenderer::SceneRenderer(SDL_Renderer* r, std::filesystem::path imagesFolder,
                             std::filesystem::path fontFolder, HostLog log)
    : r_(r), paint_(r), texts_(r, std::move(fontFolder), log), pictures_(r, std::move(imagesFolder), log),
      log_(std::move(log)) {
    SDL_RendererInfo info;
    // Tests compare the picture with frames drawn whole, piece by piece, keeping nothing.
    const char* whole = std::getenv("KESTRUNE_DRAW_WHOLE");
    drawWhole_ = whole && std::strcmp(whole, "1") == 0;
    const bool named = SDL_GetRendererInfo(r_, &info) == 0 && info.name;
    // SDL's software renderer draws on the window's surface, which keeps its picture from frame to frame.
    keeps_ = named && std::strcmp(info.name, "software") == 0 ? Keeps::yes : Keeps::no;
    if (named && std::strcmp(info.name, "opengl") == 0 && SDL_GL_GetCurrentContext()) {
        // Mesa's software OpenGL on X11 presents by copying its back buffer to the window, so the back buffer
        // keeps the last picture too. Copying a whole picture costs it more than drawing the little that
        // changes: whether it keeps the picture is checked on the output itself before it is relied on.
        using GetString = const GLubyte*(APIENTRY*)(GLenum);
        const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        const char* video = SDL_GetCurrentVideoDriver();
        const auto* name = getString ? reinterpret_cast<const char*>(getString(GL_RENDERER)) : nullptr;
        if (name && video && std::strcmp(video, "x11") == 0 &&
            (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe")))
            keeps_ = Keeps::unknown;
    }
    // Tests draw as on an output that keeps nothing between frames (a GPU's double buffering), whatever
    // this one does: the still pieces are then kept in a texture of their own.
    const char* texture = std::getenv("KESTRUNE_DRAW_KEPT_TEXTURE");
    if (texture && std::strcmp(texture, "1") == 0) keeps_ = Keeps::no;
}

bool SceneRenderer::readProbes(Uint32 (&out)[3]) {
    const SDL_Rect v = view_.viewport();
    const SDL_Rect at[3] = {{v.x + v.w / 8, v.y + v.h / 8, 1, 1},
                            {v.x + v.w * 5 / 8, v.y + v.h * 3 / 8, 1, 1},
                            {v.x + v.w * 3 / 8, v.y + v.h * 7 / 8, 1, 1}};
    for (int i = 0; i < 3; ++i)
        if (SDL_RenderReadPixels(r_, &at[i], SDL_PIXELFORMAT_ARGB8888, &out[i], 4) != 0) return false;
    return true;
}

void SceneRenderer::checkOutputKeeps(bool whole) {
    if (keeps_ != Keeps::unknown) return;
    // A few pixels the last frame left, read again before this frame draws: three frames that still show
    // them make the output known to keep its picture, one that does not makes it known not to.
    Uint32 now[3] = {};
    const bool compared = probed_ && !whole;
    probed_ = false;
    if (!compared) return;
    bool same = readProbes(now);
    for (int i = 0; same && i < 3; ++i)
        same = (now[i] | 0xFF000000u) == (probes_[i] | 0xFF000000u);
    if (!same) {
        keeps_ = Keeps::no;
        log_("the output does not keep its picture between frames: every frame is drawn whole");
    } else if (++keptChecks_ >= 3) {
        keeps_ = Keeps::yes;
    }
}

SceneRenderer::~SceneRenderer() {
    forgetTextures();
}

void SceneRenderer::forgetKept() {
    if (kept_) SDL_DestroyTexture(kept_);
    kept_ = nullptr;
    keptW_ = keptH_ = 0;
    keptPieces_.clear();
    lastChanging_.clear();
    outputHeld_ = false;
}

void SceneRenderer::forgetTextures() {
    forgetKept();
    for (auto& [b, t] : boards_)
        if (t.texture) SDL_DestroyTexture(t.texture);
    boards_.clear();
    for (auto& [key, t] : backgrounds_)
        if (t.texture) SDL_DestroyTexture(t.texture);
    backgrounds_.clear();
    for (auto& [key, sprite] : sprites_)
        if (sprite.texture) SDL_DestroyTexture(sprite.texture);
    sprites_.clear();
    if (solid_) SDL_DestroyTexture(solid_);
    solid_ = nullptr;
    if (scratch_) SDL_DestroyTexture(scratch_);
    scratch_ = nullptr;
    for (auto& [key, copy] : scaled_)
        if (copy.texture) SDL_DestroyTexture(copy.texture);
    scaled_.clear();
    scratchW_ = scratchH_ = 0;
    texts_.clear();
    pictures_.clear();
}

template <class Draw> void SceneRenderer::into(SDL_Texture* target, Draw draw) {
    SDL_Texture* before = SDL_GetRenderTarget(r_);
    SDL_Rect clip;
    const bool clipped = SDL_RenderIsClipEnabled(r_);
    SDL_RenderGetClipRect(r_, &clip);
    SDL_SetRenderTarget(r_, target);
    SDL_RenderSetClipRect(r_, nullptr);
    draw();
    SDL_SetRenderTarget(r_, before);
    SDL_RenderSetClipRect(r_, clipped ? &clip : nullptr);
}

// Shapes.

void SceneRenderer::Shape::moveBy(float dx, float dy) {
    // Only what the kind uses, so that the same shape elsewhere has the same key.
    if (kind == Kind::roundRect || kind == Kind::roundFrame) {
        r.x += dx, r.y += dy;
        return;
    }
    const int points = kind == Kind::triangle ? 3 : kind == Kind::line ? 2 : 1;
    for (int i = 0; i < points; ++i)
        p[i].x += dx, p[i].y += dy;
}

SDL_FRect SceneRenderer::Shape::bounds() const {
    switch (kind) {
    case Kind::roundRect:
    case Kind::roundFrame:
        return r;
    case Kind::circle:
        return {p[0].x - radius, p[0].y - radius, 2 * radius, 2 * radius};
    case Kind::triangle: {
        const float x0 = std::min({p[0].x, p[1].x, p[2].x}), x1 = std::max({p[0].x, p[1].x, p[2].x});
        const float y0 = std::min({p[0].y, p[1].y, p[2].y}), y1 = std::max({p[0].y, p[1].y, p[2].y});
        return {x0, y0, x1 - x0, y1 - y0};
    }
    case Kind::line: {
        const float h = width / 2;
        const float x0 = std::min(p[0].x, p[1].x) - h, x1 = std::max(p[0].x, p[1].x) + h;
        const float y0 = std::min(p[0].y, p[1].y) - h, y1 = std::max(p[0].y, p[1].y) + h;
        return {x0, y0, x1 - x0, y1 - y0};
    }
    }
    return r;
}

std::uint64_t SceneRenderer::Shape::key() const {
    Hasher h;
    h.value(kind);
    h.rect(r);
    for (const SDL_FPoint& q : p)
        h.value(q.x), h.value(q.y);
    h.value(radius), h.value(width);
    h.colour(top), h.colour(bottom);
    return h.h;
}

void SceneRenderer::drawShape(const Shape& s) {
    switch (s.kind) {
    case Shape::Kind::roundRect:
        paint_.roundRectGradient(s.r, s.radius, s.top, s.bottom);
        break;
    case Shape::Kind::roundFrame:
        paint_.roundFrame(s.r, s.radius, s.width, s.top);
        break;
    case Shape::Kind::circle:
        paint_.circle(s.p[0].x, s.p[0].y, s.radius, s.top);
        break;
    case Shape::Kind::triangle:
        paint_.triangle(s.p[0], s.p[1], s.p[2], s.top);
        break;
    case Shape::Kind::line:
        paint_.line(s.p[0], s.p[1], s.width, s.top);
        break;
    }
}

void SceneRenderer::Canvas::rect(const SDL_FRect& r, SDL_Color c) {
    Piece p;
    p.kind = Piece::Kind::solid;
    p.dst = r;
    p.mod = c;
    o_.finish(p);
}

void SceneRenderer::Canvas::roundRect(const SDL_FRect& r, float radius, SDL_Color c) {
    roundRectGradient(r, radius, c, c);
}

void SceneRenderer::Canvas::roundRectGradient(const SDL_FRect& r, float radius, SDL_Color top,
                                              SDL_Color bottom) {
    Shape s;
    s.kind = Shape::Kind::roundRect;
    s.r = r, s.radius = radius, s.top = top, s.bottom = bottom;
    o_.addShape(s, false);
}

void SceneRenderer::Canvas::changingRoundRectGradient(const SDL_FRect& r, float radius, SDL_Color top,
                                                      SDL_Color bottom) {
    Shape s;
    s.kind = Shape::Kind::roundRect;
    s.r = r, s.radius = radius, s.top = top, s.bottom = bottom;
    o_.addShape(s, true);
}

void SceneRenderer::Canvas::roundFrame(const SDL_FRect& r, float radius, float width, SDL_Color c) {
    Shape s;
    s.kind = Shape::Kind::roundFrame;
    s.r = r, s.radius = radius, s.width = width, s.top = s.bottom = c;
    o_.addShape(s, false);
}

void SceneRenderer::Canvas::circle(float cx, float cy, float radius, SDL_Color c) {
    Shape s;
    s.kind = Shape::Kind::circle;
    s.p[0] = {cx, cy}, s.radius = radius, s.top = s.bottom = c;
    o_.addShape(s, false);
}

void SceneRenderer::Canvas::triangle(SDL_FPoint a, SDL_FPoint b, SDL_FPoint c, SDL_Color colour) {
    Shape s;
    s.kind = Shape::Kind::triangle;
    s.p[0] = a, s.p[1] = b, s.p[2] = c, s.top = s.bottom = colour;
    o_.addShape(s, false);
}

void SceneRenderer::Canvas::line(SDL_FPoint a, SDL_FPoint b, float width, SDL_Color c) {
    Shape s;
    s.kind = Shape::Kind::line;
    s.p[0] = a, s.p[1] = b, s.width = width, s.top = s.bottom = c;
    o_.addShape(s, false);
}

void SceneRenderer::addShape(Shape s, bool changing) {
    Piece p;
    if (changing) {
        p.kind = Piece::Kind::direct;
        p.shape = s;
        p.dst = s.bounds();
        finish(p);
        return;
    }
    // On whole pixels, so that a shape moved by whole pixels is the same sprite.
    if (s.kind == Shape::Kind::roundRect || s.kind == Shape::Kind::roundFrame) {
        s.r = {std::round(s.r.x), std::round(s.r.y), std::round(s.r.w), std::round(s.r.h)};
    } else {
        s.moveBy(std::round(s.p[0].x) - s.p[0].x, std::round(s.p[0].y) - s.p[0].y);
    }
    const SDL_FRect b = s.bounds();
    if (b.w <= 0 || b.h <= 0) return;
    const float x0 = std::floor(b.x), y0 = std::floor(b.y);
    s.moveBy(-x0, -y0);
    p.kind = Piece::Kind::sprite;
    p.shape = s;
    p.dst = {x0, y0, std::ceil(b.x + b.w) - x0 + 1, std::ceil(b.y + b.h) - y0 + 1};
    finish(p);
}

void SceneRenderer::addTexture(SDL_Texture* t, SDL_FRect dst, double angle, SDL_Color mod) {
    if (!t || dst.w <= 0 || dst.h <= 0) return;
    Piece p;
    p.kind = Piece::Kind::texture;
    p.texture = t;
    // On whole pixels unless turning: the same in every target, and still while it stands still.
    if (angle == 0) {
        const float x1 = std::round(dst.x + dst.w), y1 = std::round(dst.y + dst.h);
        dst.x = std::round(dst.x), dst.y = std::round(dst.y);
        dst.w = std::max(1.0f, x1 - dst.x), dst.h = std::max(1.0f, y1 - dst.y);
    }
    p.dst = dst;
    p.angle = angle;
    SDL_GetTextureBlendMode(t, &p.blend);
    Uint8 alpha = 255;
    SDL_GetTextureAlphaMod(t, &alpha);
    mod.a = static_cast<Uint8>(mod.a * alpha / 255);
    p.mod = mod;
    finish(p);
}

void SceneRenderer::finish(Piece& p) {
    Hasher h;
    h.value(p.kind);
    h.rect(p.dst);
    h.value(p.angle);
    h.colour(p.mod);
    h.value(p.blend);
    if (p.kind == Piece::Kind::texture) h.value(p.texture);
    if (p.kind == Piece::Kind::sprite || p.kind == Piece::Kind::direct) h.value(p.shape.key());
    p.hash = h.h;
    if (p.angle != 0) {
        const float half = std::hypot(p.dst.w, p.dst.h) / 2;
        const float cx = p.dst.x + p.dst.w / 2, cy = p.dst.y + p.dst.h / 2;
        p.bounds = outerPixels({cx - half, cy - half, 2 * half, 2 * half}, 2);
    } else {
        p.bounds = outerPixels(p.dst, p.kind == Piece::Kind::sprite ? 0 : 2);
    }
    // Nothing outside the view is drawn (a screen waiting off to the side).
    const SDL_Rect viewport = view_.viewport();
    if (!SDL_HasIntersection(&p.bounds, &viewport)) return;
    pieces_.push_back(p);
}

SDL_Texture* SceneRenderer::spriteOf(const Shape& local) {
    const std::uint64_t key = local.key();
    auto found = sprites_.find(key);
    if (found == sprites_.end()) {
        // A shape becomes a sprite when a second frame shows it: one that changes in every frame (a control
        // that grows as it appears) is drawn as it is meanwhile.
        wanted_.insert(key);
        if (!wantedBefore_.count(key)) return nullptr;
        found = sprites_.emplace(key, Sprite{}).first;
    }
    Sprite& sprite = found->second;
    sprite.lastUse = frame_;
    if (sprite.texture) return sprite.texture;
    const SDL_FRect b = local.bounds();
    const int w = static_cast<int>(std::ceil(b.x + b.w)) + 1, h = static_cast<int>(std::ceil(b.y + b.h)) + 1;
    SDL_Texture* t = SDL_CreateTexture(r_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!t) return nullptr;
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(t, SDL_ScaleModeNearest);
    into(t, [&] {
        SDL_SetRenderDrawColor(r_, 0, 0, 0, 0);
        SDL_RenderClear(r_);
        // The shape's own colour and alpha, as drawing it on the output would blend them.
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
        drawShape(local);
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
    });
    sprite.texture = t;
    return t;
}

SDL_Texture* SceneRenderer::solid() {
    if (solid_) return solid_;
    solid_ = SDL_CreateTexture(r_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 1, 1);
    if (!solid_) return nullptr;
    const Uint32 white = 0xFFFFFFFFu;
    SDL_UpdateTexture(solid_, nullptr, &white, 4);
    SDL_SetTextureBlendMode(solid_, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(solid_, SDL_ScaleModeNearest);
    return solid_;
}

void SceneRenderer::drawThroughScratch(const Shape& local, int x, int y, Uint8 alpha) {
    const SDL_FRect b = local.bounds();
    const int w = static_cast<int>(std::ceil(b.x + b.w)) + 1, h = static_cast<int>(std::ceil(b.y + b.h)) + 1;
    if (w <= 0 || h <= 0) return;
    if (!scratch_ || scratchW_ < w || scratchH_ < h) {
        if (scratch_) SDL_DestroyTexture(scratch_);
        scratchW_ = std::max(w, scratchW_), scratchH_ = std::max(h, scratchH_);
        scratch_ =
            SDL_CreateTexture(r_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, scratchW_, scratchH_);
        if (!scratch_) {
            scratchW_ = scratchH_ = 0;
            return;
        }
        SDL_SetTextureBlendMode(scratch_, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(scratch_, SDL_ScaleModeNearest);
    }
    // Drawn as a sprite is, whole and unclipped, then copied pixel for pixel.
    into(scratch_, [&] {
        const SDL_Rect all{0, 0, w, h};
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(r_, 0, 0, 0, 0);
        SDL_RenderFillRect(r_, &all);
        drawShape(local);
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
    });
    SDL_SetTextureAlphaMod(scratch_, alpha);
    const SDL_Rect from{0, 0, w, h}, to{x, y, w, h};
    SDL_RenderCopy(r_, scratch_, &from, &to);
}

SDL_Texture* SceneRenderer::scaledCopy(const Piece& p) {
    int tw = 0, th = 0;
    if (SDL_QueryTexture(p.texture, nullptr, nullptr, &tw, &th) != 0) return p.texture;
    const int w = static_cast<int>(p.dst.w), h = static_cast<int>(p.dst.h);
    const bool multiple = tw > 0 && th > 0 && w % tw == 0 && h % th == 0 && w / tw == h / th && w / tw >= 2;
    if ((w == tw && h == th) || multiple || w < 1 || h < 1) return p.texture;
    const auto key = std::make_tuple(p.texture, w, h);
    Sprite& copy = scaled_[key];
    copy.lastUse = frame_;
    if (copy.texture) return copy.texture;
    copy.texture = SDL_CreateTexture(r_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!copy.texture) {
        scaled_.erase(key);
        return p.texture;
    }
    SDL_SetTextureBlendMode(copy.texture, p.blend);
    SDL_SetTextureScaleMode(copy.texture, SDL_ScaleModeNearest);
    // Its pixels as they are, whatever the piece's colour and alpha: those apply when it is copied.
    into(copy.texture, [&] {
        SDL_BlendMode mode = SDL_BLENDMODE_BLEND;
        Uint8 r = 255, g = 255, b = 255, a = 255;
        SDL_GetTextureBlendMode(p.texture, &mode);
        SDL_GetTextureColorMod(p.texture, &r, &g, &b);
        SDL_GetTextureAlphaMod(p.texture, &a);
        SDL_SetTextureBlendMode(p.texture, SDL_BLENDMODE_NONE);
        SDL_SetTextureColorMod(p.texture, 255, 255, 255);
        SDL_SetTextureAlphaMod(p.texture, 255);
        SDL_RenderCopy(r_, p.texture, nullptr, nullptr);
        SDL_SetTextureBlendMode(p.texture, mode);
        SDL_SetTextureColorMod(p.texture, r, g, b);
        SDL_SetTextureAlphaMod(p.texture, a);
    });
    return copy.texture;
}

bool SceneRenderer::copyWholePixels(const Piece& p, const SDL_Rect& only) {
    // A texture drawn at a whole multiple of its size, in part: SDL's software renderer rounds a scaled
    // copy its own way where the clip cuts it, so that the part would not meet the rest of the picture.
    // Copied from whole pixels of the texture to the places they cover, it does.
    int tw = 0, th = 0;
    if (SDL_QueryTexture(p.texture, nullptr, nullptr, &tw, &th) != 0 || tw <= 0 || th <= 0) return false;
    const int x = static_cast<int>(p.dst.x), y = static_cast<int>(p.dst.y);
    const int k = static_cast<int>(p.dst.w) / tw;
    if (k < 2 || static_cast<float>(k * tw) != p.dst.w || static_cast<float>(k * th) != p.dst.h ||
        static_cast<float>(x) != p.dst.x || static_cast<float>(y) != p.dst.y)
        return false;
    const SDL_Rect whole{x, y, k * tw, k * th};
    SDL_Rect part;
    if (!SDL_IntersectRect(&whole, &only, &part)) return true;
    const int x0 = (part.x - x) / k, y0 = (part.y - y) / k;
    const int x1 = (part.x + part.w - x + k - 1) / k, y1 = (part.y + part.h - y + k - 1) / k;
    const SDL_Rect from{x0, y0, x1 - x0, y1 - y0}, to{x + x0 * k, y + y0 * k, (x1 - x0) * k, (y1 - y0) * k};
    SDL_RenderCopy(r_, p.texture, &from, &to);
    return true;
}

void SceneRenderer::drawPiece(const Piece& p, const SDL_Rect* only) {
    if (only && !SDL_HasIntersection(&p.bounds, only)) return;
    {
        switch (p.kind) {
        case Piece::Kind::sprite:
            if (SDL_Texture* t = spriteOf(p.shape)) {
                SDL_SetTextureAlphaMod(t, p.mod.a);
                SDL_RenderCopyF(r_, t, nullptr, &p.dst);
            } else {
                drawThroughScratch(p.shape, static_cast<int>(p.dst.x), static_cast<int>(p.dst.y), p.mod.a);
            }
            break;
        case Piece::Kind::solid:
            if (SDL_Texture* t = solid()) {
                SDL_SetTextureColorMod(t, p.mod.r, p.mod.g, p.mod.b);
                SDL_SetTextureAlphaMod(t, p.mod.a);
                SDL_RenderCopyF(r_, t, nullptr, &p.dst);
            }
            break;
        case Piece::Kind::texture: {
            if (only && p.angle == 0 && copyWholePixels(p, *only)) break;
            SDL_Texture* t = p.angle == 0 ? scaledCopy(p) : p.texture;
            SDL_SetTextureColorMod(t, p.mod.r, p.mod.g, p.mod.b);
            SDL_SetTextureAlphaMod(t, p.mod.a);
            if (p.angle != 0)
                SDL_RenderCopyExF(r_, t, nullptr, &p.dst, p.angle, nullptr, SDL_FLIP_NONE);
            else
                SDL_RenderCopyF(r_, t, nullptr, &p.dst);
            break;
        }
        case Piece::Kind::direct: {
            const SDL_FRect b = p.shape.bounds();
            const float x0 = std::floor(b.x), y0 = std::floor(b.y);
            Shape local = p.shape;
            local.moveBy(-x0, -y0);
            drawThroughScratch(local, static_cast<int>(x0), static_cast<int>(y0), 255);
            break;
        }
        }
    }
}

bool SceneRenderer::inView(const SDL_FRect& r) const {
    const SDL_Rect pixels = outerPixels(r, 2), viewport = view_.viewport();
    return SDL_HasIntersection(&pixels, &viewport);
}

SDL_FRect SceneRenderer::rectOf(const SceneObject& o, const View& v) const {
    const platform::Vec3 p = o.position(), sc = o.worldScale();
    return v.rectAt(p.x, p.y, o.width * std::fabs(sc.x), o.height * std::fabs(sc.y));
}

void SceneRenderer::addText(const std::string& text, float cx, float cy, int px, bool bold, SDL_Color c,
                            int wrap) {
    const TextCache::Text* t = texts_.get(text, px, bold, c, wrap);
    if (!t) return;
    addTexture(t->texture, {std::round(cx - t->width / 2.0f), std::round(cy - t->height / 2.0f),
                            static_cast<float>(t->width), static_cast<float>(t->height)});
}

void SceneRenderer::draw(const platform::Scene& scene, const View& v, const Overlays& overlays, bool whole) {
    ++frame_;
    view_ = v;
    checkOutputKeeps(whole);
    pieces_.clear();
    SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
    const platform::Dropdown* openList = nullptr;
    for (const SceneObject* o : scene.drawOrder()) {
        if (!o->isVisible() || styleOf(*o).setAside) continue;
        if (styleOf(*o).look != Look::none) addObject(*o, v, overlays);
        if (o == overlays.focused) addFocusMark(*o, v);
        if (const auto* d = dynamic_cast<const platform::Dropdown*>(o); d && d->expanded) openList = d;
    }
    // An open list lies over everything of the scene.
    if (openList) addDropdownList(*openList, v);
    addOverlays(v, overlays);

    // The still part of the picture is kept: the pieces that have stayed the same for a few frames, except
    // those over a piece that changes (which must stay over it). Where the output is known to keep its
    // picture from frame to frame, a frame draws again only the places that changed, every piece there in
    // order. Elsewhere the still pieces are kept drawn in a texture; a frame copies it and draws the other
    // pieces in order over it.
    const std::size_t n = pieces_.size();
    steadyFor_.resize(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        steadyFor_[i] = i < lastHashes_.size() && lastHashes_[i] == pieces_[i].hash ? steadyFor_[i] + 1 : 0;
    lastHashes_.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        lastHashes_[i] = pieces_[i].hash;
    int ow = 1, oh = 1;
    SDL_GetRendererOutputSize(r_, &ow, &oh);
    const bool direct = keeps_ == Keeps::yes;
    if (keeps_ == Keeps::no && (!kept_ || keptW_ != ow || keptH_ != oh)) {
        forgetKept();
        kept_ = SDL_CreateTexture(r_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, ow, oh);
        if (kept_) {
            SDL_SetTextureBlendMode(kept_, SDL_BLENDMODE_NONE);
            SDL_SetTextureScaleMode(kept_, SDL_ScaleModeNearest);
            keptW_ = ow, keptH_ = oh;
        }
    }
    const SDL_Rect viewport = v.viewport();
    std::vector<std::size_t>& keep = keep_;
    std::vector<std::size_t>& others = others_;
    std::vector<SDL_Rect>& changing = changing_; // where the pieces drawn in every frame are
    keep.clear(), others.clear(), changing.clear();
    for (std::size_t i = 0; i < n; ++i) {
        bool k = (kept_ || direct) && !drawWhole_ && steadyFor_[i] >= steadyFrames;
        for (std::size_t j = 0; k && j < others.size(); ++j)
            k = !SDL_HasIntersection(&pieces_[i].bounds, &pieces_[others[j]].bounds);
        (k ? keep : others).push_back(i);
        SDL_Rect r;
        if (!k && SDL_IntersectRect(&pieces_[i].bounds, &viewport, &r)) changing.push_back(r);
    }
    // What the kept picture showed and no longer does must be drawn again on a held output.
    std::vector<SDL_Rect> gone;
    bool same = keep.size() == keptPieces_.size();
    for (std::size_t i = 0; same && i < keep.size(); ++i)
        same = pieces_[keep[i]].hash == keptPieces_[i].hash;
    if (!same) {
        // Only where pieces left the kept picture or joined it is it drawn again, with every kept piece
        // there in order; all of it when the pieces that stay have changed places in the order.
        std::unordered_map<std::uint64_t, int> before, now;
        for (const Kept& k : keptPieces_)
            ++before[k.hash];
        for (std::size_t i : keep)
            ++now[pieces_[i].hash];
        std::vector<std::uint64_t> stayedBefore, stayedNow;
        bool twice = false;
        for (const Kept& k : keptPieces_) {
            twice = twice || before[k.hash] > 1;
            if (now.count(k.hash))
                stayedBefore.push_back(k.hash);
            else
                gone.push_back(k.bounds);
        }
        for (std::size_t i : keep) {
            twice = twice || now[pieces_[i].hash] > 1;
            if (before.count(pieces_[i].hash))
                stayedNow.push_back(pieces_[i].hash);
            else
                gone.push_back(pieces_[i].bounds);
        }
        const bool all = keptPieces_.empty() || twice || stayedBefore != stayedNow;
        if (!direct) {
            std::vector<SDL_Rect> regions;
            if (all) {
                regions = {viewport};
            } else {
                for (const SDL_Rect& g : gone) {
                    SDL_Rect r;
                    if (SDL_IntersectRect(&g, &viewport, &r)) regions.push_back(r);
                }
                merge(regions);
            }
            into(kept_, [&] {
                if (all) {
                    SDL_SetRenderDrawColor(r_, bars.r, bars.g, bars.b, 255);
                    SDL_RenderClear(r_);
                }
                for (const SDL_Rect& r : regions) {
                    SDL_RenderSetClipRect(r_, &r);
                    if (!all) {
                        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
                        SDL_SetRenderDrawColor(r_, bars.r, bars.g, bars.b, 255);
                        SDL_RenderFillRect(r_, &r);
                        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
                    }
                    for (std::size_t i : keep)
                        drawPiece(pieces_[i], all ? nullptr : &r);
                }
            });
        }
        if (all) gone = {viewport};
        keptPieces_.clear();
        for (std::size_t i : keep)
            keptPieces_.push_back({pieces_[i].hash, pieces_[i].bounds});
    }

    std::vector<SDL_Rect> redrawn = lastChanging_; // where the output may no longer show the kept picture
    redrawn.insert(redrawn.end(), gone.begin(), gone.end());
    if (direct && !whole && outputHeld_ && !keptPieces_.empty()) {
        std::vector<SDL_Rect> dirty = redrawn;
        dirty.insert(dirty.end(), changing.begin(), changing.end());
        // A place drawn again is made of whole doubled pixels of a background that starts at the view's
        // corner (see copyWholePixels).
        for (SDL_Rect& d : dirty) {
            d = onGrid(d, viewport.x, viewport.y, backdropScale);
            if (!SDL_IntersectRect(&d, &viewport, &d)) d = {};
        }
        dirty.erase(std::remove_if(dirty.begin(), dirty.end(),
                                   [](const SDL_Rect& d) { return d.w <= 0 || d.h <= 0; }),
                    dirty.end());
        merge(dirty);
        for (const SDL_Rect& d : dirty) {
            SDL_RenderSetClipRect(r_, &d);
            SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
            SDL_SetRenderDrawColor(r_, bars.r, bars.g, bars.b, 255);
            SDL_RenderFillRect(r_, &d);
            SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
            for (const Piece& p : pieces_)
                drawPiece(p, &d);
        }
    } else if (kept_ && !keptPieces_.empty()) {
        SDL_RenderSetClipRect(r_, nullptr);
        SDL_RenderCopy(r_, kept_, nullptr, nullptr);
        SDL_RenderSetClipRect(r_, &viewport);
        for (std::size_t i : others)
            drawPiece(pieces_[i], nullptr);
    } else {
        SDL_RenderSetClipRect(r_, nullptr);
        SDL_SetRenderDrawColor(r_, bars.r, bars.g, bars.b, 255);
        SDL_RenderClear(r_);
        SDL_RenderSetClipRect(r_, &viewport);
        for (const Piece& p : pieces_)
            drawPiece(p, nullptr);
    }
    SDL_RenderSetClipRect(r_, nullptr);
    if (overlays.turnSign) drawTurnSign(v);
    lastChanging_.swap(changing);
    outputHeld_ = keeps_ != Keeps::no;
    if (keeps_ == Keeps::unknown) probed_ = readProbes(probes_);

    texts_.endFrame();
    if (pictures_.endFrame()) {
        // A picture let go may leave its texture's address to another: its scaled copies go with it.
        for (auto& [key, copy] : scaled_)
            if (copy.texture) SDL_DestroyTexture(copy.texture);
        scaled_.clear();
        letGo_ = true;
    }
    wantedBefore_.swap(wanted_);
    wanted_.clear();
    // A background is a whole window of pixels, and a screen shows one (two while screens slide): those
    // this frame did not show are let go at once, and made again when their screen comes back.
    for (auto it = backgrounds_.begin(); it != backgrounds_.end();) {
        if (it->second.lastUse != frame_) {
            if (it->second.texture) SDL_DestroyTexture(it->second.texture);
            it = backgrounds_.erase(it);
            letGo_ = true;
        } else {
            ++it;
        }
    }
    // Sprites and boards not shown for a while are let go.
    if (frame_ % 120 == 0) {
        auto drop = [this](auto& cache) {
            for (auto it = cache.begin(); it != cache.end();) {
                if (frame_ - it->second.lastUse > 240) {
                    if (it->second.texture) SDL_DestroyTexture(it->second.texture);
                    it = cache.erase(it);
                    letGo_ = true;
                } else {
                    ++it;
                }
            }
        };
        drop(sprites_);
        drop(boards_);
        drop(scaled_);
    }
    // The pixels let go go back to the system rather than wait in the heap.
    if (letGo_) {
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        letGo_ = false;
    }
}

void SceneRenderer::addOverlays(const View& v, const Overlays& overlays) {
    const float k = v.scale;
    if (overlays.banner) {
        // The banner's slot at the top centre, with the house ad loaded into it (if any).
        const SDL_FRect r = v.rectAt(bannerX, bannerY, bannerW, bannerH);
        canvas_.roundRect(r, 10 * k, rgba(16, 16, 22, 200));
        canvas_.roundFrame(r, 10 * k, std::max(1.0f, 3 * k), rgba(255, 255, 255, 90));
        const bool filled = !overlays.bannerText.empty();
        addText(filled ? overlays.bannerText : std::string("Advertisement"), r.x + r.w / 2, r.y + r.h / 2,
                static_cast<int>((filled ? 34 : 30) * k), filled, rgba(255, 255, 255, filled ? 235 : 150),
                static_cast<int>(r.w - 20 * k));
    }
    if (overlays.fullScreen) {
        const SDL_FRect all = v.rectAt(540, 960, 1080, 1920);
        canvas_.rect(all, rgba(18, 52, 40, 250));
        const SDL_FRect card = v.rectAt(540, 1000, 900, 900);
        canvas_.roundRect(card, 40 * k, rgba(240, 232, 200));
        canvas_.roundFrame(card, 40 * k, std::max(1.0f, 6 * k), rgba(180, 140, 40));
        addPicture("logo", v.rectAt(540, 1240, 320, 320));
        addText(overlays.fullScreenText, card.x + card.w / 2, card.y + card.h * 0.62f,
                static_cast<int>(56 * k), true, rgba(30, 40, 30), static_cast<int>(card.w - 80 * k));
        addText(overlays.fullScreenIsVideo ? "Your reward comes when the video ends"
                                           : "A house ad of Kestrune",
                all.x + all.w / 2, v.toPixel(540, 420).y, static_cast<int>(36 * k), false,
                rgba(255, 255, 255, 200), static_cast<int>(all.w));
        if (overlays.closable) {
            const SDL_FRect close = v.rectAt(adCloseX, adCloseY, adCloseSize, adCloseSize);
            canvas_.roundRect(close, close.h / 2, rgba(0, 0, 0, 160));
            addText("X", close.x + close.w / 2, close.y + close.h / 2, static_cast<int>(56 * k), true,
                    rgba(255, 255, 255), static_cast<int>(close.w));
        }
    }
    if (overlays.platform.kind != PlatformScreenView::Kind::none) addPlatformScreen(overlays.platform, v);
    if (overlays.toastAlpha > 0 && !overlays.toast.empty()) {
        const int px = static_cast<int>(std::lround(40 * k));
        if (const TextCache::Text* t =
                texts_.get(overlays.toast, px, false, withAlpha(rgba(255, 255, 255), overlays.toastAlpha),
                           static_cast<int>(820 * k))) {
            // High on the screen, under the banner, where no screen has a control to cover.
            const SDL_FPoint c = v.toPixel(toastX, toastY);
            const float padX = 40 * k, padY = 24 * k;
            const SDL_FRect box{c.x - t->width / 2.0f - padX, c.y - t->height / 2.0f - padY,
                                t->width + 2 * padX, t->height + 2 * padY};
            canvas_.roundRect(box, std::min(box.h / 2, 48 * k),
                              withAlpha(rgba(20, 20, 26, 225), overlays.toastAlpha));
            addTexture(t->texture, {std::round(c.x - t->width / 2.0f), std::round(c.y - t->height / 2.0f),
                                    static_cast<float>(t->width), static_cast<float>(t->height)});
        }
    }
    if (overlays.paused) {
        const SDL_FRect all = v.rectAt(540, 960, 1080, 1920);
        canvas_.rect(all, rgba(0, 0, 0, 150));
        addText("Paused", all.x + all.w / 2, all.y + all.h / 2, static_cast<int>(90 * k), true,
                rgba(255, 255, 255), static_cast<int>(all.w));
    }
}

// The platform's screen: a card over the dimmed game, in the platform's own blue rather than the game's
// colours, so that a player sees it belongs to the online service.
void SceneRenderer::addPlatformScreen(const PlatformScreenView& p, const View& v) {
    using namespace platformLayout;
    const float k = v.scale;
    const SDL_Color sky = rgba(36, 92, 170), white = rgba(255, 255, 255), pale = rgba(232, 240, 252);
    canvas_.rect(v.rectAt(540, 960, 1080, 1920), rgba(0, 0, 0, 170));
    const SDL_FRect card = v.rectAt(cardX, cardY, cardW, cardH);
    canvas_.roundRect({card.x + 6 * k, card.y + 14 * k, card.w, card.h}, 40 * k, rgba(0, 0, 0, 90));
    canvas_.roundRect(card, 40 * k, white);
    const SDL_FRect band = v.rectAt(cardX, titleY, cardW, 170);
    canvas_.roundRect(band, 40 * k, sky);
    canvas_.rect({band.x, band.y + band.h / 2, band.w, band.h / 2}, sky);
    const bool signIn = p.kind == PlatformScreenView::Kind::signIn;
    auto text = [&](const std::string& t, float x, float y, float size, bool bold, SDL_Color c, float wrap) {
        const SDL_FPoint at = v.toPixel(x, y);
        addText(t, at.x, at.y, static_cast<int>(size * k), bold, c, static_cast<int>(wrap * k));
    };
    const bool deleting = signIn && p.confirmingDelete;
    text(deleting ? "Delete my account"
         : signIn ? "Sign in to play online"
                  : "Challenge a friend",
         cardX, titleY, 56, true, white, cardW - 60);
    auto button = [&](const std::string& label, float x, float y, bool primary, SDL_Color tone) {
        const SDL_FRect r = v.rectAt(x, y, buttonW, buttonH);
        canvas_.roundRect(r, 28 * k, primary ? tone : pale);
        canvas_.roundFrame(r, 28 * k, std::max(1.0f, 3 * k), tone);
        text(label, x, y, 44, true, primary ? white : tone, buttonW - 20);
    };
    if (deleting) {
        text("Your display name, your sign-in token and your match records will be removed from the game "
             "server and from this game. Your opponents keep their own counts.",
             cardX, 1180, 40, false, ink, cardW - 140);
        text("This cannot be undone.", cardX, 860, 40, true, red, cardW - 140);
        button("Keep it", cancelX, buttonY, false, sky);
        button("Delete", confirmX, buttonY, true, red);
        return;
    }
    if (signIn) {
        text("Choose the name other players will see.", cardX, 1300, 40, false, ink, cardW - 120);
        const SDL_FRect field = v.rectAt(cardX, fieldY, fieldW, fieldH);
        canvas_.roundRect(field, 18 * k, pale);
        canvas_.roundFrame(field, 18 * k, std::max(1.0f, 4 * k), sky);
        const std::string shown = p.typed + (p.caret ? "|" : " ");
        text(p.typed.empty() && !p.caret ? std::string("Your name") : shown, cardX, fieldY, 48, false,
             p.typed.empty() && !p.caret ? grey : ink, fieldW - 40);
        if (!p.problem.empty()) {
            std::string line = p.problem + ".";
            line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
            text(line, cardX, 900, 36, false, red, cardW - 120);
        } else if (!p.notice.empty()) {
            text(p.notice, cardX, 900, 36, false, ink, cardW - 120);
        }
        text("Type, then press Enter or Sign in.", cardX, 780, 32, false, grey, cardW - 120);
        if (p.hasAccount) {
            canvas_.roundFrame(v.rectAt(cardX, deleteY, deleteW, deleteH), 22 * k, std::max(1.0f, 3 * k),
                               red);
            text("Delete my account", cardX, deleteY, 36, true, red, deleteW - 20);
        }
        button("Cancel", cancelX, buttonY, false, sky);
        button("Sign in", confirmX, buttonY, true, sky);
        return;
    }
    const SDL_FRect field = v.rectAt(cardX, searchY, searchW, searchH);
    canvas_.roundRect(field, 18 * k, pale);
    canvas_.roundFrame(field, 18 * k, std::max(1.0f, 3 * k), sky);
    if (p.typed.empty())
        text(p.caret ? "|" : "Find a player by name, then Enter", cardX, searchY, 38, false, grey,
             searchW - 40);
    else
        text(p.typed + (p.caret ? "|" : " "), cardX, searchY, 42, false, ink, searchW - 40);
    const std::string note = !p.searchShown      ? "Or pick a player who is online:"
                             : p.players.empty() ? "Nobody is called \"" + p.typed + "\"."
                                                 : "Players called \"" + p.typed + "\":";
    text(note, cardX, listNoteY, 36, false, p.searchShown && p.players.empty() ? red : ink, cardW - 120);
    if (p.players.empty() && !p.searchShown)
        text("Nobody else is online yet. This list refreshes by itself.", cardX, 1000, 40, false, grey,
             cardW - 160);
    const int count = static_cast<int>(p.players.size());
    for (int i = 0; i < visibleRows && p.firstRow + i < count; ++i) {
        const float y = rowTopY - static_cast<float>(i) * rowStep;
        const SDL_FRect row = v.rectAt(rowX, y, rowW, rowH);
        canvas_.roundRect(row, 22 * k, pale);
        canvas_.circle(row.x + 56 * k, row.y + row.h / 2, 34 * k, sky);
        const PlatformScreenView::Row& player = p.players[static_cast<std::size_t>(p.firstRow + i)];
        std::string initial = player.name.substr(0, 1);
        while (initial.size() < player.name.size() &&
               (static_cast<unsigned char>(player.name[initial.size()]) & 0xC0) == 0x80)
            initial += player.name[initial.size()]; // the whole first character
        text(initial, rowX - rowW / 2 + 56, y, 40, true, white, 60);
        text(player.online ? player.name : player.name + " (not online: gets it later)", rowX + 40, y, 40,
             false, player.online ? ink : grey, rowW - 160);
    }
    auto arrow = [&](float y, bool up) {
        const SDL_FPoint c = v.toPixel(arrowX, y);
        const float s = arrowSize * k / 2;
        canvas_.circle(c.x, c.y, s, pale);
        const float d = up ? -1.0f : 1.0f;
        canvas_.triangle({c.x - s * 0.5f, c.y - d * s * 0.25f}, {c.x + s * 0.5f, c.y - d * s * 0.25f},
                         {c.x, c.y + d * s * 0.45f}, sky);
    };
    if (p.firstRow > 0) arrow(rowTopY, true);
    if (p.firstRow + visibleRows < count) arrow(rowTopY - (visibleRows - 1) * rowStep, false);
    button("Cancel", listCancelX, listCancelY, false, sky);
    const SDL_FRect link = v.rectAt(linkX, listCancelY, linkW, buttonH);
    canvas_.roundRect(link, 28 * k, sky);
    text("Invite with a link", linkX, listCancelY, 40, true, white, linkW - 20);
}

void SceneRenderer::addObject(const SceneObject& o, const View& v, const Overlays& overlays) {
    const Style& s = styleOf(o);
    const float k = v.scale;
    SDL_FRect r = rectOf(o, v);
    switch (s.look) {
    case Look::none:
        break;
    case Look::screen: {
        const int w = static_cast<int>(std::lround(r.w)), h = static_cast<int>(std::lround(r.h));
        if (!inView(r)) break; // a screen waiting off to the side
        // A whole number of the background's doubled pixels: a pixel more than an odd screen.
        auto whole = [](int v) {
            return static_cast<float>((v + backdropScale - 1) / backdropScale * backdropScale);
        };
        if (SDL_Texture* t = backgroundTexture(s.backdrop, w, h))
            addTexture(t, {std::round(r.x), std::round(r.y), whole(w), whole(h)});
        if (s.emblem != Style::Emblem::none) {
            const platform::Vec3 p = o.position();
            const bool logo = s.emblem == Style::Emblem::large;
            addPicture("logo", v.rectAt(p.x, p.y + (logo ? 560.0f : 420.0f), logo ? 520.0f : 440.0f,
                                        logo ? 520.0f : 440.0f));
        }
        break;
    }
    case Look::popup: {
        canvas_.rect(v.rectAt(540, 960, 1080, 1920), rgba(0, 0, 0, 140));
        canvas_.roundRect({r.x + 6 * k, r.y + 14 * k, r.w, r.h}, 44 * k, rgba(0, 0, 0, 80));
        canvas_.roundRect(r, 44 * k, cream);
        canvas_.roundFrame(r, 44 * k, std::max(1.0f, 6 * k), amber);
        break;
    }
    case Look::veil:
        canvas_.rect(r, rgba(0, 0, 0, 150));
        break;
    case Look::resultCard: {
        canvas_.rect(r, rgba(0, 0, 0, 140));
        const platform::Vec3 p = o.position();
        const SDL_FRect panel = v.rectAt(p.x, p.y - 40, 860, 820);
        canvas_.roundRect({panel.x + 6 * k, panel.y + 14 * k, panel.w, panel.h}, 56 * k, rgba(0, 0, 0, 80));
        canvas_.roundRect(panel, 56 * k, cream);
        canvas_.roundFrame(panel, 56 * k, std::max(1.0f, 8 * k), toneColour(s.tone));
        break;
    }
    case Look::panel:
        canvas_.roundRect({r.x + 4 * k, r.y + 10 * k, r.w, r.h}, 30 * k, rgba(0, 0, 0, 60));
        canvas_.roundRect(r, 30 * k, cream);
        break;
    case Look::button: {
        const bool pressed = overlays.pressed == &o;
        const float radius = std::min(r.h * 0.32f, 44 * k);
        const float lip = 8 * k;
        const SDL_Color face = buttonColour(s.tone);
        SDL_Color c = pressed ? shade(face, buttonPressed(s.tone)) : face;
        if (!pressed)
            canvas_.roundRect({r.x, r.y + lip, r.w, r.h}, radius, shade(face, 0.62f));
        else
            r.y += lip * 0.75f;
        canvas_.roundRectGradient(r, radius, shade(c, buttonTopLight), c);
        canvas_.roundFrame(r, radius, std::max(1.0f, 3 * k), rgba(255, 255, 255, pressed ? 40 : 70));
        if (s.face > 0) addDie(s.face, {r.x + r.w * 0.2f, r.y + r.h * 0.2f, r.w * 0.6f, r.h * 0.6f}, 0);
        // Not to be pressed now: greyed over.
        if (s.faded) canvas_.roundRect({r.x, r.y, r.w, r.h + lip}, radius, rgba(40, 44, 52, 150));
        break;
    }
    case Look::cardButton:
    case Look::pictureButton: {
        const bool pressed = overlays.pressed == &o;
        if (pressed) r = {r.x + r.w * 0.05f, r.y + r.h * 0.05f, r.w * 0.9f, r.h * 0.9f};
        if (s.look == Look::cardButton) {
            canvas_.roundRect({r.x + 4 * k, r.y + 10 * k, r.w, r.h}, 28 * k, rgba(0, 0, 0, 70));
            canvas_.roundRect(r, 28 * k, pressed ? shade(cream, 0.85f) : cream);
            const float in = 16 * k;
            addPicture(*o.picture, {r.x + in, r.y + in, r.w - 2 * in, r.h - 2 * in});
        } else {
            canvas_.circle(r.x + r.w / 2, r.y + r.h / 2 + 6 * k, r.w * 0.5f, rgba(0, 0, 0, 60));
            if (s.marked) {
                // The chosen coin: a gold ring round it with a dark edge, and a tick on a green badge.
                const float cx = r.x + r.w / 2, cy = r.y + r.h / 2, ring = r.w * 0.5f + 14 * k;
                canvas_.circle(cx, cy, ring + 4 * k, rgba(28, 22, 30, 200));
                canvas_.circle(cx, cy, ring, gold);
                canvas_.circle(cx, cy, ring - 10 * k, rgba(255, 246, 214));
            }
            if (s.previous) {
                // Last match's coin: a thin gold ring, without the chosen coin's badge.
                const float cx = r.x + r.w / 2, cy = r.y + r.h / 2, ring = r.w * 0.5f + 10 * k;
                canvas_.roundFrame({cx - ring, cy - ring, 2 * ring, 2 * ring}, ring, std::max(2.0f, 7 * k),
                                   gold);
            }
            addPicture(*o.picture, r);
            if (s.marked) {
                const float bx = r.x + r.w * 0.86f, by = r.y + r.h * 0.14f, br = r.w * 0.2f;
                canvas_.circle(bx, by, br + 3 * k, rgba(255, 255, 255));
                canvas_.circle(bx, by, br, green);
                const float t = std::max(2.0f, 7 * k);
                canvas_.line({bx - br * 0.5f, by}, {bx - br * 0.12f, by + br * 0.4f}, t, rgba(255, 255, 255));
                canvas_.line({bx - br * 0.12f, by + br * 0.4f}, {bx + br * 0.55f, by - br * 0.42f}, t,
                             rgba(255, 255, 255));
            }
        }
        break;
    }
    case Look::label:
        if (const auto* l = dynamic_cast<const platform::Label*>(&o)) addLabel(*l, v);
        break;
    case Look::meter: {
        const auto* meter = dynamic_cast<const platform::FillImage*>(&o);
        const float fill = std::clamp(meter ? meter->fillAmount : 1.0f, 0.0f, 1.0f);
        const float radius = r.h / 2;
        canvas_.roundRect({r.x - 6 * k, r.y - 6 * k, r.w + 12 * k, r.h + 12 * k}, radius + 6 * k,
                          rgba(0, 0, 0, 110));
        canvas_.roundRect(r, radius, rgba(255, 255, 255, 40));
        if (fill > 0) {
            const SDL_Color c = fill < 0.5f ? mix(green, gold, fill * 2) : mix(gold, red, (fill - 0.5f) * 2);
            // It moves on its own: drawn as it is in every frame.
            canvas_.changingRoundRectGradient({r.x, r.y, std::max(r.h, r.w * fill), r.h}, radius,
                                              shade(c, 1.25f), c);
        }
        for (int t = 1; t < 4; ++t) {
            const float x = r.x + r.w * static_cast<float>(t) / 4;
            canvas_.line({x, r.y + r.h * 0.25f}, {x, r.y + r.h * 0.75f}, std::max(1.0f, 3 * k),
                         rgba(255, 255, 255, 90));
        }
        break;
    }
    case Look::photo: {
        const float radius = 24 * k;
        canvas_.roundRect({r.x - 8 * k, r.y - 8 * k, r.w + 16 * k, r.h + 16 * k}, radius + 8 * k,
                          rgba(255, 255, 255, 220));
        if (o.picture) {
            addPicture(*o.picture, r);
        } else {
            // Nobody's photo yet: a silhouette.
            canvas_.roundRect(r, radius, rgba(180, 190, 205));
            canvas_.circle(r.x + r.w / 2, r.y + r.h * 0.38f, r.w * 0.2f, rgba(240, 244, 250));
            canvas_.roundRect({r.x + r.w * 0.2f, r.y + r.h * 0.64f, r.w * 0.6f, r.h * 0.36f}, r.w * 0.25f,
                              rgba(240, 244, 250));
        }
        break;
    }
    case Look::board:
        if (const auto* b = dynamic_cast<const BoardObject*>(&o)) addBoard(*b, v);
        break;
    case Look::picture:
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
        canvas_.roundRect({r.x - 8 * k, r.y - 8 * k, r.w + 16 * k, r.h + 16 * k}, r.h,
                          rgba(255, 214, 64, 70));
        canvas_.roundRect(r, r.h / 2, gold);
        break;
    case Look::dropdown:
        if (const auto* d = dynamic_cast<const platform::Dropdown*>(&o)) addDropdownCaption(*d, v);
        break;
    case Look::throwHint: {
        // An arrow towards the dice, while a touch on it would throw it.
        if (s.faded) break;
        const float cy = r.y + r.h / 2;
        canvas_.roundRect({r.x, cy - r.h * 0.18f, r.w * 0.6f, r.h * 0.36f}, r.h * 0.18f, gold);
        canvas_.triangle({r.x + r.w * 0.55f, r.y}, {r.x + r.w, cy}, {r.x + r.w * 0.55f, r.y + r.h}, gold);
        break;
    }
    }
}

void SceneRenderer::addDropdownCaption(const platform::Dropdown& d, const View& v) {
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
    if (d.value >= 0 && d.value < static_cast<int>(d.options.size()))
        addText(d.options[static_cast<std::size_t>(d.value)], r.x + (r.w - 40 * k) / 2 + 6 * k, r.y + r.h / 2,
                static_cast<int>(std::lround(28 * k)), true, ink, static_cast<int>(r.w - 44 * k));
}

void SceneRenderer::addDropdownList(const platform::Dropdown& d, const View& v) {
    const float k = v.scale;
    const int n = static_cast<int>(d.options.size());
    if (n == 0) return;
    const platform::Vec3 first = d.optionCentre(0), last = d.optionCentre(n - 1);
    const SDL_FRect all = v.rectAt(first.x, (first.y + last.y) / 2, d.listWidth(), d.height * n);
    canvas_.roundRect({all.x + 4 * k, all.y + 10 * k, all.w, all.h}, 18 * k, rgba(0, 0, 0, 90));
    canvas_.roundRect(all, 18 * k, cream);
    for (int i = 0; i < n; ++i) {
        const platform::Vec3 c = d.optionCentre(i);
        const SDL_FRect row = v.rectAt(c.x, c.y, d.listWidth() - 12, d.height - 8);
        if (i == d.highlighted)
            canvas_.roundRect(row, 12 * k, amber);
        else if (i > 0)
            canvas_.line({row.x + 10 * k, row.y - 4 * k}, {row.x + row.w - 10 * k, row.y - 4 * k},
                         std::max(1.0f, 2 * k), rgba(200, 190, 170));
        addText(d.options[static_cast<std::size_t>(i)], row.x + row.w / 2, row.y + row.h / 2,
                static_cast<int>(std::lround(30 * k)), i == d.value, ink, static_cast<int>(row.w - 16 * k));
    }
    canvas_.roundFrame(all, 18 * k, std::max(1.0f, 3 * k), slate);
}

void SceneRenderer::drawTurnSign(const View& v) {
    const SDL_Rect view = v.viewport();
    const int ow = v.outputWidth, oh = v.outputHeight;
    const SDL_Rect left{0, 0, view.x, oh}, right{view.x + view.w, 0, ow - view.x - view.w, oh};
    if (left.w < oh / 6 || right.w < oh / 6) return;
    for (const SDL_Rect& bar : {left, right}) {
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(r_, bars.r, bars.g, bars.b, 255);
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
        const SDL_Rect dst{right.x + (right.w - t->width) / 2, (oh - t->height) / 2, t->width, t->height};
        SDL_RenderCopy(r_, t->texture, nullptr, &dst);
    }
}

// The keyboard's focus: a bright ring just outside the control it is on.
void SceneRenderer::addFocusMark(const SceneObject& o, const View& v) {
    const float k = v.scale;
    const SDL_FRect r = rectOf(o, v);
    const float out = 20 * k, dark = std::max(3.0f, 16 * k), bright = std::max(2.0f, 9 * k);
    const SDL_FRect ring{r.x - out, r.y - out, r.w + 2 * out, r.h + 2 * out};
    const float radius = std::min(ring.h * 0.35f, 50 * k);
    canvas_.roundFrame(ring, radius, dark, rgba(20, 20, 30, 210));
    const float in = (dark - bright) / 2;
    canvas_.roundFrame({ring.x + in, ring.y + in, ring.w - 2 * in, ring.h - 2 * in}, radius, bright, gold);
}

void SceneRenderer::addLabel(const platform::Label& l, const View& v) {
    if (l.text.empty()) return;
    const Style& s = styleOf(l);
    float size = 46;
    bool bold = true;
    switch (s.text) {
    case Style::Text::body:
        bold = false;
        break;
    case Style::Text::title:
        size = 84;
        break;
    case Style::Text::caption:
        size = std::clamp((l.parent() ? l.parent()->height : 0) * 0.36f, 30.0f, 54.0f);
        break;
    case Style::Text::heading:
        size = 40;
        break;
    case Style::Text::score:
        size = 64;
        break;
    case Style::Text::countdown:
        size = 96;
        break;
    case Style::Text::headline:
        size = 110;
        break;
    }
    const platform::Vec3 p = l.position(), sc = l.worldScale();
    const float k = v.scale * std::fabs(sc.y);
    int px = static_cast<int>(std::lround(size * k));
    int wrap = static_cast<int>(std::max(1.0f, l.width * std::fabs(sc.x) * v.scale));
    const SDL_FPoint c = v.toPixel(p.x, p.y);
    const Look on = l.parent() ? styleOf(*l.parent()).look : Look::none;
    const bool banded =
        s.text == Style::Text::caption && (on == Look::cardButton || on == Look::pictureButton);
    // A band's ends stay inside the picture of its card.
    const float padX = 22 * k, padY = 8 * k, inset = on == Look::cardButton ? 16 * k : 0;
    if (banded) wrap = std::max(1, wrap - static_cast<int>(2 * (inset + padX)));
    if (s.fit) {
        // Smaller letters until every line fits the width unbroken where it can, and the lines the height.
        const int least = std::max(8, px / 3);
        const int height = static_cast<int>(l.height * std::fabs(sc.y) * v.scale);
        while (px > least) {
            const TextCache::Text* t = texts_.get(l.text, px, bold, rgba(255, 255, 255), wrap);
            const bool fitsHeight = !t || height <= 0 || t->height <= height;
            const bool unbroken = banded || l.text.find('\n') != std::string::npos;
            if (fitsHeight && (!unbroken || texts_.lineWidth(l.text, px, bold) <= wrap)) break;
            px = std::max(least, px * 9 / 10);
        }
    }
    if (banded) {
        // A picture control's caption sits on a dark band so that any art leaves it legible.
        if (const TextCache::Text* t = texts_.get(l.text, px, bold, rgba(255, 255, 255), wrap)) {
            const float inkW =
                static_cast<float>(std::min(wrap, std::max(1, texts_.lineWidth(l.text, px, bold))));
            canvas_.roundRect({c.x - inkW / 2.0f - padX, c.y - t->height / 2.0f - padY, inkW + 2 * padX,
                               t->height + 2 * padY},
                              (t->height + 2 * padY) / 2, rgba(20, 20, 30, 170));
        }
    }
    if (on == Look::button) {
        // A control's caption in the letters that read on its colour.
        const Tone tone = styleOf(*l.parent()).tone;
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

void SceneRenderer::addPicture(const std::string& name, const SDL_FRect& r, double angle) {
    if (r.w < 1 || r.h < 1) return;
    addFitted(pictures_.get(name, static_cast<int>(std::ceil(r.w)), static_cast<int>(std::ceil(r.h))), name,
              r, angle);
}

void SceneRenderer::addPicture(const platform::Picture& p, const SDL_FRect& r) {
    if (r.w < 1 || r.h < 1) return;
    addFitted(pictures_.get(p, static_cast<int>(std::ceil(r.w)), static_cast<int>(std::ceil(r.h))), p.name, r,
              0);
}

void SceneRenderer::addFitted(SDL_Texture* t, const std::string& name, const SDL_FRect& r, double angle) {
    if (!t) {
        addPlaceholder(name, r);
        return;
    }
    // Keep the art's proportions inside the rectangle.
    int tw = 0, th = 0;
    SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
    const float s =
        std::min(r.w / static_cast<float>(std::max(tw, 1)), r.h / static_cast<float>(std::max(th, 1)));
    const float w = tw * s, h = th * s;
    const SDL_FRect dst{r.x + (r.w - w) / 2, r.y + (r.h - h) / 2, w, h};
    addTexture(t, dst, angle);
}

void SceneRenderer::addPlaceholder(const std::string& name, const SDL_FRect& r) {
    // A plain tile, tinted by the name so that different pictures stay apart.
    unsigned h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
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

void SceneRenderer::addDie(int face, const SDL_FRect& r, double angle) {
    const std::string name = "die_" + std::to_string(face);
    if (face >= 1 && face <= 6 && !pictures_.missing().count(name)) {
        if (pictures_.get(name, static_cast<int>(std::ceil(r.w)), static_cast<int>(std::ceil(r.h)))) {
            addPicture(name, r, angle);
            return;
        }
    }
    // Without its art a die still shows its number: a white face with pips.
    canvas_.roundRect(r, r.w * 0.18f, rgba(250, 250, 252));
    canvas_.roundFrame(r, r.w * 0.18f, std::max(1.0f, r.w * 0.03f), rgba(170, 170, 185));
    static const int pips[7][6][2] = {{},
                                      {{1, 1}},
                                      {{0, 0}, {2, 2}},
                                      {{0, 0}, {1, 1}, {2, 2}},
                                      {{0, 0}, {2, 0}, {0, 2}, {2, 2}},
                                      {{0, 0}, {2, 0}, {1, 1}, {0, 2}, {2, 2}},
                                      {{0, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {2, 2}}};
    if (face < 1 || face > 6) return;
    for (int i = 0; i < face; ++i) {
        const float x = r.x + r.w * (0.25f + 0.25f * pips[face][i][0]);
        const float y = r.y + r.h * (0.25f + 0.25f * pips[face][i][1]);
        canvas_.circle(x, y, r.w * 0.085f, rgba(36, 36, 44));
    }
}

void SceneRenderer::addBoard(const BoardObject& b, const View& v) {
    // The board's own frame is a margin around its cells.
    constexpr float margin = 24;
    const platform::Vec3 p = b.position(), sc = b.worldScale();
    const SDL_FRect r = v.rectAt(p.x, p.y, (b.width + 2 * margin) * std::fabs(sc.x),
                                 (b.height + 2 * margin) * std::fabs(sc.y));
    const int pixels = static_cast<int>(std::lround(std::max(r.w, r.h)));
    if (pixels < 8 || !inView(r)) return;
    // On whole pixels, copied as it is.
    if (SDL_Texture* t = boardTexture(b, pixels))
        addTexture(t, {std::round(r.x + (r.w - static_cast<float>(pixels)) / 2),
                       std::round(r.y + (r.h - static_cast<float>(pixels)) / 2), static_cast<float>(pixels),
                       static_cast<float>(pixels)});
}

SDL_Texture* SceneRenderer::backgroundTexture(Style::Backdrop backdrop, int w, int h) {
    if (w < 1 || h < 1) return nullptr;
    const auto key = std::make_tuple(static_cast<int>(backdrop), w, h);
    if (auto it = backgrounds_.find(key); it != backgrounds_.end()) {
        it->second.lastUse = frame_;
        return it->second.texture;
    }
    // Worked out pixel by pixel, which is much quicker than drawing the large shapes: a vertical gradient
    // and two soft discs that give the background some depth, a light one at the upper right and a dark
    // one at the lower left. Nothing in it is finer than two pixels, so it is worked out at half the size
    // each way and drawn doubled, unfiltered: a quarter of a window's memory.
    const int sw = std::max(1, (w + backdropScale - 1) / backdropScale),
              sh = std::max(1, (h + backdropScale - 1) / backdropScale);
    SDL_Surface* pixels = SDL_CreateRGBSurfaceWithFormat(0, sw, sh, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!pixels) {
        backgrounds_[key] = {nullptr, frame_};
        return nullptr;
    }
    const auto [top, bottom] = backdropColours(backdrop);
    const float fw = static_cast<float>(sw), fh = static_cast<float>(sh);
    struct Disc {
        float x, y, radius;
        float value, alpha; // the disc's grey and its opacity
    };
    const Disc discs[] = {{fw * 0.85f, fh * 0.12f, fw * 0.45f, 255, 14 / 255.0f},
                          {fw * 0.1f, fh * 0.9f, fw * 0.55f, 0, 22 / 255.0f}};
    for (int y = 0; y < sh; ++y) {
        auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(pixels->pixels) + y * pixels->pitch);
        const float py = static_cast<float>(y) + 0.5f, t = py / fh;
        const float base[3] = {top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                               top.b + (bottom.b - top.b) * t};
        // Where each disc covers this row.
        float from[2], to[2];
        for (int d = 0; d < 2; ++d) {
            const float dy = py - discs[d].y, r2 = discs[d].radius * discs[d].radius - dy * dy;
            const float half = r2 > 0 ? std::sqrt(r2) : -1;
            from[d] = discs[d].x - half, to[d] = discs[d].x + half;
        }
        // A row has one colour outside the discs and one in each disc and where they overlap.
        Uint32 colour[4];
        for (int inside = 0; inside < 4; ++inside) {
            float c[3] = {base[0], base[1], base[2]};
            for (int d = 0; d < 2; ++d)
                if (inside & (1 << d))
                    for (float& v : c)
                        v += (discs[d].value - v) * discs[d].alpha;
            colour[inside] = 0xFF000000u | static_cast<Uint32>(c[0] + 0.5f) << 16 |
                             static_cast<Uint32>(c[1] + 0.5f) << 8 | static_cast<Uint32>(c[2] + 0.5f);
        }
        for (int x = 0; x < sw; ++x) {
            const float px = static_cast<float>(x) + 0.5f;
            int inside = 0;
            for (int d = 0; d < 2; ++d)
                if (px >= from[d] && px < to[d]) inside |= 1 << d;
            row[x] = colour[inside];
        }
    }
    SDL_Texture* t = SDL_CreateTextureFromSurface(r_, pixels);
    SDL_FreeSurface(pixels);
    backgrounds_[key] = {t, frame_};
    if (!t) return nullptr;
    // Backgrounds are opaque: copying them needs no blending.
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(t, SDL_ScaleModeNearest);
    return t;
}

std::uint64_t SceneRenderer::digest(const platform::Scene& scene, const View& v, const Overlays& overlays) {
    std::uint64_t h = 14695981039346656037ull;
    auto mixIn = [&h](const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    };
    auto value = [&](auto x) { mixIn(&x, sizeof x); };
    value(v.outputWidth), value(v.outputHeight);
    for (const SceneObject* o : scene.drawOrder()) {
        if (!o->isVisible()) continue;
        const platform::Vec3 p = o->position(), s = o->worldScale();
        value(o), value(p.x), value(p.y), value(s.x), value(s.y), value(o->picture.get());
        value(o->style.faded), value(o->style.setAside), value(o->style.marked), value(o->style.previous);
        if (const auto* l = dynamic_cast<const platform::Label*>(o)) mixIn(l->text.data(), l->text.size());
        if (const auto* f = dynamic_cast<const platform::FillImage*>(o)) value(f->fillAmount);
        if (const auto* d = dynamic_cast<const platform::Dropdown*>(o))
            value(d->value), value(d->expanded), value(d->highlighted);
    }
    value(overlays.focused);
    value(overlays.pressed), value(overlays.toastAlpha), value(overlays.banner), value(overlays.paused);
    value(overlays.turnSign);
    value(overlays.fullScreen), value(overlays.fullScreenIsVideo), value(overlays.closable);
    mixIn(overlays.toast.data(), overlays.toast.size());
    mixIn(overlays.bannerText.data(), overlays.bannerText.size());
    mixIn(overlays.fullScreenText.data(), overlays.fullScreenText.size());
    const PlatformScreenView& ps = overlays.platform;
    value(ps.kind), value(ps.firstRow), value(ps.caret);
    mixIn(ps.typed.data(), ps.typed.size());
    mixIn(ps.problem.data(), ps.problem.size());
    value(ps.searchShown);
    for (const PlatformScreenView::Row& row : ps.players) {
        value(row.name.size()), value(row.online);
        mixIn(row.name.data(), row.name.size());
    }
    return h;
}

SDL_Texture* SceneRenderer::boardTexture(const BoardObject& b, int pixels) {
    BoardTexture& cached = boards_[&b];
    cached.lastUse = frame_;
    if (cached.texture && cached.pixels == pixels) return cached.texture;
    if (cached.texture) SDL_DestroyTexture(cached.texture);
    cached = {};
    const BoardPositions& bp = b.boardPositions;
    if (!bp.startingTransform || !bp.rightTransform || !bp.topTransform) return nullptr;
    SDL_Texture* t =
        SDL_CreateTexture(r_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, pixels, pixels);
    if (!t) {
        log_(std::string("cannot make the board's texture: ") + SDL_GetError());
        return nullptr;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(t, SDL_ScaleModeNearest);
    SDL_Texture* before = SDL_GetRenderTarget(r_);
    SDL_Rect clip;
    const bool clipped = SDL_RenderIsClipEnabled(r_);
    SDL_RenderGetClipRect(r_, &clip);
    SDL_SetRenderTarget(r_, t);
    SDL_RenderSetClipRect(r_, nullptr);
    SDL_SetRenderDrawColor(r_, 0, 0, 0, 0);
    SDL_RenderClear(r_);
    SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);

    // Board-local logical coordinates (relative to the board's centre, y up) to texture pixels.
    constexpr float margin = 24;
    const float half = (b.width > b.height ? b.width : b.height) / 2 + margin;
    const float k = static_cast<float>(pixels) / (2 * half);
    auto at = [&](platform::Vec3 q) { return SDL_FPoint{(q.x + half) * k, (half - q.y) * k}; };
    const platform::Vec3 origin = b.position();
    const platform::Vec3 start = bp.startingTransform->position() - origin;
    const float right =
        platform::Vec3::distance(bp.startingTransform->position(), bp.rightTransform->position());
    const float up = platform::Vec3::distance(bp.startingTransform->position(), bp.topTransform->position());
    auto cell = [&](int n) { return BoardPositions::cellPosition(n, start, right, up); };

    paint_.roundRect({0, 0, static_cast<float>(pixels), static_cast<float>(pixels)}, 34 * k,
                     rgba(118, 74, 44));
    paint_.roundFrame({0, 0, static_cast<float>(pixels), static_cast<float>(pixels)}, 34 * k, 6 * k,
                      rgba(80, 48, 28));
    static const SDL_Color rows[5] = {rgba(255, 204, 120), rgba(252, 158, 132), rgba(160, 212, 150),
                                      rgba(140, 196, 232), rgba(204, 172, 232)};
    for (int n = 1; n <= 100; ++n) {
        const SDL_FPoint c = at(cell(n));
        const int row = BoardPositions::rowOf(n), col = BoardPositions::columnOf(n);
        SDL_Color fill = (row + col) % 2 == 0 ? rgba(252, 244, 222) : rows[(row / 2) % 5];
        if (n == 100) fill = gold;
        paint_.rect({c.x - right * k / 2, c.y - up * k / 2, right * k, up * k}, fill);
    }
    // Ladders from foot to top.
    for (std::size_t i = 0; i < bp.ladderPositionsFrom.size() && i < bp.ladderPositionsTo.size(); ++i) {
        const SDL_FPoint a = at(cell(bp.ladderPositionsFrom[i])), z = at(cell(bp.ladderPositionsTo[i]));
        float dx = z.x - a.x, dy = z.y - a.y;
        const float len = std::hypot(dx, dy);
        if (len <= 0) continue;
        dx /= len, dy /= len;
        const float nx = -dy * 20 * k, ny = dx * 20 * k;
        for (int side : {-1, 1}) {
            const SDL_FPoint p0{a.x + side * nx, a.y + side * ny}, p1{z.x + side * nx, z.y + side * ny};
            paint_.line(p0, p1, 12 * k, rgba(92, 56, 26));
            paint_.line(p0, p1, 7 * k, rgba(196, 140, 74));
        }
        for (float d = 18 * k; d < len - 8 * k; d += 32 * k) {
            const SDL_FPoint m{a.x + dx * d, a.y + dy * d};
            paint_.line({m.x - nx, m.y - ny}, {m.x + nx, m.y + ny}, 6 * k, rgba(170, 112, 52));
        }
    }
    // Snakes from head to tail, drawn over the ladders.
    static const SDL_Color bodies[5] = {rgba(74, 162, 62), rgba(146, 74, 176), rgba(206, 64, 60),
                                        rgba(232, 134, 34), rgba(32, 150, 152)};
    std::vector<SDL_FPoint> pts;
    std::vector<float> widths, thin;
    for (std::size_t i = 0; i < bp.snakePositionsFrom.size() && i < bp.snakePositionsTo.size(); ++i) {
        const SDL_FPoint h = at(cell(bp.snakePositionsFrom[i])), tl = at(cell(bp.snakePositionsTo[i]));
        float dx = tl.x - h.x, dy = tl.y - h.y;
        const float len = std::hypot(dx, dy);
        if (len <= 0) continue;
        dx /= len, dy /= len;
        const float waves = std::max(1.0f, std::round(len / (230 * k)));
        const float amp = std::min(34 * k, len * 0.09f);
        pts.clear(), widths.clear(), thin.clear();
        for (int j = 0; j <= 48; ++j) {
            const float t = static_cast<float>(j) / 48;
            const float off = amp * std::sin(t * waves * 2 * pi) * (1 - 0.5f * t);
            pts.push_back({h.x + dx * len * t - dy * off, h.y + dy * len * t + dx * off});
            widths.push_back((30 - 22 * t) * k);
            thin.push_back((10 - 8 * t) * k);
        }
        const SDL_Color body = bodies[i % 5];
        std::vector<float> outline(widths);
        for (float& w : outline)
            w += 5 * k;
        paint_.strip(pts, outline, shade(body, 0.55f));
        paint_.strip(pts, widths, body);
        paint_.strip(pts, thin, shade(body, 1.35f));
        // The head, looking away from the tail, with eyes and a tongue.
        paint_.circle(h.x, h.y, 21 * k, shade(body, 0.55f));
        paint_.circle(h.x, h.y, 18 * k, body);
        const float fx = -dx, fy = -dy;
        paint_.line({h.x + fx * 16 * k, h.y + fy * 16 * k}, {h.x + fx * 30 * k, h.y + fy * 30 * k}, 3 * k,
                    red);
        for (int side : {-1, 1}) {
            const float ex = h.x + fx * 6 * k - fy * side * 8 * k, ey = h.y + fy * 6 * k + fx * side * 8 * k;
            paint_.circle(ex, ey, 5.5f * k, rgba(255, 255, 255));
            paint_.circle(ex + fx * 1.5f * k, ey + fy * 1.5f * k, 2.8f * k, rgba(20, 20, 20));
        }
    }
    // The numbers over everything, each on a light plate that no snake or ladder hides, large enough to read
    // on a phone (numberSize logical px, 12 CSS px on one 360 CSS px wide).
    const int px = static_cast<int>(std::lround(numberSize * k));
    for (int n = 1; n <= 100; ++n) {
        const TextCache::Text* num = texts_.get(std::to_string(n), px, true, rgba(60, 46, 40), 0);
        if (!num) continue;
        const SDL_FPoint c = at(cell(n));
        const float w = static_cast<float>(num->width), h = static_cast<float>(num->height);
        const SDL_FRect dst{std::round(c.x - right * k / 2 + 5 * k), std::round(c.y - up * k / 2 + 3 * k), w,
                            h};
        const float pad = 3 * k;
        paint_.roundRect({dst.x - pad, dst.y + h * 0.1f - pad / 2, w + 2 * pad, h * 0.8f + pad}, 8 * k,
                         n == 100 ? rgba(255, 236, 170, 225) : rgba(255, 250, 236, 215));
        SDL_RenderCopyF(r_, num->texture, nullptr, &dst);
    }

    SDL_SetRenderTarget(r_, before);
    SDL_RenderSetClipRect(r_, clipped ? &clip : nullptr);
    cached = {t, pixels, frame_};
    return t;
}

} // namespace kestrune::desktop
