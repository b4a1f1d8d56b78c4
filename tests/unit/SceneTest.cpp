// The scene: unique names, visibility through ancestors, world transforms, and which overlay keeps a touch
// from a control.
#include "platform/Scene.hpp"

#include <gtest/gtest.h>

namespace kestrune::unit {
namespace {

using platform::Button;
using platform::Label;
using platform::Scene;
using platform::SceneObject;
using platform::Vec3;

// Compares axis by axis with a tolerance of 0.001, because positions that pass through parent
// scales and offsets pick up float rounding. Both vectors are printed in full, so a miss on one
// axis still shows the whole point.
void expectNear(Vec3 actual, Vec3 expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-3) << actual.text() << " vs " << expected.text();
    EXPECT_NEAR(actual.y, expected.y, 1e-3) << actual.text() << " vs " << expected.text();
    EXPECT_NEAR(actual.z, expected.z, 1e-3) << actual.text() << " vs " << expected.text();
}

TEST(Scene, NamesAreUniqueAndADuplicateThrows) {
    Scene scene;
    SceneObject& menu = scene.create("menu");
    Button& play = scene.create<Button>("playButton", &menu);
    // The name is taken scene-wide: a second "menu" is refused at the root, and "playButton" is
    // refused both at the root as a Label and under its present parent as a Button. An empty name
    // is refused with the same exception type.
    EXPECT_THROW(scene.create("menu"), std::logic_error);
    EXPECT_THROW(scene.create<Label>("playButton"), std::logic_error)
        << "another kind does not make it another name";
    EXPECT_THROW(scene.create<Button>("playButton", &menu), std::logic_error);
    EXPECT_THROW(scene.create(""), std::logic_error);
    // The refused objects left no trace.
    EXPECT_EQ(scene.find("menu"), &menu);
    EXPECT_EQ(scene.findAs<Button>("playButton"), &play);
    // Asking for an existing name as the wrong kind gives null instead of throwing, just as an
    // unknown name does below.
    EXPECT_EQ(scene.findAs<Label>("playButton"), nullptr);
    // Only menu and playButton may be counted. A create that linked the new object to its parent
    // or to the roots before checking the name would raise one of these three sizes.
    EXPECT_EQ(scene.drawOrder().size(), 2u);
    EXPECT_EQ(menu.children().size(), 1u);
    EXPECT_EQ(scene.roots().size(), 1u);
    EXPECT_EQ(scene.find("nothing"), nullptr);
}

TEST(Scene, VisibleNeedsEveryAncestorShown) {
    struct Case {
        const char* hidden; // which one is hidden, or nullptr
        bool screenVisible, panelVisible, buttonVisible;
    };
    const Case cases[] = {
        {nullptr, true, true, true},
        {"screen", false, false, false},
        {"panel", true, false, false},
        {"button", true, true, false},
    };
    // Each case builds its own scene, so a flag hidden in one case cannot carry over into the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hidden ? c.hidden : "none hidden");
        Scene scene;
        SceneObject& screen = scene.create("screen");
        SceneObject& panel = scene.create("panel", &screen);
        SceneObject& button = scene.create<Button>("button", &panel);
        if (c.hidden) scene.find(c.hidden)->hide();
        EXPECT_EQ(screen.isVisible(), c.screenVisible);
        EXPECT_EQ(panel.isVisible(), c.panelVisible);
        EXPECT_EQ(button.isVisible(), c.buttonVisible);
        // Hiding an ancestor leaves the object's own flag alone.
        EXPECT_EQ(button.isShown(), !c.hidden || std::string(c.hidden) != "button");
        // Showing the one hidden object again is enough to bring the button back, since no other
        // flag in the chain was changed.
        if (c.hidden) scene.find(c.hidden)->show();
        EXPECT_TRUE(button.isVisible());
    }
}

TEST(Scene, WorldPositionCarriesParentOffsetsAndScales) {
    Scene scene;
    SceneObject& board = scene.create("board");
    board.localPosition = {100, 50, 0};
    board.localScale = {2, 2, 1};
    SceneObject& row = scene.create("row", &board);
    row.localPosition = {10, 5, 0};
    row.localScale = {3, 1, 1};
    SceneObject& cell = scene.create("cell", &row);
    cell.localPosition = {1, 1, 4};
    cell.localScale = {7, 7, 7}; // an object's own scale does not move it

    // Row x is 100 + 2 * 10 = 120 and its x scale 2 * 3 = 6. Cell x is then 120 + 6 * 1 = 126 and
    // its x scale 6 * 7 = 42.
    expectNear(row.position(), {120, 60, 0});
    expectNear(row.worldScale(), {6, 2, 1});
    expectNear(cell.position(), {126, 62, 4});
    expectNear(cell.worldScale(), {42, 14, 7});

    // setPosition places the object at the world point asked for, at every depth.
    for (Vec3 world : {Vec3{0, 0, 0}, Vec3{126, 62, 4}, Vec3{-300.5f, 12.25f, -1}, Vec3{540, 960, 0}}) {
        // The deepest object is placed and checked first, because moving row or board afterwards
        // carries the cell along. From the second point on, the cell is placed under parents that
        // the previous round has moved.
        cell.setPosition(world);
        expectNear(cell.position(), world);
        row.setPosition(world);
        expectNear(row.position(), world);
        board.setPosition(world);
        // Board has no parent, so its world point is its local one and must match exactly.
        EXPECT_EQ(board.position(), world);
    }
    board.localPosition = {100, 50, 0};
    row.setPosition({130, 70, 0});
    // The world offset from the board is divided by the board's scale: (130 - 100) / 2 = 15 and
    // (70 - 50) / 2 = 10.
    expectNear(row.localPosition, {15, 10, 0});
}

TEST(Scene, ParentScaledToZeroKeepsTheLocalValueOnThatAxis) {
    Scene scene;
    SceneObject& parent = scene.create("parent");
    parent.localScale = {0, 1, 1};
    SceneObject& child = scene.create("child", &parent);
    child.localPosition = {5, 5, 5};
    child.setPosition({50, 60, 70});
    // With a parent scale of 0 every local x lands on the same world x, so no value could reach 50
    // and dividing by the scale is impossible. The old 5 stays, while y and z are still solved.
    EXPECT_EQ(child.localPosition.x, 5);
    EXPECT_NEAR(child.localPosition.y, 60, 1e-4);
    EXPECT_NEAR(child.localPosition.z, 70, 1e-4);
}

TEST(Scene, ReparentingKeepsTheLocalPositionAndMovesTheObjectInTheDrawOrder) {
    Scene scene;
    SceneObject& a = scene.create("a");
    a.localPosition = {100, 0, 0};
    SceneObject& b = scene.create("b");
    b.localPosition = {0, 100, 0};
    SceneObject& coin = scene.create("coin", &a);
    coin.localPosition = {1, 2, 3};
    coin.setParent(&b);
    EXPECT_EQ(coin.localPosition, (Vec3{1, 2, 3}));
    // The kept local offset is now added to b: the coin goes from (101, 2, 3) under a to (1, 102,
    // 3).
    expectNear(coin.position(), {1, 102, 3});
    EXPECT_TRUE(a.children().empty());
    EXPECT_EQ(scene.drawOrder(), (std::vector<SceneObject*>{&a, &b, &coin}));
    EXPECT_TRUE(coin.isDescendantOf(b));
    EXPECT_FALSE(coin.isDescendantOf(a));
}

// Menu with a play button, then a popup with its own button, then a card over both.
class Blocking : public ::testing::Test {
  protected:
    // The scene must be declared first: members are initialized in declaration order, and the
    // references below are made from it. That order of creation also sets which objects are drawn
    // after which.
    Scene scene;
    SceneObject& backdrop = scene.create("backdrop"); // an overlay drawn before the menu
    SceneObject& menu = scene.create("menu");
    Button& playButton = scene.create<Button>("playButton", &menu);
    SceneObject& popup = scene.create("popup");
    SceneObject& popupFrame = scene.create("popupFrame", &popup);
    Button& okButton = scene.create<Button>("okButton", &popupFrame);
    SceneObject& cardHolder = scene.create("cardHolder");
    SceneObject& card = scene.create("card", &cardHolder);

    void SetUp() override {
        scene.markOverlay(backdrop);
        scene.markOverlay(popup);
        scene.markOverlay(card);
        // Only the card is an overlay, not its holder. It starts hidden, so popup is the only
        // visible overlay drawn after the menu.
        card.hide();
    }
};

TEST_F(Blocking, ShownOverlayDrawnAfterAControlBlocksIt) {
    EXPECT_EQ(scene.blockerOf(playButton), &popup);
    // A plain object can be asked about as well as a button.
    EXPECT_EQ(scene.blockerOf(menu), &popup);
}

TEST_F(Blocking, ControlInsideTheOverlayIsNotBlockedByIt) {
    // The button sits two levels below popup, so the exemption has to reach every descendant, not
    // just direct children.
    EXPECT_EQ(scene.blockerOf(okButton), nullptr);
    EXPECT_EQ(scene.blockerOf(popupFrame), nullptr);
    // ...but the next overlay up covers it.
    card.show();
    EXPECT_EQ(scene.blockerOf(okButton), &card);
}

TEST_F(Blocking, HiddenOverlayBlocksNothing) {
    popup.hide();
    EXPECT_EQ(scene.blockerOf(playButton), nullptr) << "the backdrop is drawn before the menu";
    // The card is shown but its holder is not: it is not visible, so it covers nothing.
    card.show();
    cardHolder.hide();
    EXPECT_EQ(scene.blockerOf(playButton), nullptr);
    cardHolder.show();
    EXPECT_EQ(scene.blockerOf(playButton), &card);
}

TEST_F(Blocking, OverlayDrawnBeforeAControlDoesNotBlockIt) {
    popup.hide();
    // Created last and without a parent, this button comes after all the overlays in draw order.
    SceneObject& late = scene.create<Button>("lateButton");
    // Makes sure that the null below comes from the draw order and not from a hidden backdrop.
    EXPECT_TRUE(backdrop.isVisible());
    EXPECT_EQ(scene.blockerOf(late), nullptr);
    // An overlay does not block itself.
    EXPECT_EQ(scene.blockerOf(backdrop), nullptr);
}

} // namespace
} // namespace kestrune::unit

namespace {
TEST(Dropdown, SelectingTellsListenersOnlyOfAChange) {
    kestrune::platform::Dropdown d("dropDown");
    d.options = {"Hello!", "Good luck!", "Well played!"};
    std::vector<int> heard;
    d.addListener([&](int v) { heard.push_back(v); });
    EXPECT_TRUE(d.select(2));
    // Choosing the current option again still returns true, as the index is valid, but listeners
    // hear nothing. With three options, 3 and -1 are out of range: they return false and leave the
    // value at 2.
    EXPECT_TRUE(d.select(2));
    EXPECT_FALSE(d.select(3));
    EXPECT_FALSE(d.select(-1));
    EXPECT_EQ(d.value, 2);
    EXPECT_EQ(heard, std::vector<int>{2});
}
} // namespace
