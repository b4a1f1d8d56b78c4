// Where a game online downloads pictures from: its own photo from the server it plays on, and nothing from
// a host the server names that is neither the server's nor one allowed with --download-host.
#include "Processes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::online_test {
namespace {

// The download events of a game from its start to the main menu, signed in.
std::vector<json> downloadsAtSignIn(Game& g) {
    g.ok("advance 7");
    g.ok("tap buttonSignIn");
    g.ok("until toast SignIn Successful!");
    g.ok("until download");
    return g.events("download");
}

TEST(OnlineDownloads, TheOwnPhotoComesFromTheGameServer) {
    ServerProcess server;
    Game ann(server.url(), "Ann", 5);
    const auto downloads = downloadsAtSignIn(ann);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_TRUE(downloads[0]["loaded"].get<bool>()) << downloads[0].dump();
    EXPECT_EQ(
        downloads[0]["url"].get<std::string>().rfind("http://127.0.0.1:" + std::to_string(server.port()), 0),
        0u)
        << downloads[0].dump();
}

TEST(OnlineDownloads, AnotherHostTheServerNamesIsReachedOnlyWhenAllowed) {
    // A server whose avatar addresses name another port of the machine (nothing listens on port 9).
    Child child({KESTRUNE_SERVER, "--listen", "127.0.0.1", "--port", "0", "--rate", "1000000", "--public-url",
                 "http://127.0.0.1:9"});
    const std::string line = child.readLine(10);
    ASSERT_NE(line.find("listening"), std::string::npos) << line;
    const std::string url = "ws://127.0.0.1:" + line.substr(line.rfind(':') + 1);

    Game refused(url, "Ann", 5);
    const auto r = downloadsAtSignIn(refused);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0]["loaded"].get<bool>());
    EXPECT_NE(r[0].value("failure", "").find("not from 127.0.0.1:9"), std::string::npos) << r[0].dump();
    // The game goes on with its default photo.
    EXPECT_EQ(refused.state()["Myprofile"]["imageTexture2D"], "photo");

    Game allowed(url, "Bob", 6, {}, {"--download-host", "127.0.0.1:9"});
    const auto a = downloadsAtSignIn(allowed);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_FALSE(a[0]["loaded"].get<bool>()); // tried, and nothing answers there
    EXPECT_EQ(a[0].value("error", "").find("not from"), std::string::npos) << a[0].dump();
}

} // namespace
} // namespace kestrune::online_test
