// The screens' backgrounds worked out pixel by pixel, and the boards drawn from their tables.
#include "hosts/desktop/SceneTextures.hpp"

#include "hosts/desktop/Palette.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kestrune::desktop {

namespace {
constexpr float pi = 3.14159265358979f;
// A cell number's letters in logical px: 12 CSS px on a phone 360 CSS px wide.
constexpr float numberSize = 36;

using Backdrop = platform::Style::Backdrop;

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

// Where a board's cells lie in its texture of `pixels` output pixels.
struct BoardGeometry {
    float half = 0;          // logical px from the board's centre to its texture's edge
    float k = 1;             // output pixels per logical px
    float right = 0, up = 0; // a cell's width and height in logical px
    platform::Vec3 start;    // the first cell's centre from the board's
    BoardGeometry(const BoardObject& b, int pixels) {
        const BoardPositions& bp = b.boardPositions;
        half = (b.width > b.height ? b.width : b.height) / 2 + boardMargin;
        k = static_cast<float>(pixels) / (2 * half);
        start = bp.startingTransform->position() - b.position();
        right = platform::Vec3::distance(bp.startingTransform->position(), bp.rightTransform->position());
        up = platform::Vec3::distance(bp.startingTransform->position(), bp.topTransform->position());
    }
    // The centre of cell n in texture pixels.
    SDL_FPoint at(int n) const {
        const platform::Vec3 q = BoardPositions::cellPosition(n, start, right, up);
        return SDL_FPoint{(q.x + half) * k, (half - q.y) * k};
    }
};

void paintCells(Painter& paint, const BoardGeometry& g, int pixels) {
    const float k = g.k;
    paint.roundRect({0, 0, static_cast<float>(pixels), static_cast<float>(pixels)}, 34 * k,
                    rgba(118, 74, 44));
    paint.roundFrame({0, 0, static_cast<float>(pixels), static_cast<float>(pixels)}, 34 * k, 6 * k,
                     rgba(80, 48, 28));
    static const SDL_Color rows[5] = {rgba(255, 204, 120), rgba(252, 158, 132), rgba(160, 212, 150),
                                      rgba(140, 196, 232), rgba(204, 172, 232)};
    for (int n = 1; n <= 100; ++n) {
        const SDL_FPoint c = g.at(n);
        const int row = BoardPositions::rowOf(n), col = BoardPositions::columnOf(n);
        SDL_Color fill = (row + col) % 2 == 0 ? rgba(252, 244, 222) : rows[(row / 2) % 5];
        if (n == 100) fill = gold;
        paint.rect({c.x - g.right * k / 2, c.y - g.up * k / 2, g.right * k, g.up * k}, fill);
    }
}

// Ladders from foot to top.
void paintLadders(Painter& paint, const BoardGeometry& g, const BoardPositions& bp) {
    const float k = g.k;
    for (std::size_t i = 0; i < bp.ladderPositionsFrom.size() && i < bp.ladderPositionsTo.size(); ++i) {
        const SDL_FPoint a = g.at(bp.ladderPositionsFrom[i]), z = g.at(bp.ladderPositionsTo[i]);
        float dx = z.x - a.x, dy = z.y - a.y;
        const float len = std::hypot(dx, dy);
        if (len <= 0) continue;
        dx /= len, dy /= len;
        const float nx = -dy * 20 * k, ny = dx * 20 * k;
        for (int side : {-1, 1}) {
            const SDL_FPoint p0{a.x + side * nx, a.y + side * ny}, p1{z.x + side * nx, z.y + side * ny};
            paint.line(p0, p1, 12 * k, rgba(92, 56, 26));
            paint.line(p0, p1, 7 * k, rgba(196, 140, 74));
        }
        for (float d = 18 * k; d < len - 8 * k; d += 32 * k) {
            const SDL_FPoint m{a.x + dx * d, a.y + dy * d};
            paint.line({m.x - nx, m.y - ny}, {m.x + nx, m.y + ny}, 6 * k, rgba(170, 112, 52));
        }
    }
}

// Snakes from head to tail.
void paintSnakes(Painter& paint, const BoardGeometry& g, const BoardPositions& bp) {
    const float k = g.k;
    static const SDL_Color bodies[5] = {rgba(74, 162, 62), rgba(146, 74, 176), rgba(206, 64, 60),
                                        rgba(232, 134, 34), rgba(32, 150, 152)};
    std::vector<SDL_FPoint> pts;
    std::vector<float> widths, thin;
    for (std::size_t i = 0; i < bp.snakePositionsFrom.size() && i < bp.snakePositionsTo.size(); ++i) {
        const SDL_FPoint h = g.at(bp.snakePositionsFrom[i]), tl = g.at(bp.snakePositionsTo[i]);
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
        paint.strip(pts, outline, shade(body, 0.55f));
        paint.strip(pts, widths, body);
        paint.strip(pts, thin, shade(body, 1.35f));
        // The head, looking away from the tail, with eyes and a tongue.
        paint.circle(h.x, h.y, 21 * k, shade(body, 0.55f));
        paint.circle(h.x, h.y, 18 * k, body);
        const float fx = -dx, fy = -dy;
        paint.line({h.x + fx * 16 * k, h.y + fy * 16 * k}, {h.x + fx * 30 * k, h.y + fy * 30 * k}, 3 * k,
                   red);
        for (int side : {-1, 1}) {
            const float ex = h.x + fx * 6 * k - fy * side * 8 * k, ey = h.y + fy * 6 * k + fx * side * 8 * k;
            paint.circle(ex, ey, 5.5f * k, rgba(255, 255, 255));
            paint.circle(ex + fx * 1.5f * k, ey + fy * 1.5f * k, 2.8f * k, rgba(20, 20, 20));
        }
    }
}
} // namespace

SceneTextures::SceneTextures(SDL_Renderer* r, TextCache& texts, HostLog log)
    : r_(r), paint_(r), texts_(texts), log_(std::move(log)) {}

SceneTextures::~SceneTextures() {
    clear();
}

void SceneTextures::clear() {
    for (auto& [b, t] : boards_)
        if (t.texture) SDL_DestroyTexture(t.texture);
    boards_.clear();
    for (auto& [key, t] : backgrounds_)
        if (t.texture) SDL_DestroyTexture(t.texture);
    backgrounds_.clear();
}

bool SceneTextures::endFrame() {
    // A background is a whole window of pixels, and a screen shows one (two while screens slide): those
    // this frame did not show are let go at once, and made again when their screen comes back.
    bool letGo = letGoUnused(backgrounds_, frame_, 0);
    // Boards not shown for a while are let go.
    if (frame_ % 120 == 0) letGo = letGoUnused(boards_, frame_, 240) || letGo;
    return letGo;
}

SDL_Texture* SceneTextures::background(platform::Style::Backdrop backdrop, int w, int h) {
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

SDL_Texture* SceneTextures::board(const BoardObject& b, int pixels) {
    Held& cached = boards_[&b];
    cached.lastUse = frame_;
    if (cached.texture && cached.pixels == pixels) return cached.texture;
    if (cached.texture) SDL_DestroyTexture(cached.texture);
    cached = {};
    const BoardPositions& bp = b.boardPositions;
    if (!bp.startingTransform || !bp.rightTransform || !bp.topTransform) return nullptr;
    SDL_Texture* t = targetTexture(r_, pixels, pixels, SDL_BLENDMODE_BLEND);
    if (!t) {
        log_(std::string("cannot make the board's texture: ") + SDL_GetError());
        return nullptr;
    }
    drawInto(r_, t, [&] {
        SDL_SetRenderDrawColor(r_, 0, 0, 0, 0);
        SDL_RenderClear(r_);
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
        paintBoard(b, pixels);
    });
    cached = {t, frame_, pixels};
    return t;
}

void SceneTextures::paintBoard(const BoardObject& b, int pixels) {
    const BoardGeometry g(b, pixels);
    const BoardPositions& bp = b.boardPositions;
    paintCells(paint_, g, pixels);
    paintLadders(paint_, g, bp);
    // Snakes over the ladders.
    paintSnakes(paint_, g, bp);
    // The numbers over everything, each on a light plate that no snake or ladder hides, large enough to read
    // on a phone (numberSize logical px, 12 CSS px on one 360 CSS px wide).
    const float k = g.k;
    const int px = static_cast<int>(std::lround(numberSize * k));
    for (int n = 1; n <= 100; ++n) {
        const TextCache::Text* num = texts_.get(std::to_string(n), px, true, rgba(60, 46, 40), 0);
        if (!num) continue;
        const SDL_FPoint c = g.at(n);
        const float w = static_cast<float>(num->width), h = static_cast<float>(num->height);
        const SDL_FRect dst{std::round(c.x - g.right * k / 2 + 5 * k), std::round(c.y - g.up * k / 2 + 3 * k),
                            w, h};
        const float pad = 3 * k;
        paint_.roundRect({dst.x - pad, dst.y + h * 0.1f - pad / 2, w + 2 * pad, h * 0.8f + pad}, 8 * k,
                         n == 100 ? rgba(255, 236, 170, 225) : rgba(255, 250, 236, 215));
        SDL_RenderCopyF(r_, num->texture, nullptr, &dst);
    }
}

} // namespace kestrune::desktop
