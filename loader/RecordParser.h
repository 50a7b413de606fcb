#pragma once
// The accepted form of a queued line: a 26-character ODBC timestamp escape, then source address,
// destination address, packet count and byte count separated by white space.

#include <optional>
#include <string>

struct AccountingRecord {
    std::string timestamp;   // the whole escape, "{ts '2009-03-02 10:15:30'}"
    std::string source;      // digits and dots
    std::string destination; // digits and dots
    std::string packets;     // decimal digits, unchanged
    std::string bytes;       // decimal digits, unchanged
};

// std::nullopt for any line that is not an accounting row (dropped without a word).
std::optional<AccountingRecord> parseQueuedLine(const std::string& line);
