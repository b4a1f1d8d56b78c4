// What the game-services client and kestrune-server agree on: the protocol version of the handshake, the
// limits both sides keep, and the base64 form in which relayed payloads travel inside JSON.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::online {

// Sent in the client's "hello". Version 2 adds match records ("matchEnd", "records"); version 3 has the maker
// of an invitation link wait for its taker, who joins the maker's room; the server still speaks versions 1
// and 2 to a client that says one, and refuses any other.
inline constexpr int protocolVersion = 3;
inline constexpr int oldestProtocolVersion = 1;
// The WebSocket path on the server's port.
inline constexpr const char* socketPath = "/ws";
// Largest request text the server reads and answers; larger ones get an error, and far larger ones close
// the connection.
inline constexpr std::size_t maxRequestBytes = 8 * 1024;
// Largest relayed payload, in bytes before base64.
inline constexpr std::size_t maxPayloadBytes = 2 * 1024;
// Longest display name, in bytes of UTF-8.
inline constexpr std::size_t maxNameBytes = 64;

// Why a display name is refused, or nothing: 1 to maxNameBytes bytes of UTF-8 (the reader has checked the
// UTF-8), no control characters, not only blanks.
inline std::string displayNameProblem(std::string_view name) {
    if (name.empty()) return "the name is empty";
    if (name.size() > maxNameBytes)
        return "the name is longer than " + std::to_string(maxNameBytes) + " bytes";
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return "the name has a control character";
    }
    if (name.find_first_not_of(' ') == std::string_view::npos) return "the name is only blanks";
    return {};
}

inline std::string toBase64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) |
                                (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                (i + 2 < bytes.size() ? std::uint32_t{bytes[i + 2]} : 0);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

// Strict: padded to a multiple of four, no other characters; nothing when the text is not base64.
inline std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                if (pad) return std::nullopt; // data after padding
                v[k] = value(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                                (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    }
    return out;
}

} // namespace kestrune::online
