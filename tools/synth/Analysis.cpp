// Spectra through a radix-2 FFT of Hann-windowed frames.
#include "Analysis.hpp"

#include "Dsp.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace kestrune::synth {
namespace {

// Measures clips held as sample vectors. The frequency measurements share one path: powerSpectrum
// cuts a stretch into windowed frames, fft transforms each in place, and the kFrame / 2 + 1 summed
// bins go to peakHz or are weighed directly. pitchTrack repeats that path window by window, and
// pitchTrend reads its result through ranks. Level, loudness and seam measurements work on the
// samples themselves. No state outlives a call. kFrame has to stay a power of two for fft, and a
// bin is sampleRate / kFrame wide.
constexpr std::size_t kFrame = 8192;

// Transforms in place, unscaled. The length must be a power of two, since both loops below work by
// halving and doubling.
void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    // Puts the input in bit-reversed order. j counts in step with i but carries from the top bit
    // down: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6. Swapping only when i < j keeps a pair from
    // being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Merges neighbouring transforms of len / 2 points into ones of len points, so the stages must
    // run from short to long.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -kTwoPi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The power spectrum of s[from, to), averaged over half-overlapping Hann-windowed frames of kFrame
// samples; a stretch shorter than a frame is windowed whole and zero-padded.
std::vector<double> powerSpectrum(const std::vector<double>& s, std::size_t from, std::size_t to) {
    std::vector<double> power(kFrame / 2 + 1, 0.0);
    // Unsigned, so from must not exceed to.
    const std::size_t length = to - from;
    const std::size_t frame = std::min(length, kFrame);
    // A one-sample frame would make the window divide by frame - 1 = 0.
    if (frame < 2) return power;
    std::vector<std::complex<double>> buffer(kFrame);
    for (std::size_t start = from; start + frame <= to; start += std::max<std::size_t>(frame / 2, 1)) {
        std::fill(buffer.begin(), buffer.end(), 0.0);
        for (std::size_t i = 0; i < frame; ++i) {
            const double hann =
                0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(frame - 1));
            buffer[i] = s[start + i] * hann;
        }
        fft(buffer);
        // Powers are summed without dividing by the number of frames. The callers only compare
        // bins or take ratios, where a common factor cancels.
        for (std::size_t k = 0; k < power.size(); ++k)
            power[k] += std::norm(buffer[k]);
        if (frame < kFrame) break;
    }
    return power;
}

double peakHz(const std::vector<double>& power, int sampleRate, double minHz, double maxHz) {
    const double binHz = static_cast<double>(sampleRate) / kFrame;
    // The limits keep best - 1 and best + 1 inside the spectrum and leave out bin 0, the constant
    // part. At 48000 Hz a bin is about 5.86 Hz, so 40 to 16000 Hz covers bins 7 to 2730.
    const auto lo = static_cast<std::size_t>(std::max(1.0, std::ceil(minHz / binHz)));
    const auto hi = std::min(power.size() - 2, static_cast<std::size_t>(maxHz / binHz));
    // 0 means nothing found yet. As only a power above zero can replace it, silence ends with 0.
    std::size_t best = 0;
    for (std::size_t k = lo; k <= hi; ++k)
        if (power[k] > (best ? power[best] : 0.0)) best = k;
    if (best == 0) return 0;
    // A parabola through the log powers of the peak and its neighbours places it between bins.
    const double a = std::log(power[best - 1] + 1e-300), b = std::log(power[best]),
                 c = std::log(power[best + 1] + 1e-300);
    // With log powers 1, 3, 2 the denominator is -3 and the offset 0.17 bins towards the stronger
    // neighbour. At the edge of the range a neighbour outside it may be stronger than the peak,
    // hence the sign test and the clamp.
    const double denominator = a - 2 * b + c;
    const double offset = denominator < 0 ? 0.5 * (a - c) / denominator : 0.0;
    return (static_cast<double>(best) + std::clamp(offset, -0.5, 0.5)) * binHz;
}

// Ranks count from 0, and equal values share the mean of their positions: {5, 3, 5} gives {1.5, 0,
// 1.5}.
std::vector<double> ranks(const std::vector<double>& v) {
    std::vector<std::size_t> order(v.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
    std::vector<double> r(v.size());
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]])
            ++j;
        for (std::size_t k = i; k <= j; ++k)
            r[order[k]] = 0.5 * static_cast<double>(i + j);
        i = j + 1;
    }
    return r;
}

} // namespace

std::vector<double> toUnit(const std::vector<std::int16_t>& samples) {
    std::vector<double> out;
    out.reserve(samples.size());
    for (const std::int16_t v : samples)
        out.push_back(v / 32768.0);
    return out;
}

double rms(const std::vector<double>& s) {
    if (s.empty()) return 0;
    double sum = 0;
    for (const double v : s)
        sum += v * v;
    return std::sqrt(sum / static_cast<double>(s.size()));
}

double peak(const std::vector<double>& s) {
    double p = 0;
    for (const double v : s)
        p = std::max(p, std::abs(v));
    return p;
}

// Takes an amplitude, not a power, hence the factor 20: 0.5 gives about -6 dB.
double dbfs(double level) {
    return level > 0 ? 20 * std::log10(level) : -std::numeric_limits<double>::infinity();
}

double loudness(const std::vector<double>& s) {
    // The K-weighting: the head's shelf above 1.7 kHz, and the high-pass that leaves out the rumble below
    // the ear's range.
    Biquad shelf = Biquad::highShelf(1681.97, 0.7072, 4.0), rumble = Biquad::highPass(38.14, 0.5003);
    std::vector<double> squares(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double k = rumble(shelf(s[i]));
        squares[i] = k * k;
    }
    // Each block's mean square; the last one reaches the end, and a clip shorter than a block is one block
    // of the block's length.
    const std::size_t block = kSampleRate / 10, hop = kSampleRate / 40;
    std::vector<double> powers;
    // Since hop is shorter than block, from never passes the end. An empty clip yields one block
    // of zero power, which ends as -inf.
    for (std::size_t from = 0;; from += hop) {
        const std::size_t to = std::min(from + block, squares.size());
        double sum = 0;
        for (std::size_t i = from; i < to; ++i)
            sum += squares[i];
        powers.push_back(sum / static_cast<double>(block));
        if (to == squares.size()) break;
    }
    // Returns 0 when no block passes the floor.
    auto gatedMean = [&](double floor) {
        double sum = 0;
        std::size_t n = 0;
        for (const double p : powers)
            if (p > floor) sum += p, ++n;
        return n ? sum / static_cast<double>(n) : 0.0;
    };
    // A tenth of this mean is the second floor, 10 dB lower. The strongest block always passes it,
    // so the second mean is above zero. Powers 0.01, 0.01 and 0.00001 average 0.00667; the last
    // falls below 0.000667, leaving 0.01, or -20.69 dB.
    const double absolute = gatedMean(std::pow(10.0, -70.0 / 10));
    if (absolute == 0) return -std::numeric_limits<double>::infinity();
    return -0.691 + 10 * std::log10(gatedMean(absolute / 10));
}

double dominantFrequency(const std::vector<double>& s, int sampleRate, double minHz, double maxHz) {
    return peakHz(powerSpectrum(s, 0, s.size()), sampleRate, minHz, maxHz);
}

double spectralCentroid(const std::vector<double>& s, int sampleRate) {
    const auto power = powerSpectrum(s, 0, s.size());
    const double binHz = static_cast<double>(sampleRate) / kFrame;
    double weighted = 0, total = 0;
    // Starts at 1 so that a constant offset does not pull the mean down.
    for (std::size_t k = 1; k < power.size(); ++k) {
        weighted += power[k] * static_cast<double>(k) * binHz;
        total += power[k];
    }
    return total > 0 ? weighted / total : 0;
}

std::vector<PitchPoint> pitchTrack(const std::vector<double>& s, int sampleRate, double window) {
    const auto size = static_cast<std::size_t>(window * sampleRate);
    // Also keeps the loop below from standing still on a step of 0.
    if (size < 2) return {};
    std::vector<double> levels;
    // An incomplete window at the end is left out.
    for (std::size_t from = 0; from + size <= s.size(); from += size)
        levels.push_back(rms(std::vector<double>(s.begin() + static_cast<long>(from),
                                                 s.begin() + static_cast<long>(from + size))));
    const double loudest = levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
    std::vector<PitchPoint> track;
    for (std::size_t w = 0; w < levels.size(); ++w) {
        // The test for 0 is needed because in a silent clip every window would pass the
        // comparison.
        if (loudest == 0 || levels[w] < 0.1 * loudest) continue;
        const std::size_t from = w * size;
        const double hz = peakHz(powerSpectrum(s, from, from + size), sampleRate, 40, 16000);
        track.push_back({(static_cast<double>(from) + size / 2.0) / sampleRate, hz});
    }
    return track;
}

double pitchTrend(const std::vector<PitchPoint>& track) {
    if (track.size() < 2) return 0;
    std::vector<double> times, hz;
    for (const PitchPoint& p : track) {
        times.push_back(p.seconds);
        hz.push_back(p.hz);
    }
    // Correlating ranks rather than hertz makes only the order of the pitches count. 200, 300,
    // 300, 400 Hz rank 0, 1.5, 1.5, 3 and give about 0.95.
    const auto rt = ranks(times), rh = ranks(hz);
    const double mt = std::accumulate(rt.begin(), rt.end(), 0.0) / static_cast<double>(rt.size());
    const double mh = std::accumulate(rh.begin(), rh.end(), 0.0) / static_cast<double>(rh.size());
    double cov = 0, vt = 0, vh = 0;
    for (std::size_t i = 0; i < rt.size(); ++i) {
        cov += (rt[i] - mt) * (rh[i] - mh);
        vt += (rt[i] - mt) * (rt[i] - mt);
        vh += (rh[i] - mh) * (rh[i] - mh);
    }
    // A track of one unchanging pitch has vh = 0 and gives 0.
    return vt > 0 && vh > 0 ? cov / std::sqrt(vt * vh) : 0;
}

ScaleFit majorScale(const std::vector<double>& s, int sampleRate) {
    const auto power = powerSpectrum(s, 0, s.size());
    const double binHz = static_cast<double>(sampleRate) / kFrame;
    double chroma[12] = {};
    double total = 0;
    for (std::size_t k = 1; k < power.size(); ++k) {
        const double hz = static_cast<double>(k) * binHz;
        if (hz < 80 || hz > 2000) continue;
        // The nearest semitone, with 440 Hz as 69; multiples of 12 are C, so 261.6 Hz gives 60 and
        // class 0.
        const long midi = std::lround(69 + 12 * std::log2(hz / 440));
        chroma[((midi % 12) + 12) % 12] += power[k];
        total += power[k];
    }
    ScaleFit best;
    if (total == 0) return best;
    static constexpr int steps[] = {0, 2, 4, 5, 7, 9, 11};
    for (int tonic = 0; tonic < 12; ++tonic) {
        double in = 0;
        for (const int step : steps)
            in += chroma[(tonic + step) % 12];
        // On a tie the lowest tonic stays: a clip of A alone fits C major first, with share 1.
        if (in / total > best.share) best = {tonic, in / total};
    }
    return best;
}

std::string pitchClassName(int pitchClass) {
    static const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // The remainder of a negative number is negative in C++, so 12 is added: -1 becomes 11, "B".
    return names[((pitchClass % 12) + 12) % 12];
}

LoopSeam loopSeam(const std::vector<std::int16_t>& samples) {
    LoopSeam seam;
    if (samples.empty()) return seam;
    // The subtraction is done in int, so even -32768 to 32767 does not overflow. A single sample
    // leaves both jumps at 0.
    seam.seamJump = std::abs(samples.front() - samples.back());
    for (std::size_t i = 1; i < samples.size(); ++i)
        seam.largestJump = std::max(seam.largestJump, std::abs(samples[i] - samples[i - 1]));
    return seam;
}

} // namespace kestrune::synth
