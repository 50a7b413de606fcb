#pragma once
// Everything a simulated router can be told: who it is, what traffic it has seen and which faults
// it shows. Options are copied into each connection when it is accepted, so changing them while
// the simulator runs affects the next connection only (the traffic source affects the next table).

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

struct SimulatorOptions {
    // Only loopback addresses are accepted: 127.0.0.0/8, ::1 or "localhost".
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 0; // 0 picks a free port; RouterSimulator::port() tells which

    std::string hostName = "gw1";
    std::string password = "cisco";
    std::string enablePassword = "class";
    int terminalLength = 24; // of a new connection; 0 switches paging off
    bool lfLineEnds = false; // end output lines with LF alone, as some routers do, not CR LF

    // Traffic: each interval between two "clear ip accounting" holds this many host pairs, drawn
    // without repetition from the two ranges (CIDR, prefix /8 to /32), reproducible from the seed.
    std::size_t rowsPerCheckpoint = 20;
    unsigned seed = 1;
    std::string sourceRange = "10.0.0.0/16";
    std::string destinationRange = "10.1.0.0/16";
    // Rows a table keeps; the traffic of further pairs only shows in the "threshold exceeded"
    // line. 0 = no limit.
    std::size_t accountingThreshold = 0;
    // Shown as "Accounting data age is N"; -1 = minutes since the table began.
    int dataAgeMinutes = -1;

    // Recording of printed tables: in memory for RouterSimulator::printed(), and/or appended to
    // a file ("src dst packets bytes" per row after a "# checkpoint ..." marker line).
    bool keepPrinted = true;
    std::string recordFile;

    // Faults.
    long dropAfterBytes = -1;   // close the connection once this many bytes went out; -1 = never
    bool dropAtMore = false;    // close the connection right after the first pager prompt
    bool silent = false;        // accept, read and never answer
    bool closeAtOnce = false;   // close right after accept
    int slowOutputMillis = 0;   // pause after every output line
    int byteIntervalMillis = 0; // send output one byte at a time, pausing this long after each
    bool garbageBytes = false;  // append `garbage` to the banner, heading and data-age lines
    std::string garbage = std::string("\x00\x80\xA7\xE9\xFF", 5);
    // A table that never ends: after the heading, rows (or bytes without a line end) until the
    // client leaves or the simulator stops. Such output is not recorded.
    enum class Endless { None, Rows, Bytes };
    Endless endless = Endless::None;
};

} // namespace sim
