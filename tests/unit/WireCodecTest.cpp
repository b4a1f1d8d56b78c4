// The wire text codec: UTF-8 text to UTF-16 little-endian bytes and back, including ill-formed input.
#include "multiplayer/WireCodec.hpp"
#include "platform/Random.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::unit {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Three bytes long, so the code below compares and advances by its size, not by one char.
const std::string replacement = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

Bytes encode(const std::string& s) {
    return wire::GetBytes(s);
}
std::string decode(const Bytes& b) {
    return wire::GetString(b);
}

// Strict UTF-8 check, written for the tests: shortest forms only, no surrogates, nothing past U+10FFFF.
bool isWellFormedUtf8(const std::string& s) {
    // The header has no increment because each accepted character moves i on by its own length.
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len;
        char32_t cp, min;
        if (b0 < 0x80) {
            ++i;
            continue;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            // Leads C0 and C1 are kept out because they could only spell values below 0x80. In
            // each branch min is the smallest code point that needs that many bytes, which lets
            // the range check below catch overlong forms.
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            // F4 is the highest lead that can still reach U+10FFFF, but F4 90 80 80 already gives
            // 0x110000, so the range check is needed as well.
            len = 4, cp = b0 & 0x07, min = 0x10000;
        } else {
            // Continuation bytes in lead position (80 to BF), C0, C1 and F5 to FF end up here.
            return false;
        }
        // This must come before the loop, which reads s[i + k] without a bounds check. For a, E2,
        // 82 the lead is at index 1 and needs three bytes, and 1 + 3 > 3 fails the text.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E5 90 8D goes 0x5, 0x150, 0x540D.
            cp = (cp << 6) | (b & 0x3F);
        }
        // The lead byte alone cannot rule these out: E0 80 80 gives 0, below its min of 0x800, and
        // ED A0 80 gives 0xD800, a surrogate.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Runs of U+FFFD collapsed to one, so that a check does not depend on how many an ill-formed stretch makes.
std::string collapseReplacements(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, replacement.size(), replacement) == 0) {
            // The size test comes first so that the subtraction cannot wrap below zero while out
            // is still short. A replacement is added only if out does not already end in one, so
            // two in a row before b leave one and the b.
            if (out.size() < replacement.size() ||
                out.compare(out.size() - replacement.size(), replacement.size(), replacement) != 0)
                out += replacement;
            i += replacement.size();
        } else {
            // Copying single bytes is enough: EF is a lead byte, so in well-formed text a match
            // cannot begin in the middle of another character.
            out += s[i++];
        }
    }
    return out;
}

TEST(MessageProtocol, AsciiMessageIsTwoLittleEndianBytesPerCharacter) {
    const std::string message = "RANDOM_NO:4,FORCE:0.5";
    const Bytes bytes = encode(message);
    // A fatal check, since the loop indexes bytes up to 2 * size - 1.
    ASSERT_EQ(bytes.size(), 2 * message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        EXPECT_EQ(bytes[2 * i], static_cast<std::uint8_t>(message[i])) << "character " << i;
        EXPECT_EQ(bytes[2 * i + 1], 0) << "character " << i;
    }
    EXPECT_EQ(decode(bytes), message);
    // Empty text gives no bytes at all, so neither a byte order mark nor a terminator is written.
    EXPECT_TRUE(encode("").empty());
    EXPECT_EQ(decode({}), "");
}

TEST(MessageProtocol, NonAsciiTextHasItsUtf16UnitsAndComesBackUnchanged) {
    struct Case {
        const char* what;
        std::string text;
        Bytes bytes;
    };
    // The emoji is U+1F600: less 0x10000 that is 0xF600, whose top ten bits 0x3D give D83D and low
    // ten bits 0x200 give DE00, each stored low byte first. The NUL case passes a length because a
    // plain literal would end at the NUL.
    const Case cases[] = {
        {"a Latin letter with diaeresis", "Zoë", {0x5A, 0x00, 0x6F, 0x00, 0xEB, 0x00}},
        {"two CJK characters", "名前", {0x0D, 0x54, 0x4D, 0x52}},
        {"an emoji as a surrogate pair", "😀", {0x3D, 0xD8, 0x00, 0xDE}},
        {"the last code point", "\xF4\x8F\xBF\xBF", {0xFF, 0xDB, 0xFF, 0xDF}},
        {"the last two-byte and first three-byte characters",
         "\xDF\xBF\xE0\xA0\x80",
         {0xFF, 0x07, 0x00, 0x08}},
        {"U+FFFD itself", replacement, {0xFD, 0xFF}},
        {"a NUL inside", std::string("a\0b", 3), {0x61, 0x00, 0x00, 0x00, 0x62, 0x00}},
    };
    // Both directions are held against fixed bytes, so matching mistakes in encode and decode
    // cannot cancel out as they could in a bare round trip.
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.text), c.bytes) << c.what;
        EXPECT_EQ(decode(c.bytes), c.text) << c.what;
    }
    const std::string mixed = "PLAYER_NAME:Zoë 名前 😀🎲,BOARD:2";
    EXPECT_EQ(decode(encode(mixed)), mixed);
}

TEST(MessageProtocol, IllFormedUtf8BecomesReplacementCharacters) {
    struct Case {
        const char* what;
        std::string input;
        std::string expected; // with runs of U+FFFD collapsed
    };
    const std::string R = replacement;
    // Literals are split after some escapes because \x takes every hex digit that follows, and b
    // is one. In the last case the second E5 must start a new character and not be swallowed with
    // the cut one.
    const Case cases[] = {
        {"a byte that never starts a character",
         "a\xFF"
         "b",
         "a" + R + "b"},
        {"a lone continuation byte",
         "a\x80"
         "b",
         "a" + R + "b"},
        {"a lead byte cut short by ASCII",
         "a\xC3"
         "b",
         "a" + R + "b"},
        {"a three-byte character cut short at the end", "a\xE2\x82", "a" + R},
        {"a four-byte character cut short in the middle",
         "a\xF0\x9F"
         "b",
         "a" + R + "b"},
        {"an overlong slash",
         "a\xC0\xAF"
         "b",
         "a" + R + "b"},
        {"an overlong NUL in three bytes",
         "a\xE0\x80\x80"
         "b",
         "a" + R + "b"},
        {"a surrogate written as UTF-8",
         "a\xED\xA0\x80"
         "b",
         "a" + R + "b"},
        {"a code point past U+10FFFF",
         "a\xF4\x90\x80\x80"
         "b",
         "a" + R + "b"},
        {"a five-byte form",
         "a\xF8\x88\x80\x80\x80"
         "b",
         "a" + R + "b"},
        {"ill-formed between good characters", "Zo\xC3\xEB", "Zo" + R},
        {"a good character right after a cut one", "\xE5\x90\xE5\x90\x8D", R + "名"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = encode(c.input);
        EXPECT_EQ(bytes.size() % 2, 0u);
        const std::string back = decode(bytes);
        // Checked before collapsing, on the decoder's own output.
        EXPECT_TRUE(isWellFormedUtf8(back));
        EXPECT_EQ(collapseReplacements(back), c.expected);
    }
}

TEST(MessageProtocol, IllFormedUtf16BecomesReplacementCharacters) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string expected;
    };
    const std::string R = replacement;
    // Replacements are counted exactly here, unlike in the UTF-8 cases: one for each stray
    // surrogate and one for a leftover byte. A unit that fails to complete a pair must still be
    // decoded itself, so D83D 0041 keeps its A, and of two high surrogates the second still pairs
    // with the low one.
    const Case cases[] = {
        {"an odd byte count", {0x41, 0x00, 0x42}, "A" + R},
        {"a single byte", {0x41}, R},
        {"a high surrogate at the end", {0x41, 0x00, 0x3D, 0xD8}, "A" + R},
        {"a high surrogate before a plain unit", {0x3D, 0xD8, 0x41, 0x00}, R + "A"},
        {"two high surrogates then a low one", {0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}, R + "😀"},
        {"a high surrogate before a unit just past the low ones", {0x3D, 0xD8, 0x00, 0xE0}, R + "\uE000"},
        {"a high surrogate before U+FFFF", {0x3D, 0xD8, 0xFF, 0xFF}, R + "\uFFFF"},
        {"a low surrogate alone", {0x00, 0xDE, 0x41, 0x00}, R + "A"},
        {"a pair the wrong way round", {0x00, 0xDE, 0x3D, 0xD8}, R + R},
        {"a pair cut by an odd byte", {0x3D, 0xD8, 0x00}, R + R},
    };
    for (const Case& c : cases) {
        const std::string text = decode(c.bytes);
        EXPECT_EQ(text, c.expected) << c.what;
        EXPECT_TRUE(isWellFormedUtf8(text)) << c.what;
    }
}

// Whatever arrives from the other phone, decoding gives well-formed text, and that text survives a round
// trip unchanged.
TEST(MessageProtocol, ArbitraryBytesDecodeToTextThatRoundTrips) {
    platform::Random random(4242);
    for (int round = 0; round < 2000; ++round) {
        // Odd lengths are included, so a unit cut in half turns up as well.
        Bytes bytes(static_cast<std::size_t>(random.range(0, 41)));
        for (auto& b : bytes) {
            // Favour the bytes that make surrogates, so that pairs and strays are common.
            const int pick = random.range(0, 4);
            // High bytes D8 to DB make high surrogates and DC to DF low ones. With the low byte
            // first, such a byte has this effect only at an odd index.
            b = static_cast<std::uint8_t>(pick == 0 ? random.range(0xD8, 0xE0) : random.range(0, 256));
        }
        const std::string text = decode(bytes);
        ASSERT_TRUE(isWellFormedUtf8(text)) << "round " << round;
        // The text is compared, not the bytes, because ill-formed input does not come back: a
        // single 41 decodes to U+FFFD, which encodes as FD FF.
        ASSERT_EQ(decode(encode(text)), text) << "round " << round;
    }
}

} // namespace
} // namespace kestrune::unit

namespace kestrune::unit {
namespace {

// The receiver's table of keys and values, case by case; nothing where the text is not keyed fields.
TEST(MessageProtocol, AReceivedTextBecomesItsTableOfKeysOrNothing) {
    using Table = std::map<std::string, std::string>;
    // A refused text yields no table at all, not the fields read so far: RANDOM_NO:4,FORCE loses
    // its good first field too. A repeated key or an empty key is also refused, while an empty
    // value, as in URL:, is kept. Values stay text, so 5E-05 is not converted.
    const struct {
        const char* text;
        std::optional<Table> table;
    } cases[] = {
        {"RANDOM_NO:4,FORCE:0.5", Table{{"RANDOM_NO", "4"}, {"FORCE", "0.5"}}},
        {"RANDOM_NO:4,FORCE:5E-05", Table{{"RANDOM_NO", "4"}, {"FORCE", "5E-05"}}},
        {"CONFIRMED:1", Table{{"CONFIRMED", "1"}}},
        {"CONFIRMED_COIN:21", Table{{"CONFIRMED_COIN", "21"}}},
        {"ACKNOWLEDGEMENT:1", Table{{"ACKNOWLEDGEMENT", "1"}}},
        // The image address keeps its colons, the scheme's and a port's.
        {"URL:http://127.0.0.1:8080/avatars/p1.bmp,NAME:Ann",
         Table{{"URL", "http://127.0.0.1:8080/avatars/p1.bmp"}, {"NAME", "Ann"}}},
        {"URL:,NAME:Bob", Table{{"URL", ""}, {"NAME", "Bob"}}},
        // A name is cut at its first colon or comma.
        {"URL:http://x,NAME:Ann:Lee", Table{{"URL", "http://x"}, {"NAME", "Ann"}}},
        {"URL:http://x,NAME:Ann,Lee", Table{{"URL", "http://x"}, {"NAME", "Ann"}}},
        {"URL:http://x", Table{{"URL", "http://x"}}},
        // Further pieces of a field are ignored.
        {"RANDOM_NO:4:9", Table{{"RANDOM_NO", "4"}}},
        {"RANDOM_NO", std::nullopt},
        {"RANDOM_NO:4,FORCE", std::nullopt},
        {"CONFIRMED:1,CONFIRMED:1", std::nullopt},
        {":1", std::nullopt},
        {"", std::nullopt},
        {"URL:http://x,NAME", std::nullopt},
    };
    // An empty optional differs from one holding an empty table, so the empty text must give the
    // former.
    for (const auto& c : cases)
        EXPECT_EQ(wire::parse(c.text), c.table) << c.text;
}

// The roll of the wire's own example: 21 characters, 42 bytes, and back again.
TEST(MessageProtocol, ARollOfFourWithHalfForceIsFortyTwoBytes) {
    const std::string text = "RANDOM_NO:4,FORCE:0.5";
    const auto bytes = wire::GetBytes(text);
    // RANDOM_NO:4 has 11 characters, the comma 1 and FORCE:0.5 has 9; at two bytes each that
    // leaves no room for a length prefix.
    EXPECT_EQ(bytes.size(), 42u);
    EXPECT_EQ(wire::GetString(bytes), text);
}

} // namespace
} // namespace kestrune::unit
