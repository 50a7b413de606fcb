#pragma once
// The result lines that bench/run collects, one per figure:
//   BENCH<TAB>figure<TAB>value<TAB>unit<TAB>limit-name<TAB>limit-value<TAB>goal
// The limit is measured in the same run and in the same unit as the value ("-" when a figure has
// none). The goal reads "ratio OP N" (value / limit) or "value OP N", OP one of < <= > >=, or "-".
// A value that is not a number (a figure that could not be measured) meets no goal.
// Everything else a benchmark prints is commentary for the log.

#include <cstdio>
#include <string>

namespace bench {

inline void printResult(const std::string& figure, double value, const std::string& unit,
                        const std::string& limitName, double limitValue, const std::string& goal) {
    std::printf("BENCH\t%s\t%.6g\t%s\t%s\t%.6g\t%s\n", figure.c_str(), value, unit.c_str(),
                limitName.c_str(), limitValue, goal.c_str());
    std::fflush(stdout);
}

inline void printResult(const std::string& figure, double value, const std::string& unit,
                        const std::string& goal) {
    std::printf("BENCH\t%s\t%.6g\t%s\t-\t-\t%s\n", figure.c_str(), value, unit.c_str(),
                goal.c_str());
    std::fflush(stdout);
}

// A figure that could not be measured: its value reads "failed", its goal counts as not met.
inline void printFailed(const std::string& figure, const std::string& unit,
                        const std::string& goal) {
    std::printf("BENCH\t%s\tfailed\t%s\t-\t-\t%s\n", figure.c_str(), unit.c_str(), goal.c_str());
    std::fflush(stdout);
}

} // namespace bench
