// Shapes, texts and pictures for the desktop renderer.
#include "hosts/desktop/Drawing.hpp"
#include "services/CurlDownloader.hpp"

#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

namespace kestrune::desktop {

namespace fs = std::filesystem;

// Scales by the smaller of the two ratios, so the whole logical area fits, and halves what is left
// over on the other axis into equal bars on both sides. Sizes below 1 count as 1, which keeps the
// scale above zero and the later divisions by the output size defined.
View View::fit(int w, int h) {
    View v;
    v.outputWidth = std::max(w, 1);
    v.outputHeight = std::max(h, 1);
    v.scale = std::min(static_cast<float>(v.outputWidth) / logicalWidth,
                       static_cast<float>(v.outputHeight) / logicalHeight);
    v.offsetX = (static_cast<float>(v.outputWidth) - logicalWidth * v.scale) / 2;
    v.offsetY = (static_cast<float>(v.outputHeight) - logicalHeight * v.scale) / 2;
    return v;
}

// Goes from window coordinates to output pixels, then to logical ones, because the two sizes can
// differ on a high-density display. The added half aims at the middle of the window's pixel: with
// a window 400 wide and an output of 800, x = 10 becomes (10 + 0.5) * 2 = 21, the middle of the
// output's span from 20 to 22.
SDL_FPoint View::logicalOfWindowPoint(int x, int y, int ww, int wh) const {
    return toLogical((static_cast<float>(x) + 0.5f) * static_cast<float>(outputWidth) /
                         static_cast<float>(std::max(ww, 1)),
                     (static_cast<float>(y) + 0.5f) * static_cast<float>(outputHeight) /
                         static_cast<float>(std::max(wh, 1)));
}

// The way back from logicalOfWindowPoint(). Rounding down undoes the half added there: output
// pixel 21 in the same 400 to 800 case gives 10.5 and so window point 10. floor() rather than a
// plain cast keeps points left of or above the window from being pulled towards 0.
SDL_Point View::windowPointOf(float x, float y, int ww, int wh) const {
    const SDL_FPoint p = toPixel(x, y);
    return {static_cast<int>(std::floor(p.x * static_cast<float>(ww) / static_cast<float>(outputWidth))),
            static_cast<int>(std::floor(p.y * static_cast<float>(wh) / static_cast<float>(outputHeight)))};
}

// The smallest rectangle of whole grid cells that covers r, on a grid that starts at (fromX,
// fromY); cell must be positive. With the grid at 0 and cells of 8, a span from 5 to 15 becomes 0
// to 16. The edges are rounded first and the size taken from them, since rounding the width alone
// could leave the far edge uncovered.
SDL_Rect onGrid(const SDL_Rect& r, int fromX, int fromY, int cell) {
    // Rounds towards minus infinity, left of the grid's start too.
    auto down = [cell](int v, int from) {
        const int d = v - from;
        // Integer division truncates towards zero, hence the separate negative case: 3 left of the
        // start with cells of 8 gives -((3 + 7) / 8) = -1 cell, where -3 / 8 would give 0.
        return from + (d >= 0 ? d / cell : -((-d + cell - 1) / cell)) * cell;
    };
    // Adding cell - 1 leaves a value already on a grid line where it is: 16 becomes 23 and comes
    // down to 16, while 17 becomes 24 and stays there.
    auto up = [&](int v, int from) { return down(v + cell - 1, from); };
    const int x = down(r.x, fromX), y = down(r.y, fromY);
    return {x, y, up(r.x + r.w, fromX) - x, up(r.y + r.h, fromY) - y};
}

// x and y are the centre of the rectangle in logical units, not its corner; the result is in
// output pixels and is not rounded.
SDL_FRect View::rectAt(float x, float y, float w, float h) const {
    const SDL_FPoint c = toPixel(x, y);
    const float pw = w * scale, ph = h * scale;
    return {c.x - pw / 2, c.y - ph / 2, pw, ph};
}

// The logical area in whole output pixels, rounded to the nearest, so an offset of 10.7 becomes 11
// rather than 10.
SDL_Rect View::viewport() const {
    const int x = static_cast<int>(std::lround(offsetX)), y = static_cast<int>(std::lround(offsetY));
    return {x, y, static_cast<int>(std::lround(logicalWidth * scale)),
            static_cast<int>(std::lround(logicalHeight * scale))};
}

SDL_Color rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return SDL_Color{r, g, b, a};
}

// A factor up to 1 darkens towards black; from 1 to 2 it moves the channel that share of the way
// to white. A channel of 100 gives 50 at 0.5, 177 at 1.5 (100 + 155 * 0.5, truncated) and 255 at
// 2. Alpha is kept.
SDL_Color shade(SDL_Color c, float f) {
    auto ch = [f](std::uint8_t v) {
        const float x = f <= 1 ? static_cast<float>(v) * f : static_cast<float>(v) + (255 - v) * (f - 1);
        return static_cast<std::uint8_t>(std::clamp(x, 0.0f, 255.0f));
    };
    return {ch(c.r), ch(c.g), ch(c.b), c.a};
}

// Multiplies the alpha the colour already has instead of replacing it, so fades combine: 128 at
// 0.5 gives 64.
SDL_Color withAlpha(SDL_Color c, float alpha) {
    c.a = static_cast<std::uint8_t>(std::clamp(static_cast<float>(c.a) * alpha, 0.0f, 255.0f));
    return c;
}

namespace {
SDL_Vertex vertex(SDL_FPoint p, SDL_Color c) {
    return SDL_Vertex{p, c, SDL_FPoint{0, 0}};
}
constexpr float pi = 3.14159265358979f;
} // namespace

// Draws the collected triangles in one call and empties both buffers, so the next shape starts
// clean. Without indices SDL takes the vertices three by three, which triangle() relies on.
void Painter::submit() {
    if (!v_.empty())
        SDL_RenderGeometry(r_, nullptr, v_.data(), static_cast<int>(v_.size()),
                           i_.empty() ? nullptr : i_.data(), static_cast<int>(i_.size()));
    v_.clear();
    i_.clear();
}

void Painter::rect(const SDL_FRect& r, SDL_Color c) {
    gradient(r, c, c);
}

// The colours sit on the corners and the renderer blends between them. The two triangles share the
// diagonal from the top left to the bottom right.
void Painter::gradient(const SDL_FRect& r, SDL_Color top, SDL_Color bottom) {
    v_ = {vertex({r.x, r.y}, top), vertex({r.x + r.w, r.y}, top), vertex({r.x + r.w, r.y + r.h}, bottom),
          vertex({r.x, r.y + r.h}, bottom)};
    i_ = {0, 1, 2, 0, 2, 3};
    submit();
}

// Lists the edge points clockwise on the screen, beginning at the top of the top right corner.
// Each corner gives steps + 1 points, so 2 steps make 12 in all. The count does not depend on the
// radius once steps is given, even at radius 0, where a corner's points coincide; roundFrame()
// needs that to pair two outlines.
void Painter::outline(const SDL_FRect& r, float radius, std::vector<SDL_FPoint>& out, int steps) const {
    out.clear();
    // The radius is limited to half the shorter side, or the arcs of neighbouring corners would
    // overlap.
    radius = std::max(0.0f, std::min({radius, r.w / 2, r.h / 2}));
    if (steps <= 0) steps = radius < 6 ? 2 : radius < 20 ? 5 : 9;
    const SDL_FPoint centres[4] = {{r.x + r.w - radius, r.y + radius},
                                   {r.x + r.w - radius, r.y + r.h - radius},
                                   {r.x + radius, r.y + r.h - radius},
                                   {r.x + radius, r.y + radius}};
    for (int corner = 0; corner < 4; ++corner) {
        // y grows downwards, so -pi / 2 points up; each corner starts a quarter turn after the one
        // before, in the order of centres.
        const float start = -pi / 2 + static_cast<float>(corner) * pi / 2;
        for (int s = 0; s <= steps; ++s) {
            const float a = start + static_cast<float>(s) / static_cast<float>(steps) * pi / 2;
            out.push_back(
                {centres[corner].x + radius * std::cos(a), centres[corner].y + radius * std::sin(a)});
        }
    }
}

void Painter::roundRect(const SDL_FRect& r, float radius, SDL_Color c) {
    roundRectGradient(r, radius, c, c);
}

// A fan of triangles from the centre to the outline, which covers the shape exactly because it is
// convex. Each vertex takes its colour from its height in the rectangle. Empty rectangles are left
// out early, since the height is a divisor below.
void Painter::roundRectGradient(const SDL_FRect& r, float radius, SDL_Color top, SDL_Color bottom) {
    if (r.w <= 0 || r.h <= 0) return;
    outline(r, radius, ring_);
    auto at = [&](float y) {
        const float t = std::clamp((y - r.y) / r.h, 0.0f, 1.0f);
        auto mix = [t](std::uint8_t a, std::uint8_t b) {
            // The added half rounds to the nearest value: from 10 to 20 at t = 0.25 is 12.5, which
            // becomes 13.
            return static_cast<std::uint8_t>(static_cast<float>(a) + (static_cast<float>(b) - a) * t + 0.5f);
        };
        return SDL_Color{mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b),
                         mix(top.a, bottom.a)};
    };
    v_.clear();
    i_.clear();
    v_.push_back(vertex({r.x + r.w / 2, r.y + r.h / 2}, at(r.y + r.h / 2)));
    for (const SDL_FPoint& p : ring_)
        v_.push_back(vertex(p, at(p.y)));
    const int n = static_cast<int>(ring_.size());
    for (int k = 0; k < n; ++k) {
        i_.push_back(0);
        i_.push_back(1 + k);
        // The modulo joins the last edge point to the first and closes the fan; the 1 skips the
        // centre at index 0.
        i_.push_back(1 + (k + 1) % n);
    }
    submit();
}

void Painter::roundFrame(const SDL_FRect& r, float radius, float width, SDL_Color c) {
    if (r.w <= 0 || r.h <= 0) return;
    std::vector<SDL_FPoint> outer, inner;
    // Chosen once from the outer radius and passed to both outlines. Left to itself the inner one
    // could choose differently: with radius 7 and width 2 the outer corner takes 5 steps, but an
    // inner radius of 5 would take 2, and the points would no longer pair up.
    const int steps = radius < 6 ? 2 : radius < 20 ? 5 : 9;
    outline(r, radius, outer, steps);
    const SDL_FRect in{r.x + width, r.y + width, r.w - 2 * width, r.h - 2 * width};
    // Taking the width off the radius keeps both arcs on the same centre, so the band is equally
    // thick round the corner.
    outline(in, std::max(0.0f, radius - width), inner, steps);
    if (inner.size() != outer.size()) return;
    v_.clear();
    i_.clear();
    const int n = static_cast<int>(outer.size());
    for (int k = 0; k < n; ++k) {
        v_.push_back(vertex(outer[k], c));
        v_.push_back(vertex(inner[k], c));
    }
    for (int k = 0; k < n; ++k) {
        // Outer points have even indices and inner ones odd. Each step joins pair k to the next
        // with two triangles, and the modulo leads the last pair back to the first.
        const int a = 2 * k, b = 2 * ((k + 1) % n);
        i_.insert(i_.end(), {a, a + 1, b, b, a + 1, b + 1});
    }
    submit();
}

void Painter::circle(float cx, float cy, float radius, SDL_Color c) {
    if (radius <= 0) return;
    // Larger circles get more sides, within limits: radius 10 gets the minimum of 12, radius 40
    // gets 32, and from radius 80 on it stays at 64.
    const int n = std::clamp(static_cast<int>(radius * 0.8f), 12, 64);
    v_.clear();
    i_.clear();
    v_.push_back(vertex({cx, cy}, c));
    for (int k = 0; k < n; ++k) {
        const float a = 2 * pi * static_cast<float>(k) / static_cast<float>(n);
        v_.push_back(vertex({cx + radius * std::cos(a), cy + radius * std::sin(a)}, c));
        i_.insert(i_.end(), {0, 1 + k, 1 + (k + 1) % n});
    }
    submit();
}

// The radius is that of the outer edge; the width goes inwards from it. The vertices alternate
// outer and inner, joined as in roundFrame().
void Painter::ring(float cx, float cy, float radius, float width, SDL_Color c) {
    const int n = std::clamp(static_cast<int>(radius * 0.8f), 12, 64);
    v_.clear();
    i_.clear();
    for (int k = 0; k < n; ++k) {
        const float a = 2 * pi * static_cast<float>(k) / static_cast<float>(n);
        v_.push_back(vertex({cx + radius * std::cos(a), cy + radius * std::sin(a)}, c));
        v_.push_back(vertex({cx + (radius - width) * std::cos(a), cy + (radius - width) * std::sin(a)}, c));
    }
    for (int k = 0; k < n; ++k) {
        const int a = 2 * k, b = 2 * ((k + 1) % n);
        i_.insert(i_.end(), {a, a + 1, b, b, a + 1, b + 1});
    }
    submit();
}

void Painter::triangle(SDL_FPoint a, SDL_FPoint b, SDL_FPoint c, SDL_Color colour) {
    v_ = {vertex(a, colour), vertex(b, colour), vertex(c, colour)};
    i_.clear();
    submit();
}

void Painter::line(SDL_FPoint a, SDL_FPoint b, float width, SDL_Color c) {
    strip({a, b}, {width, width}, c);
}

// A band through the points with its own width at each, drawn as one joined shape so that a
// translucent colour does not darken at the joints as separate overlapping segments would. When
// the lists differ in length the shorter one counts; fewer than two points draw nothing.
void Painter::strip(const std::vector<SDL_FPoint>& p, const std::vector<float>& w, SDL_Color c) {
    const std::size_t n = std::min(p.size(), w.size());
    if (n < 2) return;
    v_.clear();
    i_.clear();
    for (std::size_t k = 0; k < n; ++k) {
        // The direction at a point runs from its previous neighbour to its next, which averages
        // the bend; an end point stands in for the neighbour it lacks.
        const SDL_FPoint a = p[k == 0 ? 0 : k - 1], b = p[k + 1 < n ? k + 1 : n - 1];
        float dx = b.x - a.x, dy = b.y - a.y;
        const float len = std::hypot(dx, dy);
        // When both neighbours coincide the direction stays zero instead of dividing by zero, and
        // the band narrows to nothing at that point.
        if (len > 0) dx /= len, dy /= len;
        // The direction turned a quarter, half the width long: for a horizontal run of width 4 the
        // two edges lie 2 above and 2 below the point.
        const float nx = -dy * w[k] / 2, ny = dx * w[k] / 2;
        v_.push_back(vertex({p[k].x + nx, p[k].y + ny}, c));
        v_.push_back(vertex({p[k].x - nx, p[k].y - ny}, c));
    }
    for (int k = 0; k + 1 < static_cast<int>(n); ++k) {
        const int a = 2 * k, b = 2 * (k + 1);
        i_.insert(i_.end(), {a, a + 1, b, b, a + 1, b + 1});
    }
    submit();
}

TextCache::TextCache(SDL_Renderer* r, fs::path fontFolder, HostLog log)
    : r_(r), folder_(std::move(fontFolder)), log_(std::move(log)) {
    // A failure here is not fatal: the flag makes font() return null, and the game runs without
    // texts.
    if (!TTF_WasInit() && TTF_Init() != 0) {
        log_(std::string("no text: ") + TTF_GetError());
        fontsMissing_ = true;
    }
}

// The renderer must still exist at this point, because SDL destroys a renderer's textures along
// with it.
TextCache::~TextCache() {
    clear();
    for (Face& face : faces_)
        if (face.font) TTF_CloseFont(face.font);
}

// One open font per weight, resized on demand. The pointer returned is therefore shared: its size
// holds only until the next call for the same weight with another size.
TTF_Font* TextCache::font(int pixels, bool bold) {
    if (fontsMissing_) return nullptr;
    Face& face = faces_[bold ? 1 : 0];
    if (!face.font) {
        const fs::path file = folder_ / (bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf");
        face.font = TTF_OpenFont(file.c_str(), pixels);
        // The browser's page carries the regular face only (it is downloaded): bold is drawn emboldened.
        if (!face.font && bold) {
            face.font = TTF_OpenFont((folder_ / "DejaVuSans.ttf").c_str(), pixels);
            if (face.font) TTF_SetFontStyle(face.font, TTF_STYLE_BOLD);
        }
        if (!face.font) {
            log_("cannot open the font " + file.string() + " (" + TTF_GetError() + "); texts are not drawn");
            // The flag covers both weights and is not reset here, so the message is logged once
            // and not for every text.
            fontsMissing_ = true;
            return nullptr;
        }
        TTF_SetFontWrappedAlign(face.font, TTF_WRAPPED_ALIGN_CENTER);
        face.pixels = pixels;
    }
    // The remembered size changes only after SDL_ttf has accepted the new one, so a failed change
    // is tried again on the next call.
    if (face.pixels != pixels) {
        if (TTF_SetFontSize(face.font, pixels) != 0) return nullptr;
        face.pixels = pixels;
    }
    return face.font;
}

namespace {
// The words of one line of text, and how they fall into lines at a width.
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::size_t from = 0;
    while (from < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', from);
        if (start == std::string::npos) break;
        // find() gives npos, the largest value, when no space follows; min() turns that into the
        // end of the line.
        const std::size_t end = std::min(line.find(' ', start), line.size());
        words.push_back(line.substr(start, end - start));
        from = end;
    }
    return words;
}

// Greedy filling: a word joins the last line if the result still fits. A word wider than wrap gets
// a line of its own and is not split.
std::vector<std::string> fill(const std::vector<std::string>& words, int wrap,
                              const std::function<int(const std::string&)>& width) {
    std::vector<std::string> lines;
    for (const std::string& w : words) {
        if (!lines.empty() && width(lines.back() + " " + w) <= wrap)
            lines.back() += " " + w;
        else
            lines.push_back(w);
    }
    return lines;
}
} // namespace

// Treats each stretch between newlines separately, so the breaks in the text are kept. Runs of
// spaces shrink to one, and spaces at the ends of a line go.
std::string breakLines(const std::string& text, int wrap,
                       const std::function<int(const std::string&)>& width) {
    std::string out;
    std::size_t from = 0;
    // The comparison includes the end of the text, so a trailing newline still yields its empty
    // last line.
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        const std::vector<std::string> words = wordsOf(text.substr(from, end - from));
        std::vector<std::string> lines = fill(words, wrap, width);
        // The narrowest width that needs no more lines evens them out.
        if (lines.size() > 1) {
            // A binary search in which hi always fits into the number of lines already found. With
            // one unit per letter, "aa bb cc dd" at wrap 9 first falls into "aa bb cc" and "dd";
            // the search tries 5, 3 and 4, ends at 5, and gives "aa bb" and "cc dd".
            int lo = 1, hi = wrap;
            while (lo < hi) {
                const int mid = lo + (hi - lo) / 2;
                if (fill(words, mid, width).size() <= lines.size())
                    hi = mid;
                else
                    lo = mid + 1;
            }
            lines = fill(words, lo, width);
        }
        if (from > 0) out += '\n';
        for (std::size_t i = 0; i < lines.size(); ++i)
            out += (i ? "\n" : "") + lines[i];
        from = end + 1;
    }
    return out;
}

// Null means there is nothing to draw: an empty text, a size under 4 pixels, or a font or texture
// that failed. The cache keeps ownership of the result, which endFrame() or clear() may destroy,
// so it is fetched anew for each drawing.
const TextCache::Text* TextCache::get(const std::string& text, int pixels, bool bold, SDL_Color c, int wrap) {
    if (text.empty() || pixels < 4) return nullptr;
    // Packed into one number so that it can be part of the key: opaque red becomes 0xFF0000FF.
    // Alpha belongs in it because it is set on the texture itself when that is made.
    const std::uint32_t colour =
        (std::uint32_t{c.r} << 24) | (std::uint32_t{c.g} << 16) | (std::uint32_t{c.b} << 8) | c.a;
    const auto key = std::make_tuple(text, pixels, bold, colour, wrap);
    auto it = texts_.find(key);
    if (it != texts_.end()) {
        it->second.lastUse = frame_;
        return &it->second;
    }
    TTF_Font* f = font(pixels, bold);
    if (!f) return nullptr;
    // Broken into lines here rather than by SDL_ttf, which keeps a line's last space and so sets a centred
    // line off centre.
    const std::string lines = wrap > 0
                                  ? breakLines(text, wrap,
                                               [f](const std::string& line) {
                                                   int w = 0, h = 0;
                                                   return TTF_SizeUTF8(f, line.c_str(), &w, &h) == 0 ? w : 0;
                                               })
                                  : text;
    // Rendered opaque, with the alpha applied to the texture afterwards. A wrap width of 0 makes
    // SDL_ttf break at newlines only, which keeps the lines chosen above.
    SDL_Surface* s = TTF_RenderUTF8_Blended_Wrapped(f, lines.c_str(), SDL_Color{c.r, c.g, c.b, 255}, 0);
    if (!s) return nullptr;
    Text t;
    t.texture = SDL_CreateTextureFromSurface(r_, s);
    t.width = s->w;
    t.height = s->h;
    t.lastUse = frame_;
    SDL_FreeSurface(s);
    if (!t.texture) return nullptr;
    SDL_SetTextureBlendMode(t.texture, SDL_BLENDMODE_BLEND);
    // Texts are copied at their own size, pixel for pixel.
    SDL_SetTextureScaleMode(t.texture, SDL_ScaleModeNearest);
    SDL_SetTextureAlphaMod(t.texture, c.a);
    return &(texts_[key] = t);
}

// The width of the widest line of the text, whose newlines count as breaks; no wrapping is done
// here. 0 also stands for a size too small to draw or a missing font, and that result is not
// remembered.
int TextCache::lineWidth(const std::string& text, int pixels, bool bold) {
    if (pixels < 4) return 0;
    // Texts are fitted every frame, at sizes that switch the font back and forth.
    const auto key = std::make_tuple(text, pixels, bold);
    if (auto it = widths_.find(key); it != widths_.end()) {
        it->second.lastUse = frame_;
        return it->second.pixels;
    }
    TTF_Font* f = font(pixels, bold);
    if (!f) return 0;
    int widest = 0;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        int w = 0, h = 0;
        const std::string line = text.substr(from, end - from);
        if (!line.empty() && TTF_SizeUTF8(f, line.c_str(), &w, &h) == 0) widest = std::max(widest, w);
        from = end + 1;
    }
    widths_[key] = Width{widest, frame_};
    return widest;
}

namespace {
// What is not used in this many frames is forgotten, looked for every `sweepFrames` frames.
constexpr unsigned sweepFrames = 120, unusedFrames = 240;
} // namespace

// Called once per frame, as the frame count is the clock for lastUse. With a sweep every 120
// frames and a limit of 240, an entry goes 241 to 360 frames after its last use: one last used in
// frame 119 goes at frame 360, one from frame 120 only at 480.
void TextCache::endFrame() {
    ++frame_;
    if (frame_ % sweepFrames != 0) return;
    for (auto it = texts_.begin(); it != texts_.end();) {
        if (frame_ - it->second.lastUse > unusedFrames) {
            SDL_DestroyTexture(it->second.texture);
            // erase() returns the entry after the removed one, so the iterator advances by itself
            // only when nothing was erased.
            it = texts_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = widths_.begin(); it != widths_.end();)
        it = frame_ - it->second.lastUse > unusedFrames ? widths_.erase(it) : std::next(it);
}

// The maps hold plain texture pointers, so the textures must be destroyed before the entries are
// dropped.
void TextCache::clear() {
    for (auto& [key, t] : texts_)
        SDL_DestroyTexture(t.texture);
    texts_.clear();
    widths_.clear();
}

PictureCache::PictureCache(SDL_Renderer* r, fs::path imagesFolder, HostLog log)
    : r_(r), folder_(std::move(imagesFolder)), log_(std::move(log)) {}

PictureCache::~PictureCache() {
    clear();
}

void PictureCache::clear() {
    for (auto& [key, t] : textures_)
        SDL_DestroyTexture(t.texture);
    textures_.clear();
}

// True when this call destroyed textures: a pointer from get() kept from an earlier frame may then
// no longer be valid.
bool PictureCache::endFrame() {
    // A picture that a tween scales is a texture at each size step on the way: those steps go once passed.
    ++frame_;
    if (frame_ % sweepFrames != 0) return false;
    const std::size_t before = textures_.size();
    for (auto it = textures_.begin(); it != textures_.end();) {
        if (frame_ - it->second.lastUse > unusedFrames) {
            SDL_DestroyTexture(it->second.texture);
            it = textures_.erase(it);
        } else {
            ++it;
        }
    }
    return textures_.size() < before;
}

// Finding a texture also marks it as used in this frame, which is what keeps it from the sweep in
// endFrame().
SDL_Texture* PictureCache::held(const std::tuple<std::string, int, int>& key) {
    auto it = textures_.find(key);
    if (it == textures_.end()) return nullptr;
    it->second.lastUse = frame_;
    return it->second.texture;
}

// Null tells the caller to draw a placeholder. Both outcomes of the file search are remembered by
// name, so the disk is searched, and a failure logged, once and not every frame. The size matters
// for vector art only.
SDL_Texture* PictureCache::get(const std::string& name, int w, int h) {
    if (missing_.count(name)) return nullptr;
    auto found = files_.find(name);
    if (found == files_.end()) {
        fs::path file;
        // Asset names are the game's own; one that could leave the folder is refused all the same.
        const bool plain = !name.empty() && name.front() != '/' && name.find("..") == std::string::npos;
        // With an error code is_regular_file() answers false on a failure instead of throwing.
        std::error_code ec;
        // A vector file wins over a bitmap of the same name, because the search stops accepting
        // files after the first found.
        if (plain)
            for (const char* ext : {".svg", ".png"})
                if (file.empty() && fs::is_regular_file(folder_ / (name + ext), ec))
                    file = folder_ / (name + ext);
        if (file.empty()) {
            missing_.insert(name);
            log_("no picture file for \"" + name + "\" in " + folder_.string() + "; a placeholder is drawn");
            return nullptr;
        }
        found = files_.emplace(name, file).first;
    }
    const bool svg = found->second.extension() == ".svg";
    // Vector art is rasterised at the drawn size, in steps of 8 pixels so that a scaling tween does not
    // make a texture every frame; bitmaps are loaded once.
    auto step = [](int v) { return std::clamp((v + 7) / 8 * 8, 8, 4096); };
    // Three kinds of keys share one map without meeting: vector art has sizes of at least 8,
    // bitmaps 0 and 0, downloaded pictures -1 and -1.
    const auto key = svg ? std::make_tuple(name, step(w), step(h)) : std::make_tuple(name, 0, 0);
    if (SDL_Texture* t = held(key)) return t;
    SDL_Surface* s = nullptr;
    if (svg) {
        if (SDL_RWops* rw = SDL_RWFromFile(found->second.c_str(), "rb")) {
            s = IMG_LoadSizedSVG_RW(rw, std::get<1>(key), std::get<2>(key));
            // The SVG loader leaves the stream open, so it is closed here whether or not the
            // picture could be read.
            SDL_RWclose(rw);
        }
    } else {
        s = IMG_Load(found->second.c_str());
    }
    SDL_Texture* t = nullptr;
    if (s) {
        t = SDL_CreateTextureFromSurface(r_, s);
        SDL_FreeSurface(s);
    }
    if (!t) {
        missing_.insert(name);
        log_("cannot read the picture " + found->second.string() + " (" + IMG_GetError() +
             "); a placeholder is drawn");
        return nullptr;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    textures_[key] = Held{t, frame_};
    return t;
}

// A picture without encoded bytes is one of the asset files. A downloaded one is decoded from
// memory once, at its own size whatever w and h are, and is then found by its name alone.
SDL_Texture* PictureCache::get(const platform::Picture& p, int w, int h) {
    if (!p.encoded) return get(p.name, w, h);
    if (missing_.count(p.name)) return nullptr;
    const auto key = std::make_tuple(p.name, -1, -1);
    if (SDL_Texture* t = held(key)) return t;
    // The size comes from the header before anything is decoded, and the reader of that header's format
    // decodes it: a small file may declare a picture of gigabytes.
    const auto header = services::readImageHeader(*p.encoded);
    // Doubles as the verdict: while it is empty the picture may be decoded, and otherwise it holds
    // the reason for the log.
    std::string why;
    if (!header)
        why = "not a BMP or PNG file";
    else if (header->width <= 0 || header->height <= 0 || header->width > services::maxPictureSide ||
             header->height > services::maxPictureSide)
        why = "its header declares " + std::to_string(header->width) + " x " +
              std::to_string(header->height) + " pixels, more than " +
              std::to_string(services::maxPictureSide) + " x " + std::to_string(services::maxPictureSide) +
              " or none";
    SDL_Texture* t = nullptr;
    if (why.empty()) {
        SDL_Surface* s = nullptr;
        // SDL reads the bytes in place without copying them, so they must stay alive until the
        // stream is closed below.
        if (SDL_RWops* rw = SDL_RWFromConstMem(p.encoded->data(), static_cast<int>(p.encoded->size()))) {
            s = header->format == services::ImageHeader::Format::png ? IMG_LoadPNG_RW(rw)
                                                                     : IMG_LoadBMP_RW(rw);
            SDL_RWclose(rw);
        }
        if (s) {
            t = SDL_CreateTextureFromSurface(r_, s);
            SDL_FreeSurface(s);
        }
        if (!t) why = IMG_GetError();
    }
    // Covers a refused header and a failed decoding alike; remembering the name stops further
    // attempts and repeated messages.
    if (!t) {
        missing_.insert(p.name);
        log_("cannot read the downloaded picture " + p.name + " (" + why + "); a placeholder is drawn");
        return nullptr;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    textures_[key] = Held{t, frame_};
    return t;
}

} // namespace kestrune::desktop
