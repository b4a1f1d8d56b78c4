// The components on each board button and each coin button: they record the choice and move the game on.
#pragma once
#include "platform/SceneObject.hpp"

namespace kestrune {

class GameController;

class OnClickBoardSelection {
  public:
    explicit OnClickBoardSelection(platform::Button& own) : object_(own) {}
    GameController* gameController = nullptr;
    // Finds the button on its own scene object and listens to its clicks.
    void start();
    void onClick();

  private:
    platform::Button& object_;
    platform::Button* button = nullptr;
};

class OnClickCoinSelection {
  public:
    explicit OnClickCoinSelection(platform::Button& own) : object_(own) {}
    GameController* gameController = nullptr;
    void start();
    void onClick();

  private:
    platform::Button& object_;
    platform::Button* button = nullptr;
};

} // namespace kestrune
