// Reliability against a misbehaving router: a connection dropped in the middle of the checkpoint,
// NUL and high bytes, a router that says nothing, one that refuses, and a table of a million rows.
// Polling goes on, no cut row is loaded as a whole one, and every printed row is kept.

#include "tests/support/ReliabilityRig.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TrafficInvariant.h"

#include <cstdlib>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

sim::SimulatorOptions smallTables() {
    sim::SimulatorOptions options;
    options.sourceRange = "10.0.0.0/26";
    options.destinationRange = "10.1.0.0/26";
    options.rowsPerCheckpoint = 500;
    return options;
}

// Waits until every row printed so far is loaded.
bool waitForAllPrinted(ReliabilityScenario& s, std::chrono::milliseconds limit) {
    return waitUntil(s.run, limit, [&] {
        TrafficInvariant all;
        all.addPrinted(s.router.printed());
        return loadedRows(s.db) >= static_cast<long long>(all.expected());
    });
}

TEST(ReliabilityRouter, DropInTheMiddleOfTheCheckpointKeepsTheRowsPrinted) {
    ReliabilityScenario s(smallTables(), 2);
    // Past the login and well into the table.
    s.router.setDropAfterBytes(12000);
    const auto began = std::chrono::steady_clock::now();
    s.start();
    ASSERT_TRUE(s.waitForTables(1, 30s)) << s.run.process().output();
    s.router.setDropAfterBytes(-1);
    const auto first = s.router.printed();
    ASSERT_FALSE(first.front().complete);
    ASSERT_FALSE(first.front().rows.empty());
    // The unanswered wait ends by its time-out; the polls after it are whole again.
    ASSERT_TRUE(s.waitForTables(3, 60s)) << s.run.process().output();
    EXPECT_TRUE(waitForAllPrinted(s, 30s));
    const double seconds = secondsSince(began);
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();
    const InvariantFigures f = s.check();
    reportFigures("router drop", f,
                  "rows of the cut table=" + std::to_string(first.front().rows.size()) +
                      " time=" + std::to_string(seconds) + "s");
    expectInvariant(f);
}

TEST(ReliabilityRouter, NulAndHighBytesAreNoRows) {
    ReliabilityScenario s(smallTables(), 2);
    s.router.setGarbageBytes(true);
    const auto began = std::chrono::steady_clock::now();
    s.start();
    ASSERT_TRUE(s.waitForTables(2, 30s)) << s.run.process().output();
    s.router.setGarbageBytes(false);
    ASSERT_TRUE(s.waitForTables(3, 30s)) << s.run.process().output();
    ASSERT_TRUE(waitForAllPrinted(s, 60s));
    const double seconds = secondsSince(began);
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();
    const InvariantFigures f = s.check();
    reportFigures("router garbage", f, "time=" + std::to_string(seconds) + "s");
    expectInvariant(f);
}

TEST(ReliabilityRouter, SilentRouterHoldsNothingUp) {
    ReliabilityScenario s(smallTables(), 2);
    s.router.setSilent(true);
    const auto began = std::chrono::steady_clock::now();
    s.start();
    ASSERT_TRUE(waitUntil(s.run, 30s, [&] { return s.router.connections() >= 1; }));
    // Longer than one unanswered wait: the program is still there and has captured nothing.
    std::this_thread::sleep_for(18s);
    EXPECT_EQ(::waitpid(s.run.process().pid(), nullptr, WNOHANG), 0) << s.run.process().output();
    EXPECT_EQ(s.router.printedCount(), 0u);
    // The silent connection ends; the wait under way ends by its time-out, the poll after it
    // finds a router that answers.
    s.router.setSilent(false);
    s.router.stop();
    ASSERT_TRUE(s.router.start());
    ASSERT_TRUE(s.waitForTables(2, 60s)) << s.run.process().output();
    ASSERT_TRUE(waitForAllPrinted(s, 30s));
    const double seconds = secondsSince(began);
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();
    const InvariantFigures f = s.check();
    reportFigures("router silent", f, "time=" + std::to_string(seconds) + "s");
    expectInvariant(f);
}

TEST(ReliabilityRouter, RefusingRouterThenBackPollingGoesOn) {
    ReliabilityScenario s(smallTables(), 1);
    const auto began = std::chrono::steady_clock::now();
    s.start();
    ASSERT_TRUE(s.waitForTables(1, 30s)) << s.run.process().output();
    s.router.stop();
    const int connections = s.router.connections();
    // Several polls find the port closed.
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(s.router.start());
    ASSERT_TRUE(waitUntil(s.run, 30s, [&] { return s.router.connections() > connections; }));
    ASSERT_TRUE(s.waitForTables(3, 30s)) << s.run.process().output();
    ASSERT_TRUE(waitForAllPrinted(s, 60s));
    const double seconds = secondsSince(began);
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();
    const InvariantFigures f = s.check();
    reportFigures("router refusing", f, "time=" + std::to_string(seconds) + "s");
    expectInvariant(f);
}

TEST(ReliabilityRouter, MillionRowTableKeepsMemoryBounded) {
    std::size_t rows = 1000000;
    if (const char* v = std::getenv("TOLVAR_RELIABILITY_BIG_TABLE_ROWS"))
        rows = std::strtoul(v, nullptr, 10);
    sim::SimulatorOptions options;
    options.sourceRange = "10.0.0.0/22";
    options.destinationRange = "10.1.0.0/22";
    options.rowsPerCheckpoint = rows;
    ReliabilityScenario s(options, 10);
    const auto began = std::chrono::steady_clock::now();
    s.start();
    ASSERT_TRUE(s.waitForTables(1, 120s)) << s.run.process().output();
    const double printSeconds = secondsSince(began);
    ASSERT_TRUE(s.router.printed().front().complete);
    s.router.setRowsPerCheckpoint(200);
    // The table is in the spool once a loader inserts from it.
    ASSERT_TRUE(s.waitForLoaded(1000, 120s)) << s.run.process().output();
    const double spoolSeconds = secondsSince(began);
    // Polling goes on while the big load runs: the next poll's rows are taken as well.
    ASSERT_TRUE(s.waitForTables(2, 60s)) << s.run.process().output();
    const long long peak = peakResidentKiB(s.run.process().pid());
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();
    const InvariantFigures f = s.check();
    std::ostringstream more;
    more << "rows=" << rows << " printed after=" << printSeconds
         << "s loading after=" << spoolSeconds << "s peak=" << peak / 1024 << "MiB";
    reportFigures("router big table", f, more.str());
    expectInvariant(f);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 1024 * 1024) << "peak resident set of the program, KiB";
}

} // namespace
