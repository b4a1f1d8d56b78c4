// Default avatars.
#include "Avatar.hpp"

#include <cstdint>

namespace kestrune::server {

namespace {
// Draws a player's default picture as an uncompressed 24-bit BMP held in a string. The two put
// helpers write the header fields low byte first, as the format wants; one hash of the identifier
// gives the colour and a second the pattern, so equal identifiers give equal pictures.
void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// FNV-1a, enough to spread identifiers over colours and patterns.
std::uint32_t spread(const std::string& text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    return h;
}
} // namespace

std::string defaultAvatarBmp(const std::string& playerId) {
    constexpr int size = 64, cells = 8, cell = size / cells;
    const std::uint32_t h = spread(playerId);
    // Seven bits of the hash go to each channel, which so lies from 64 to 191, darker than the 240
    // background.
    const std::uint8_t fr = 64 + (h & 127), fg = 64 + ((h >> 7) & 127), fb = 64 + ((h >> 14) & 127);
    std::uint32_t bits = spread(playerId + "#pattern");
    std::string s;
    // A row is 192 bytes, a multiple of 4, so BMP needs no padding.
    const std::uint32_t rowBytes = size * 3, imageBytes = rowBytes * size;
    s += "BM";
    put32(s, 54 + imageBytes);
    put32(s, 0);
    put32(s, 54);
    put32(s, 40);
    put32(s, size);
    put32(s, size);
    put16(s, 1);
    put16(s, 24);
    put32(s, 0);
    put32(s, imageBytes);
    put32(s, 2835);
    put32(s, 2835);
    put32(s, 0);
    put32(s, 0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int cx = x / cell, cy = y / cell;
            if (cx >= cells / 2) cx = cells - 1 - cx; // mirrored left and right
            // Eight rows of four columns use each of the 32 bits once.
            const bool on = (bits >> ((cy * (cells / 2) + cx) % 32)) & 1;
            s += static_cast<char>(on ? fb : 240);
            s += static_cast<char>(on ? fg : 240);
            s += static_cast<char>(on ? fr : 240);
        }
    return s;
}

} // namespace kestrune::server
