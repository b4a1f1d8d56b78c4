// Tokens and their hashes, through OpenSSL's libcrypto.
#pragma once
#include <string>
#include <string_view>

namespace kestrune::server {

// A fresh sign-in token: 32 random bytes in lower-case hex.
std::string newToken();
// SHA-256 of the text, in lower-case hex.
std::string sha256Hex(std::string_view text);

} // namespace kestrune::server
