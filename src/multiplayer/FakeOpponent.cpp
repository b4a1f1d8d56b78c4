// The fake opponent: a named, pictured computer opponent that takes over a quick match nobody joined.
#include "core/GameController.hpp"

#include "core/Myprofile.hpp"

namespace kestrune {

void GameController::playAsFakePlayer() {
    Myprofile::isFakePlayer = true;
    Myprofile::MY_TEAM = Myprofile::TEAM_A;
    Myprofile::YOUR_TEAM = Myprofile::TEAM_B;
    Myprofile::opponentName =
        Myprofile::fakePlayerNames[static_cast<std::size_t>(engine_.random.range(0, 34))];
    textOppNameInSearching->text = Myprofile::opponentName;
    Myprofile::opponentImageTexture2D =
        engine_.host.assets.loadImage("fakePlayer_" + std::to_string(engine_.random.range(0, 8)));
    imgOppPhotoInSearching->picture = Myprofile::opponentImageTexture2D;
    buttonOk->show();
    searchingText->hide();
}

} // namespace kestrune
