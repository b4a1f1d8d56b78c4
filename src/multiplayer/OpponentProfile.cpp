// The opponent's photo on the searching screen, which opens the OK control, and the chat panel.
#include "core/GameController.hpp"

#include "state/Myprofile.hpp"

namespace kestrune {

void GameController::LoadOpponentImage(const std::string& opponentImageURL) {
    // The routine takes its address as it starts, which is at once: each run has its own.
    oppImageUrlToLoad = opponentImageURL;
    engine_.routines.start(calls_.LoadOppImage);
}

// Registered and without parameters, like the other routines: a member routine taking its address as a
// parameter was seen never to resume when built by GCC 12 with AddressSanitizer.
platform::Routine GameController::LoadOppImage() {
    const std::string opponentImageURL = oppImageUrlToLoad;
    platform::Downloader& downloads = engine_.host.downloads;
    // A named awaitable: GCC 12 frees a temporary one's captures twice when the routine ends.
    platform::WaitFor<platform::DownloadResult> download{
        [&downloads, opponentImageURL](std::function<void(platform::DownloadResult)> done) {
            downloads.fetchImage(opponentImageURL, std::move(done));
        }};
    platform::DownloadResult result = co_await download;
    platform::PicturePtr picture = result.picture;
    if (!result.finished || !result.error.empty() || !picture)
        picture = engine_.host.assets.loadImage("photo");
    session_.profile.opponentImageTexture2D = picture;
    imgOppPhotoInSearching->picture = picture;
    buttonOk->show();
    searchingText->hide();
}

void GameController::showTheChatMsg(const std::string& msg) {
    if (!objGamePlay->isShown()) return;
    objChatIncomeMsgPanel->show();
    incomingMsgText->text = msg;
    if (tempFlag == 0) engine_.calls.invoke(calls_.hideTheChatMsg, 8.0);
    ++tempFlag;
}

void GameController::hideTheChatMsg() {
    --tempFlag;
    if (tempFlag == 0) {
        objChatIncomeMsgPanel->hide();
    } else {
        tempFlag = 1;
        engine_.calls.invoke(calls_.hideTheChatMsg, 8.0);
    }
}

} // namespace kestrune
