// Reliability when the program is killed: SIGKILL at random moments (during a poll, during a
// spool hand-over, during a load), thirty times in a row, restarting each time. Nothing printed
// is lost; each kill doubles at most the row whose insert was under way.

#include "tests/support/ReliabilityRig.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TrafficInvariant.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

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

// Waits until a file named `name` is created in (or moved into) `dir`; false on time-out.
bool waitForCreation(const std::string& dir, const std::string& name,
                     std::chrono::milliseconds limit) {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0)
        return false;
    bool seen = false;
    if (::inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            alignas(inotify_event) char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->len > 0 && name == e->name)
                    seen = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }
    ::close(fd);
    return seen;
}

// Like waitUntil, in steps of 0.2 ms, for moments a few milliseconds long.
bool waitClosely(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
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
    const auto began = std::chrono::steady_clock::now();
    std::ostringstream moments;
    int hit[3] = {0, 0, 0};
    std::size_t lostAt[3] = {0, 0, 0};
    std::size_t lostBefore = 0;

    for (int kill = 0; kill < KILLS; ++kill) {
        const auto moment = static_cast<Moment>(kill % 3);
        const int connections = s.router.connections();
        const long long loaded = loadedRows(s.db);
        s.start();
        // Each wait ends at the latest some polls later; the kill comes then anyway.
        bool reached = false;
        std::chrono::microseconds delay{0};
        switch (moment) {
        case Moment::Poll:
            // A poll of this size takes about 20 ms from the router's greeting to the capture on
            // disk; the router prints its table in the first 2 ms of it.
            reached = waitClosely(5s, [&] { return s.router.connections() > connections; });
            delay = std::chrono::microseconds(random() % 25000);
            std::this_thread::sleep_for(delay);
            break;
        case Moment::HandOver:
            // The capture is being written; a loader takes the file over right after.
            reached = waitForCreation(s.run.programFolder(), "SQLRouterList.txt", 5s);
            delay = std::chrono::microseconds(random() % 3000);
            std::this_thread::sleep_for(delay);
            break;
        case Moment::Load:
            reached = waitUntil(s.run, 5s, [&] { return loadedRows(s.db) > loaded; });
            delay = std::chrono::microseconds(random() % 200000);
            std::this_thread::sleep_for(delay);
            break;
        }
        hit[kill % 3] += reached ? 1 : 0;
        s.run.process().signal(SIGKILL);
        ASSERT_NE(s.run.process().wait(10s), -1) << "still running after SIGKILL";
        // What this kill lost is gone for good once the process is: the rest is on disk.
        std::this_thread::sleep_for(100ms);
        TrafficInvariant sofar;
        sofar.addPrinted(s.router.printed());
        const std::size_t lostNow = sofar.check(s.db, s.run.programFolder()).lost;
        lostAt[kill % 3] += lostNow - lostBefore;
        moments << nameOf(moment) << (reached ? "" : "(late)") << '+' << delay.count() / 1000
                << "ms";
        if (lostNow != lostBefore)
            moments << "[lost " << lostNow - lostBefore << "]";
        moments << ' ';
        lostBefore = lostNow;
    }

    // One last run takes whatever the killed ones left.
    s.start();
    // A row lost for good never arrives, so the wait ends once nothing is left in the spool.
    const bool allLoaded = waitUntil(s.run, 60s, [&] {
        TrafficInvariant all;
        all.addPrinted(s.router.printed());
        return all.check(s.db, s.run.programFolder()).pending == 0;
    });
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();
    const InvariantFigures f = s.check();
    std::ostringstream more;
    more << "kills=" << KILLS << " (poll " << hit[0] << ", hand-over " << hit[1] << ", load "
         << hit[2] << " reached; lost at poll kills " << lostAt[0] << ", hand-over "
         << lostAt[1] << ", load " << lostAt[2] << ") seed=" << seed
         << " time=" << secondsSince(began) << "s";
    reportFigures("program killed", f, more.str());
    std::cout << "  moments: " << moments.str() << std::endl;
    expectInvariant(f, KILLS);
    // Where the rows went, by the moment of the kill that lost them.
    EXPECT_EQ(lostAt[0], 0u) << "rows lost by kills during a poll: the router had printed them "
                                "(and cleared them from its table) before their capture was on "
                                "disk";
    EXPECT_EQ(lostAt[1], 0u) << "rows lost by kills during a spool hand-over";
    EXPECT_EQ(lostAt[2], 0u) << "rows lost by kills during a load";
    EXPECT_TRUE(allLoaded);
}

} // namespace
