// The privacy page tells players how long the server keeps their data: its figures are the server's own.
#include "Server.hpp"
#include "Store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kestrune::server {
namespace {

TEST(PrivacyPage, SaysWhatIsKeptForAsLongAsTheServerKeepsIt) {
    std::ifstream in(std::string(KESTRUNE_SOURCE_DIR) + "/src/hosts/web/page/privacy.html");
    ASSERT_TRUE(in) << "the privacy page";
    std::stringstream page;
    page << in.rdbuf();
    const std::string text = page.str();
    const int days = static_cast<int>(ServerOptions{}.accountUnusedSeconds / 86400);
    for (const std::string& said :
         {"last " + std::to_string(Store::keptMatches) + " matches", std::to_string(days) + " days",
          std::string("display name"), std::string("token"), std::string("Presence"),
          std::string("match records"), std::string("\"Delete my account\"")})
        EXPECT_NE(text.find(said), std::string::npos) << said;
}

} // namespace
} // namespace kestrune::server
