// Reliability when the program is killed: SIGKILL at random moments (during a poll, during a
// spool hand-over, during a load), thirty times in a row, restarting each time. Nothing is lost;
// each kill doubles at most the row whose insert was under way.
//
// A kill in the middle of a table throws away what the kernel still held for the program: the
// router cleared those rows at "clear ip accounting", and unread bytes die with the socket. The
// restarted program shows the cleared table again and takes what the cut poll lacked. Every kill
// is preceded by a stop, in which the test reads how many bytes of the router connection the
// program had not read yet, so the figures show what the resume had to make up for.

#include "loader/LoaderPool.h"
#include "router/RouterConstants.h"
#include "tests/support/ReliabilityRig.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TrafficInvariant.h"
#include "tools/simulator/AccountingFormat.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// One file of a directory moved away (a loader taking the shared spool file over), seen through
// inotify from the moment of construction on.
class MoveWatch {
public:
    MoveWatch(const std::string& dir, std::string name)
        : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), m_name(std::move(name)) {
        if (m_fd < 0 || ::inotify_add_watch(m_fd, dir.c_str(), IN_MOVED_FROM) < 0)
            throw std::runtime_error("inotify on " + dir + " failed");
    }
    ~MoveWatch() { ::close(m_fd); }
    MoveWatch(const MoveWatch&) = delete;
    MoveWatch& operator=(const MoveWatch&) = delete;

    // Waits up to `limit` for the move; true once it has been seen.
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

// Bytes that the kernel holds, unread, for the established connection to `routerPort` on the
// program's side; 0 when there is none.
std::size_t unreadRouterBytes(std::uint16_t routerPort) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line); // heading
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const std::size_t colon = remote.find(':');
        if (colon == std::string::npos || state != "01" ||
            std::stoul(remote.substr(colon + 1), nullptr, 16) != routerPort)
            continue;
        return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return 0;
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

    const sim::SimulatorOptions options = tableOptions(500, 26);
    ReliabilityScenario s(options, 1);
    std::ostringstream moments;
    int hit[3] = {0, 0, 0};
    // Rows missing right after a kill: after a poll kill those its resume must fetch again; a
    // kill at another moment must not add any.
    long long missingAfter[3] = {0, 0, 0};
    long long lostBefore = 0;
    std::size_t doubledBefore = 0;
    std::size_t mostDoubledByOneKill = 0;
    std::size_t unreadTotal = 0;

    for (int kill = 0; kill < KILLS; ++kill) {
        const auto moment = static_cast<Moment>(kill % 3);
        const int connections = s.router.connections();
        const long long loaded = loadedRows(s.db);
        const std::size_t tables = s.router.printedCount();
        MoveWatch handOver(s.run.programFolder(), "SQLRouterList.txt");
        s.start();
        // Each wait ends at the latest some polls later; the kill comes then anyway.
        bool reached = false;
        std::chrono::microseconds delay{0};
        switch (moment) {
        case Moment::Poll:
            // A poll of this size takes about 20 ms from the router's greeting to its end; the
            // table goes out in a few milliseconds of it.
            reached = waitClosely(5s, [&] { return s.router.connections() > connections; });
            delay = std::chrono::microseconds(random() % 25000);
            std::this_thread::sleep_for(delay);
            break;
        case Moment::HandOver:
            // The poll is over and a loader takes the shared spool file over.
            reached = s.router.waitForPrinted(tables + 1, 5s) && handOver.wait(5s);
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
        // Stopped, the program reads nothing more while the rest of what the router sends
        // arrives; then the kernel's count of unread bytes is what the kill throws away.
        s.run.process().signal(SIGSTOP);
        std::this_thread::sleep_for(100ms);
        const std::size_t unread = unreadRouterBytes(s.router.port());
        unreadTotal += unread;
        ASSERT_TRUE(s.killProgram()) << "still running after SIGKILL";
        std::this_thread::sleep_for(100ms);
        TrafficInvariant sofar;
        sofar.addPrinted(s.router.printed());
        const InvariantFigures now = sofar.check(s.db, s.run.programFolder());
        // Rows a resume fetched since the last kill make the difference smaller.
        const auto lostNow = static_cast<long long>(now.lost);
        missingAfter[kill % 3] += std::max(0LL, lostNow - lostBefore);
        // A row inserted whose progress was not yet recorded is in the table and still in its
        // journal: doubled from this moment on.
        if (now.doubled > doubledBefore)
            mostDoubledByOneKill = std::max(mostDoubledByOneKill, now.doubled - doubledBefore);
        doubledBefore = now.doubled;
        moments << nameOf(moment) << (reached ? "" : "(late)") << '+' << delay.count() / 1000
                << "ms";
        if (lostNow != lostBefore || unread != 0)
            moments << "[lost " << lostNow - lostBefore << ", " << unread << " bytes unread]";
        moments << ' ';
        lostBefore = lostNow;
    }

    // One last run takes whatever the killed ones left, a cut poll's rest included: its first
    // poll resumes, the next one is a poll of its own.
    const std::size_t printedBefore = s.router.printedCount();
    s.start();
    EXPECT_TRUE(s.waitForTables(printedBefore + 2, 30s)) << s.run.process().output();
    const bool allLoaded = s.finishLoading(60s);
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();
    const InvariantFigures f = s.check();
    std::ostringstream more;
    more << "kills=" << KILLS << " (poll " << hit[0] << ", hand-over " << hit[1] << ", load "
         << hit[2] << " reached; rows missing after poll kills until resumed " << missingAfter[0]
         << ", after hand-over kills " << missingAfter[1] << ", after load kills "
         << missingAfter[2] << "; bytes unread at the kills " << unreadTotal
         << "; most doubled by one kill " << mostDoubledByOneKill << ") seed=" << seed;
    s.report("program killed", f, more.str());
    std::cout << "  moments: " << moments.str() << std::endl;
    // Each loader running at the kill may have had one row in flight.
    constexpr std::size_t IN_FLIGHT = LoaderPool::MAX_RUNNING_LOADERS;
    expectInvariant(f, KILLS * IN_FLIGHT);
    EXPECT_LE(mostDoubledByOneKill, IN_FLIGHT);
    // What the poll kills threw away came back through resumes, which say so in the log.
    const std::string log = s.run.logText();
    if (missingAfter[0] > 0) {
        EXPECT_GT(countOccurrences(log, "Resumed the poll of "), 0u) << log;
    }
    EXPECT_EQ(countOccurrences(log, "some may be doubled"), 0u) << log;
    EXPECT_EQ(missingAfter[1], 0) << "rows lost by kills during a spool hand-over";
    EXPECT_EQ(missingAfter[2], 0) << "rows lost by kills during a load";
    EXPECT_TRUE(allLoaded);
}

} // namespace
