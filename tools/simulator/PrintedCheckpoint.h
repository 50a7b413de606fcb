#pragma once
// What the simulator printed of one accounting table, kept so that a test can compare it with
// what reached the pending queue and the database.

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct PrintedRow {
    std::string source;
    std::string destination;
    uint64_t packets = 0;
    uint64_t bytes = 0;

    bool operator==(const PrintedRow&) const = default;
};

struct PrintedCheckpoint {
    int connection = 0; // 1 for the first accepted connection; a poll uses one connection
    // Serial of the traffic interval printed: 1 is the traffic before the first clear. 0 is the
    // empty checkpoint of a router that was never cleared.
    uint64_t checkpoint = 0;
    bool activeTable = false; // printed by "show ip accounting" instead of its checkpoint
    // Rows whose line went out up to and including its CR (the reader splits lines at CR).
    std::vector<PrintedRow> rows;
    // The whole table went out; false when the connection dropped or the pager was quit.
    bool complete = false;
};

} // namespace sim
