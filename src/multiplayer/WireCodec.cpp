// The wire between the two phones of a match: UTF-8 text to the UTF-16LE bytes they exchange and back, and
// the keyed messages' tables. The keyed texts are built by their senders and acted on in Receive.cpp; the
// whole format is in docs/message-protocol.md.
#include "multiplayer/WireCodec.hpp"

namespace kestrune::wire {

namespace {
constexpr char32_t replacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i], advancing i; malformed sequences yield U+FFFD.
char32_t nextCodePoint(const std::string& s, std::size_t& i) {
    // The lead byte is consumed whatever it holds, so a loop calling this always moves on. The
    // cast matters where char is signed: bytes from 0x80 up would turn negative and pass as ASCII.
    const auto b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80) return b0;
    int extra;
    char32_t cp;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        return replacement;
    }
    for (int k = 0; k < extra; ++k) {
        // A byte that does not continue the sequence is left unread and decoded afresh: C3 41
        // gives U+FFFD, then 'A'.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return replacement;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), values past
    // Unicode's end and encoded surrogates, which would otherwise go out as lone UTF-16 halves.
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return replacement;
    return cp;
}

// Writes the shortest form, so U+20AC becomes E2 82 AC. It does not check for surrogates:
// GetString replaces unpaired ones before calling.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
} // namespace

std::vector<std::uint8_t> GetBytes(const std::string& str) {
    std::vector<std::uint8_t> out;
    // An upper bound: no UTF-8 byte yields more than one 16-bit unit, and four-byte sequences
    // yield only two.
    out.reserve(str.size() * 2);
    auto unit = [&](char32_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>((u >> 8) & 0xFF));
    };
    for (std::size_t i = 0; i < str.size();) {
        char32_t cp = nextCodePoint(str, i);
        if (cp >= 0x10000) {
            // Past 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper bits
            // 0x3D and lower ten bits 0x200 give D83D DE00.
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

std::string GetString(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    for (std::size_t k = 0; k < units; ++k) {
        char32_t u = bytes[2 * k] | (bytes[2 * k + 1] << 8);
        // The bound on k keeps the look-ahead inside the buffer; a high surrogate in the last unit
        // falls through and is replaced.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            char32_t low = bytes[2 * k + 2] | (bytes[2 * k + 3] << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++k;
                continue;
            }
        }
        // Only the unpaired half is replaced; the unit after it is read on its own in the next
        // pass.
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? replacement : u);
    }
    if (bytes.size() % 2) appendUtf8(out, replacement);
    return out;
}

// One bad field refuses the whole message: a missing colon, an empty key or a repeated key gives
// nullopt, and so does empty text.
std::optional<std::map<std::string, std::string>> parse(const std::string& text) {
    auto split = [](const std::string& s, char by) {
        std::vector<std::string> parts;
        std::size_t at = 0;
        for (;;) {
            const std::size_t next = s.find(by, at);
            // Empty pieces are kept, so there is at least one part and fields[0] exists even for
            // empty text.
            parts.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
            if (next == std::string::npos) return parts;
            at = next + 1;
        }
    };
    std::map<std::string, std::string> table;
    auto add = [&table](const std::string& key, const std::string& value) {
        if (key.empty() || table.count(key)) return false;
        table[key] = value;
        return true;
    };
    const std::vector<std::string> fields = split(text, ',');
    // Tested before the general loop, which would cut the address at its first colon. A comma
    // still ends the address.
    if (text.rfind("URL:", 0) == 0) {
        // The image address keeps its own colons; the name is its field's second piece.
        add("URL", fields[0].substr(4));
        if (fields.size() >= 2) {
            const auto pieces = split(fields[1], ':');
            if (pieces.size() < 2 || !add(pieces[0], pieces[1])) return std::nullopt;
        }
        return table; // fields after the second are ignored
    }
    for (const std::string& f : fields) {
        const auto pieces = split(f, ':');
        // Pieces after the second are dropped: "A:1:2" stores "1" under "A".
        if (pieces.size() < 2 || !add(pieces[0], pieces[1])) return std::nullopt;
    }
    return table;
}

} // namespace kestrune::wire
