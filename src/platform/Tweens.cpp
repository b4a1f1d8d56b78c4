// Tween stepping with the standard exponential easings.
#include "platform/Tweens.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune::platform {

namespace {
// Durations are single-precision; a tween ends in the frame that reaches its time within float rounding.
constexpr double tweenEpsilon = 1e-5;
} // namespace

float applyEase(Ease ease, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    switch (ease) {
    case Ease::linear:
        return t;
    case Ease::easeInExpo:
        return t == 0.0f ? 0.0f : std::pow(2.0f, 10.0f * (t - 1.0f));
    case Ease::easeOutExpo:
        return t == 1.0f ? 1.0f : 1.0f - std::pow(2.0f, -10.0f * t);
    }
    return t;
}

const char* easeName(Ease ease) {
    switch (ease) {
    case Ease::linear:
        return "linear";
    case Ease::easeInExpo:
        return "easeInExpo";
    case Ease::easeOutExpo:
        return "easeOutExpo";
    }
    return "linear";
}

void Tweens::add(Tween t) {
    tweens_.erase(std::remove_if(tweens_.begin(), tweens_.end(),
                                 [&](const Tween& o) { return o.obj == t.obj && o.property == t.property; }),
                  tweens_.end());
    tweens_.push_back(std::move(t));
}

void Tweens::move(SceneObject& obj, Vec3 to, Space space, TweenOptions opts) {
    add({&obj, Property::position, Axes::all, space, to, {}, false, 0, std::move(opts)});
}

void Tweens::moveX(SceneObject& obj, float x, Space space, TweenOptions opts) {
    add({&obj, Property::position, Axes::x, space, {x, 0, 0}, {}, false, 0, std::move(opts)});
}

void Tweens::scale(SceneObject& obj, Vec3 to, TweenOptions opts) {
    add({&obj, Property::scale, Axes::all, Space::local, to, {}, false, 0, std::move(opts)});
}

void Tweens::stop(const SceneObject& obj) {
    tweens_.erase(
        std::remove_if(tweens_.begin(), tweens_.end(), [&](const Tween& t) { return t.obj == &obj; }),
        tweens_.end());
    for (Completion& c : completions_)
        if (c.obj == &obj) c.call = {};
}

bool Tweens::isTweening(const SceneObject& obj) const {
    return std::any_of(tweens_.begin(), tweens_.end(), [&](const Tween& t) { return t.obj == &obj; });
}

Vec3 Tweens::read(const Tween& t) const {
    if (t.property == Property::scale) return t.obj->localScale;
    return t.space == Space::world ? t.obj->position() : t.obj->localPosition;
}

void Tweens::write(Tween& t, Vec3 v) {
    if (t.property == Property::scale) {
        t.obj->localScale = v;
        return;
    }
    Vec3 cur = read(t);
    if (t.axes == Axes::x) v = {v.x, cur.y, cur.z};
    if (t.space == Space::world)
        t.obj->setPosition(v);
    else
        t.obj->localPosition = v;
}

void Tweens::advance(double dt) {
    // Steps every tween in place and keeps the running ones at the front. Completion calls are made after
    // the loop, so tweens they start (a coin's next step) begin with the next frame.
    completions_.clear();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < tweens_.size(); ++i) {
        Tween& t = tweens_[i];
        t.elapsed += dt;
        bool done = false;
        if (t.elapsed + tweenEpsilon >= t.opts.delay) done = step(t);
        if (done) {
            if (t.opts.completion) completions_.push_back({t.obj, t.opts.completion});
        } else {
            if (kept != i) tweens_[kept] = std::move(t);
            ++kept;
        }
    }
    tweens_.erase(tweens_.begin() + static_cast<std::ptrdiff_t>(kept), tweens_.end());
    for (std::size_t i = 0; i < completions_.size(); ++i)
        if (const OperationRef call = completions_[i].call) call();
    completions_.clear();
}

bool Tweens::step(Tween& t) {
    if (!t.started) {
        // The start value is read when the delay is over, so a move placed just before still counts.
        t.from = read(t);
        t.started = true;
    }
    const double moving = t.elapsed - t.opts.delay;
    const bool done = t.opts.time <= 0 || moving + tweenEpsilon >= t.opts.time;
    const float k = done ? 1.0f : applyEase(t.opts.ease, static_cast<float>(moving / t.opts.time));
    Vec3 target = t.to;
    if (t.axes == Axes::x) target = {t.to.x, t.from.y, t.from.z};
    write(t, done ? target : t.from + (target - t.from) * k);
    return done;
}

} // namespace kestrune::platform
