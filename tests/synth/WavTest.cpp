// WAV files: what is encoded reads back the same, and bytes that are not a 16-bit PCM WAV file are refused
// with a message saying why.
#include "Wav.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace kestrune::synth {
namespace {

// Six samples in two channels make three frames, or 12 bytes of data, and the values include both
// ends of the 16-bit range. The tests below rely on these sizes.
Wav sample() {
    Wav wav;
    wav.sampleRate = 22050;
    wav.channels = 2;
    wav.samples = {0, -1, 32767, -32768, 1234, -4321};
    return wav;
}

// Overwrites four bytes in place, lowest byte first as RIFF stores its numbers. It does not grow
// the buffer, so at + 4 must not exceed its size.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(Wav, EncodedSamplesReadBackTheSame) {
    const Wav wav = sample();
    const auto bytes = encodeWav(wav);
    ASSERT_EQ(bytes.size(), 44u + 2 * wav.samples.size());
    const Wav back = parseWav(bytes);
    EXPECT_EQ(back.sampleRate, 22050);
    EXPECT_EQ(back.channels, 2);
    EXPECT_EQ(back.samples, wav.samples);
    EXPECT_DOUBLE_EQ(back.seconds(), 3.0 / 22050);
}

TEST(Wav, SkipsChunksItDoesNotKnowIncludingOddSizedOnes) {
    auto bytes = encodeWav(sample());
    // A three-byte chunk (padded to four) between the format and the data.
    const std::vector<std::uint8_t> extra = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    // Offset 36 is where the data chunk starts: 12 bytes of RIFF header, then 24 of format chunk.
    bytes.insert(bytes.begin() + 36, extra.begin(), extra.end());
    // The RIFF size leaves out the first eight bytes. It must grow with the insertion, here to 60
    // of 68 bytes, or the file would be refused for its size instead.
    put32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
    EXPECT_EQ(parseWav(bytes).samples, sample().samples);
}

TEST(Wav, RefusesWhatIsNotA16BitPcmFile) {
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        const char* message;
    };
    // The offsets hold for the 44-byte header that encodeWav writes. Each case breaks one thing,
    // so that the message shows which check refused the file.
    const Case cases[] = {
        {"empty", [](auto& b) { b.clear(); }, "shorter than a RIFF header"},
        {"not RIFF", [](auto& b) { b[0] = 'X'; }, "no RIFF tag"},
        {"not WAVE", [](auto& b) { b[8] = 'X'; }, "no WAVE tag"},
        {"cut short", [](auto& b) { b.pop_back(), b.pop_back(); }, "RIFF size does not match"},
        {"data past the end", [](auto& b) { put32(b, 40, 1000); }, "runs past the end"},
        {"not PCM", [](auto& b) { b[20] = 3; }, "not plain PCM"},
        {"8 bits", [](auto& b) { b[34] = 8; }, "8 bits per sample"},
        {"no channels", [](auto& b) { b[22] = 0; }, "no channels"},
        {"wrong block size", [](auto& b) { b[32] = 3; }, "block size"},
        {"wrong byte rate", [](auto& b) { put32(b, 28, 1); }, "byte rate"},
        {"no format", [](auto& b) { b[12] = 'x'; }, "the data comes before the format"},
        {"no data", [](auto& b) { b[36] = 'x'; }, "no data chunk"},
        {"half a frame",
         [](auto& b) {
             // Dropping one sample leaves 10 bytes of data, two and a half frames of four bytes.
             // Both sizes are then set to match, so only the check for whole frames can object.
             b.resize(b.size() - 2);
             put32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
             put32(b, 40, 10);
         },
         "whole frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = encodeWav(sample());
        c.damage(bytes);
        try {
            parseWav(bytes);
            // Reached only if parseWav did not throw.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Wav, WritesThroughATemporaryFileAndReadsBack) {
    const auto dir = std::filesystem::temp_directory_path() / ("kestrune-wav-" + std::to_string(::getpid()));
    // Neither directory exists yet, so writeFile has to create both.
    const std::string path = (dir / "nested" / "clip.wav").string();
    const auto bytes = encodeWav(sample());
    writeFile(path, bytes);
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    std::filesystem::remove_all(dir);
    // The file went with its directory, so this reads a missing path.
    EXPECT_THROW(readFile(path), std::runtime_error);
}

} // namespace
} // namespace kestrune::synth
