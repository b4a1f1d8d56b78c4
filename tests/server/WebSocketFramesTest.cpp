// The server's WebSocket framing: the handshake's key, client frame headers good and bad, unmasking at any
// offset, server headers at each length form, and the UTF-8 check.
#include "WebSocketFrames.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune::server::ws {
namespace {

// Checks the framing functions against fixed byte sequences, without a socket or a server. The
// tests share no state, and each one calls its function directly. Client headers run through a
// table in which a row is complete, partial (more bytes are needed) or bad, while server headers
// are written into a local buffer and read back byte by byte. Unmasking is checked as a round
// trip, since applying the same XOR twice gives the plain bytes back.
TEST(WebSocketFrames, TheAcceptKeyIsTheRfcsExampleAndABadKeyGivesNone) {
    EXPECT_EQ(acceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // The last of these is the good key without its padding, so the padding is required.
    for (const char* bad : {"", "c2hvcnQ=", "not base64 at all!!!!!==", "dGhlIHNhbXBsZSBub25jZQ"})
        EXPECT_EQ(acceptKey(bad), "") << bad;
}

TEST(WebSocketFrames, ClientHeadersAreReadOrRefused) {
    using Bytes = std::vector<std::uint8_t>;
    // A complete header's size is 2 bytes, plus 0, 2 or 8 of extended length, plus 4 of mask: the
    // 64-bit row gives 2 + 8 + 4 = 14.
    const struct {
        const char* what;
        Bytes bytes;
        Header expected;
        std::uint8_t opcode;
        std::uint64_t payload;
        std::size_t header;
    } cases[] = {
        {"a masked text of 5", {0x81, 0x85, 1, 2, 3, 4}, Header::complete, text, 5, 6},
        {"a first fragment", {0x01, 0x81, 1, 2, 3, 4}, Header::complete, text, 1, 6},
        {"16-bit length", {0x82, 0xfe, 0x01, 0x00, 1, 2, 3, 4}, Header::complete, binary, 256, 8},
        {"64-bit length",
         {0x82, 0xff, 0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 3, 4},
         Header::complete,
         binary,
         65536,
         14},
        {"a ping", {0x89, 0x80, 1, 2, 3, 4}, Header::complete, ping, 0, 6},
        {"one byte", {0x81}, Header::partial, 0, 0, 0},
        {"no mask yet", {0x81, 0x85, 1, 2}, Header::partial, 0, 0, 0},
        {"half a 16-bit length", {0x81, 0xfe, 0x01}, Header::partial, 0, 0, 0},
        {"unmasked", {0x81, 0x05}, Header::bad, 0, 0, 0},
        {"a reserved bit", {0xc1, 0x81, 1, 2, 3, 4}, Header::bad, 0, 0, 0},
        {"a reserved opcode", {0x83, 0x81, 1, 2, 3, 4}, Header::bad, 0, 0, 0},
        {"a reserved control opcode", {0x8b, 0x80, 1, 2, 3, 4}, Header::bad, 0, 0, 0},
        {"a fragmented ping", {0x09, 0x80, 1, 2, 3, 4}, Header::bad, 0, 0, 0},
        {"a ping of 126", {0x89, 0xfe, 0, 126, 1, 2, 3, 4}, Header::bad, 0, 0, 0},
        {"a 16-bit length under 126", {0x81, 0xfe, 0, 125, 1, 2, 3, 4}, Header::bad, 0, 0, 0},
        {"a 64-bit length under 65536",
         {0x81, 0xff, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4},
         Header::bad,
         0,
         0,
         0},
        {"a 64-bit length with its top bit",
         {0x81, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4},
         Header::bad,
         0,
         0,
         0},
    };
    for (const auto& c : cases) {
        ClientFrame f;
        const char* why = "";
        EXPECT_EQ(readClientHeader(c.bytes.data(), c.bytes.size(), f, &why), c.expected) << c.what;
        // Partial and bad rows hold only zeros as placeholders, so their fields are not compared.
        if (c.expected != Header::complete) continue;
        EXPECT_EQ(f.opcode, c.opcode) << c.what;
        EXPECT_EQ(f.payloadSize, c.payload) << c.what;
        EXPECT_EQ(f.headerSize, c.header) << c.what;
        // Every complete row's mask begins with 1, so a mask read from the wrong place after the
        // length shows here.
        EXPECT_EQ(f.mask[0], 1) << c.what;
    }
}

TEST(WebSocketFrames, UnmaskingFromAnyOffsetUndoesTheMask) {
    const std::uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    // 37 is a multiple of neither 4 nor 8, so a tail is left over whichever of these block sizes
    // is used.
    std::vector<std::uint8_t> plain(37);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t offset = 0; offset < 4; ++offset) {
        std::vector<std::uint8_t> masked = plain;
        // The offset picks the mask byte to start from: at offset 3 the first byte takes 0x78 and
        // the second 0x12.
        for (std::size_t i = 0; i < masked.size(); ++i)
            masked[i] ^= mask[(offset + i) % 4];
        unmask(masked.data(), masked.size(), mask, offset);
        EXPECT_EQ(masked, plain) << offset;
    }
}

TEST(WebSocketFrames, ServerHeadersTakeTheShortestLengthForm) {
    std::uint8_t h[maxServerHeader];
    EXPECT_EQ(writeServerHeader(h, text, 125), 2u);
    EXPECT_EQ(h[0], 0x81);
    EXPECT_EQ(h[1], 125);
    // 125 is the last length that fits the second byte itself; there 126 announces a 16-bit length
    // and 127 a 64-bit one.
    EXPECT_EQ(writeServerHeader(h, close, 126), 4u);
    EXPECT_EQ(h[0], 0x88);
    EXPECT_EQ(h[1], 126);
    EXPECT_EQ((h[2] << 8) | h[3], 126);
    EXPECT_EQ(writeServerHeader(h, binary, 65536), 10u);
    EXPECT_EQ(h[1], 127);
    // The length is big-endian in h[2] to h[9], so 65536 (0x10000) puts its 1 in the third byte
    // from the end.
    EXPECT_EQ(h[7], 1);
    EXPECT_EQ(h[9], 0);
}

TEST(WebSocketFrames, OnlyWellFormedUtf8IsText) {
    for (const char* good : {"", "plain ASCII, longer than eight bytes", "Zo\xc3\xab", "\xe2\x82\xac",
                             "\xf0\x9f\x8e\xb2 dice", "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf"})
        EXPECT_TRUE(isUtf8(good)) << good;
    // One bad byte comes ninth, after eight ASCII ones, so a check that goes eight bytes at a time
    // must still look at the rest.
    for (const char* bad : {"\x80", "\xc3", "Zo\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                            "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "abcdefgh\xff", "\xe2\x82"})
        EXPECT_FALSE(isUtf8(bad)) << bad;
}

} // namespace
} // namespace kestrune::server::ws
