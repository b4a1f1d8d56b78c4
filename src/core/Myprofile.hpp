// Process-wide player and match profile: who plays, against whom, which side moves first online, what
// kind of match runs, and the fake opponent's settings. Static fields only.
#pragma once
#include "platform/SceneObject.hpp"

#include <array>
#include <string>

namespace kestrune {

struct Myprofile {
    static inline platform::PicturePtr imageTexture2D;
    static inline platform::PicturePtr opponentImageTexture2D;
    static inline std::string userID;
    static inline std::string userName;
    static inline int YOUR_TEAM = -1;
    static inline int MY_TEAM = -1;
    static inline int TEAM_A = 0;
    static inline int TEAM_B = 1;
    static inline bool isMultiplayerGame = false;
    static inline bool isFakePlayer = false;
    static inline bool isQuickPlay = false;
    static inline std::string opponentImageUrl;
    static inline std::string opponentName;
    // Seconds left on a quick match's count-down below which the fake opponent takes over.
    static inline int fakeTimer = 15;
    static const std::array<const char*, 34> fakePlayerNames;

    // Puts every field back to its value at process start.
    static void resetStatics();
};

} // namespace kestrune
