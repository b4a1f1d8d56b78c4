// The game services' part in invitation links: this player's link, for which the player waits in a room of
// its own as for a picked friend, and the link the app was opened with, taken once signed in, whose
// invitation to the maker's room comes accepted already.
#include "services/InviteUrl.hpp"
#include "services/NetworkGameServices.hpp"

namespace kestrune::services {

using nlohmann::json;

namespace {
const char* const linkId = "inviteLink";
const char* const takeId = "redeemInvite";
} // namespace

std::string NetworkGameServices::makeInviteLink() {
    if (!pickVariant_ || !authenticated_) return "the invitation screen is not open";
    if (linkRequest_ || inRoomOrSearch_) return "a link is being made already";
    // The room is under way from here: a later request leaves it first, whenever the answer comes.
    linkRequest_ = request_;
    inRoomOrSearch_ = true;
    roomConnected_ = false;
    request({{"type", "inviteLink"}, {"variant", *pickVariant_}, {"wait", true}, {"id", linkId}});
    return {};
}

void NetworkGameServices::onInviteLink(const json& m) {
    const bool current = linkRequest_ && *linkRequest_ == request_ && pickVariant_ && inRoomOrSearch_;
    linkRequest_.reset();
    // The screen was closed, or another request began, before the answer: that request has left the room.
    if (!current) return;
    pickVariant_.reset();
    pickName_.clear();
    const std::string url = m.value("url", "");
    if (note_ && url.rfind("http", 0) == 0) note_("inviteLink", {{"url", url}});
}

void NetworkGameServices::takeLaunchInviteCode() {
    if (options_.launchInviteCode.empty() || launchCodeTaken_ || !authenticated_) return;
    launchCodeTaken_ = true;
    request({{"type", "redeemInvite"}, {"code", options_.launchInviteCode}, {"id", takeId}});
}

bool NetworkGameServices::inviteRefused(const json& m) {
    const json id = m.value("id", json());
    if (id == linkId) {
        // No link, no room: the invitation screen stays open for a pick.
        if (linkRequest_ && *linkRequest_ == request_ && pickVariant_) inRoomOrSearch_ = false;
        linkRequest_.reset();
        return false;
    }
    if (id != takeId) return false;
    const std::string code = m.value("code", "");
    const json from = m.value("from", json::object());
    const std::string maker = from.is_object() ? from.value("name", "") : "";
    if (note_)
        note_("inviteRefused",
              {{"code", code}, {"text", inviteRefusalText(code, maker, m.value("online", false) == true)}});
    return true;
}

} // namespace kestrune::services
