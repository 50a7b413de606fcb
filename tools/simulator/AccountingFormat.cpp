/*
 * Turns rows, ages and totals into single lines of text, keeping nothing between calls.
 */
#include "tools/simulator/AccountingFormat.h"

#include <cstdio>

namespace sim {

std::string formatAccountingRow(const TableRow& row) {
    char line[128];
    // The widths are minimums, so large counts push a row wider without being cut. With addresses
    // of up to 16 characters and two 20-digit counts a row has 76 characters, which leaves n below
    // the buffer size.
    int n = std::snprintf(line, sizeof line, " %-16s %-16s %17llu %19llu",
                          dottedAddress(row.source).c_str(), dottedAddress(row.destination).c_str(),
                          static_cast<unsigned long long>(row.packets),
                          static_cast<unsigned long long>(row.bytes));
    return std::string(line, static_cast<std::size_t>(n));
}

std::string formatDataAge(long minutes) {
    return "Accounting data age is " + std::to_string(minutes);
}

std::string formatThresholdExceeded(uint64_t packets, uint64_t bytes) {
    return "Accounting threshold exceeded for " + std::to_string(packets) + " packets and " +
           std::to_string(bytes) + " bytes";
}

} // namespace sim
