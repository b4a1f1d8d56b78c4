// The server's side of WebSocket framing (RFC 6455): the handshake's accept key, a client frame's header,
// unmasking, a server frame's header and the check that a text is UTF-8. The connections read and write
// frames themselves with these, so that an idle connection holds no buffer and frames waiting to go out
// are written in one go.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::server::ws {

enum Opcode : std::uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// Status codes of a close frame.
enum CloseCode : std::uint16_t {
    normal = 1000,
    goingAway = 1001,
    protocolError = 1002,
    badData = 1007,
    tooBig = 1009,
};

// What a client frame's header says.
struct ClientFrame {
    bool fin = false;
    std::uint8_t opcode = 0;
    std::size_t headerSize = 0;
    std::uint64_t payloadSize = 0;
    std::uint8_t mask[4] = {};
};

enum class Header { complete, partial, bad };
// Reads the header at `data`: `partial` while more bytes are needed; `bad` (with why) for a frame no client
// may send: unmasked, with reserved bits or opcodes, a control frame fragmented or above 125 bytes, a length
// not in its shortest form's range.
Header readClientHeader(const std::uint8_t* data, std::size_t size, ClientFrame& frame, const char** why);

// Undoes the client's mask; `offset` is how far into the payload `data` starts.
void unmask(std::uint8_t* data, std::size_t size, const std::uint8_t mask[4], std::size_t offset = 0);

// The largest header of a server frame.
inline constexpr std::size_t maxServerHeader = 10;
// Writes the header of a whole, unmasked frame into `out`; its size.
std::size_t writeServerHeader(std::uint8_t* out, std::uint8_t opcode, std::size_t payloadSize);

// Whether a text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isUtf8(std::string_view text);

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key; a key that is not 16 bytes in base64 gives "".
std::string acceptKey(std::string_view clientKey);

} // namespace kestrune::server::ws
