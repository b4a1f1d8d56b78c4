// Puts the frame together from its pieces and draws again only what it must.
#include "hosts/desktop/Compositor.hpp"

#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kestrune::desktop {

namespace {
// Frames a place of the draw order shows the same piece before it joins the kept picture.
constexpr unsigned steadyFrames = 3;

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
} // namespace

Compositor::Compositor(SDL_Renderer* r, HostLog log) : r_(r), paint_(r), log_(std::move(log)) {
    // Tests compare the picture with frames drawn whole, piece by piece, keeping nothing.
    const char* whole = std::getenv("KESTRUNE_DRAW_WHOLE");
    drawWhole_ = whole && std::strcmp(whole, "1") == 0;
    keeps_ = outputKeeps(r_);
    // Tests draw as on an output that keeps nothing between frames (a GPU's double buffering), whatever
    // this one does: the still pieces are then kept in a texture of their own.
    const char* texture = std::getenv("KESTRUNE_DRAW_KEPT_TEXTURE");
    if (texture && std::strcmp(texture, "1") == 0) keeps_ = Keeps::no;
}

Compositor::~Compositor() {
    forgetTextures();
}

Compositor::Keeps Compositor::outputKeeps(SDL_Renderer* r) {
    SDL_RendererInfo info;
    const bool named = SDL_GetRendererInfo(r, &info) == 0 && info.name;
    // SDL's software renderer draws on the window's surface, which keeps its picture from frame to frame.
    if (named && std::strcmp(info.name, "software") == 0) return Keeps::yes;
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
            return Keeps::unknown;
    }
    return Keeps::no;
}

bool Compositor::readProbes(Uint32 (&out)[3]) {
    const SDL_Rect v = view_.viewport();
    const SDL_Rect at[3] = {{v.x + v.w / 8, v.y + v.h / 8, 1, 1},
                            {v.x + v.w * 5 / 8, v.y + v.h * 3 / 8, 1, 1},
                            {v.x + v.w * 3 / 8, v.y + v.h * 7 / 8, 1, 1}};
    for (int i = 0; i < 3; ++i)
        if (SDL_RenderReadPixels(r_, &at[i], SDL_PIXELFORMAT_ARGB8888, &out[i], 4) != 0) return false;
    return true;
}

void Compositor::checkOutputKeeps(bool whole) {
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

void Compositor::forgetKept() {
    if (kept_) SDL_DestroyTexture(kept_);
    kept_ = nullptr;
    keptW_ = keptH_ = 0;
    keptPieces_.clear();
    lastChanging_.clear();
    outputHeld_ = false;
}

void Compositor::forgetTextures() {
    forgetKept();
    for (auto& [key, sprite] : sprites_)
        if (sprite.texture) SDL_DestroyTexture(sprite.texture);
    sprites_.clear();
    if (solid_) SDL_DestroyTexture(solid_);
    solid_ = nullptr;
    if (scratch_) SDL_DestroyTexture(scratch_);
    scratch_ = nullptr;
    forgetScaledCopies();
    scratchW_ = scratchH_ = 0;
}

void Compositor::forgetScaledCopies() {
    for (auto& [key, copy] : scaled_)
        if (copy.texture) SDL_DestroyTexture(copy.texture);
    scaled_.clear();
}

// Shapes.

void Shape::moveBy(float dx, float dy) {
    // Only what the kind uses, so that the same shape elsewhere has the same key.
    if (kind == Kind::roundRect || kind == Kind::roundFrame) {
        r.x += dx, r.y += dy;
        return;
    }
    const int points = kind == Kind::triangle ? 3 : kind == Kind::line ? 2 : 1;
    for (int i = 0; i < points; ++i)
        p[i].x += dx, p[i].y += dy;
}

SDL_FRect Shape::bounds() const {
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

std::uint64_t Shape::key() const {
    Hasher h;
    h.value(kind);
    h.rect(r);
    for (const SDL_FPoint& q : p)
        h.value(q.x), h.value(q.y);
    h.value(radius), h.value(width);
    h.colour(top), h.colour(bottom);
    return h.h;
}

void Compositor::drawShape(const Shape& s) {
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

void Canvas::roundRect(const SDL_FRect& r, float radius, SDL_Color c) {
    roundRectGradient(r, radius, c, c);
}

void Canvas::roundRectGradient(const SDL_FRect& r, float radius, SDL_Color top, SDL_Color bottom) {
    Shape s;
    s.kind = Shape::Kind::roundRect;
    s.r = r, s.radius = radius, s.top = top, s.bottom = bottom;
    frame_.addShape(s, false);
}

void Canvas::changingRoundRectGradient(const SDL_FRect& r, float radius, SDL_Color top, SDL_Color bottom) {
    Shape s;
    s.kind = Shape::Kind::roundRect;
    s.r = r, s.radius = radius, s.top = top, s.bottom = bottom;
    frame_.addShape(s, true);
}

void Canvas::roundFrame(const SDL_FRect& r, float radius, float width, SDL_Color c) {
    Shape s;
    s.kind = Shape::Kind::roundFrame;
    s.r = r, s.radius = radius, s.width = width, s.top = s.bottom = c;
    frame_.addShape(s, false);
}

void Canvas::circle(float cx, float cy, float radius, SDL_Color c) {
    Shape s;
    s.kind = Shape::Kind::circle;
    s.p[0] = {cx, cy}, s.radius = radius, s.top = s.bottom = c;
    frame_.addShape(s, false);
}

void Canvas::triangle(SDL_FPoint a, SDL_FPoint b, SDL_FPoint c, SDL_Color colour) {
    Shape s;
    s.kind = Shape::Kind::triangle;
    s.p[0] = a, s.p[1] = b, s.p[2] = c, s.top = s.bottom = colour;
    frame_.addShape(s, false);
}

void Canvas::line(SDL_FPoint a, SDL_FPoint b, float width, SDL_Color c) {
    Shape s;
    s.kind = Shape::Kind::line;
    s.p[0] = a, s.p[1] = b, s.width = width, s.top = s.bottom = c;
    frame_.addShape(s, false);
}

void Compositor::addShape(Shape s, bool changing) {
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

void Compositor::addSolid(const SDL_FRect& r, SDL_Color c) {
    Piece p;
    p.kind = Piece::Kind::solid;
    p.dst = r;
    p.mod = c;
    finish(p);
}

void Compositor::addTexture(SDL_Texture* t, SDL_FRect dst, double angle) {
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
    p.mod.a = alpha;
    finish(p);
}

void Compositor::finish(Piece& p) {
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

SDL_Texture* Compositor::spriteOf(const Shape& local) {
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
    SDL_Texture* t = targetTexture(r_, w, h, SDL_BLENDMODE_BLEND);
    if (!t) return nullptr;
    drawInto(r_, t, [&] {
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

SDL_Texture* Compositor::solid() {
    if (solid_) return solid_;
    solid_ = SDL_CreateTexture(r_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 1, 1);
    if (!solid_) return nullptr;
    const Uint32 white = 0xFFFFFFFFu;
    SDL_UpdateTexture(solid_, nullptr, &white, 4);
    SDL_SetTextureBlendMode(solid_, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(solid_, SDL_ScaleModeNearest);
    return solid_;
}

void Compositor::drawThroughScratch(const Shape& local, int x, int y, Uint8 alpha) {
    const SDL_FRect b = local.bounds();
    const int w = static_cast<int>(std::ceil(b.x + b.w)) + 1, h = static_cast<int>(std::ceil(b.y + b.h)) + 1;
    if (w <= 0 || h <= 0) return;
    if (!scratch_ || scratchW_ < w || scratchH_ < h) {
        if (scratch_) SDL_DestroyTexture(scratch_);
        scratchW_ = std::max(w, scratchW_), scratchH_ = std::max(h, scratchH_);
        scratch_ = targetTexture(r_, scratchW_, scratchH_, SDL_BLENDMODE_BLEND);
        if (!scratch_) {
            scratchW_ = scratchH_ = 0;
            return;
        }
    }
    // Drawn as a sprite is, whole and unclipped, then copied pixel for pixel.
    drawInto(r_, scratch_, [&] {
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

SDL_Texture* Compositor::scaledCopy(const Piece& p) {
    int tw = 0, th = 0;
    if (SDL_QueryTexture(p.texture, nullptr, nullptr, &tw, &th) != 0) return p.texture;
    const int w = static_cast<int>(p.dst.w), h = static_cast<int>(p.dst.h);
    const bool multiple = tw > 0 && th > 0 && w % tw == 0 && h % th == 0 && w / tw == h / th && w / tw >= 2;
    if ((w == tw && h == th) || multiple || w < 1 || h < 1) return p.texture;
    const auto key = std::make_tuple(p.texture, w, h);
    Sprite& copy = scaled_[key];
    copy.lastUse = frame_;
    if (copy.texture) return copy.texture;
    copy.texture = targetTexture(r_, w, h, p.blend);
    if (!copy.texture) {
        scaled_.erase(key);
        return p.texture;
    }
    // Its pixels as they are, whatever the piece's colour and alpha: those apply when it is copied.
    drawInto(r_, copy.texture, [&] {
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

bool Compositor::copyWholePixels(const Piece& p, const SDL_Rect& only) {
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

void Compositor::drawPiece(const Piece& p, const SDL_Rect* only) {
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

bool Compositor::inView(const SDL_FRect& r) const {
    const SDL_Rect pixels = outerPixels(r, 2), viewport = view_.viewport();
    return SDL_HasIntersection(&pixels, &viewport);
}

// The frame.

void Compositor::begin(const View& v, bool whole) {
    ++frame_;
    view_ = v;
    checkOutputKeeps(whole);
    pieces_.clear();
    SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
}

void Compositor::compose(bool whole) {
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
        kept_ = targetTexture(r_, ow, oh, SDL_BLENDMODE_NONE);
        if (kept_) keptW_ = ow, keptH_ = oh;
    }
    sortPieces();
    const std::vector<SDL_Rect> gone = updateKept(direct);

    const SDL_Rect viewport = view_.viewport();
    std::vector<SDL_Rect> redrawn = lastChanging_; // where the output may no longer show the kept picture
    redrawn.insert(redrawn.end(), gone.begin(), gone.end());
    if (direct && !whole && outputHeld_ && !keptPieces_.empty()) {
        redrawn.insert(redrawn.end(), changing_.begin(), changing_.end());
        drawChangedPlaces(std::move(redrawn));
    } else if (kept_ && !keptPieces_.empty()) {
        SDL_RenderSetClipRect(r_, nullptr);
        SDL_RenderCopy(r_, kept_, nullptr, nullptr);
        SDL_RenderSetClipRect(r_, &viewport);
        for (std::size_t i : others_)
            drawPiece(pieces_[i], nullptr);
    } else {
        SDL_RenderSetClipRect(r_, nullptr);
        SDL_SetRenderDrawColor(r_, barsColour.r, barsColour.g, barsColour.b, 255);
        SDL_RenderClear(r_);
        SDL_RenderSetClipRect(r_, &viewport);
        for (const Piece& p : pieces_)
            drawPiece(p, nullptr);
    }
    SDL_RenderSetClipRect(r_, nullptr);
    lastChanging_.swap(changing_);
    outputHeld_ = keeps_ != Keeps::no;
}

void Compositor::sortPieces() {
    const SDL_Rect viewport = view_.viewport();
    const bool direct = keeps_ == Keeps::yes;
    keep_.clear(), others_.clear(), changing_.clear();
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        bool k = (kept_ || direct) && !drawWhole_ && steadyFor_[i] >= steadyFrames;
        for (std::size_t j = 0; k && j < others_.size(); ++j)
            k = !SDL_HasIntersection(&pieces_[i].bounds, &pieces_[others_[j]].bounds);
        (k ? keep_ : others_).push_back(i);
        SDL_Rect r;
        if (!k && SDL_IntersectRect(&pieces_[i].bounds, &viewport, &r)) changing_.push_back(r);
    }
}

std::vector<SDL_Rect> Compositor::updateKept(bool direct) {
    // What the kept picture showed and no longer does must be drawn again on a held output.
    std::vector<SDL_Rect> gone;
    bool same = keep_.size() == keptPieces_.size();
    for (std::size_t i = 0; same && i < keep_.size(); ++i)
        same = pieces_[keep_[i]].hash == keptPieces_[i].hash;
    if (same) return gone;
    // Only where pieces left the kept picture or joined it is it drawn again, with every kept piece there
    // in order; all of it when the pieces that stay have changed places in the order.
    std::unordered_map<std::uint64_t, int> before, now;
    for (const Kept& k : keptPieces_)
        ++before[k.hash];
    for (std::size_t i : keep_)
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
    for (std::size_t i : keep_) {
        twice = twice || now[pieces_[i].hash] > 1;
        if (before.count(pieces_[i].hash))
            stayedNow.push_back(pieces_[i].hash);
        else
            gone.push_back(pieces_[i].bounds);
    }
    const bool all = keptPieces_.empty() || twice || stayedBefore != stayedNow;
    if (!direct) redrawKept(gone, all);
    if (all) gone = {view_.viewport()};
    keptPieces_.clear();
    for (std::size_t i : keep_)
        keptPieces_.push_back({pieces_[i].hash, pieces_[i].bounds});
    return gone;
}

void Compositor::redrawKept(const std::vector<SDL_Rect>& gone, bool all) {
    const SDL_Rect viewport = view_.viewport();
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
    drawInto(r_, kept_, [&] {
        if (all) {
            SDL_SetRenderDrawColor(r_, barsColour.r, barsColour.g, barsColour.b, 255);
            SDL_RenderClear(r_);
        }
        for (const SDL_Rect& r : regions) {
            SDL_RenderSetClipRect(r_, &r);
            if (!all) {
                SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
                SDL_SetRenderDrawColor(r_, barsColour.r, barsColour.g, barsColour.b, 255);
                SDL_RenderFillRect(r_, &r);
                SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
            }
            for (std::size_t i : keep_)
                drawPiece(pieces_[i], all ? nullptr : &r);
        }
    });
}

void Compositor::drawChangedPlaces(std::vector<SDL_Rect> dirty) {
    const SDL_Rect viewport = view_.viewport();
    // A place drawn again is made of whole doubled pixels of a background that starts at the view's corner
    // (see copyWholePixels).
    for (SDL_Rect& d : dirty) {
        d = onGrid(d, viewport.x, viewport.y, backdropScale);
        if (!SDL_IntersectRect(&d, &viewport, &d)) d = {};
    }
    dirty.erase(
        std::remove_if(dirty.begin(), dirty.end(), [](const SDL_Rect& d) { return d.w <= 0 || d.h <= 0; }),
        dirty.end());
    merge(dirty);
    for (const SDL_Rect& d : dirty) {
        SDL_RenderSetClipRect(r_, &d);
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(r_, barsColour.r, barsColour.g, barsColour.b, 255);
        SDL_RenderFillRect(r_, &d);
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
        for (const Piece& p : pieces_)
            drawPiece(p, &d);
    }
}

bool Compositor::end() {
    if (keeps_ == Keeps::unknown) probed_ = readProbes(probes_);
    wantedBefore_.swap(wanted_);
    wanted_.clear();
    // Sprites not shown for a while are let go.
    if (frame_ % 120 == 0) {
        letGo_ = letGoUnused(sprites_, frame_, 240) || letGo_;
        letGo_ = letGoUnused(scaled_, frame_, 240) || letGo_;
    }
    const bool letGo = letGo_;
    letGo_ = false;
    return letGo;
}

} // namespace kestrune::desktop
