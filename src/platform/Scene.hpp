// The scene: owner of every scene object, lookup by name, the display and the input-blocking overlays.
#pragma once
#include "platform/SceneObject.hpp"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::platform {

// The display the scene is laid out on. Sleep timeout values follow the usual engine convention.
struct Display {
    static constexpr int neverSleep = -1;
    static constexpr int systemSetting = -2;
    int width = 1080;
    int height = 1920;
    int sleepTimeout = systemSetting;
};

class Scene {
  public:
    Display display;

    // Creates an object owned by the scene. Names are unique: a second object with the same name is a
    // construction fault and throws.
    template <class T = SceneObject> T& create(const std::string& name, SceneObject* parent = nullptr) {
        auto obj = std::make_unique<T>(name);
        T& ref = *obj;
        adopt(std::move(obj), parent);
        return ref;
    }

    SceneObject* find(const std::string& name) const;
    template <class T> T* findAs(const std::string& name) const { return dynamic_cast<T*>(find(name)); }

    // Objects in drawing order: parents before children, siblings in creation order.
    std::vector<SceneObject*> drawOrder() const;
    const std::vector<SceneObject*>& roots() const { return roots_; }

    // Overlays (popups, cards, result screens) take every touch meant for what lies under them.
    void markOverlay(SceneObject& overlay) { overlays_.push_back(&overlay); }
    // The overlay that keeps a touch from reaching `target`, or nullptr when the target can be touched.
    const SceneObject* blockerOf(const SceneObject& target) const;
    bool isOverlay(const SceneObject& o) const;
    // The control a touch at (x, y), in logical coordinates, reaches: the topmost visible button there,
    // unless a shown overlay lies above it. nullptr when the touch reaches no control.
    Button* controlAt(float x, float y) const;
    // What a touch at (x, y) reaches: the open drop-down list, which takes every touch, or else the topmost
    // visible control or drop-down there unless a shown overlay lies above it. nullptr: nothing.
    SceneObject* touchableAt(float x, float y) const;
    // The drop-downs, and the one whose list is open and visible (nullptr: none).
    const std::vector<Dropdown*>& dropdowns() const { return dropdowns_; }
    Dropdown* openDropdown() const;

  private:
    void adopt(std::unique_ptr<SceneObject> obj, SceneObject* parent);
    std::vector<std::unique_ptr<SceneObject>> owned_;
    std::map<std::string, SceneObject*> byName_;
    std::vector<SceneObject*> roots_;
    std::vector<SceneObject*> overlays_;
    std::vector<Dropdown*> dropdowns_;
};

} // namespace kestrune::platform
