// Reading an invitation link strictly, and the player's words for a link that cannot be used.
#include "services/InviteUrl.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace kestrune::services {

namespace {
// Takes a link apart from left to right, through views into the caller's text, and stops at the
// first rule it breaks, so a result carries either a code or a problem. Limits on the whole text
// come first, then the scheme, the host and path, and last the query's pairs, of which only the
// invitation code is kept. Separately, a server's error code is turned into a sentence for the
// player; the two steps share no state.
constexpr std::size_t longestLink = 2048, codeDigits = 32;

// An empty text passes, so a parameter without a value is accepted. The cast is needed because
// isalnum is undefined for a negative char.
bool allOf(std::string_view s, std::string_view extra) {
    for (const char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && extra.find(c) == std::string_view::npos)
            return false;
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

InviteUrl refused(const char* why) {
    return {{}, std::string("not an invitation link: ") + why};
}
} // namespace

InviteUrl inviteCodeOf(std::string_view url) {
    if (url.empty() || url.size() > longestLink) return refused("it is empty or too long");
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return refused("it has a blank, a control character or a character that is not ASCII");
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos) return refused("it has no scheme");
    const std::string scheme = lower(url.substr(0, colon));
    if (scheme != "https" && scheme != "http" && scheme != "kestrune")
        return refused("its scheme is not https, http or kestrune");
    std::string_view rest = url.substr(colon + 3);
    if (rest.find('#') != std::string_view::npos) return refused("it has a fragment");
    const std::size_t question = rest.find('?');
    if (question == std::string_view::npos) return refused("it has no invitation code");
    const std::string_view place = rest.substr(0, question), query = rest.substr(question + 1);
    const std::size_t slash = place.find('/');
    // Without a slash the count is npos, so the host is all of the place; otherwise the path keeps
    // its leading slash.
    const std::string_view host = place.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : place.substr(slash);
    if (!allOf(host, ".-:[]") || !allOf(path, "/._~-")) return refused("its host or path has odd characters");
    std::string code;
    // For "a=1&b=2" the pairs start at 0 and 4; the last one ends at size 7, and start becomes 8,
    // which ends the loop. An empty query gives one empty pair, which passes and leaves the code
    // empty.
    for (std::size_t start = 0; start <= query.size();) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view pair = query.substr(start, end - start);
        // Only the first '=' splits: "a=b=c" has the value "b=c", refused below for its '='.
        const std::size_t eq = pair.find('=');
        const std::string_view name = pair.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        // Percent escapes are let through in values but never decoded, so an escaped invitation
        // code fails the digit test.
        if (!allOf(name, "._~-") || !allOf(value, "._~%+-")) return refused("its query has odd characters");
        if (name == "invite") {
            // A repeated code is refused even when both are the same.
            if (!code.empty()) return refused("it has two invitation codes");
            if (value.size() != codeDigits || !allOf(value, "") ||
                lower(value).find_first_not_of("0123456789abcdef") != std::string::npos)
                return refused("its code is not 32 hexadecimal digits");
            code = lower(value);
        }
        start = end + 1;
    }
    if (code.empty()) return refused("it has no invitation code");
    return {code, {}};
}

std::string inviteRefusalText(const std::string& code, const std::string& maker, bool makerOnline) {
    if (code == "inviter_away") {
        const std::string who = maker.empty() ? std::string("Your friend") : maker;
        return makerOnline ? who + " is no longer waiting for you. Ask for a new link."
                           : who + " is offline now. Ask for a new link.";
    }
    static const std::pair<const char*, const char*> texts[] = {
        {"invite_used", "This invitation link was used already."},
        {"invite_expired", "This invitation link has expired."},
        {"own_invite", "This is your own invitation link: send it to a friend."},
        {"bad_link", "This is not a Kestrune invitation link."},
        {"unknown_invite", "This invitation link is not known to the game server."},
        // Nothing was taken: the same link works later.
        {"unavailable", "The game server cannot take invitation links just now. Try the link again soon."},
    };
    // Compares contents, not pointers; an empty or unlisted code falls through to the general
    // sentence.
    for (const auto& [known, text] : texts)
        if (code == known) return text;
    return "The game server did not take this invitation link.";
}

} // namespace kestrune::services
