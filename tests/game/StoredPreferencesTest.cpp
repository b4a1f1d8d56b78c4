// The game's stored preferences: every key the game stores is one its preferences store keeps whatever
// else a save must leave out, a setting changed on a file that only just loaded is there at the next
// start, the settings toggled again and again in one frame are one write after it, and a change made
// between frames is written when the game ends.
#include "HostFixture.hpp"
#include "services/FilePreferences.hpp"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#ifndef __EMSCRIPTEN__
#include <sys/inotify.h>
#endif
#include <unistd.h>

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
    EXPECT_EQ(stored, services::FilePreferences::gameKeys());
}

TEST_F(StoredPreferences, ASettingChangedOnAFileThatOnlyJustLoadedIsThereAtTheNextStart) {
    // Compact, just under the limit, with keys of an older game; saved as the store writes files, larger.
    std::string file = R"({"isFirstTimeFinished":1,"Sound":1)";
    for (int i = 0; file.size() + 300 < services::FilePreferences::maxFileSize; ++i)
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

// Counts the preferences files renamed into place in a folder, as the system tells of them. The browser
// build has no inotify: there the count is left to the unit tests of the store.
#ifndef __EMSCRIPTEN__
class FileWrites {
  public:
    explicit FileWrites(const std::filesystem::path& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    }
    ~FileWrites() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool watching() const { return fd_ >= 0; }
    // The files renamed to preferences.json since the last call.
    int take() {
        int n = 0;
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len && std::string(e->name) == services::FilePreferences::fileName) ++n;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return n;
    }

  private:
    int fd_;
};

TEST_F(StoredPreferences, SettingsToggledInOneFrameAreOneWriteAfterIt) {
    boot();
    toMenu();
    tap("settingsButton");
    advance(1);
    FileWrites writes(prefsDir());
    ASSERT_TRUE(writes.watching());
    // Five clicks on the sound toggle in one frame: off, on, off, on, off.
    const auto at = engine().scene.find("soundOff")->position();
    for (int i = 0; i < 5; ++i)
        engine().queueTouch(at.x, at.y);
    host().runFrames(1);
    EXPECT_FALSE(session().isSoundOn);
    EXPECT_EQ(writes.take(), 1);
    advance(1);
    EXPECT_EQ(writes.take(), 0) << "frames that changed nothing wrote";
    std::ifstream in(prefsDir() / services::FilePreferences::fileName);
    const json stored = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(stored["Sound"], 0);
}

TEST_F(StoredPreferences, AChangeMadeBetweenFramesIsWrittenWhenTheGameEnds) {
    boot();
    toMenu();
    tap("settingsButton");
    advance(1);
    FileWrites writes(prefsDir());
    tap("musicOff");
    EXPECT_EQ(writes.take(), 0) << "the change was written before the frame ended";
    boot(); // the game ends without another frame, and starts again on the same folder
    EXPECT_EQ(writes.take(), 1);
    EXPECT_FALSE(session().isMusicOn);
}
#endif

} // namespace
} // namespace kestrune::testing
