// What the selection screens and the popups declare for their drawing: the chosen coin marked, the expected
// length of a match under each board, and popup messages that keep clear of their cards' edges.
#include "HostFixture.hpp"

#include "core/BoardStatistics.hpp"
#include "core/MatchSetup.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace kestrune::testing {
namespace {

using platform::SceneObject;

// The edges of a drawn rectangle, with y growing upward, so `top` is never less than `bottom`.
struct Box {
    float left, right, bottom, top;
};
// Takes the position as the centre and spreads half the scaled size to each side. The scale's sign
// is dropped, so a mirrored object still has left before right: width 200 at scale -0.5 around x
// 100 gives 50 to 150.
Box boxOf(const SceneObject& o) {
    const auto p = o.position();
    const auto s = o.worldScale();
    const float w = o.width * std::fabs(s.x), h = o.height * std::fabs(s.y);
    return {p.x - w / 2, p.x + w / 2, p.y - h / 2, p.y + h / 2};
}

class SelectionLook : public HostTest {
  protected:
    // Returns names in the order of `coinButtons`. Tests compare the whole list, so a second
    // marked coin fails them as surely as a missing one.
    std::vector<std::string> markedCoins() {
        std::vector<std::string> marked;
        for (platform::Button* b : gc().coinButtons)
            if (b->style.marked) marked.push_back(b->name());
        return marked;
    }
    std::vector<std::string> coinsOfLastMatch() {
        std::vector<std::string> shown;
        for (platform::Button* b : gc().coinButtons)
            if (b->style.previous) shown.push_back(b->name());
        return shown;
    }
    // Must start from the main menu, since the first tap is on a control there; a test that has
    // left a match advances the clock before calling it again.
    void toCoins() {
        tap("singlePlayerButton");
        advance(1);
        tap("boardButton0");
        advance(1);
    }
};

TEST_F(SelectionLook, TheChosenCoinIsMarkedUntilTheNextCoinSelection) {
    boot();
    toMenu();
    ASSERT_EQ(gc().coinButtons.size(), 22u);
    toCoins();
    EXPECT_TRUE(markedCoins().empty());
    tap("coinButton7");
    EXPECT_EQ(markedCoins(), std::vector<std::string>{"coinButton7"});
    // A second tap is ignored, and the mark stays where it was.
    tap("coinButton3");
    EXPECT_EQ(markedCoins(), std::vector<std::string>{"coinButton7"});
    advance(1);
    // Makes sure the accepted tap led into a match, so that what follows leaves a real one and not
    // the coin selection.
    ASSERT_EQ(gc().GAME_MODE, GameController::GAME_PLAY);
    gc().leaveTheRooom();
    advance(2);
    toCoins();
    EXPECT_TRUE(markedCoins().empty()) << "a new coin selection starts with no coin chosen";
    // The last match's coin is shown as such until another is chosen.
    EXPECT_EQ(coinsOfLastMatch(), std::vector<std::string>{"coinButton7"});
    tap("coinButton3");
    EXPECT_EQ(markedCoins(), std::vector<std::string>{"coinButton3"});
    // Choosing coin 3 also clears the mark on coin 7: the two marks are not shown side by side.
    EXPECT_TRUE(coinsOfLastMatch().empty());
}

TEST_F(SelectionLook, NoCoinIsShownAsTheLastMatchsBeforeTheFirstMatch) {
    boot();
    toMenu();
    toCoins();
    EXPECT_TRUE(coinsOfLastMatch().empty());
    // Backing out of a selection is no match: the coin shown stays the last match's.
    tap("coinButton5");
    advance(1);
    gc().leaveTheRooom();
    advance(2);
    toCoins();
    EXPECT_EQ(coinsOfLastMatch(), std::vector<std::string>{"coinButton5"});
    // No coin is tapped on this visit, so coin 5, from the match just left, must still be the one
    // shown.
    tap("coinBackButton");
    advance(2);
    toCoins();
    EXPECT_EQ(coinsOfLastMatch(), std::vector<std::string>{"coinButton5"});
}

TEST_F(SelectionLook, ACoinTheOpponentTookIsRefusedAndLeftUnmarked) {
    boot();
    toMenu();
    toCoins();
    // As online, with the opponent's coin already known.
    profile().isMultiplayerGame = true;
    profile().isFakePlayer = false;
    gc().setup().isConfirmedCoin = true;
    // The screen was reached through single player, so the online state is set by hand here,
    // before the tap that has to see it.
    session().selectedOpponentCoinIndex = 7;
    tap("coinButton7");
    EXPECT_TRUE(markedCoins().empty());
    ASSERT_FALSE(events("toast").empty());
    EXPECT_EQ(events("toast").back().e["text"], "This coin already selected by your opponent!");
    // The refused tap must not use up the choice: unlike a second tap after an accepted coin, this
    // one still counts.
    tap("coinButton8");
    EXPECT_EQ(markedCoins(), std::vector<std::string>{"coinButton8"});
}

TEST_F(SelectionLook, UnderEachBoardIsTheSolvedLengthOfAMatchAgainstTheMobile) {
    boot();
    toMenu();
    tap("singlePlayerButton");
    advance(1);
    const auto& boards = gc().boards;
    ASSERT_EQ(gc().boardLengthTexts.size(), boards.size());
    const Box back = boxOf(*engine().scene.find("boardBackButton"));
    for (std::size_t i = 0; i < boards.size(); ++i) {
        SCOPED_TRACE("board " + std::to_string(i));
        const MatchExpectation e = matchExpectation(boards[i]->boardPositions);
        char want[96];
        // The escaped bytes are a middle dot in UTF-8. With 23.4 turns and 150 seconds the second
        // line reads 23.4 turns, the dot, then 2.5 min.
        std::snprintf(want, sizeof want, "Average match:\n%.1f turns \xC2\xB7 %.1f min", e.turns,
                      e.seconds / 60);
        const platform::Label& label = *gc().boardLengthTexts[i];
        EXPECT_EQ(label.text, want);
        EXPECT_TRUE(label.isVisible());
        EXPECT_TRUE(label.style.fit);
        // Right under its own card, no wider than it, and clear of the Back control.
        const Box card = boxOf(*engine().scene.find("boardButton" + std::to_string(i)));
        const Box box = boxOf(label);
        EXPECT_LE(box.top, card.bottom);
        // Together with the check above, this allows a gap from 0 up to, but not including, 40:
        // under a card ending at 300, a top of 261 passes and 260 fails.
        EXPECT_GT(box.top, card.bottom - 40);
        EXPECT_GE(box.left, card.left - 0.5f);
        EXPECT_LE(box.right, card.right + 0.5f);
        EXPECT_GT(box.bottom, back.top);
        for (std::size_t j = 0; j < boards.size(); ++j) {
            const Box other = boxOf(*engine().scene.find("boardButton" + std::to_string(j)));
            // The comparisons are strict, so boxes that merely touch do not overlap. That matters
            // because the loop includes the label's own card, whose bottom edge the label may meet
            // exactly.
            const bool overlaps = box.left < other.right && other.left < box.right &&
                                  box.bottom < other.top && other.bottom < box.top;
            EXPECT_FALSE(overlaps) << "over board " << j;
        }
    }
    // A board's name keeps inside its card.
    for (std::size_t i = 0; i < boards.size(); ++i) {
        const auto* caption = engine().scene.find("boardButton" + std::to_string(i) + "Caption");
        ASSERT_NE(caption, nullptr);
        EXPECT_TRUE(caption->style.fit);
    }
}

TEST_F(SelectionLook, PopupMessagesKeepClearOfTheirCardsEdgesAndControls) {
    boot();
    // The popups are measured without being opened, from the sizes and styles they already have
    // after the start.
    for (SceneObject* popup : {gc().objExitPopup, gc().objSigninPopup, gc().objCheckInternetPopup,
                               gc().objGameConnectionLostPopup}) {
        SCOPED_TRACE(popup->name());
        const auto* message = engine().scene.find(popup->name() + "Text");
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->style.fit) << "a long message would run out of its box";
        const Box card = boxOf(*popup), box = boxOf(*message);
        EXPECT_GE(box.left - card.left, 60);
        EXPECT_GE(card.right - box.right, 60);
        EXPECT_GE(card.top - box.top, 40);
        for (const SceneObject* child : popup->children()) {
            // Only children drawn as buttons count as controls; others, such as the message
            // itself, are passed over.
            if (child->style.look != platform::Style::Look::button) continue;
            // Buttons must sit below the message: with its bottom at 500, a button's top may reach
            // 460 but no higher.
            EXPECT_GE(box.bottom - boxOf(*child).top, 40) << child->name();
        }
    }
}

} // namespace
} // namespace kestrune::testing
