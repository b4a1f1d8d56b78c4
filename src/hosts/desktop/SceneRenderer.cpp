// The desktop host's drawing of the scene: painted, then composed.
#include "hosts/desktop/SceneRenderer.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kestrune::desktop {

using platform::SceneObject;

// frame_ is declared before painter_, so it is built first: it takes its copy of `log` before
// painter_ moves it away, and it already exists when painter_ is handed it.
SceneRenderer::SceneRenderer(SDL_Renderer* r, std::filesystem::path imagesFolder,
                             std::filesystem::path fontFolder, HostLog log)
    : frame_(r, log), painter_(r, frame_, std::move(imagesFolder), std::move(fontFolder), std::move(log)) {}

// The painter can only add pieces between begin() and compose(), and the turn sign is drawn after
// compose(), so it lies over the finished picture.
void SceneRenderer::draw(const platform::Scene& scene, const View& v, const Overlays& overlays, bool whole) {
    frame_.begin(v, whole);
    painter_.paint(scene, v, overlays);
    frame_.compose(whole);
    if (overlays.turnSign) painter_.drawTurnSign(v);
    // Kept in a variable because both ends must run each frame: as the right side of the `||`
    // below, it would be skipped whenever the painter had let something go.
    const bool composedLetGo = frame_.end();
    // The pixels let go go back to the system rather than wait in the heap.
    if (painter_.endFrame() || composedLetGo) {
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    }
}

void SceneRenderer::forgetTextures() {
    frame_.forgetTextures();
    painter_.forgetTextures();
}

// Walks the scene in draw order, so two objects changing places changes the digest too. Objects
// and pictures count by address, which makes a digest comparable only within one run.
std::uint64_t SceneRenderer::digest(const platform::Scene& scene, const View& v, const Overlays& overlays) {
    Hasher h;
    auto mixIn = [&h](const void* data, std::size_t n) { h.bytes(data, n); };
    auto value = [&h](auto x) { h.value(x); };
    value(v.outputWidth), value(v.outputHeight);
    for (const SceneObject* o : scene.drawOrder()) {
        // A hidden object adds nothing, so changes to it leave the digest as it was.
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
        // The length goes in ahead of the letters so that neighbouring names keep their borders.
        value(row.name.size()), value(row.online);
        mixIn(row.name.data(), row.name.size());
    }
    return h.h;
}

} // namespace kestrune::desktop
