// Judging simulated means against solved values. Each figure is tested two-sided with a Student t
// threshold at a Bonferroni share of the whole set's false-alarm rate, so that the chance of any false
// alarm in the set stays within that rate however the figures are correlated. Match lengths are skewed
// to the right, which makes a low mean look more extreme than the t distribution says; Hall's cubic
// transformation of the studentized mean takes the skew out before the threshold is applied.
#pragma once

namespace kestrune::headless {

// The z with P(Z > z) = upperTail for a standard normal Z. Throws std::invalid_argument unless upperTail
// lies in (0, 1).
double normalUpperQuantile(double upperTail);

// P(T > t) for Student's t with `degreesOfFreedom` (at least 1, else std::invalid_argument).
double studentUpperTail(double t, int degreesOfFreedom);
// The t with P(T > t) = upperTail for Student's t with `degreesOfFreedom`. Throws std::invalid_argument
// unless upperTail lies in (0, 1) and degreesOfFreedom >= 1.
double studentUpperQuantile(double upperTail, int degreesOfFreedom);

// Standard errors a figure's mean may lie from its solved value and still agree, when `figures` figures of
// `samples` samples each are judged together and the whole set may raise a false alarm at most at
// `falseAlarmRate`. Throws std::invalid_argument unless figures >= 1, samples >= 2 and the rate lies in
// (0, 1).
double agreementThreshold(int figures, int samples, double falseAlarmRate);

// A solved value beside the mean of `samples` samples, with the mean's standard error and the samples'
// skewness (third central moment over the second to the power 1.5).
struct Figure {
    double solved = 0;
    double mean = 0;
    double standardError = 0;
    double skewness = 0;
    int samples = 0;
};

// How many standard errors the mean lies above (positive) or below the solved value once the skew is
// taken out: Hall's transformation d + g d^2 / 3 + g^2 d^3 / 27 + g / 6 of the plain count d, where
// g = skewness / sqrt(samples). It grows with d, so that a larger gap never looks smaller. Throws
// std::invalid_argument when samples < 2.
double deviation(const Figure& f);

// Whether `f` agrees at `threshold` standard errors, judged by its deviation. A figure with a non-finite
// part or a negative standard error never agrees; with no scatter at all it agrees only with its solved
// value, up to the solver's rounding. Throws std::invalid_argument when samples < 2.
bool agrees(const Figure& f, double threshold);

} // namespace kestrune::headless
