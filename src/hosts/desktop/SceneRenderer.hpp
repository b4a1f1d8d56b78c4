// Draws the scene graph in draw order into the letterboxed logical space, and over it what the host shows:
// the painter turns each object's declared look into pieces of a frame, and the compositor puts the frame
// together, drawing again only what it must.
#pragma once
#include "hosts/desktop/Compositor.hpp"
#include "hosts/desktop/ScenePainter.hpp"
#include "platform/Scene.hpp"

#include <cstdint>

namespace kestrune::desktop {

class SceneRenderer {
  public:
    SceneRenderer(SDL_Renderer* r, std::filesystem::path imagesFolder, std::filesystem::path fontFolder,
                  HostLog log);
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // Draws the whole output: the letterbox's bars and the scene in the view. `whole`: what the output
    // showed is lost (exposed, resized), so none of it is kept.
    void draw(const platform::Scene& scene, const View& view, const Overlays& overlays, bool whole = true);
    // A digest of everything draw() would show; the same digest draws the same picture.
    static std::uint64_t digest(const platform::Scene& scene, const View& view, const Overlays& overlays);
    // Textures made for the renderer's targets are gone (a device reset) or the output changed size.
    void forgetTextures();
    const PictureCache& pictures() const { return painter_.pictures(); }

  private:
    Compositor frame_;
    ScenePainter painter_;
};

} // namespace kestrune::desktop
