#pragma once
// The reliability invariant: every row the router printed (and every good line a test wrote into
// a spool file itself) is in OSKA_TRAFFIC, in the rejected-lines file, or still in a spool file
// that the next loader or start takes. Rows are told apart by (ips, ipd, packets, bytes) and
// counted with their multiplicity, since two polls may print the same row.

#include "tools/simulator/PrintedCheckpoint.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace testsupport {

struct InvariantFigures {
    std::size_t expected = 0;         // rows printed or written by the test
    std::size_t loaded = 0;           // rows in OSKA_TRAFFIC
    std::size_t pending = 0;          // rows in spool files, not yet finished by a loader
    std::size_t rejected = 0;         // rows in the rejected-lines file
    std::size_t torn = 0;             // pieces without line end at the end of a spool file
    std::size_t lost = 0;             // expected rows found nowhere
    std::size_t unloaded = 0;         // expected rows not (yet) in OSKA_TRAFFIC
    std::size_t doubled = 0;          // expected rows found more often than expected
    std::size_t unexpected = 0;       // rows in OSKA_TRAFFIC that nobody printed (corrupted rows)
    std::size_t misnamed = 0;         // loaded rows whose names are not the assigned ones
    std::vector<std::string> samples; // a few of the lost, doubled and unexpected keys
};

std::ostream& operator<<(std::ostream& os, const InvariantFigures& f);

// The row key of a queued line ("ips ipd packets bytes", counts without leading zeros), or ""
// when the loader would not take the line as a row.
std::string rowKeyOfLine(const std::string& queuedLine);
// The name the tests assign to an address in url/ipurl.
std::string assignedName(const std::string& address);

class TrafficInvariant {
public:
    // Every row of every table, complete or not: a row went out once its CR did. A checkpoint
    // printed more than once counts once, as its longest print.
    void addPrinted(const std::vector<sim::PrintedCheckpoint>& tables);
    // A good line the test wrote into a spool file.
    void addQueuedLine(const std::string& line);
    std::size_t expected() const { return m_total; }

    // Reads OSKA_TRAFFIC of `db`, the spool files of `spoolDir` (ends with '/') and, when given,
    // of `stateDir` (the saved-lines fallback).
    InvariantFigures check(const std::string& db, const std::string& spoolDir,
                           const std::string& stateDir = "") const;

private:
    std::unordered_map<std::string, long> m_expected;
    std::size_t m_total = 0;
    std::map<std::uint64_t, std::size_t> m_checkpointRows; // rows counted of each checkpoint
};

// Multiset of the keys of the rows in OSKA_TRAFFIC.
std::unordered_map<std::string, long> loadedRowKeys(const std::string& db);

// The lines of a spool-format file (CR LF line ends) that a loader has not finished: all of a
// shared or saved file, a journal's from its progress count on. The piece after the last line
// end goes to `tornPieces`.
std::vector<std::string> unfinishedSpoolLines(const std::string& path,
                                              std::vector<std::string>* tornPieces = nullptr);

// Every line of a file split at CR LF (the piece after the last one left out).
std::vector<std::string> fileLines(const std::string& path);

} // namespace testsupport
