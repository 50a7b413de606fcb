// Reliability against the database going away: the real program, headless, against the router
// simulator and the test PostgreSQL or MariaDB, whose server is stopped for several polls, or
// killed while a loader inserts. Nothing printed is lost; a kill doubles at most the row whose
// insert was under way.

#include "tests/support/ReliabilityRig.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TrafficInvariant.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

// Rows printed so far that are not in OSKA_TRAFFIC yet.
std::size_t unloadedOf(const std::vector<sim::PrintedCheckpoint>& tables, const std::string& db,
                       const std::string& spoolDir) {
    TrafficInvariant invariant;
    invariant.addPrinted(tables);
    return invariant.check(db, spoolDir).unloaded;
}

class ReliabilityDatabase : public ::testing::TestWithParam<TestDatabaseKind> {};

TEST_P(ReliabilityDatabase, ServerStoppedForFivePollsLosesAndDoublesNothing) {
    // Loading must start within 2 polls of the server coming back; how long the backlog then
    // takes depends on the machine, so only its being loaded in the end is asked for.
    const sim::SimulatorOptions options = tableOptions(200, 26);
    ReliabilityScenario s(options, 2, GetParam());
    s.start();
    ASSERT_TRUE(s.waitForTables(2, 30s)) << s.run.process().output();
    ASSERT_TRUE(s.waitForAllLoaded(30s));

    std::size_t pollsBeforeBack = 0;
    std::optional<std::size_t> pollsUntilLoading;
    std::size_t pollsUntilLoaded = 0;
    const long long loadedBeforeStop = loadedRows(s.db);
    std::size_t mostSpoolFiles = 0;
    std::vector<sim::PrintedCheckpoint> backlog;
    {
        DatabaseServerStop down(GetParam(), "fast");
        const std::size_t stoppedAt = s.router.printedCount();
        // The lines wait in the shared spool file: no journal is made per poll.
        ASSERT_TRUE(waitUntil(s.run, 60s, [&] {
            mostSpoolFiles = std::max(mostSpoolFiles, s.run.spoolFiles().size());
            return s.router.printedCount() >= stoppedAt + 5;
        })) << s.run.process().output();
        backlog = s.router.printed();
        pollsBeforeBack = backlog.size() - stoppedAt;
        down.restart();
    }
    const auto back = std::chrono::steady_clock::now();
    const std::size_t backAt = backlog.size();
    ASSERT_TRUE(waitUntil(s.run, 60s, [&] {
        if (!pollsUntilLoading && loadedRows(s.db) > loadedBeforeStop)
            pollsUntilLoading = s.router.printedCount() - backAt;
        return unloadedOf(backlog, s.db, s.run.programFolder()) == 0;
    })) << s.describe();
    if (!pollsUntilLoading)
        pollsUntilLoading = s.router.printedCount() - backAt;
    pollsUntilLoaded = s.router.printedCount() - backAt;
    const double backlogSeconds = secondsSince(back);

    ASSERT_TRUE(s.finishLoading(60s));
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();
    const InvariantFigures f = s.check();
    std::ostringstream more;
    more << "polls down=" << pollsBeforeBack << " polls until loading began=" << *pollsUntilLoading
         << " polls until the backlog was in=" << pollsUntilLoaded << " (" << backlogSeconds
         << "s after the restart) most spool files=" << mostSpoolFiles;
    s.report("database stopped", f, more.str());
    expectInvariant(f, 0);
    EXPECT_LE(*pollsUntilLoading, 2u) << more.str() << "\n" << s.run.logText();
    EXPECT_LE(mostSpoolFiles, 2u) << more.str();
    EXPECT_TRUE(s.run.spoolFiles().empty()) << s.run.spoolFiles().front();
}

TEST_P(ReliabilityDatabase, ServerKilledDuringInsertsDoublesAtMostOneRowPerKill) {
    constexpr std::size_t ROWS = 5000;
    const sim::SimulatorOptions options = tableOptions(ROWS, 25);
    ReliabilityScenario s(options, 5, GetParam());
    constexpr int KILLS = 3;
    std::size_t mostDoubledByOneKill = 0;
    std::size_t doubledBefore = 0;
    s.start();
    for (int kill = 0; kill < KILLS; ++kill) {
        // A fresh table, and its loader well into it.
        const long long before = loadedRows(s.db);
        const std::size_t tablesBefore = s.router.printedCount();
        ASSERT_TRUE(s.router.setRowsPerCheckpoint(ROWS));
        ASSERT_TRUE(s.waitForTables(tablesBefore + 1, 30s)) << s.describe();
        ASSERT_TRUE(s.waitForLoaded(before + 1000, 30s)) << s.describe();
        {
            DatabaseServerStop killed(GetParam(), "immediate");
            std::this_thread::sleep_for(1s);
        }
        // The polls go on with empty tables, so that the wait is for what the kill left, not a
        // race with a router printing 1,000 rows a second on a busy machine.
        ASSERT_TRUE(s.router.setRowsPerCheckpoint(0));
        ASSERT_TRUE(s.waitForAllLoaded(60s)) << s.describe();
        const std::size_t doubled = s.check().doubled;
        mostDoubledByOneKill = std::max(mostDoubledByOneKill, doubled - doubledBefore);
        doubledBefore = doubled;
    }
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();
    const InvariantFigures f = s.check();
    s.report("database killed", f,
             "kills=" + std::to_string(KILLS) +
                 " most doubled by one kill=" + std::to_string(mostDoubledByOneKill));
    expectInvariant(f, KILLS);
    EXPECT_LE(mostDoubledByOneKill, 1u);
}

INSTANTIATE_TEST_SUITE_P(Databases, ReliabilityDatabase,
                         ::testing::Values(TestDatabaseKind::PostgreSQL, TestDatabaseKind::MariaDB),
                         [](const auto& info) { return kindName(info.param); });

} // namespace
