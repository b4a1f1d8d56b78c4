// The image files under assets/images: every image the game loads by name has its SVG, and each board's
// thumbnail puts that board's snakes and ladders on the cells the game plays them on.
#include "core/BoardPositions.hpp"
#include "scene/AssetNames.hpp"
#include "scene/Boards.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::unit {
namespace {

namespace fs = std::filesystem;

// Compares the SVG files on disk with the tables the game plays from. Each file is read whole as
// text and searched for exact attribute strings or with regular expressions, so attribute order
// and spacing in the drawings matter. The first test covers the presence and size of the images.
// The second pulls the snakes and ladders out of each thumbnail, checks their coordinates against
// the computed cell centres, and then compares the cell pairs, in order, with the board's tables.
const fs::path images = fs::path(KESTRUNE_SOURCE_DIR) / "assets" / "images";

// A file that cannot be opened reads as an empty string, so callers check for the file or for
// empty text themselves.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A thumbnail is 512 px square: 10 x 10 cells of 48 px inside a 16 px frame, cell 1 at the lower left.
platform::Vec3 thumbnailCentre(int cell) {
    // Cell 1 is centred at x = 16 + 24 = 40 and y = 16 + 9 * 48 + 24 = 472. The vertical step is
    // negative because y grows downwards in SVG, which puts the top row at 472 - 9 * 48 = 40.
    return BoardPositions::cellPosition(cell, {40, 472, 0}, 48, -48);
}

using Pairs = std::vector<std::pair<int, int>>;

Pairs tablePairs(const std::vector<std::uint8_t>& from, const std::vector<std::uint8_t>& to) {
    Pairs pairs;
    // Pairs keep table order, which the drawings must follow too; entries beyond the shorter
    // column are left out.
    for (std::size_t i = 0; i < from.size() && i < to.size(); ++i)
        pairs.emplace_back(from[i], to[i]);
    return pairs;
}

TEST(AssetFiles, EveryImageTheGameUsesHasItsSvg) {
    const auto& boards = scene::boardDefinitions();
    auto names = scene::imageAssetNames(static_cast<int>(boards.size()));
    ASSERT_EQ(names.size(), 1 + 22 + boards.size() + 8)
        << "the photo, the coins, the thumbnails, the opponents";
    // Added after the size check, so the count above covers just what imageAssetNames returns.
    names.insert("logo");
    for (int n = 1; n <= 6; ++n)
        names.insert("die_" + std::to_string(n));
    for (const std::string& name : names) {
        const fs::path path = images / (name + ".svg");
        ASSERT_TRUE(fs::is_regular_file(path)) << path;
        const std::string svg = readFile(path);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        const std::string size = name.rfind("board_", 0) == 0 ? "512" : "256";
        EXPECT_NE(svg.find("width=\"" + size + "\" height=\"" + size + "\" viewBox=\"0 0 " + size + " " +
                           size + "\""),
                  std::string::npos)
            << name << " is not a " << size << " px square";
    }
}

TEST(AssetFiles, ThumbnailsShowEachBoardsSnakesAndLaddersOnTheirCells) {
    const auto& boards = scene::boardDefinitions();
    // The raw strings need their own delimiter because the patterns contain a parenthesis followed
    // by a quote, which would end a plain one.
    const std::regex snakeHead(R"re(id="snake-(\d+)-(\d+)" transform="translate\(([-\d.]+) ([-\d.]+)\))re");
    const std::regex snakeBody(R"re(id="snake-body-(\d+)-(\d+)" d="([^"]*)")re");
    const std::regex ladder(
        R"re(id="ladder-(\d+)-(\d+)" transform="translate\(([-\d.]+) ([-\d.]+)\) rotate\(([-\d.]+)\)"[^>]*><path d="[^"]*"[^>]*/><path d="M-8 -9.5 L([\d.]+) )re");
    for (std::size_t b = 0; b < boards.size(); ++b) {
        const auto& board = boards[b];
        SCOPED_TRACE("board " + std::to_string(b) + " (" + board.name + ")");
        const std::string svg = readFile(images / ("board_" + std::to_string(b) + "_thump.svg"));
        ASSERT_FALSE(svg.empty());

        Pairs heads, bodies, ladders;
        // The iterator refers to the text and the pattern without copying them, so both must be
        // named objects that outlive the loop.
        for (std::sregex_iterator m(svg.begin(), svg.end(), snakeHead), end; m != end; ++m) {
            const int head = std::stoi((*m)[1]);
            heads.emplace_back(head, std::stoi((*m)[2]));
            const platform::Vec3 c = thumbnailCentre(head);
            EXPECT_NEAR(std::stod((*m)[3]), c.x, 0.01) << "snake " << head << "'s head";
            EXPECT_NEAR(std::stod((*m)[4]), c.y, 0.01) << "snake " << head << "'s head";
        }
        for (std::sregex_iterator m(svg.begin(), svg.end(), snakeBody), end; m != end; ++m) {
            const int tail = std::stoi((*m)[2]);
            bodies.emplace_back(std::stoi((*m)[1]), tail);
            const platform::Vec3 c = thumbnailCentre(tail);
            std::ostringstream point;
            // For cell 1 this gives "L40 472 ". The closing space keeps 472 from matching the
            // start of a longer number.
            point << "L" << c.x << " " << c.y << " ";
            EXPECT_NE((*m)[3].str().find(point.str()), std::string::npos)
                << "snake " << (*m)[1] << " ends on the centre of cell " << tail;
        }
        for (std::sregex_iterator m(svg.begin(), svg.end(), ladder), end; m != end; ++m) {
            const int foot = std::stoi((*m)[1]), top = std::stoi((*m)[2]);
            ladders.emplace_back(foot, top);
            const platform::Vec3 f = thumbnailCentre(foot), t = thumbnailCentre(top);
            EXPECT_NEAR(std::stod((*m)[3]), f.x, 0.01) << "ladder " << foot << "'s foot";
            EXPECT_NEAR(std::stod((*m)[4]), f.y, 0.01) << "ladder " << foot << "'s foot";
            // The side rail starts at -8 and runs 8 px past the top, so its end less 8 is the
            // distance between the cells. A ladder straight up three cells has rotation -90 and
            // rail end 152: length 144, taking y from 472 to 328.
            const double angle = std::stod((*m)[5]) * std::acos(-1.0) / 180, length = std::stod((*m)[6]) - 8;
            EXPECT_NEAR(f.x + length * std::cos(angle), t.x, 0.05) << "ladder " << foot << "'s top";
            EXPECT_NEAR(f.y + length * std::sin(angle), t.y, 0.05) << "ladder " << foot << "'s top";
        }
        const Pairs snakes = tablePairs(board.snakeHeads, board.snakeTails);
        // These comparisons also catch a pattern that matched nothing, since the loops above would
        // then have checked nothing.
        EXPECT_EQ(heads, snakes);
        EXPECT_EQ(bodies, snakes);
        EXPECT_EQ(ladders, tablePairs(board.ladderFeet, board.ladderTops));
    }
    // Thumbnails are numbered from 0, so the board count is the first number that must have no
    // file.
    EXPECT_FALSE(fs::exists(images / ("board_" + std::to_string(boards.size()) + "_thump.svg")))
        << "a thumbnail of a board that is not in the tables";
}

} // namespace
} // namespace kestrune::unit
