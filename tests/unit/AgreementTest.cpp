// The report's statistics: normal and Student t quantiles against values worked out to 30 digits by other
// means, the Bonferroni threshold, the skew-corrected deviation and the verdict on one figure.
#include "hosts/headless/Agreement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace kestrune::unit {
namespace {

using namespace kestrune::headless;

// Checks the statistics behind the report from the bottom up. Normal and Student quantiles are
// compared with fixed references, and Student tails with closed forms and with their own
// quantiles. The threshold is then tied to a Student quantile, and the deviation and the verdict
// are worked through on small figures. The constants here serve as bad input, as expected results
// for figures without scatter, and as the start of a running maximum. Arguments outside a
// function's domain must throw, while a figure holding a value that is not finite merely fails to
// agree.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(Agreement, QuantilesMatchKnownValues) {
    const struct {
        double upperTail;
        int degreesOfFreedom; // 0: the normal
        double expected;
    } cases[] = {
        {0.025, 0, 1.95996398454005421},    {2.5e-5, 0, 4.05562698112240119},
        {1e-10, 0, 6.36134090240405620},    {0.975, 0, -1.95996398454005421},
        {0.025, 1, 12.7062047361747039},    {2.5e-5, 1, 12732.3954211716875},
        {0.025, 2, 4.30265272974946372},    {0.005, 5, 4.03214298355522806},
        {0.025, 10, 2.22813885198627472},   {0.975, 10, -2.22813885198627472},
        {0.3, 7, 0.549109657947285049},     {1e-6, 3, 103.299467780419344},
        {2.5e-5, 149, 4.17749817511317545}, {2.5e-5, 399, 4.10039744123953549},
    };
    // The tolerance is relative, so 12732.3954 may be off by about 1.3e-6 but 0.5491 only by
    // 5.5e-11. It needs fabs because a negative expected value would otherwise give a negative
    // bound, which no result can meet.
    for (const auto& c : cases) {
        const double got = c.degreesOfFreedom == 0 ? normalUpperQuantile(c.upperTail)
                                                   : studentUpperQuantile(c.upperTail, c.degreesOfFreedom);
        EXPECT_NEAR(got, c.expected, 1e-10 * std::fabs(c.expected))
            << "tail " << c.upperTail << ", " << c.degreesOfFreedom << " degrees of freedom";
    }
    // The median is 0, where a relative tolerance would shrink to nothing, so these two use an
    // absolute one.
    EXPECT_NEAR(normalUpperQuantile(0.5), 0, 1e-12);
    EXPECT_NEAR(studentUpperQuantile(0.5, 4), 0, 1e-12);
}

TEST(Agreement, StudentTailsMatchKnownValuesAndTheirQuantiles) {
    EXPECT_NEAR(studentUpperTail(3, 5), 0.0150496239487312869, 1e-15);
    // By symmetry the tail above -3 is everything except the tail above 3.
    EXPECT_NEAR(studentUpperTail(-3, 5), 1 - 0.0150496239487312869, 1e-15);
    EXPECT_DOUBLE_EQ(studentUpperTail(0, 9), 0.5);
    const double pi = std::acos(-1.0);
    EXPECT_NEAR(studentUpperTail(2, 1), 0.5 - std::atan(2.0) / pi, 1e-15) << "one degree: the Cauchy";
    // Half of erfc(x / sqrt 2) is the normal upper tail. At a million degrees of freedom Student's
    // tail still differs slightly from it, hence 1e-8 rather than 1e-15.
    EXPECT_NEAR(studentUpperTail(4, 1000000), 0.5 * std::erfc(4 / std::sqrt(2.0)), 1e-8)
        << "many: the normal";
    // The tail passes a NaN argument through, whereas the quantiles throw on one.
    EXPECT_TRUE(std::isnan(studentUpperTail(nan, 3)));
    for (int df : {1, 2, 3, 30, 399, 100000})
        for (double p : {0.4, 0.05, 1e-3, 2.5e-5, 1e-9}) {
            // Quantile and tail must undo each other. The error allowed scales with p, so a tail
            // of 1e-9 has to come back within 1e-18.
            const double t = studentUpperQuantile(p, df);
            EXPECT_NEAR(studentUpperTail(t, df), p, 1e-9 * p) << df << " degrees, tail " << p;
            // This holds because each p here is below 0.5; at 0.5 both quantiles are 0, and above
            // it the order reverses.
            EXPECT_GT(t, normalUpperQuantile(p)) << "Student's t has the heavier tails";
        }
}

TEST(Agreement, TheThresholdIsTheBonferroniShareOfTheRate) {
    // The rate is split over the figures and both tails: 1e-3 / (2 * 20) = 2.5e-5, taken with 400
    // - 1 = 399 degrees of freedom. The next line likewise gives 0.05 / 2 = 0.025 with 10 degrees.
    EXPECT_NEAR(agreementThreshold(20, 400, 1e-3), 4.10039744123953549, 1e-9);
    EXPECT_NEAR(agreementThreshold(1, 11, 0.05), 2.22813885198627472, 1e-9) << "one figure: the plain t test";
    EXPECT_DOUBLE_EQ(agreementThreshold(20, 400, 1e-3), studentUpperQuantile(1e-3 / 40, 399));
    EXPECT_GT(agreementThreshold(40, 400, 1e-3), agreementThreshold(20, 400, 1e-3)) << "more figures";
    EXPECT_GT(agreementThreshold(20, 30, 1e-3), agreementThreshold(20, 400, 1e-3)) << "fewer samples";
    EXPECT_GT(agreementThreshold(20, 400, 1e-4), agreementThreshold(20, 400, 1e-3)) << "a lower rate";
}

TEST(Agreement, TheDeviationTakesOutTheSkew) {
    // The fields are the solved value, the mean, its standard error, the skewness and the sample
    // count: (8.5 - 10) / 0.5 = -3.
    const Figure plain{10, 8.5, 0.5, 0, 400};
    EXPECT_DOUBLE_EQ(deviation(plain), -3) << "no skew: the plain count of standard errors";
    // g = 2 / sqrt(400) = 0.1: -3 + 0.1 * 9 / 3 + 0.01 * -27 / 27 + 0.1 / 6.
    const Figure skewed{10, 8.5, 0.5, 2, 400};
    EXPECT_NEAR(deviation(skewed), -3 + 0.3 - 0.01 + 0.1 / 6, 1e-12);
    const Figure high{10, 11.5, 0.5, 2, 400};
    EXPECT_GT(deviation(high), 3) << "right skew makes a high mean count for more";
    EXPECT_GT(deviation(skewed), -3) << "and a low one for less";
    double last = -inf;
    // Here g = 5 / sqrt(10), about 1.58. The slope of the formula above is (1 + g t / 3) squared,
    // which touches zero near t = -1.9, so the result may level off but must not fall. Steps of
    // 0.25 are exact in binary, so the sweep reaches 40 itself.
    for (double gap = -40; gap <= 40; gap += 0.25) {
        const double d = deviation({0, gap, 1, 5, 10});
        EXPECT_GE(d, last) << "a larger gap never looks smaller, at gap " << gap;
        last = d;
    }
    // With no standard error to divide by, equal values count as 0 and unequal ones as an infinity
    // with the sign of the gap.
    EXPECT_EQ(deviation({3, 3, 0, 0, 5}), 0);
    EXPECT_EQ(deviation({3, 4, 0, 0, 5}), inf);
    EXPECT_EQ(deviation({3, 2, 0, 0, 5}), -inf);
}

TEST(Agreement, OneFigureAgreesWithinTheThreshold) {
    // The threshold itself still agrees: (12 - 10) / 0.5 = 4 passes at 4 and fails at 3.999. With
    // skewness 2 and 100 samples g is 0.2, which turns -4 into about -2.99, inside 3.7, and +4
    // into about 5.19, outside 4.5. Without scatter, a gap of 1e-11 on 67.385 is accepted as
    // rounding.
    const struct {
        const char* what;
        Figure figure;
        double threshold;
        bool agrees;
    } cases[] = {
        {"on the threshold", {10, 12, 0.5, 0, 100}, 4, true},
        {"just beyond it", {10, 12, 0.5, 0, 100}, 3.999, false},
        {"below, on the threshold", {10, 8, 0.5, 0, 100}, 4, true},
        {"below, just beyond it", {10, 8, 0.5, 0, 100}, 3.999, false},
        {"a low mean under right skew", {10, 8, 0.5, 2, 100}, 3.7, true},
        {"a high mean under right skew", {10, 12, 0.5, 2, 100}, 4.5, false},
        {"no scatter, the solved value", {0.5, 0.5, 0, 0, 50}, 4, true},
        {"no scatter, within rounding", {67.385, 67.385 + 1e-11, 0, 0, 50}, 4, true},
        {"no scatter, off", {0.5, 0.51, 0, 0, 50}, 4, false},
        {"a mean that is not a number", {10, nan, 0.5, 0, 100}, 4, false},
        {"an infinite solved value", {inf, 10, 0.5, 0, 100}, 4, false},
        {"an infinite standard error", {10, 10.1, inf, 0, 100}, 4, false},
        {"a negative standard error", {10, 10.1, -0.5, 0, 100}, 4, false},
        {"a skewness that is not a number", {10, 10.1, 0.5, nan, 100}, 4, false},
        {"a negative threshold", {10, 10.1, 0.5, 0, 100}, -1, false},
        {"a threshold that is not a number", {10, 10.1, 0.5, 0, 100}, nan, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(agrees(c.figure, c.threshold), c.agrees) << c.what;
}

TEST(Agreement, ArgumentsOutOfRangeAreRefused) {
    const struct {
        const char* what;
        // Wrapping each call delays it until the loop runs it inside EXPECT_THROW; called while
        // the table is built, it would throw outside the check.
        std::function<void()> call;
    } cases[] = {
        {"a normal tail of 0", [] { normalUpperQuantile(0); }},
        {"a normal tail of 1", [] { normalUpperQuantile(1); }},
        {"a negative normal tail", [] { normalUpperQuantile(-0.1); }},
        {"a normal tail that is not a number", [] { normalUpperQuantile(nan); }},
        {"a t tail of 0", [] { studentUpperQuantile(0, 5); }},
        {"a t tail above 1", [] { studentUpperQuantile(1.5, 5); }},
        {"a t tail that is not a number", [] { studentUpperQuantile(nan, 5); }},
        {"a t quantile without degrees of freedom", [] { studentUpperQuantile(0.05, 0); }},
        {"a t tail without degrees of freedom", [] { studentUpperTail(1, 0); }},
        {"a t tail with negative degrees of freedom", [] { studentUpperTail(1, -3); }},
        {"no figures", [] { agreementThreshold(0, 400, 1e-3); }},
        {"one sample", [] { agreementThreshold(20, 1, 1e-3); }},
        {"a rate of 0", [] { agreementThreshold(20, 400, 0); }},
        {"a rate of 1", [] { agreementThreshold(20, 400, 1); }},
        {"a rate that is not a number", [] { agreementThreshold(20, 400, nan); }},
        {"the deviation of one sample",
         [] {
             deviation({1, 1, 0.1, 0, 1});
         }},
        {"the verdict on no samples",
         [] {
             // A sample count of 0 throws, unlike the NaN and infinite fields in the verdict
             // table, which give false.
             agrees({1, 1, 0.1, 0, 0}, 4);
         }},
    };
    for (const auto& c : cases)
        EXPECT_THROW(c.call(), std::invalid_argument) << c.what;
}

} // namespace
} // namespace kestrune::unit
