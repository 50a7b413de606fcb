#pragma once
// What the reliability suite shares: the real program set up against the router simulator and the
// test PostgreSQL, with a name assigned to every simulated address (so that no name is ever asked
// of DNS), and the waits and measurements its scenarios make.

#include "tests/support/ProgramRun.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TrafficInvariant.h"
#include "tools/simulator/RouterSimulator.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// The addresses of a CIDR range ("10.0.0.0/25"), in order.
std::vector<std::string> addressesOf(const std::string& cidr);

// Simulator options whose tables hold `rows` host pairs from 10.0.0.0/`prefix` and
// 10.1.0.0/`prefix` (a /26 pair of ranges has 4,096 pairs, a /25 pair 16,384).
sim::SimulatorOptions tableOptions(std::size_t rows, int prefix);

// url/ipurl rows that name every address of the ranges with assignedName(), 1000 rows a
// statement.
void assignNames(const std::string& db, const std::vector<std::string>& ranges);

// A fresh database: the traffic tables emptied, names assigned for the simulator's ranges.
void prepareDatabase(const std::string& db, const sim::SimulatorOptions& options);

// Settings for a run against the test PostgreSQL (or the server `kind`) and the simulator on
// `port`: polls every `askSeconds`, names from the URL tables, the roll-up after each load.
void configureRun(ProgramRun& run, const sim::SimulatorOptions& options, std::uint16_t port,
                  int askSeconds, TestDatabaseKind kind = TestDatabaseKind::PostgreSQL);

// Tests `done` about every 0.1 s, collecting the program's output meanwhile (a child whose output
// pipe fills up would block), until it holds or `limit` has passed.
bool waitUntil(ProgramRun& run, std::chrono::milliseconds limit, const std::function<bool()>& done);

// Rows in OSKA_TRAFFIC.
long long loadedRows(const std::string& db);

// The peak resident set (VmHWM) of a running process in KiB, -1 when it cannot be read.
long long peakResidentKiB(pid_t pid);

// Seconds since `since`, for the figures.
double secondsSince(std::chrono::steady_clock::time_point since);

// Occurrences of `text` in `log`.
std::size_t countOccurrences(const std::string& log, const std::string& text);

// One scenario: the simulator, the program and the database, prepared for each other.
class ReliabilityScenario {
public:
    ReliabilityScenario(const sim::SimulatorOptions& options, int askSeconds,
                        TestDatabaseKind kind = TestDatabaseKind::PostgreSQL);

    const std::string db;
    sim::RouterSimulator router;
    ProgramRun run;

    // Starts the router when it is not running, then the program.
    void start();
    bool waitForTables(std::size_t tables, std::chrono::milliseconds limit);
    bool waitForLoaded(long long rows, std::chrono::milliseconds limit);
    // Rows printed so far, and lines of `extra`, that are not in OSKA_TRAFFIC yet.
    std::size_t unloaded(const TrafficInvariant& extra = {});
    bool waitForAllLoaded(std::chrono::milliseconds limit, const TrafficInvariant& extra = {});
    // The router stops answering, so that no poll brings new rows, and the wait above: what is
    // in the spool files then is left over, not just captured.
    bool finishLoading(std::chrono::milliseconds limit, const TrafficInvariant& extra = {});
    // SIGTERM between two polls (right after one ended, by the status file): a stop cuts a poll
    // under way short, and the rows it had not read would come only with a later start. True
    // when the program ended with status 0 in time.
    bool stopProgram();
    // SIGTERM at once, whatever the program does.
    bool stopProgramNow();
    // SIGKILL; true when the program is gone in time.
    bool killProgram();
    // One "[figures] <scenario>: ..." line with the invariant's figures, `more`, the time since
    // the first start and the program's peak resident set.
    void report(const std::string& scenario, const InvariantFigures& f,
                const std::string& more = "") const;
    // The invariant over what the router printed so far plus `extra` (lines the test wrote).
    InvariantFigures check(const TrafficInvariant& extra = {});

    // For a failed wait: whether the program runs, tables printed, rows loaded, the files in its
    // folder with their sizes and the last `lines` lines of its output.
    std::string describe(std::size_t lines = 30);

    // The largest peak resident set of the program's runs so far, KiB (-1: not measured).
    long long peakKiB() const { return m_peakKiB; }
    double seconds() const { return secondsSince(m_began); }

private:
    void notePeak();

    std::chrono::steady_clock::time_point m_began{};
    bool m_started = false;
    long long m_peakKiB = -1;
};

// The invariant's figure: nothing lost, at most `maxDoubled` rows twice, no row loaded that was
// never printed, no good row set aside, every loaded row with its assigned names (gtest checks).
void expectInvariant(const InvariantFigures& f, std::size_t maxDoubled = 0);

// Prints one "[figures] <scenario>: ..." line into the test output.
void reportFigures(const std::string& scenario, const InvariantFigures& f,
                   const std::string& more = "");

// The simulator's port fixed for its next starts, so that a stopped router (refusing) can come
// back where the program looks for it.
void pinPort(sim::RouterSimulator& router);

} // namespace testsupport
