#pragma once
// How sure a figure measured in paired rounds is: one side and its reference measured back to
// back in each round, the figure the ratio of their rates over all rounds.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace bench {

// Two-sided 95 % quantile of Student's t with `df` degrees of freedom: a table where the series
// is poor, the Cornish-Fisher series past it (within 0.001 from 11 on).
inline double studentT975(std::size_t df) {
    static const double table[] = {12.706, 4.303, 3.182, 2.776, 2.571,
                                   2.447,  2.365, 2.306, 2.262, 2.228};
    if (df == 0)
        return INFINITY;
    if (df <= sizeof table / sizeof table[0])
        return table[df - 1];
    const double z = 1.959964;
    const double n = static_cast<double>(df);
    const double z3 = z * z * z, z5 = z3 * z * z, z7 = z5 * z * z;
    return z + (z3 + z) / (4 * n) + (5 * z5 + 16 * z3 + 3 * z) / (96 * n * n) +
           (3 * z7 + 19 * z5 + 17 * z3 - 15 * z) / (384 * n * n * n);
}

struct PairedRatio {
    double ratio = 0;         // rate of the side over the rate of its reference, all rounds
    double intervalWidth = 0; // width of its 95 % confidence interval, in % of the ratio
};

// Each round moved the same work through both: `seconds[i]` on the side, `referenceSeconds[i]`
// on the reference. The ratio of the rates is the ratio of the summed times; its interval comes
// from the rounds' scatter about that ratio (the delta method for a ratio of means), so a drift
// that slows both sides of a round alike does not widen it.
inline PairedRatio pairedRatio(const std::vector<double>& seconds,
                               const std::vector<double>& referenceSeconds) {
    PairedRatio result;
    const std::size_t n = std::min(seconds.size(), referenceSeconds.size());
    if (n == 0)
        return result;
    double side = 0, reference = 0;
    for (std::size_t i = 0; i < n; ++i) {
        side += seconds[i];
        reference += referenceSeconds[i];
    }
    result.ratio = reference / side;
    if (n < 2) {
        result.intervalWidth = INFINITY;
        return result;
    }
    double squares = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = referenceSeconds[i] - result.ratio * seconds[i];
        squares += d * d;
    }
    const double meanSide = side / static_cast<double>(n);
    const double standardError =
        std::sqrt(squares / static_cast<double>(n - 1) / static_cast<double>(n)) / meanSide;
    result.intervalWidth = 200.0 * studentT975(n - 1) * standardError / result.ratio;
    return result;
}

} // namespace bench
