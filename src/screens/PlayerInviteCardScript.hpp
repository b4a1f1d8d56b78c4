// The invitation card's component: the inviter's photo and name and the thumbnail of the challenged board.
#pragma once
#include "platform/Assets.hpp"
#include "platform/SceneObject.hpp"
#include "state/Session.hpp"

namespace kestrune {

class PlayerInviteCardScript {
  public:
    PlayerInviteCardScript(const platform::Assets& assets, Session& session)
        : assets_(assets), session_(session) {}
    platform::PhotoView* imgInviter = nullptr;
    platform::Label* nameText = nullptr;
    platform::PhotoView* imgBoard = nullptr;
    // The board's thumbnail (none when there is no such image) and the inviter's name.
    void showTheChallengedBoardOnly();
    void showTheInviterPhoto(const platform::PicturePtr& photo) {
        if (imgInviter) imgInviter->picture = photo;
    }

  private:
    const platform::Assets& assets_;
    Session& session_;
};

} // namespace kestrune
