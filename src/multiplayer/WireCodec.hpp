// The wire between the two phones of a match: text to the UTF-16LE bytes they exchange and back, and a
// keyed message's table of keys and values. Free of any room or game: the listener, the controller's
// senders, the fuzzers and the benches all use the same three functions. The format is in
// docs/message-protocol.md.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::wire {

// Text to UTF-16 little-endian bytes, and back. Ill-formed input becomes U+FFFD, never a failure.
std::vector<std::uint8_t> GetBytes(const std::string& str);
std::string GetString(const std::vector<std::uint8_t>& bytes);
// A keyed message's table of keys and values; nothing when the text does not fit the format (a field
// without a colon, an empty key, a key twice).
std::optional<std::map<std::string, std::string>> parse(const std::string& text);

} // namespace kestrune::wire
