// The game's stored preferences: every key the game stores is one its preferences store keeps whatever
// else a save must leave out, and a setting changed on a file that only just loaded is there at the next
// start.
#include "HostFixture.hpp"
#include "platform/FilePreferences.hpp"

#include <set>
#include <string>

namespace kestrune::testing {
namespace {

using StoredPreferences = HostTest;

TEST_F(StoredPreferences, EveryKeyTheGameStoresIsOneOfTheGamesOwn) {
    boot({}, false);
    toMenu();
    tap("settingsButton");
    advance(1);
    for (const char* control : {"soundOff", "musicOff", "vibrationOff", "soundOn", "musicOn", "vibrationOn"})
        tap(control);
    advance(1);
    host().execute("back");
    advance(1);
    tap("multiplayerButton");
    tap("signinPopupSignInButton");
    advance(1);
    const json state = host().state();
    std::set<std::string> stored;
    for (const auto& [key, value] : state["preferences"].items())
        stored.insert(key);
    EXPECT_EQ(stored, platform::FilePreferences::gameKeys());
}

TEST_F(StoredPreferences, ASettingChangedOnAFileThatOnlyJustLoadedIsThereAtTheNextStart) {
    // Compact, just under the limit, with keys of an older game; saved as the store writes files, larger.
    std::string file = R"({"isFirstTimeFinished":1,"Sound":1)";
    for (int i = 0; file.size() + 300 < platform::FilePreferences::maxFileSize; ++i)
        file += ",\"older" + std::to_string(i) + "\":\"" + std::string(200, 'o') + "\"";
    file += "}";
    boot({}, true, file);
    ASSERT_TRUE(events("error").empty()) << events("error")[0].e.dump();
    toMenu();
    tap("settingsButton");
    advance(1);
    tap("musicOff");
    const auto errors = events("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].e["text"].get<std::string>().find("the game does not use left out"),
              std::string::npos)
        << errors[0].e.dump();

    boot();
    EXPECT_TRUE(events("error").empty()) << events("error")[0].e.dump();
    EXPECT_FALSE(session().isMusicOn);
    EXPECT_TRUE(session().isSoundOn);
    EXPECT_EQ(host().state()["preferences"]["isFirstTimeFinished"], 1);
}

} // namespace
} // namespace kestrune::testing
