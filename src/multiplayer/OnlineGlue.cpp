// The online glue: the dispatcher of received keyed messages (the screen shown decides which keys are acted
// on), the opponent's photo on the searching screen, which opens the OK control, the chat panel, and the fake
// opponent, a named, pictured computer opponent that takes over a quick match nobody joined.
#include "multiplayer/OnlineGlue.hpp"

#include "core/GameController.hpp"
#include "core/MatchSetup.hpp"
#include "core/Turns.hpp"
#include "device/SettingScript.hpp"
#include "state/Myprofile.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace kestrune {

namespace {
std::optional<int> wholeNumber(const std::string& text, int lowest, int highest) {
    int v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || v < lowest || v > highest) return std::nullopt;
    return v;
}
// The force in either of the forms the wire allows (0.4837256, 5E-05), from 0 to 1.
bool forceValue(const std::string* text, float& force) {
    if (!text || text->empty() || text->size() > 32) return false;
    char* end = nullptr;
    const double v = std::strtod(text->c_str(), &end);
    if (end != text->c_str() + text->size() || !std::isfinite(v) || v < 0 || v > 1) return false;
    force = static_cast<float>(v);
    return true;
}
const std::string* valueOf(const std::map<std::string, std::string>& data, const char* key) {
    auto it = data.find(key);
    return it == data.end() ? nullptr : &it->second;
}
} // namespace

OnlineGlue::OnlineGlue(GameController& gc)
    : gc_(gc), engine_(gc.engine()),
      session_(gc.session()), calls_{gc.routine("LoadOppImage"), gc.operation("hideTheChatMsg")} {}

void OnlineGlue::holdTheOkPress() {
    for (const HeldForSlide& held : heldForSlide)
        if (held.okPressed) return;
    heldForSlide.push_back({true, {}});
}

void OnlineGlue::receiveTheData(const std::map<std::string, std::string>& data) {
    // While screens slide, both the old and the new one are shown: which of them the message is for is
    // known once the slide has ended, and it is applied then.
    if (session_.isScreenChanging) {
        heldForSlide.push_back({false, data});
        return;
    }
    applyTheData(data);
}

void OnlineGlue::afterTheSlide() {
    while (!session_.isScreenChanging && !heldForSlide.empty()) {
        const HeldForSlide held = std::move(heldForSlide.front());
        heldForSlide.pop_front();
        if (held.okPressed)
            gc_.resetTheGameModeAsCoinSelection();
        else
            applyTheData(held.data);
    }
}

OnlineGlue::Shown OnlineGlue::shown() const {
    if (gc_.objGamePlay->isShown() || gc_.GAME_MODE == GameController::GAME_PLAY) return Shown::gamePlay;
    if (gc_.screenPlayerSearching->isShown() || gc_.GAME_MODE == GameController::PLAYER_SEARCHING)
        return Shown::searching;
    if (gc_.screenCoinSelection->isShown() || gc_.GAME_MODE == GameController::COIN_SELECTION)
        return Shown::coinSelection;
    return Shown::other;
}

void OnlineGlue::applyTheData(const Message& data) {
    // The screen shown decides which keys are acted on: the first of its keys that the message carries.
    struct Handler {
        Shown where;
        const char* key;
        void (OnlineGlue::*handle)(const Message&);
    };
    static const Handler handlers[] = {
        {Shown::gamePlay, "RANDOM_NO", &OnlineGlue::onRoll},
        {Shown::gamePlay, "ACKNOWLEDGEMENT", &OnlineGlue::onAcknowledgement},
        {Shown::coinSelection, "CONFIRMED_COIN", &OnlineGlue::onCoin},
        {Shown::searching, "URL", &OnlineGlue::onProfile},
        {Shown::searching, "CONFIRMED", &OnlineGlue::onConfirmed},
    };
    const Shown where = shown();
    for (const Handler& h : handlers)
        if (h.where == where && data.count(h.key)) {
            (this->*h.handle)(data);
            return;
        }
}

void OnlineGlue::onRoll(const Message& data) {
    const auto number = wholeNumber(data.at("RANDOM_NO"), 1, 6);
    float force = 0;
    if (!number || !forceValue(valueOf(data, "FORCE"), force)) {
        engine_.log.error("dropped a roll that is not 1 to 6 with a force from 0 to 1");
        return;
    }
    gc_.turns().receiveRoll(*number, force);
}

void OnlineGlue::onAcknowledgement(const Message&) {
    gc_.turns().acknowledged();
}

void OnlineGlue::onCoin(const Message& data) {
    const auto colour = wholeNumber(data.at("CONFIRMED_COIN"), 0, 21);
    if (!colour) {
        engine_.log.error("dropped a coin that is not 0 to 21");
        return;
    }
    session_.selectedOpponentCoinIndex = *colour;
    gc_.setup().isConfirmedCoin = true;
    if (gc_.waitTextInCoinSelection->isShown()) {
        gc_.resetTheGamePlay();
        session_.isScreenChanging = true;
        gc_.settingScript->playButtonClick();
        gc_.setup().isConfirmed = false;
        gc_.setup().isConfirmedCoin = false;
    }
}

void OnlineGlue::onProfile(const Message& data) {
    Myprofile& profile = session_.profile;
    if (profile.opponentImageUrl.empty()) {
        profile.opponentImageUrl = data.at("URL");
        LoadOpponentImage(profile.opponentImageUrl);
    }
    if (const std::string* name = valueOf(data, "NAME")) {
        profile.opponentName = *name;
        gc_.textOppNameInSearching->text = *name;
    }
}

void OnlineGlue::onConfirmed(const Message&) {
    gc_.setup().isConfirmed = true;
    if (gc_.waitTextInPlayersearching->isShown()) gc_.resetTheGameModeAsCoinSelection();
}

void OnlineGlue::LoadOpponentImage(const std::string& opponentImageURL) {
    // The routine takes its address as it starts, which is at once: each run has its own.
    oppImageUrlToLoad = opponentImageURL;
    engine_.routines.start(calls_.LoadOppImage);
}

// Registered and without parameters, like the other routines: a member routine taking its address as a
// parameter was seen never to resume when built by GCC 12 with AddressSanitizer.
platform::Routine OnlineGlue::LoadOppImage() {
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
    gc_.imgOppPhotoInSearching->picture = picture;
    gc_.buttonOk->show();
    gc_.searchingText->hide();
}

void OnlineGlue::showTheChatMsg(const std::string& msg) {
    if (!gc_.objGamePlay->isShown()) return;
    gc_.objChatIncomeMsgPanel->show();
    gc_.incomingMsgText->text = msg;
    if (tempFlag == 0) engine_.calls.invoke(calls_.hideTheChatMsg, 8.0);
    ++tempFlag;
}

void OnlineGlue::hideTheChatMsg() {
    --tempFlag;
    if (tempFlag == 0) {
        gc_.objChatIncomeMsgPanel->hide();
    } else {
        tempFlag = 1;
        engine_.calls.invoke(calls_.hideTheChatMsg, 8.0);
    }
}

void OnlineGlue::playAsFakePlayer() {
    Myprofile& profile = session_.profile;
    profile.isFakePlayer = true;
    profile.MY_TEAM = profile.TEAM_A;
    profile.YOUR_TEAM = profile.TEAM_B;
    profile.opponentName = Myprofile::fakePlayerNames[static_cast<std::size_t>(engine_.random.range(0, 34))];
    // An address of the opponent's photo that came during this search: its download, when it ends, takes
    // the place of the stock photo chosen below.
    if (!profile.opponentImageUrl.empty()) LoadOpponentImage(profile.opponentImageUrl);
    gc_.textOppNameInSearching->text = profile.opponentName;
    profile.opponentImageTexture2D =
        engine_.host.assets.loadImage("fakePlayer_" + std::to_string(engine_.random.range(0, 8)));
    gc_.imgOppPhotoInSearching->picture = profile.opponentImageTexture2D;
    gc_.buttonOk->show();
    gc_.searchingText->hide();
}

} // namespace kestrune
