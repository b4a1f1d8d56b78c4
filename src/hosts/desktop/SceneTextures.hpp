// The scene's large pictures, each drawn once into a texture of its own and copied from then on: the
// screens' backgrounds and the boards with their cells, ladders, snakes and numbers.
#pragma once
#include "core/BoardPositions.hpp"
#include "hosts/desktop/Drawing.hpp"
#include "platform/SceneObject.hpp"

#include <map>
#include <tuple>

namespace kestrune::desktop {

// A board's frame: a margin of this many logical px around its cells.
constexpr float boardMargin = 24;

class SceneTextures {
  public:
    SceneTextures(SDL_Renderer* r, TextCache& texts, HostLog log);
    ~SceneTextures();
    SceneTextures(const SceneTextures&) = delete;
    SceneTextures& operator=(const SceneTextures&) = delete;

    // Starts a frame: textures asked for from now on count as shown in it.
    void beginFrame() { ++frame_; }
    // A screen's background of w x h output pixels, made at `backdropScale` times less each way.
    SDL_Texture* background(platform::Style::Backdrop backdrop, int w, int h);
    // The board drawn in a square of `pixels` output pixels; nullptr while it has no cells to draw.
    SDL_Texture* board(const BoardObject& b, int pixels);
    // Lets go of the backgrounds this frame did not show and of boards not shown for a while; whether it
    // let go of any.
    bool endFrame();
    void clear();

  private:
    void paintBoard(const BoardObject& b, int pixels);
    SDL_Renderer* r_;
    Painter paint_;
    TextCache& texts_;
    HostLog log_;
    unsigned frame_ = 0;
    struct Held {
        SDL_Texture* texture = nullptr;
        unsigned lastUse = 0;
        int pixels = 0; // a board's size
    };
    std::map<const BoardObject*, Held> boards_;
    std::map<std::tuple<int, int, int>, Held> backgrounds_;
};

} // namespace kestrune::desktop
