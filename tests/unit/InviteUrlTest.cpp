// Invitation links as a player opens them: only a link that is plainly one gives its code, whatever else
// a hostile text holds.
#include "services/InviteUrl.hpp"

#include <gtest/gtest.h>

namespace kestrune::services {
namespace {

// Two tables of links are run through inviteCodeOf, which reports through the two strings of an
// InviteUrl. An accepted link must fill code and leave problem empty; a refused one must do the
// reverse. The shared code is 32 lowercase hex digits, and most links in both tables are built
// around it.
const std::string code = "0123456789abcdef0123456789abcdef";

TEST(InviteUrl, TakesTheCodeOfALinkOfTheServerOrOfTheGamesSchemeAndNothingElse) {
    // The uppercase entry is compared with the lowercase constant too, so the parser must return
    // lowercase digits, not merely accept capitals.
    const std::string taken[] = {
        "https://kestrune.example/?invite=" + code,
        "http://127.0.0.1:8765/?invite=" + code,
        "HTTPS://Host.example:443/play/?invite=" + code,
        "kestrune://invite?invite=" + code,
        "kestrune://?invite=0123456789ABCDEF0123456789ABCDEF", // read in either case
        "https://h.example/?utm_source=chat&invite=" + code + "&x",
    };
    for (const std::string& url : taken) {
        const InviteUrl link = inviteCodeOf(url);
        EXPECT_EQ(link.code, code) << url << ": " << link.problem;
        EXPECT_TRUE(link.problem.empty()) << url;
    }
    // Most entries spoil one thing in an otherwise good link: substr(1) leaves 31 digits, the
    // added "0" makes 33, and "../../" plus substr(6) keeps 6 + 26 = 32 characters, so a length
    // check alone would pass it.
    const std::string refused[] = {
        "",
        code,
        "file:///etc/passwd?invite=" + code,
        "javascript://x?invite=" + code,
        "kestrune:invite?invite=" + code,
        "https://h.example/?invite=" + code.substr(1),
        "https://h.example/?invite=" + code + "0",
        "https://h.example/?invite=../../" + code.substr(6),
        "https://h.example/?invite=" + code + "&invite=" + code,
        "https://h.example/?invite=" + code + "#more",
        "https://h.example/?invite=" + code + " --log",
        "https://h.example/?invite=" + code + "\n",
        "https://h.example/;rm -rf ~/?invite=" + code,
        "https://h.example/?invite=" + code + "&a=$(reboot)",
        "https://h\xC3\xA9.example/?invite=" + code,
        "https://h.example/?other=" + code,
        "https://h.example/?invite=" + std::string(2048, 'a'),
    };
    for (const std::string& url : refused) {
        const InviteUrl link = inviteCodeOf(url);
        EXPECT_TRUE(link.code.empty()) << url;
        // rfind with position 0 can match only at the start, making this a prefix test.
        EXPECT_EQ(link.problem.rfind("not an invitation link: ", 0), 0u) << url << ": " << link.problem;
    }
}

} // namespace
} // namespace kestrune::services
