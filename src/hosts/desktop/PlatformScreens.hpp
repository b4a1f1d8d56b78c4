// The online platform's own screens as the desktop shows them over the game: the sign-in dialog that asks a
// display name the first time, and the invitation screen listing who is online. What they show, where their
// controls are (in the logical 1080 x 1920 space, origin lower left, y up) and what a press reaches.
#pragma once
#include <string>
#include <vector>

namespace kestrune::desktop {

struct PlatformScreenView {
    enum class Kind { none, signIn, invitation };
    Kind kind = Kind::none;
    // The name typed so far (the sign-in's, or the invitation screen's search), and why the last one was
    // refused.
    std::string typed, problem;
    // The invitation screen: the players online, or those a search found; the first one in view.
    struct Row {
        std::string name;
        bool online = true;
    };
    std::vector<Row> players;
    bool searchShown = false; // the rows are what a search for `typed` found
    int firstRow = 0;
    bool caret = true; // the text field's caret, which blinks
    // The sign-in: the game has an account, which "Delete my account" offers to delete; the player pressed
    // it and is asked to confirm; what became of a deletion.
    bool hasAccount = false, confirmingDelete = false;
    std::string notice;
};

namespace platformLayout {
constexpr float cardX = 540, cardY = 1000, cardW = 920, cardH = 1180;
constexpr float titleY = 1480;
constexpr float fieldY = 1060, fieldW = 780, fieldH = 130;
constexpr float buttonY = 560, buttonW = 360, buttonH = 130;
constexpr float confirmX = 760, cancelX = 320;              // the sign-in's two buttons
constexpr float deleteY = 692, deleteW = 520, deleteH = 84; // "Delete my account", between hint and buttons
constexpr float listCancelX = 290, listCancelY = 520;
constexpr float linkX = 730, linkW = 440; // "Invite with a link", beside the list's Cancel
// Rows of players from the top, and the arrows beside the first and last row when there are more.
constexpr float searchY = 1310, searchW = 820, searchH = 100, listNoteY = 1222;
constexpr float rowX = 500, rowTopY = 1130, rowStep = 118, rowW = 720, rowH = 100;
constexpr int visibleRows = 5;
constexpr float arrowX = 935, arrowSize = 108;
} // namespace platformLayout

struct PlatformHit {
    enum class What {
        nothing,
        confirm,
        cancel,
        player,
        scrollUp,
        scrollDown,
        askDelete,
        deleteConfirmed,
        keepAccount,
        inviteLink
    };
    What what = What::nothing;
    int player = -1; // the index into `players` of a row pressed
};

// What a press at a logical point reaches on the screen shown (nothing outside its controls: the screen
// takes every press, none reaches the game under it).
PlatformHit platformHitAt(const PlatformScreenView& view, float x, float y);

// Removes the last character (UTF-8) of a text.
void eraseLastCharacter(std::string& text);

} // namespace kestrune::desktop
