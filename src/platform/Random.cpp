// xoshiro256** seeded through splitmix64; range() rejects the biased tail so every value is equally likely.
#include "platform/Random.hpp"

namespace kestrune::platform {

namespace {
// Spreads one 64-bit seed over four state words, each splitmix call advancing the same seed
// variable, then steps that state once per draw. The order of the updates in next() fixes the
// sequence a seed gives.
std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}
std::uint64_t rotl(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}
} // namespace

void Random::reseed(std::uint64_t seed) {
    for (auto& s : s_)
        s = splitmix(seed);
}

std::uint64_t Random::next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

int Random::range(int lo, int hi) {
    if (hi <= lo) return lo;
    const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo);
    // Largest multiple of span that fits. For span 6 it is UINT64_MAX - 3, so the top four values
    // are drawn again and each remainder stays equally likely.
    const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % span);
    std::uint64_t v;
    do {
        v = next();
    } while (v >= limit);
    return static_cast<int>(lo + static_cast<std::int64_t>(v % span));
}

} // namespace kestrune::platform
