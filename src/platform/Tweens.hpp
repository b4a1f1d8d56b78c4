// Tweens of a scene object's position (world or local), one coordinate of it, or its scale. Each is stepped
// by the frame's duration, so it runs the same under a virtual clock; it may end with a named completion
// call.
#pragma once
#include "platform/Component.hpp"
#include "platform/SceneObject.hpp"

#include <string>
#include <vector>

namespace kestrune::platform {

enum class Ease { linear, easeInExpo, easeOutExpo };
float applyEase(Ease ease, float t);
const char* easeName(Ease ease);

enum class Space { world, local };

struct TweenOptions {
    float time = 0;
    float delay = 0;
    Ease ease = Ease::linear;
    OperationRef completion; // empty: no completion call
};

class Tweens {
  public:
    // A new tween of a property that is still tweening replaces the running one, whose completion call is
    // then never made. Position, and each of its coordinates, count as one property.
    void move(SceneObject& obj, Vec3 to, Space space, TweenOptions opts);
    void moveX(SceneObject& obj, float x, Space space, TweenOptions opts);
    void scale(SceneObject& obj, Vec3 to, TweenOptions opts);

    // Stops every tween of the object where it stands; their completion calls are never made.
    void stop(const SceneObject& obj);

    // Advances every tween by dt and makes the completion calls of the ones that end, in start order.
    void advance(double dt);

    bool isTweening(const SceneObject& obj) const;
    std::size_t count() const { return tweens_.size(); }

  private:
    enum class Property { position, scale };
    enum class Axes { all, x };
    struct Tween {
        SceneObject* obj;
        Property property;
        Axes axes;
        Space space;
        Vec3 to;
        Vec3 from{};
        bool started = false;
        double elapsed = 0;
        TweenOptions opts;
    };
    void add(Tween t);
    // Moves a tween whose delay is over; true when it has reached its end.
    bool step(Tween& t);
    Vec3 read(const Tween& t) const;
    void write(Tween& t, Vec3 v);

    std::vector<Tween> tweens_;
    // Completion calls of the frame with the object of each, kept between frames so that a steady frame
    // allocates nothing. An object stopped by an earlier completion of the same frame loses its call.
    struct Completion {
        const SceneObject* obj;
        OperationRef call;
    };
    std::vector<Completion> completions_;
};

} // namespace kestrune::platform
