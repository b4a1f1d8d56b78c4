// The browser version's files: which request targets name a file of the site folder (none leads out of it,
// whatever the dots, slashes, escapes or links), the content types, and gzip as clients ask for it.
#include "StaticFiles.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace kestrune::server {
namespace {

namespace fs = std::filesystem;

// Lays out a small site folder on disk and checks which request targets are served from it, when
// the gzip copy is chosen, and how header values, extensions and file names are read. SetUp builds
// a fresh tree for a fixture test, with the site one level below base_ so that there are real
// files just outside it to reach for, and TearDown removes the whole tree. siteFile turns a target
// into a path and readSiteFile turns it into a body, both relative to site_. The table tests on
// plain strings need no folder and do without the fixture.
class Site : public ::testing::Test {
  protected:
    void SetUp() override {
        // A random number in the name keeps test processes that run side by side out of each
        // other's tree.
        base_ = fs::temp_directory_path() / ("kestrune-site-" + std::to_string(std::random_device{}()));
        site_ = base_ / "site";
        fs::create_directories(site_ / "images");
        write(site_ / "index.html", "<!doctype html>");
        write(site_ / "kestrune.js", "plain");
        // The copy holds different text, not real gzip data, so the body alone shows which of the
        // two files was read.
        write(site_ / "kestrune.js.gz", "packed");
        write(site_ / "images" / "logo.svg", "<svg/>");
        write(site_ / ".hidden", "hidden");
        write(base_ / "secret.txt", "secret");
        write(base_ / "site-other.txt", "beside");
        // This link points at the site's own parent, so /up/secret.txt has no dots in it and still
        // ends outside; it shows only once links are followed.
        fs::create_directory_symlink(base_, site_ / "up");
        fs::create_symlink(base_ / "secret.txt", site_ / "secret.txt");
        fs::create_symlink(site_ / "index.html", site_ / "start.html");
    }
    // remove_all deletes a link itself and does not follow it, so the link back to base_ causes no
    // loop.
    void TearDown() override { fs::remove_all(base_); }
    // The stream is a temporary, so the file is flushed and closed by the end of the statement,
    // before a test reads it.
    static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
    fs::path base_, site_;
};

TEST_F(Site, OnlyPlainNamesOfFilesInsideTheFolderAreServed) {
    const struct {
        const char* target;
        const char* file; // nullptr: nothing is served
    } cases[] = {
        {"/", "index.html"},
        {"/index.html", "index.html"},
        {"/index.html?profile=second&seed=2", "index.html"},
        {"/images/logo.svg", "images/logo.svg"},
        {"/start.html", "index.html"}, // a link that stays inside
        {"/kestrune.js.gz", "kestrune.js.gz"},
        {"", nullptr},
        {"index.html", nullptr},
        {"/missing.html", nullptr},
        {"/images", nullptr},
        {"/images/", nullptr},
        {"//index.html", nullptr},
        {"/../secret.txt", nullptr},
        {"/images/../index.html", nullptr},
        {"/images/../../secret.txt", nullptr},
        {"/./index.html", nullptr},
        {"/%2e%2e/secret.txt", nullptr},
        {"/..%2fsecret.txt", nullptr},
        {"/images\\..\\..\\secret.txt", nullptr},
        {"/.hidden", nullptr},
        {"/secret.txt", nullptr},    // a link that leads out
        {"/up/secret.txt", nullptr}, // a folder link that leads out
        {"/ index.html", nullptr},
    };
    for (const auto& c : cases) {
        const auto found = siteFile(site_, c.target);
        if (!c.file) {
            // The message is evaluated only when the check fails, which is when found holds a path
            // to dereference.
            EXPECT_FALSE(found) << c.target << " gave " << found->string();
        } else {
            ASSERT_TRUE(found) << c.target;
            // The expected path is made canonical too: the temporary folder may itself lie behind
            // a link, and /start.html must come out as index.html.
            EXPECT_EQ(*found, fs::canonical(site_ / c.file)) << c.target;
        }
    }
    // The length of 16 counts 11 characters, the NUL and the 4 of .txt. Without it the string
    // would end at the NUL and name /index.html, which is served.
    EXPECT_FALSE(siteFile(site_, std::string("/index.html\0.txt", 16))) << "a NUL in the name";
    // Many file systems allow 255 bytes in a name, so looking this one up may raise an error
    // rather than find nothing; both must give an empty result.
    EXPECT_FALSE(siteFile(site_, "/" + std::string(300, 'a'))) << "an overlong target";
    EXPECT_FALSE(siteFile(base_ / "no-such-folder", "/index.html"));
    EXPECT_FALSE(siteFile({}, "/index.html")) << "no site at all";
}

TEST_F(Site, TheGzipCopyGoesToClientsThatTakeItAndTheFileToOthers) {
    const auto packed = readSiteFile(site_, "/kestrune.js", true);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->body, "packed");
    EXPECT_TRUE(packed->gzipped);
    // The type is that of the script asked for, not of the .gz file that was read; the gzipped
    // flag carries the difference.
    EXPECT_EQ(packed->contentType, "text/javascript; charset=utf-8");
    const auto plain = readSiteFile(site_, "/kestrune.js", false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->body, "plain");
    EXPECT_FALSE(plain->gzipped);
    // Without a copy beside it the file itself goes.
    const auto page = readSiteFile(site_, "/index.html", true);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "<!doctype html>");
    EXPECT_FALSE(page->gzipped);
    EXPECT_FALSE(readSiteFile(site_, "/../secret.txt", true));
}

TEST(StaticFiles, AcceptEncodingValuesAreReadAsHttpWritesThem) {
    const struct {
        const char* value;
        bool gzip;
    } cases[] = {
        {"", false},
        {"gzip", true},
        {"gzip, deflate, br", true},
        {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
        {"deflate, x-gzip", true},
        {"gzip;q=0", false},
        {"gzip;q=0.000", false},
        {"gzip; q=0.001", true},
        {"identity", false},
        {"gzipper", false},
        {"br, gzip ;q=0.5", true},
    };
    // A quality of zero refuses gzip however many decimals it has, so q=0.000 is false and q=0.001
    // is true. Codings are compared as whole names: gzipper does not count, the alias x-gzip does.
    for (const auto& c : cases)
        EXPECT_EQ(takesGzip(c.value), c.gzip) << '"' << c.value << '"';
}

TEST(StaticFiles, ContentTypesFollowTheExtension) {
    const struct {
        const char* file;
        const char* type;
    } cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"kestrune.js", "text/javascript; charset=utf-8"},
        {"kestrune-page.css", "text/css; charset=utf-8"},
        {"kestrune.wasm", "application/wasm"},
        {"kestrune.data", "application/octet-stream"},
        {"favicon.svg", "image/svg+xml"},
        {"noextension", "application/octet-stream"},
        {"kestrune.webmanifest", "application/manifest+json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(contentTypeOf(c.file), c.type) << c.file;
}

TEST(StaticFiles, OnlyNamesCarryingADigestAreKeptForGood) {
    const struct {
        const char* file;
        bool kept;
    } cases[] = {
        {"kestrune.0123456789abcdef.wasm", true},
        {"kestrune-page.fedcba9876543210.js", true},
        {"index.html", false},
        {"sw.js", false},
        {"kestrune.0123456789abcde.wasm", false},   // 15 digits
        {"kestrune.0123456789abcdef0.wasm", false}, // 17
        {"kestrune.0123456789ABCDEF.wasm", false},  // not lowercase
        {".0123456789abcdef.js", false},            // no name before the digest
        {"0123456789abcdef.js", false},
    };
    // The digest is exactly sixteen lowercase hex digits between a non-empty name and the
    // extension. A name without one, such as index.html, stays the same when its content changes,
    // so a copy kept for good would go stale.
    for (const auto& c : cases)
        EXPECT_EQ(isContentNamed(c.file), c.kept) << c.file;
}

} // namespace
} // namespace kestrune::server
