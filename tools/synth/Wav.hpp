// 16-bit PCM WAV files: encoding samples into a file's bytes, and reading such a file back with a clear
// error for anything that is not one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::synth {

struct Wav {
    int sampleRate = 0;
    int channels = 0;
    // Interleaved when there is more than one channel.
    std::vector<std::int16_t> samples;

    double seconds() const {
        return channels > 0 && sampleRate > 0 ? static_cast<double>(samples.size()) / channels / sampleRate
                                              : 0.0;
    }
};

std::vector<std::uint8_t> encodeWav(const Wav& wav);
// Throws std::runtime_error saying what is wrong when the bytes are not a 16-bit PCM WAV file.
Wav parseWav(const std::vector<std::uint8_t>& bytes);

std::vector<std::uint8_t> readFile(const std::string& path);
// Writes through a temporary file beside `path`, renamed over it at the end, so a build that is stopped
// midway never leaves a half-written clip behind under the real name.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

} // namespace kestrune::synth
