// Scene ownership, naming and the rule that a shown overlay covers everything drawn before it.
#include "platform/Scene.hpp"

#include <algorithm>

namespace kestrune::platform {

// Both checks throw before anything is registered, so a refused object dies with its unique_ptr
// and leaves the scene as it was.
void Scene::adopt(std::unique_ptr<SceneObject> obj, SceneObject* parent) {
    const std::string& name = obj->name();
    if (name.empty()) throw std::logic_error("scene object without a name");
    if (byName_.count(name)) throw std::logic_error("two scene objects are named " + name);
    byName_[name] = obj.get();
    if (auto* d = dynamic_cast<Dropdown*>(obj.get())) dropdowns_.push_back(d);
    if (parent)
        obj->setParent(parent);
    else
        roots_.push_back(obj.get());
    // Ownership moves last: the raw pointers stored above stay valid, because moving the
    // unique_ptr does not move the object.
    owned_.push_back(std::move(obj));
}

SceneObject* Scene::find(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

namespace {
void walk(SceneObject* o, std::vector<SceneObject*>& out) {
    out.push_back(o);
    for (SceneObject* c : o->children())
        walk(c, out);
}
} // namespace

std::vector<SceneObject*> Scene::drawOrder() const {
    std::vector<SceneObject*> out;
    out.reserve(owned_.size());
    for (SceneObject* r : roots_)
        walk(r, out);
    return out;
}

bool Scene::isOverlay(const SceneObject& o) const {
    return std::find(overlays_.begin(), overlays_.end(), &o) != overlays_.end();
}

Button* Scene::controlAt(float x, float y) const {
    // An open drop-down is no Button, so the cast gives nullptr while a list is open, even over a
    // button.
    return dynamic_cast<Button*>(touchableAt(x, y));
}

Dropdown* Scene::openDropdown() const {
    for (Dropdown* d : dropdowns_)
        if (d->expanded && d->isVisible()) return d;
    return nullptr;
}

SceneObject* Scene::touchableAt(float x, float y) const {
    // The point is not tested here: a touch outside the list must also reach the drop-down, which
    // then closes.
    if (Dropdown* open = openDropdown()) return open;
    const std::vector<SceneObject*> order = drawOrder();
    // Backwards through the drawing order, the topmost object comes first, and an overlay's own
    // controls come before the overlay itself.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        SceneObject* o = *it;
        if (!o->isVisible()) continue;
        if ((dynamic_cast<Button*>(o) || dynamic_cast<Dropdown*>(o)) && o->hits(x, y)) return o;
        // A shown overlay takes every touch that none of its own controls took.
        if (isOverlay(*o)) return nullptr;
    }
    return nullptr;
}

// In the order screen, A, popup, B, a shown popup at index 2 blocks A at 1 but not B at 3. With
// several blockers the first one marked is returned, not the topmost.
const SceneObject* Scene::blockerOf(const SceneObject& target) const {
    std::vector<SceneObject*> order = drawOrder();
    auto indexOf = [&](const SceneObject* o) {
        return std::find(order.begin(), order.end(), o) - order.begin();
    };
    const auto targetIndex = indexOf(&target);
    for (const SceneObject* overlay : overlays_) {
        if (!overlay->isVisible() || target.isDescendantOf(*overlay)) continue;
        if (indexOf(overlay) > targetIndex) return overlay;
    }
    return nullptr;
}

} // namespace kestrune::platform
