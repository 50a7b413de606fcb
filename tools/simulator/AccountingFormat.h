#pragma once
// The router's column layout of an IP accounting table, without line ends.

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/simulator/TrafficGenerator.h"

namespace sim {

inline constexpr std::string_view ACCOUNTING_HEADING =
    "   Source           Destination              Packets               Bytes";

// " %-16s %-16s %17llu %19llu": a row starts with a space and then the source's first digit.
std::string formatAccountingRow(const TableRow& row);
std::string formatDataAge(long minutes);
std::string formatThresholdExceeded(uint64_t packets, uint64_t bytes);

} // namespace sim
