// Scene object hierarchy: visibility through ancestors and world transforms without rotation.
#include "platform/SceneObject.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune::platform {

bool SceneObject::isVisible() const {
    for (const SceneObject* o = this; o; o = o->parent_)
        if (!o->shown_) return false;
    return true;
}

// The walk starts at the object itself, so it counts as its own descendant; Scene::blockerOf
// relies on this to keep an overlay from blocking itself.
bool SceneObject::isDescendantOf(const SceneObject& ancestor) const {
    for (const SceneObject* o = this; o; o = o->parent_)
        if (o == &ancestor) return true;
    return false;
}

// The object joins the end of the new parent's children, so it is drawn after its siblings there.
// The new parent must not be the object or one of its descendants: the walks up parent_ end only
// at nullptr.
void SceneObject::setParent(SceneObject* parent) {
    if (parent_) {
        auto& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    parent_ = parent;
    if (parent_) parent_->children_.push_back(this);
}

Vec3 SceneObject::worldScale() const {
    Vec3 s = localScale;
    for (const SceneObject* o = parent_; o; o = o->parent_)
        s = Vec3::scaled(s, o->localScale);
    return s;
}

Vec3 SceneObject::position() const {
    if (!parent_) return localPosition;
    // A parent at x 100 with world scale 2 puts a child with local x 10 at 120.
    return parent_->position() + Vec3::scaled(localPosition, parent_->worldScale());
}

void SceneObject::setPosition(Vec3 world) {
    if (!parent_) {
        localPosition = world;
        return;
    }
    // The inverse of position(): world x 120 under a parent at 100 with scale 2 gives (120 - 100)
    // / 2 = 10.
    Vec3 origin = parent_->position();
    Vec3 s = parent_->worldScale();
    Vec3 d = world - origin;
    // A parent scaled to zero on an axis cannot place its child on it; keep the old local value there.
    localPosition = {s.x != 0 ? d.x / s.x : localPosition.x, s.y != 0 ? d.y / s.y : localPosition.y,
                     s.z != 0 ? d.z / s.z : localPosition.z};
}

bool SceneObject::covers(float x, float y) const {
    const Vec3 p = position();
    const Vec3 s = worldScale();
    // A negative scale mirrors the object, so its absolute value gives the size. Edges count as
    // covered, but an object without size covers nothing, not even its centre.
    const float halfW = width * std::fabs(s.x) / 2, halfH = height * std::fabs(s.y) / 2;
    return halfW > 0 && halfH > 0 && std::fabs(x - p.x) <= halfW && std::fabs(y - p.y) <= halfH;
}

SceneObject::Box SceneObject::hitBox() const {
    const Vec3 p = position();
    const Vec3 s = worldScale();
    // The larger size is taken before scaling: width 40 with hitWidth 60 at scale 2 gives a box
    // 120 wide.
    return {p.x, p.y, std::max(width, hitWidth) * std::fabs(s.x),
            std::max(height, hitHeight) * std::fabs(s.y)};
}

bool SceneObject::hits(float x, float y) const {
    const Box b = hitBox();
    return b.w > 0 && b.h > 0 && std::fabs(x - b.x) <= b.w / 2 && std::fabs(y - b.y) <= b.h / 2;
}

void Button::click() {
    // A listener may add listeners; iterate over a copy so that the list can change underneath.
    auto current = listeners_;
    for (auto& l : current)
        l();
}

// Returns false only for an index out of range; choosing the current option again returns true
// without calling the listeners.
bool Dropdown::select(int index) {
    if (index < 0 || index >= static_cast<int>(options.size())) return false;
    if (index != value) {
        value = index;
        auto current = listeners_;
        // The value is already stored and is read anew for each call, so if a listener selects
        // another option, the listeners after it receive the newer one.
        for (auto& l : current)
            l(value);
    }
    return true;
}

Vec3 Dropdown::optionCentre(int index) const {
    const Vec3 p = position();
    const float n = static_cast<float>(options.size());
    // With three options, height 40 and the caption at y 0, the rows centre on 120, 80 and 40; the
    // last spans 20 to 60 and touches the caption's top edge.
    return {p.x, p.y + height / 2 + (n - static_cast<float>(index) - 0.5f) * height, p.z};
}

int Dropdown::optionAt(float x, float y) const {
    for (int i = 0; i < static_cast<int>(options.size()); ++i) {
        const Vec3 c = optionCentre(i);
        // Neighbouring rows share an edge; a touch exactly on it goes to the lower index.
        if (std::fabs(x - c.x) <= listWidth() / 2 && std::fabs(y - c.y) <= height / 2) return i;
    }
    return -1;
}

void Dropdown::touchOpenList(float x, float y) {
    const int chosen = optionAt(x, y);
    // Closed before select(), so listeners find the list closed, and one that opens it again is
    // not overruled.
    expanded = false;
    if (chosen >= 0) select(chosen);
}

} // namespace kestrune::platform
