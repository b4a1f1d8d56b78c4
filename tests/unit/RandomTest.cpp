// The seeded random source: repeatability, the half-open range, and an even spread over it.
#include "platform/Random.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <set>
#include <vector>

namespace kestrune::unit {
namespace {

using platform::Random;

std::vector<std::uint64_t> draws(Random& r, int n) {
    std::vector<std::uint64_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(r.next());
    return out;
}

TEST(Random, SameSeedGivesTheSameSequence) {
    Random a(20240611), b(20240611), c(20240612);
    const auto seqA = draws(a, 1000);
    EXPECT_EQ(seqA, draws(b, 1000));
    EXPECT_NE(seqA, draws(c, 1000));
    // Reseeding starts the sequence over, whatever was drawn before.
    a.reseed(20240611);
    EXPECT_EQ(seqA, draws(a, 1000));
    // Dice drawn through range() repeat as well.
    Random d1(99), d2(99);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(d1.range(1, 7), d2.range(1, 7)) << "draw " << i;
    // A seed of zero is a seed like any other, not a stuck generator.
    Random zero(0);
    const auto seqZero = draws(zero, 64);
    EXPECT_GT(std::set<std::uint64_t>(seqZero.begin(), seqZero.end()).size(), 60u);
}

TEST(Random, RangeStaysInsideTheHalfOpenInterval) {
    struct Case {
        int lo, hi;
        bool everyValue; // small enough to expect every value within the draws
    };
    const Case cases[] = {{1, 7, true},
                          {0, 2, true},
                          {-3, 3, true},
                          {-10, -9, true},
                          {0, 100, true},
                          {INT_MIN, INT_MAX, false},
                          {INT_MAX - 2, INT_MAX, true},
                          {INT_MIN, INT_MIN + 3, true}};
    Random r(7);
    for (const Case& c : cases) {
        std::set<int> seen;
        for (int i = 0; i < 20000; ++i) {
            const int v = r.range(c.lo, c.hi);
            ASSERT_GE(v, c.lo) << c.lo << ".." << c.hi;
            ASSERT_LT(v, c.hi) << c.lo << ".." << c.hi;
            seen.insert(v);
        }
        if (c.everyValue)
            EXPECT_EQ(static_cast<long long>(seen.size()), static_cast<long long>(c.hi) - c.lo)
                << c.lo << ".." << c.hi;
        else
            EXPECT_TRUE(*seen.begin() < 0 && *seen.rbegin() > 0) << "the full range uses both signs";
    }
}

TEST(Random, RangeIsEvenlySpread) {
    // Chi-square against a flat spread, on a fixed seed so the outcome never changes. The bounds are loose (a
    // fair generator passes them with probability above 0.9999), yet a value left out or drawn half again as
    // often as the others fails them by far.
    struct Case {
        int lo, hi;
        double bound; // well beyond the 0.9999 quantile for hi - lo - 1 degrees of freedom
    };
    const Case cases[] = {{1, 7, 30.0}, {0, 10, 40.0}, {-4, 4, 35.0}, {0, 37, 90.0}};
    for (const Case& c : cases) {
        Random r(12345);
        const int span = c.hi - c.lo;
        const int perValue = 5000;
        std::vector<int> counts(span, 0);
        for (int i = 0; i < span * perValue; ++i)
            ++counts[r.range(c.lo, c.hi) - c.lo];
        double chi2 = 0;
        for (int n : counts)
            chi2 += (n - perValue) * static_cast<double>(n - perValue) / perValue;
        EXPECT_LT(chi2, c.bound) << c.lo << ".." << c.hi;
    }
}

TEST(Random, EmptyOrInvertedRangeGivesItsLowEnd) {
    struct Case {
        int lo, hi;
    };
    const Case cases[] = {{5, 5}, {5, 3}, {0, 0}, {-2, -7}, {INT_MAX, INT_MIN}, {INT_MIN, INT_MIN}};
    Random r(3);
    for (const Case& c : cases)
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(r.range(c.lo, c.hi), c.lo) << c.lo << ".." << c.hi;
}

} // namespace
} // namespace kestrune::unit
