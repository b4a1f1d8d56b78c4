// WebSocket frames as RFC 6455 has them.
#include "WebSocketFrames.hpp"

#include "services/OnlineProtocol.hpp"

#include <openssl/sha.h>

#include <cstring>

namespace kestrune::server::ws {

// Complete means the header alone has arrived; the payload may still be on its way. The checks run
// as soon as their bytes are there, so a wrong first byte is refused without waiting for the mask.
// On partial or bad, fin and opcode may already be written, so the frame counts only after
// complete.
Header readClientHeader(const std::uint8_t* data, std::size_t size, ClientFrame& frame, const char** why) {
    auto bad = [&](const char* text) {
        *why = text;
        return Header::bad;
    };
    if (size < 2) return Header::partial;
    const std::uint8_t b0 = data[0], b1 = data[1];
    if (b0 & 0x70) return bad("reserved bits set");
    frame.fin = (b0 & 0x80) != 0;
    frame.opcode = b0 & 0x0f;
    const bool control = frame.opcode >= 8;
    if (frame.opcode > binary && !control) return bad("reserved opcode");
    if (frame.opcode > pong) return bad("reserved opcode");
    if (!(b1 & 0x80)) return bad("unmasked client frame");
    std::uint64_t length = b1 & 0x7f;
    std::size_t at = 2;
    if (length == 126) {
        if (size < 4) return Header::partial;
        length = (std::uint64_t{data[2]} << 8) | data[3];
        // The second byte 0xfe announces a 16-bit length. Followed by 0x00 0x7d it would say 125,
        // which fits the seven bits, so it is refused.
        if (length < 126) return bad("length not in its shortest form");
        at = 4;
    } else if (length == 127) {
        if (size < 10) return Header::partial;
        length = 0;
        for (int i = 2; i < 10; ++i)
            length = (length << 8) | data[i];
        if (length < 65536 || (length >> 63)) return bad("length not in its shortest form");
        at = 10;
    }
    if (control && (!frame.fin || length > 125)) return bad("control frame fragmented or too long");
    // Up to here `at` is 2, 4 or 10. The four mask bytes follow, so a complete header takes 6, 8
    // or 14 bytes.
    if (size < at + 4) return Header::partial;
    std::memcpy(frame.mask, data + at, 4);
    frame.headerSize = at + 4;
    frame.payloadSize = length;
    return Header::complete;
}

// A payload may be unmasked in pieces as it arrives, provided `offset` counts the payload bytes
// before this piece. With offset 6 the first two bytes take mask[2] and mask[3], and whole words
// start at the third.
void unmask(std::uint8_t* data, std::size_t size, const std::uint8_t mask[4], std::size_t offset) {
    std::size_t i = 0;
    // Word by word once aligned with the mask, the rest byte by byte.
    while (i < size && ((offset + i) & 3))
        data[i] ^= mask[(offset + i) & 3], ++i;
    // Here offset + i is a multiple of four, so a word begins at mask[0]. Copying with memcpy
    // allows data at odd addresses, and since both sides are loaded alike the byte order of the
    // machine does not matter.
    std::uint32_t word;
    std::memcpy(&word, mask, 4);
    for (; i + 4 <= size; i += 4) {
        std::uint32_t v;
        std::memcpy(&v, data + i, 4);
        v ^= word;
        std::memcpy(data + i, &v, 4);
    }
    for (; i < size; ++i)
        data[i] ^= mask[(offset + i) & 3];
}

// `out` needs room for maxServerHeader bytes. A payload of 300 gives 126, 1, 44, as 1 * 256 + 44 =
// 300.
std::size_t writeServerHeader(std::uint8_t* out, std::uint8_t opcode, std::size_t payloadSize) {
    out[0] = static_cast<std::uint8_t>(0x80 | opcode);
    if (payloadSize < 126) {
        out[1] = static_cast<std::uint8_t>(payloadSize);
        return 2;
    }
    if (payloadSize < 65536) {
        out[1] = 126;
        out[2] = static_cast<std::uint8_t>(payloadSize >> 8);
        out[3] = static_cast<std::uint8_t>(payloadSize);
        return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; ++i)
        out[2 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(payloadSize) >> (56 - 8 * i));
    return 10;
}

bool isUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII eight bytes at a time.
        if (i + 8 <= n) {
            // One byte above 0x7f sends the loop to the slow path for one character, after which
            // eight bytes are tried again.
            std::uint64_t v;
            std::memcpy(&v, s + i, 8);
            if (!(v & 0x8080808080808080ull)) {
                i += 8;
                continue;
            }
        }
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t more;
        unsigned low = 0x80, high = 0xbf; // the range of the first continuation byte
        // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII.
        if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            if (c == 0xe0) low = 0xa0;
            if (c == 0xed) high = 0x9f; // no surrogates
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            if (c == 0xf0) low = 0x90;
            if (c == 0xf4) high = 0x8f; // nothing above U+10FFFF
        } else {
            return false;
        }
        // i + more is the index of the character's last byte, so a text cut off within a character
        // fails before anything past its end is read.
        if (i + more >= n) return false;
        if (s[i + 1] < low || s[i + 1] > high) return false;
        for (std::size_t k = 2; k <= more; ++k)
            if ((s[i + k] & 0xc0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

// Decoding only checks the key. The hash is taken over the base64 text as the client sent it, with
// the protocol's fixed GUID behind it.
std::string acceptKey(std::string_view clientKey) {
    const auto decoded = online::fromBase64(clientKey);
    if (!decoded || decoded->size() != 16) return {};
    const std::string text = std::string(clientKey) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return online::toBase64(std::vector<std::uint8_t>(digest, digest + SHA_DIGEST_LENGTH));
}

} // namespace kestrune::server::ws
