// Reliability against a misbehaving router: a connection dropped in the middle of the checkpoint,
// NUL and high bytes, a router that says nothing, one that refuses, and a table of a million rows.
// Polling goes on, no cut row is loaded as a whole one, and every printed row is kept.

#include "tests/support/ReliabilityRig.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TrafficInvariant.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

sim::SimulatorOptions smallTables() {
    return tableOptions(500, 26);
}

TEST(ReliabilityRouter, DropInTheMiddleOfTheCheckpointKeepsTheRowsPrinted) {
    ReliabilityScenario s(smallTables(), 2);
    // Past the login and well into the table.
    s.router.setDropAfterBytes(12000);
    s.start();
    ASSERT_TRUE(s.waitForTables(1, 30s)) << s.run.process().output();
    s.router.setDropAfterBytes(-1);
    const auto first = s.router.printed();
    ASSERT_FALSE(first.front().complete);
    ASSERT_FALSE(first.front().rows.empty());
    // The unanswered wait ends by its time-out; the polls after it are whole again.
    ASSERT_TRUE(s.waitForTables(3, 60s)) << s.run.process().output();
    EXPECT_TRUE(s.waitForAllLoaded(30s));
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();
    const InvariantFigures f = s.check();
    // The router had cleared the cut table: the next poll showed it again and took the rest.
    const auto printed = s.router.printed();
    const bool shownWhole = std::any_of(printed.begin() + 1, printed.end(), [&](const auto& t) {
        return t.checkpoint == first.front().checkpoint && t.complete;
    });
    const std::string log = s.run.logText();
    s.report("router drop", f,
             "rows of the cut table=" + std::to_string(first.front().rows.size()) +
                 (shownWhole ? ", the rest fetched by the next poll" : ""));
    expectInvariant(f);
    EXPECT_TRUE(shownWhole);
    EXPECT_EQ(countOccurrences(log, "stopped in the middle of the router's table"), 1u) << log;
    EXPECT_EQ(countOccurrences(log, "which was cut off: "), 1u) << log;
}

TEST(ReliabilityRouter, NulAndHighBytesAreNoRows) {
    ReliabilityScenario s(smallTables(), 2);
    s.router.setGarbageBytes(true);
    s.start();
    ASSERT_TRUE(s.waitForTables(2, 30s)) << s.run.process().output();
    s.router.setGarbageBytes(false);
    ASSERT_TRUE(s.waitForTables(3, 30s)) << s.run.process().output();
    ASSERT_TRUE(s.waitForAllLoaded(60s));
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();
    const InvariantFigures f = s.check();
    s.report("router garbage", f);
    expectInvariant(f);
}

TEST(ReliabilityRouter, SilentRouterHoldsNothingUp) {
    ReliabilityScenario s(smallTables(), 2);
    s.router.setSilent(true);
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
    ASSERT_TRUE(s.waitForAllLoaded(30s));
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();
    const InvariantFigures f = s.check();
    s.report("router silent", f);
    expectInvariant(f);
}

TEST(ReliabilityRouter, RefusingRouterThenBackPollingGoesOn) {
    ReliabilityScenario s(smallTables(), 1);
    s.start();
    ASSERT_TRUE(s.waitForTables(1, 30s)) << s.run.process().output();
    s.router.stop();
    const int connections = s.router.connections();
    // Several polls find the port closed.
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(s.router.start());
    ASSERT_TRUE(waitUntil(s.run, 30s, [&] { return s.router.connections() > connections; }));
    ASSERT_TRUE(s.waitForTables(3, 30s)) << s.run.process().output();
    ASSERT_TRUE(s.waitForAllLoaded(60s));
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();
    const InvariantFigures f = s.check();
    s.report("router refusing", f);
    expectInvariant(f);
}

// A shutdown in the middle of a table that never ends: the program is gone within moments, not
// after the hour a wait may last, and the poll is left cut for the next start.
TEST(ReliabilityRouter, StopInATableWithoutEndIsPrompt) {
    sim::SimulatorOptions options = smallTables();
    options.endless = sim::SimulatorOptions::Endless::Rows;
    ReliabilityScenario s(options, 2);
    s.start();
    // Rows are on their way to the spool: the router has cleared its table and is printing.
    ASSERT_TRUE(waitUntil(s.run, 30s, [&] {
        std::error_code error;
        return std::filesystem::file_size(s.run.file("SQLRouterList.txt"), error) > 1000000 &&
               !error;
    })) << s.run.process().output();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.stopProgramNow()) << s.run.process().output();
    const double seconds = secondsSince(stopped);
    const std::string log = s.run.logText();
    std::printf("[figures] router stop: ended %.2f s after SIGTERM, peak %lld KiB\n", seconds,
                static_cast<long long>(s.peakKiB()));
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(countOccurrences(log, " was stopped after "), 1u) << log;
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
    s.start();
    ASSERT_TRUE(s.waitForTables(1, 120s)) << s.run.process().output();
    const double printSeconds = s.seconds();
    ASSERT_TRUE(s.router.printed().front().complete);
    s.router.setRowsPerCheckpoint(200);
    // The table is in the spool once a loader inserts from it.
    ASSERT_TRUE(s.waitForLoaded(1000, 120s)) << s.run.process().output();
    const double spoolSeconds = s.seconds();
    // Polling and loading go on beside the big load: the next poll's rows are loaded by a loader
    // of their own.
    ASSERT_TRUE(s.waitForTables(2, 60s)) << s.run.process().output();
    const std::vector<sim::PrintedCheckpoint> printed = s.router.printed();
    const std::vector<sim::PrintedCheckpoint> next(printed.begin() + 1, printed.end());
    EXPECT_TRUE(waitUntil(s.run, 30s, [&] {
        TrafficInvariant small;
        small.addPrinted(next);
        return small.check(s.db, s.run.programFolder()).unloaded == 0;
    }));
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();
    const InvariantFigures f = s.check();
    std::ostringstream more;
    more << "rows=" << rows << " printed after " << printSeconds << "s, loading after "
         << spoolSeconds << "s";
    s.report("router big table", f, more.str());
    expectInvariant(f);
    EXPECT_GT(s.peakKiB(), 0);
    EXPECT_LT(s.peakKiB(), 1024 * 1024) << "peak resident set of the program, KiB";
}

} // namespace
