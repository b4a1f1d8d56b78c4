// The player and match profile: who plays, against whom, which side moves first online, what kind of
// match runs, and the fake opponent's settings. One lives in each game's session.
#pragma once
#include "platform/SceneObject.hpp"

#include <array>
#include <string>

namespace kestrune {

struct Myprofile {
    platform::PicturePtr imageTexture2D;
    platform::PicturePtr opponentImageTexture2D;
    std::string userID;
    std::string userName;
    int YOUR_TEAM = -1;
    int MY_TEAM = -1;
    int TEAM_A = 0;
    int TEAM_B = 1;
    bool isMultiplayerGame = false;
    bool isFakePlayer = false;
    bool isQuickPlay = false;
    std::string opponentImageUrl;
    std::string opponentName;
    // Seconds left on a quick match's count-down below which the fake opponent takes over.
    int fakeTimer = 15;

    static const std::array<const char*, 34> fakePlayerNames;
};

} // namespace kestrune
