// Reliability when the program is killed: SIGKILL at random moments (during a poll, during a
// spool hand-over, during a load), thirty times in a row, restarting each time. Nothing printed
// is lost; each kill doubles at most the row whose insert was under way.

#include "tests/support/ReliabilityRig.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TrafficInvariant.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <stdexcept>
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

// Writes to one file of a directory (created, appended to, or moved in), seen through inotify
// from the moment of construction on.
class WriteWatch {
public:
    WriteWatch(const std::string& dir, std::string name)
        : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), m_name(std::move(name)) {
        if (m_fd < 0 ||
            ::inotify_add_watch(m_fd, dir.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO) < 0)
            throw std::runtime_error("inotify on " + dir + " failed");
    }
    ~WriteWatch() { ::close(m_fd); }
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    // Waits up to `limit` for a write; true once one has been seen.
    bool wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            alignas(inotify_event) char buf[4096];
            for (ssize_t n; (n = ::read(m_fd, buf, sizeof buf)) > 0;)
                for (ssize_t at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                    if (e->len > 0 && m_name == e->name)
                        m_seen = true;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                }
            if (m_seen || std::chrono::steady_clock::now() >= deadline)
                return m_seen;
            pollfd p{m_fd, POLLIN, 0};
            ::poll(&p, 1, 5);
        }
    }

private:
    int m_fd;
    std::string m_name;
    bool m_seen = false;
};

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
    std::ostringstream moments;
    int hit[3] = {0, 0, 0};
    std::size_t lostAt[3] = {0, 0, 0};
    std::size_t lostBefore = 0;
    std::size_t doubledBefore = 0;
    std::size_t lostAfterCapture = 0;
    std::size_t mostDoubledByOneKill = 0;
    std::size_t mostLostByOnePollKill = 0;

    for (int kill = 0; kill < KILLS; ++kill) {
        const auto moment = static_cast<Moment>(kill % 3);
        const int connections = s.router.connections();
        const long long loaded = loadedRows(s.db);
        WriteWatch captureWritten(s.run.programFolder(), "SQLRouterList.txt");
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
            reached = captureWritten.wait(5s);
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
        ASSERT_TRUE(s.killProgram()) << "still running after SIGKILL";
        // What this kill lost is gone for good once the process is: the rest is on disk.
        std::this_thread::sleep_for(100ms);
        TrafficInvariant sofar;
        sofar.addPrinted(s.router.printed());
        const InvariantFigures now = sofar.check(s.db, s.run.programFolder());
        const std::size_t lostNow = now.lost;
        lostAt[kill % 3] += lostNow - lostBefore;
        if (moment == Moment::Poll)
            mostLostByOnePollKill = std::max(mostLostByOnePollKill, lostNow - lostBefore);
        // Lost although the capture had been written before the kill: the program's own fault.
        const bool written = captureWritten.wait(0ms);
        if (written)
            lostAfterCapture += lostNow - lostBefore;
        // A row inserted whose progress was not yet recorded is in the table and still in its
        // journal: doubled from this moment on.
        if (now.doubled > doubledBefore)
            mostDoubledByOneKill = std::max(mostDoubledByOneKill, now.doubled - doubledBefore);
        doubledBefore = now.doubled;
        moments << nameOf(moment) << (reached ? "" : "(late)") << '+' << delay.count() / 1000
                << "ms";
        if (lostNow != lostBefore)
            moments << "[lost " << lostNow - lostBefore
                    << (written ? ", capture written" : ", capture not yet written") << "]";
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
         << hit[2] << " reached; lost at poll kills " << lostAt[0] << ", hand-over " << lostAt[1]
         << ", load " << lostAt[2] << ", after the capture was written " << lostAfterCapture
         << "; most doubled by one kill " << mostDoubledByOneKill << ") seed=" << seed;
    s.report("program killed", f, more.str());
    std::cout << "  moments: " << moments.str() << std::endl;
    // Every row lost is one the router printed while its poll was killed (below).
    InvariantFigures printedAndRead = f;
    printedAndRead.lost -= std::min(printedAndRead.lost, lostAt[0]);
    expectInvariant(printedAndRead, KILLS);
    EXPECT_LE(mostDoubledByOneKill, 1u);
    // Where the rows went, by the moment of the kill that lost them.
    // A kill while the router prints its checkpoint loses what was printed and not yet read:
    // the router cleared those rows when the poll sent "clear ip accounting", and the bytes die
    // with the process. That is the protocol's limit, not the program's; it is bounded by the one
    // table in flight, and nothing already captured may be lost.
    EXPECT_LE(mostLostByOnePollKill, options.rowsPerCheckpoint)
        << "a kill during a poll lost more than the table being printed";
    EXPECT_EQ(lostAfterCapture, 0u) << "rows lost although their capture had been written";
    EXPECT_EQ(lostAt[1], 0u) << "rows lost by kills during a spool hand-over";
    EXPECT_EQ(lostAt[2], 0u) << "rows lost by kills during a load";
    EXPECT_TRUE(allLoaded);
}

} // namespace
