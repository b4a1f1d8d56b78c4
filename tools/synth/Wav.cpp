// WAV encoding and parsing, little-endian byte by byte whatever the host's byte order.
#include "Wav.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestrune::synth {
namespace {

// The low byte goes first, so 0x1234 is stored as 34 12; bits above the lowest 16 are dropped.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void putTag(std::vector<std::uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// There is no bounds check here: the caller must know that at + 1 lies inside `b`. The same holds
// for get32 and tagAt, which reach four bytes.
std::uint32_t get16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8;
}

std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return get16(b, at) | get16(b, at + 2) << 16;
}

bool tagAt(const std::vector<std::uint8_t>& b, std::size_t at, const char* tag) {
    for (int i = 0; i < 4; ++i)
        if (b[at + i] != static_cast<std::uint8_t>(tag[i])) return false;
    return true;
}

// Since this never returns, the code after each check in parseWav can rely on what was checked.
[[noreturn]] void bad(const std::string& what) {
    throw std::runtime_error("not a 16-bit PCM WAV file: " + what);
}

} // namespace

std::vector<std::uint8_t> encodeWav(const Wav& wav) {
    if (wav.channels < 1 || wav.sampleRate < 1)
        throw std::invalid_argument("a WAV needs channels and a rate");
    // The channel count was checked first, so this never divides by zero.
    if (wav.samples.size() % static_cast<std::size_t>(wav.channels) != 0)
        throw std::invalid_argument("the samples do not fill whole frames");
    const auto dataBytes = static_cast<std::uint32_t>(wav.samples.size() * 2);
    const auto blockAlign = static_cast<std::uint32_t>(wav.channels * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + dataBytes);
    putTag(out, "RIFF");
    // The RIFF size leaves out the tag and the size field itself: the 44 header bytes less 8, plus
    // the data.
    put32(out, 36 + dataBytes);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    // The size of the format chunk's body, which is the next six fields.
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, static_cast<std::uint32_t>(wav.channels));
    put32(out, static_cast<std::uint32_t>(wav.sampleRate));
    // Bytes per second: 44100 Hz in stereo has 4-byte frames, which gives 176400.
    put32(out, static_cast<std::uint32_t>(wav.sampleRate) * blockAlign);
    put16(out, blockAlign);
    put16(out, 16);
    putTag(out, "data");
    put32(out, dataBytes);
    // Samples take two bytes each, so the data chunk is even and needs no padding byte. A sample
    // of -2 is written as 65534, or FE FF.
    for (const std::int16_t s : wav.samples)
        put16(out, static_cast<std::uint16_t>(s));
    return out;
}

// Walks the chunks one after another, takes the format and the data, and skips chunks with other
// tags. Each size is checked before the bytes it covers are read.
Wav parseWav(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 12) bad("shorter than a RIFF header");
    if (!tagAt(bytes, 0, "RIFF")) bad("no RIFF tag");
    if (!tagAt(bytes, 8, "WAVE")) bad("no WAVE tag");
    // Adding 8ull widens the sum to 64 bits, so a size near the 32-bit limit can't wrap round and
    // match by accident. Bytes after the RIFF chunk are refused too.
    if (get32(bytes, 4) + 8ull != bytes.size()) bad("the RIFF size does not match the file's size");
    Wav wav;
    bool haveFormat = false, haveData = false;
    std::size_t at = 12;
    while (at < bytes.size()) {
        if (bytes.size() - at < 8) bad("a chunk header is cut short");
        const std::uint64_t size = get32(bytes, at + 4);
        const std::size_t body = at + 8;
        // Comparing with the bytes that remain avoids a sum that could overflow; the header check
        // above ensures that `body` is not past the end.
        if (size > bytes.size() - body) bad("a chunk runs past the end of the file");
        if (tagAt(bytes, at, "fmt ")) {
            // The fields below reach up to body + 15. A longer format chunk is accepted and its
            // extra bytes are ignored.
            if (size < 16) bad("the format chunk is too short");
            if (get16(bytes, body) != 1) bad("the samples are not plain PCM");
            wav.channels = static_cast<int>(get16(bytes, body + 2));
            wav.sampleRate = static_cast<int>(get32(bytes, body + 4));
            const std::uint32_t blockAlign = get16(bytes, body + 12), bits = get16(bytes, body + 14);
            if (bits != 16) bad(std::to_string(bits) + " bits per sample");
            // A rate too large for an int turns negative in the cast and is refused here as well.
            if (wav.channels < 1 || wav.sampleRate < 1) bad("no channels or no sample rate");
            if (blockAlign != static_cast<std::uint32_t>(wav.channels) * 2)
                bad("the block size does not fit");
            if (get32(bytes, body + 8) != static_cast<std::uint32_t>(wav.sampleRate) * blockAlign)
                bad("the byte rate does not fit");
            haveFormat = true;
        } else if (tagAt(bytes, at, "data")) {
            // The frame check below divides by the channel count, which is known and nonzero only
            // once a format has been read.
            if (!haveFormat) bad("the data comes before the format");
            if (haveData) bad("a second data chunk");
            if (size % (2ull * static_cast<unsigned>(wav.channels)) != 0)
                bad("the data do not fill whole frames");
            wav.samples.reserve(size / 2);
            // The cast to 16 bits restores the sign, so 65534 comes back as -2.
            for (std::size_t i = 0; i < size; i += 2)
                wav.samples.push_back(static_cast<std::int16_t>(get16(bytes, body + i)));
            haveData = true;
        }
        // Chunks are padded to an even size.
        at = body + size + (size & 1);
    }
    if (!haveFormat) bad("no format chunk");
    if (!haveData) bad("no data chunk");
    return wav;
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    // Stream buffer iterators copy the bytes as they are, where formatted input would skip
    // whitespace. The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal, so only bad(), a real read error, counts; an empty
    // file gives an empty vector.
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return bytes;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path target(path);
    // A bare file name has no parent, and there is then no directory to create.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
    // The suffix is added to the full path, which keeps both names in one directory so that the
    // rename need not cross file systems.
    const std::filesystem::path temporary = target.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + temporary.string());
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes what is still buffered, so a failure such as a full disk shows up in the
        // check below, before the rename can replace a good file.
        out.close();
        if (!out) {
            std::filesystem::remove(temporary);
            throw std::runtime_error("cannot write " + temporary.string());
        }
    }
    std::filesystem::rename(temporary, target);
}

} // namespace kestrune::synth
