#pragma once
// The benchmarks' statistics: the median of their rounds, and how sure a figure measured in
// paired rounds is (one side and its reference measured back to back in each round, the figure
// the ratio of their rates over all rounds).

#include <boost/math/distributions/students_t.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace bench {

// Two-sided 95 % quantile of Student's t with `df` degrees of freedom.
inline double studentT975(std::size_t df) {
    if (df == 0)
        return INFINITY;
    return boost::math::quantile(boost::math::students_t(static_cast<double>(df)), 0.975);
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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
