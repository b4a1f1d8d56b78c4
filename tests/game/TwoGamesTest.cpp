// Games in one process are independent: two played side by side, frame by frame interleaved, each from
// the first start through a whole match, write exactly what each writes when played alone.
#include "HostFixture.hpp"

#include <sstream>

namespace kestrune::testing {

namespace {
// One game on its own output, played one frame at a time as a person tapping would.
struct Player {
    explicit Player(std::uint64_t seed) {
        headless::HostOptions options;
        options.seed = seed;
        host = std::make_unique<headless::HeadlessHost>(options, out);
    }
    // Makes this frame's tap, if any, and runs the frame; false once the match has a result.
    bool step() {
        GameController& gc = host->game().controller();
        const bool resting = !host->game().session().isScreenChanging;
        if (gc.screenWon->isShown() || gc.screenLose->isShown()) return false;
        if (gc.GAME_MODE == GameController::LOGO && gc.screenLogoPrivacyPolicy->isVisible())
            tapIfShown("privacyContinueButton");
        else if (gc.GAME_MODE == GameController::MAIN_MENU && resting)
            tapIfShown("singlePlayerButton");
        else if (gc.GAME_MODE == GameController::BOARD_SELECTION && resting)
            tapIfShown("boardButton1");
        else if (gc.GAME_MODE == GameController::COIN_SELECTION && resting)
            tapIfShown("coinButton5");
        else if (gc.GAME_MODE == GameController::GAME_PLAY && resting && ControllerFields::isPlayerTurn(gc) &&
                 !ControllerFields::isInMoving(gc))
            tapIfShown("diceButton");
        host->runFrames(1);
        return host->engine().clock.now() < 6 * 3600.0;
    }
    void tapIfShown(const std::string& control) { (void)host->tap(control); }

    std::ostringstream out;
    std::unique_ptr<headless::HeadlessHost> host;
};

std::string playAlone(std::uint64_t seed) {
    Player p(seed);
    while (p.step()) {
    }
    return p.out.str();
}
} // namespace

TEST(TwoGames, PlayedSideBySideEachWritesWhatItWritesAlone) {
    const std::string aloneA = playAlone(3), aloneB = playAlone(11);
    ASSERT_NE(aloneA, aloneB) << "two seeds should play two different matches";
    ASSERT_NE(aloneA.find("\"event\":\"roll\""), std::string::npos);

    Player a(3), b(11);
    for (bool aOn = true, bOn = true; aOn || bOn;) {
        if (aOn) aOn = a.step();
        if (bOn) bOn = b.step();
    }
    EXPECT_EQ(a.out.str(), aloneA);
    EXPECT_EQ(b.out.str(), aloneB);
    EXPECT_TRUE(a.host->game().controller().screenWon->isShown() ||
                a.host->game().controller().screenLose->isShown());
}

} // namespace kestrune::testing
