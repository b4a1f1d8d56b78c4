// Tail probabilities of the normal and of Student's t, their quantiles found by bisection, and the
// skew-corrected test of a mean.
#include "hosts/headless/Agreement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace kestrune::headless {

namespace {
bool isProbability(double p) {
    return p > 0 && p < 1;
}

// The continued fraction of the regularized incomplete beta function, evaluated by the modified Lentz
// method; it converges fast for x < (a + 1) / (a + b + 2).
double betaContinuedFraction(double a, double b, double x) {
    constexpr double tiny = 1e-300, epsilon = 1e-15;
    constexpr int maxTerms = 100000;
    const double qab = a + b, qap = a + 1, qam = a - 1;
    double c = 1, d = 1 - qab * x / qap;
    if (std::fabs(d) < tiny) d = tiny;
    d = 1 / d;
    double h = d;
    for (int m = 1; m <= maxTerms; ++m) {
        const double m2 = 2.0 * m;
        double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
        d = 1 + aa * d;
        if (std::fabs(d) < tiny) d = tiny;
        c = 1 + aa / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1 / d;
        h *= d * c;
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
        d = 1 + aa * d;
        if (std::fabs(d) < tiny) d = tiny;
        c = 1 + aa / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1 / d;
        const double step = d * c;
        h *= step;
        if (std::fabs(step - 1) < epsilon) return h;
    }
    throw std::runtime_error("the incomplete beta function did not converge");
}

// I_x(a, b), the regularized incomplete beta function, for a, b > 0 and x in [0, 1].
double regularizedBeta(double a, double b, double x) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    const double front =
        std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x));
    if (x < (a + 1) / (a + b + 2)) return front * betaContinuedFraction(a, b, x) / a;
    return 1 - front * betaContinuedFraction(b, a, 1 - x) / b;
}

// The x in [0, inf) where the decreasing `tail` falls to `target`: the upper end is doubled until it
// brackets the root, then the bracket is halved until it is as narrow as a double allows.
template <class Tail> double bisect(Tail tail, double target) {
    double lo = 0, hi = 1;
    while (tail(hi) > target) {
        lo = hi;
        hi *= 2;
        if (!std::isfinite(hi))
            throw std::runtime_error("no quantile for a tail of " + std::to_string(target));
    }
    for (int i = 0; i < 2000 && hi - lo > 4 * std::numeric_limits<double>::epsilon() * hi; ++i) {
        const double mid = 0.5 * (lo + hi);
        (tail(mid) > target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}
} // namespace

double normalUpperQuantile(double upperTail) {
    if (!isProbability(upperTail)) throw std::invalid_argument("a tail probability lies between 0 and 1");
    if (upperTail > 0.5) return -normalUpperQuantile(1 - upperTail);
    return bisect([](double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }, upperTail);
}

double studentUpperTail(double t, int degreesOfFreedom) {
    if (degreesOfFreedom < 1) throw std::invalid_argument("Student's t needs at least one degree of freedom");
    if (std::isnan(t)) return t;
    const double nu = degreesOfFreedom;
    // P(|T| > |t|) = I_{nu / (nu + t^2)}(nu / 2, 1 / 2).
    const double twoSided = regularizedBeta(nu / 2, 0.5, nu / (nu + t * t));
    return t >= 0 ? twoSided / 2 : 1 - twoSided / 2;
}

double studentUpperQuantile(double upperTail, int degreesOfFreedom) {
    if (!isProbability(upperTail)) throw std::invalid_argument("a tail probability lies between 0 and 1");
    if (degreesOfFreedom < 1) throw std::invalid_argument("Student's t needs at least one degree of freedom");
    if (upperTail > 0.5) return -studentUpperQuantile(1 - upperTail, degreesOfFreedom);
    return bisect([degreesOfFreedom](double t) { return studentUpperTail(t, degreesOfFreedom); }, upperTail);
}

double agreementThreshold(int figures, int samples, double falseAlarmRate) {
    if (figures < 1) throw std::invalid_argument("there is no figure to judge");
    if (samples < 2) throw std::invalid_argument("a standard error needs at least two samples");
    if (!isProbability(falseAlarmRate))
        throw std::invalid_argument("a false-alarm rate lies between 0 and 1");
    // Each figure gets an equal share of the rate, split between its two tails.
    return studentUpperQuantile(falseAlarmRate / figures / 2, samples - 1);
}

double deviation(const Figure& f) {
    if (f.samples < 2) throw std::invalid_argument("a standard error needs at least two samples");
    const double gap = f.mean - f.solved;
    if (f.standardError == 0)
        return gap == 0 ? 0 : std::copysign(std::numeric_limits<double>::infinity(), gap);
    const double d = gap / f.standardError, g = f.skewness / std::sqrt(static_cast<double>(f.samples));
    return d + g * d * d / 3 + g * g * d * d * d / 27 + g / 6;
}

bool agrees(const Figure& f, double threshold) {
    if (f.samples < 2) throw std::invalid_argument("a standard error needs at least two samples");
    if (!std::isfinite(f.solved) || !std::isfinite(f.mean) || !std::isfinite(f.standardError) ||
        !std::isfinite(f.skewness) || f.standardError < 0 || !(threshold >= 0))
        return false;
    const double rounding = 1e-9 * std::max(1.0, std::fabs(f.solved));
    if (std::fabs(f.mean - f.solved) <= rounding) return true;
    return std::fabs(deviation(f)) <= threshold;
}

} // namespace kestrune::headless
