// Hit tests of the platform's screens.
#include "hosts/desktop/PlatformScreens.hpp"

#include <cmath>

namespace kestrune::desktop {

namespace {
bool inside(float x, float y, float cx, float cy, float w, float h) {
    return std::fabs(x - cx) <= w / 2 && std::fabs(y - cy) <= h / 2;
}
} // namespace

PlatformHit platformHitAt(const PlatformScreenView& view, float x, float y) {
    using namespace platformLayout;
    using What = PlatformHit::What;
    // This question comes first and returns either way, because its Delete and Keep it lie exactly
    // where Sign in and Cancel do.
    if (view.kind == PlatformScreenView::Kind::signIn && view.confirmingDelete) {
        if (inside(x, y, confirmX, buttonY, buttonW, buttonH)) return {What::deleteConfirmed};
        if (inside(x, y, cancelX, buttonY, buttonW, buttonH)) return {What::keepAccount};
        return {};
    }
    if (view.kind == PlatformScreenView::Kind::signIn) {
        if (view.hasAccount && inside(x, y, cardX, deleteY, deleteW, deleteH)) return {What::askDelete};
        if (inside(x, y, confirmX, buttonY, buttonW, buttonH)) return {What::confirm};
        if (inside(x, y, cancelX, buttonY, buttonW, buttonH)) return {What::cancel};
        return {};
    }
    if (view.kind != PlatformScreenView::Kind::invitation) return {};
    if (inside(x, y, listCancelX, listCancelY, buttonW, buttonH)) return {What::cancel};
    if (inside(x, y, linkX, listCancelY, linkW, buttonH)) return {What::inviteLink};
    const int count = static_cast<int>(view.players.size());
    // An arrow answers under the same condition by which ScenePainter::addInvitation draws it.
    if (view.firstRow > 0 && inside(x, y, arrowX, rowTopY, arrowSize, arrowSize)) return {What::scrollUp};
    if (view.firstRow + visibleRows < count &&
        inside(x, y, arrowX, rowTopY - (visibleRows - 1) * rowStep, arrowSize, arrowSize))
        return {What::scrollDown};
    // The index returned counts from the list's start: with firstRow 3, the third row gives 5.
    // Rows are 100 high and 118 apart, so a press in the gap reaches nothing.
    for (int i = 0; i < visibleRows && view.firstRow + i < count; ++i)
        if (inside(x, y, rowX, rowTopY - static_cast<float>(i) * rowStep, rowW, rowH))
            return {What::player, view.firstRow + i};
    return {};
}

void eraseLastCharacter(std::string& text) {
    // Drops UTF-8 continuation bytes (10xxxxxx) until a byte of another kind has gone too: of "é",
    // C3 A9, the loop pops A9, goes on and stops after C3. An empty text stays empty.
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((c & 0xC0) != 0x80) return; // stopped at the character's first byte
    }
}

} // namespace kestrune::desktop
