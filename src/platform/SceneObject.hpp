// Nodes of the scene: shown/hidden, positioned, parented, named and tagged; and the kinds the game uses.
#pragma once
#include "platform/Events.hpp"
#include "platform/Vec3.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::platform {

// A picture loaded by asset name or downloaded. The name identifies what a renderer draws; a downloaded one
// also carries the file it came in (BMP or PNG), for a renderer that draws it.
struct Picture {
    std::string name;
    int width = 0;
    int height = 0;
    std::shared_ptr<const std::string> encoded;
};
using PicturePtr = std::shared_ptr<const Picture>;

// How a renderer shows an object, declared where the scene builds it. A renderer draws nothing for `none`
// (containers, positions) and chooses its colours and sizes from the roles named here.
struct Style {
    enum class Look : std::uint8_t {
        none,
        screen,        // a full-screen background
        popup,         // a light card over the dimmed screen
        veil,          // a dark veil over the screen under it
        resultCard,    // a result's veil with its light card
        panel,         // a light card
        button,        // a raised control with a pressed look
        cardButton,    // a picture on a light card (a board's thumbnail)
        pictureButton, // a picture with a shadow (a coin)
        label,
        meter, // a FillImage's bar
        photo, // a PhotoView's framed picture, or a silhouette without one
        board, // a BoardObject from its tables
        picture,
        die,       // a die's face
        turnBar,   // the bar that marks whose turn it is
        throwHint, // an arrow towards the dice
        dropdown,  // a Dropdown's caption, and its list over everything while open
    };
    // A control's colour by its role; a result card's frame.
    enum class Tone : std::uint8_t { main, on, off, quiet, danger, win };
    // A screen's background.
    enum class Backdrop : std::uint8_t { plain, logo, menu, settings, online, selection, play };
    // A screen's emblem: the game's logo, large on the first start's screen, smaller on the splash.
    enum class Emblem : std::uint8_t { none, large, small };
    // A label's size and weight.
    enum class Text : std::uint8_t { body, title, caption, heading, score, countdown, headline };

    Look look = Look::none;
    Tone tone = Tone::main;
    Backdrop backdrop = Backdrop::plain;
    Emblem emblem = Emblem::none;
    Text text = Text::body;
    bool onLight = false;  // a label on a light card: dark letters
    int face = 0;          // a die's face (1 to 6), also drawn on a control that has one
    bool tumbling = false; // a die in flight, turning as it flies
    bool fit = false;      // a label whose letters shrink until its text fits the object's box
    bool marked = false;   // a control that stands chosen (the player's coin)
    bool previous = false; // the choice of last time (the coin of the last match), until one is made
    bool faded = false;    // a control that cannot act now (the dice in the other side's turn), and its hint
    bool setAside = false; // what does not apply under a shown result (the dice, the call to roll): not drawn
};

class SceneObject {
  public:
    explicit SceneObject(std::string name) : name_(std::move(name)) {}
    virtual ~SceneObject() = default;
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;

    const std::string& name() const { return name_; }
    std::string tag;

    // Shown is the object's own flag; visible also needs every ancestor shown.
    bool isShown() const { return shown_; }
    bool isVisible() const;
    void show() { setShown(true); }
    void hide() { setShown(false); }
    void setShown(bool on) {
        if (shown_ == on) return;
        shown_ = on;
        if (watcher_) watcher_->emit(ShownEvent{this, on});
    }
    // From now on every change of the shown flag is reported to `events` (nullptr: no longer).
    void reportShownTo(const Events* events) { watcher_ = events; }

    SceneObject* parent() const { return parent_; }
    const std::vector<SceneObject*>& children() const { return children_; }
    bool isDescendantOf(const SceneObject& ancestor) const;
    // Reparents and keeps the local position, as the scene's construction expects.
    void setParent(SceneObject* parent);

    Vec3 localPosition;
    Vec3 localScale{1, 1, 1};
    Vec3 position() const; // world position
    void setPosition(Vec3 world);
    Vec3 worldScale() const;

    // What a renderer draws for this object; empty for plain containers.
    PicturePtr picture;
    Style style;
    // Size in logical pixels, for renderers and hit tests; zero for containers.
    float width = 0, height = 0;
    // Whether a point in world coordinates lies on the object's rectangle, centred on its position.
    bool covers(float x, float y) const;
    // A control's box for a finger, around its centre, where it is larger than what is drawn; zero: the
    // drawn size. Touches reach a control anywhere on its hit box.
    float hitWidth = 0, hitHeight = 0;
    struct Box {
        float x, y, w, h; // centre and size, in world coordinates
    };
    Box hitBox() const;
    bool hits(float x, float y) const;

  private:
    std::string name_;
    bool shown_ = true;
    const Events* watcher_ = nullptr;
    SceneObject* parent_ = nullptr;
    std::vector<SceneObject*> children_;
};

class Label : public SceneObject {
  public:
    using SceneObject::SceneObject;
    std::string text;
};

// An image drawn partly, from 0 (nothing) to 1 (whole).
class FillImage : public SceneObject {
  public:
    using SceneObject::SceneObject;
    float fillAmount = 1.0f;
};

// A view that shows one picture; the picture is held by the view until replaced.
class PhotoView : public SceneObject {
  public:
    using SceneObject::SceneObject;
};

class Button : public SceneObject {
  public:
    using SceneObject::SceneObject;
    void addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }
    // Runs every click listener in the order they were added.
    void click();
    std::size_t listenerCount() const { return listeners_.size(); }

  private:
    std::vector<std::function<void()>> listeners_;
};

// A caption showing the option chosen; a touch on it opens the list of options over everything, where a
// touch on an option chooses it and any other touch closes the list.
class Dropdown : public SceneObject {
  public:
    using SceneObject::SceneObject;
    std::vector<std::string> options;
    int value = 0;
    // The list is open; `highlighted` is the option a keyboard would choose.
    bool expanded = false;
    int highlighted = 0;
    void addListener(std::function<void(int)> listener) { listeners_.push_back(std::move(listener)); }
    // Selects an option; listeners hear the new value when it changes.
    bool select(int index);
    void open() {
        expanded = true;
        highlighted = value;
    }
    // The open list's rows stand above the caption, the first option at the top, each as tall as the
    // caption and `listWidth` wide around its centre. The option at a world point, or -1.
    float listWidth() const { return width * 1.3f; }
    Vec3 optionCentre(int index) const;
    int optionAt(float x, float y) const;
    // A touch while the list is open: chooses the option under it, and closes the list.
    void touchOpenList(float x, float y);

  private:
    std::vector<std::function<void(int)>> listeners_;
};

} // namespace kestrune::platform
