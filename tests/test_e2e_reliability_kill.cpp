// Reliability when the program is killed: SIGKILL at random moments (during a poll, during a
// spool hand-over, during a load), thirty times in a row, restarting each time. Nothing printed
// is lost; each kill doubles at most the row whose insert was under way.

#include "tests/support/ReliabilityRig.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TrafficInvariant.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

enum class Moment { Poll, HandOver, Load };

const char* nameOf(Moment m) {
    switch (m) {
    case Moment::Poll:
        return "poll";
    case Moment::HandOver:
        return "hand-over";
    case Moment::Load:
        return "load";
    }
    return "?";
}

TEST(ReliabilityKill, ThirtyKillsAtRandomMomentsLoseNothing) {
    unsigned seed = 20261222;
    if (const char* v = std::getenv("TOLVAR_RELIABILITY_SEED"))
        seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    std::mt19937 random(seed);
    constexpr int KILLS = 30;

    sim::SimulatorOptions options;
    options.sourceRange = "10.0.0.0/26";
    options.destinationRange = "10.1.0.0/26";
    options.rowsPerCheckpoint = 500;
    ReliabilityScenario s(options, 1);
    const std::string shared = s.run.file("SQLRouterList.txt");
    const auto began = std::chrono::steady_clock::now();
    std::ostringstream moments;
    int hit[3] = {0, 0, 0};

    for (int kill = 0; kill < KILLS; ++kill) {
        const auto moment = static_cast<Moment>(kill % 3);
        const int connections = s.router.connections();
        const long long loaded = loadedRows(s.db);
        s.start();
        // Each wait ends at the latest some polls later; the kill comes then anyway.
        bool reached = false;
        switch (moment) {
        case Moment::Poll:
            reached = waitUntil(s.run, 5s, [&] { return s.router.connections() > connections; });
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
            break;
        case Moment::HandOver:
            // The capture is on disk; a loader takes it over right after.
            reached = waitUntil(s.run, 5s, [&] { return std::filesystem::exists(shared); });
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
            break;
        case Moment::Load:
            reached = waitUntil(s.run, 5s, [&] { return loadedRows(s.db) > loaded; });
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
            break;
        }
        hit[kill % 3] += reached ? 1 : 0;
        s.run.process().signal(SIGKILL);
        ASSERT_NE(s.run.process().wait(10s), -1) << "still running after SIGKILL";
        moments << nameOf(moment) << (reached ? "" : "(late)") << ' ';
    }

    // One last run takes whatever the killed ones left.
    s.start();
    // A row lost for good never arrives, so the wait ends once the spool files are all taken.
    const bool allLoaded = waitUntil(s.run, 30s, [&] {
        TrafficInvariant all;
        all.addPrinted(s.router.printed());
        return all.check(s.db, s.run.programFolder()).unloaded == 0;
    });
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();
    const InvariantFigures f = s.check();
    std::ostringstream more;
    more << "kills=" << KILLS << " (poll " << hit[0] << ", hand-over " << hit[1] << ", load "
         << hit[2] << " reached) seed=" << seed << " time=" << secondsSince(began) << "s";
    reportFigures("program killed", f, more.str());
    std::cout << "  moments: " << moments.str() << std::endl;
    expectInvariant(f, KILLS);
    EXPECT_TRUE(allLoaded);
}

} // namespace
