// Reliability of loading with a healthy router and database: the real program, headless, against
// the router simulator and the test PostgreSQL. After each scenario every row the router printed
// (and every good line written into a spool file) is in OSKA_TRAFFIC, in the rejected-lines file
// or still in a spool file.

#include "tests/support/ReliabilityRig.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TrafficInvariant.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

TEST(ReliabilityLoad, TenPollsOfFiveThousandRowsLoadEveryRowOnce) {
    const std::string db = postgresConnectionString();
    sim::SimulatorOptions options;
    options.sourceRange = "10.0.0.0/25";
    options.destinationRange = "10.1.0.0/25";
    options.rowsPerCheckpoint = 5000;
    prepareDatabase(db, options);
    sim::RouterSimulator router(options);
    ASSERT_TRUE(router.start());

    ProgramRun run;
    configureRun(run, options, router.port(), 2);
    const auto began = std::chrono::steady_clock::now();
    run.start();

    ASSERT_TRUE(waitUntil(run, 120s, [&] { return router.printedCount() >= 10; }))
        << run.process().output();
    // No eleventh poll reaches the router; a table it was printing counts as printed.
    router.stop();
    TrafficInvariant invariant;
    invariant.addPrinted(router.printed());
    const auto expected = static_cast<long long>(invariant.expected());
    ASSERT_TRUE(waitUntil(run, 120s, [&] { return loadedRows(db) >= expected; }))
        << loadedRows(db) << " of " << expected;
    const double seconds = secondsSince(began);
    const long long peak = peakResidentKiB(run.process().pid());
    const int status = run.terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.process().output();

    const InvariantFigures f = invariant.check(db, run.programFolder());
    std::cout << "[figures] healthy: " << f << " time=" << seconds << "s peak=" << peak / 1024
              << "MiB\n";
    EXPECT_GE(f.expected, 50000u);
    EXPECT_EQ(f.lost, 0u) << f;
    EXPECT_EQ(f.doubled, 0u) << f;
    EXPECT_EQ(f.unexpected, 0u) << f;
    EXPECT_EQ(f.rejected, 0u) << f;
    EXPECT_EQ(f.misnamed, 0u) << f;
    EXPECT_EQ(f.loaded, f.expected) << f;
    EXPECT_TRUE(run.spoolFiles().empty()) << run.spoolFiles().front();
    EXPECT_EQ(run.logText().find("Error"), std::string::npos) << run.logText();
}

} // namespace
