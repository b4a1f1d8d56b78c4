// The fake opponent: a named, pictured computer opponent that takes over a quick match nobody joined.
#include "core/GameController.hpp"

#include "state/Myprofile.hpp"

namespace kestrune {

void GameController::playAsFakePlayer() {
    session_.profile.isFakePlayer = true;
    session_.profile.MY_TEAM = session_.profile.TEAM_A;
    session_.profile.YOUR_TEAM = session_.profile.TEAM_B;
    session_.profile.opponentName =
        Myprofile::fakePlayerNames[static_cast<std::size_t>(engine_.random.range(0, 34))];
    // An address of the opponent's photo that came during this search: its download, when it ends, takes
    // the place of the stock photo chosen below.
    if (!session_.profile.opponentImageUrl.empty()) LoadOpponentImage(session_.profile.opponentImageUrl);
    textOppNameInSearching->text = session_.profile.opponentName;
    session_.profile.opponentImageTexture2D =
        engine_.host.assets.loadImage("fakePlayer_" + std::to_string(engine_.random.range(0, 8)));
    imgOppPhotoInSearching->picture = session_.profile.opponentImageTexture2D;
    buttonOk->show();
    searchingText->hide();
}

} // namespace kestrune
