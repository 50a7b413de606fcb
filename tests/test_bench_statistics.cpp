// The benchmarks' statistics: Student's t quantiles against published values, the median, and a
// paired ratio's interval worked out by hand.

#include "bench/BenchStatistics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(BenchStatistics, StudentT975) {
    // Two-sided 95 % (one-sided 0.975) quantiles, to six decimals.
    const struct {
        std::size_t df;
        double t;
    } cases[] = {
        {1, 12.706205}, {2, 4.302653},  {3, 3.182446},  {4, 2.776445},  {5, 2.570582},
        {7, 2.364624},  {10, 2.228139}, {11, 2.200985}, {12, 2.178813}, {20, 2.085963},
        {30, 2.042272}, {39, 2.022691}, {49, 2.009575}, {60, 2.000298}, {120, 1.979930},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(bench::studentT975(c.df), c.t, 1e-6) << "df " << c.df;
    // Towards the normal quantile.
    EXPECT_NEAR(bench::studentT975(1000000), 1.959966, 1e-6);
    EXPECT_TRUE(std::isinf(bench::studentT975(0)));
}

TEST(BenchStatistics, Median) {
    EXPECT_EQ(bench::median({}), 0);
    EXPECT_EQ(bench::median({4}), 4);
    EXPECT_EQ(bench::median({5, 1, 3}), 3);
    EXPECT_EQ(bench::median({4, 1, 3, 2}), 2.5);
}

TEST(BenchStatistics, PairedRatio) {
    // Every round alike: no scatter, no width.
    const bench::PairedRatio even = bench::pairedRatio({1, 1, 1}, {2, 2, 2});
    EXPECT_DOUBLE_EQ(even.ratio, 2);
    EXPECT_DOUBLE_EQ(even.intervalWidth, 0);

    // Ratio 5/3; deviations +1/3 and -1/3, so a standard error of (1/3) / 1.5 = 2/9 of the mean
    // side, i.e. 2/15 of the ratio; one degree of freedom.
    const bench::PairedRatio two = bench::pairedRatio({1, 2}, {2, 3});
    EXPECT_DOUBLE_EQ(two.ratio, 5.0 / 3);
    EXPECT_NEAR(two.intervalWidth, 200 * 12.706205 * 2 / 15, 1e-3);

    EXPECT_TRUE(std::isinf(bench::pairedRatio({1}, {2}).intervalWidth));
    EXPECT_EQ(bench::pairedRatio({}, {}).ratio, 0);
}

} // namespace
