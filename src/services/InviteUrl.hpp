// An invitation link as a player opens it (https://HOST/?invite=CODE, or kestrune://...?invite=CODE): only
// its code is taken from it, and anything that is not plainly such a link is refused. The link's host is
// never used: the code is taken on the game's own server.
#pragma once
#include <string>
#include <string_view>

namespace kestrune::services {

struct InviteUrl {
    std::string code;    // 32 hex digits in lower case, or empty
    std::string problem; // why the text is not an invitation link, or empty
};

InviteUrl inviteCodeOf(std::string_view url);

// What a player is told when the server refuses the link's code (its error code; for `inviter_away`, the
// maker's display name and whether the maker is online), or when the link itself is refused (`bad_link`).
std::string inviteRefusalText(const std::string& code, const std::string& maker = {},
                              bool makerOnline = false);

} // namespace kestrune::services
