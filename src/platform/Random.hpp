// The one seeded random source of the game. Same seed, same sequence, on every machine.
#pragma once
#include <cstdint>

namespace kestrune::platform {

class Random {
  public:
    explicit Random(std::uint64_t seed = 1) { reseed(seed); }
    void reseed(std::uint64_t seed);

    // An integer in [lo, hi): lo included, hi excluded. Returns lo when the range is empty.
    int range(int lo, int hi);
    std::uint64_t next();

  private:
    std::uint64_t s_[4]{};
};

} // namespace kestrune::platform
