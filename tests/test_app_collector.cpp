// The collector on its own, headless: its start in both forms (a window's, which goes on idle
// without a connection string, and a service's, which ends there), the countdown and the polls
// it starts, ticks that come while a poll runs, the Run Thread switch, the lines it restores at
// its start and saves at its shutdown, and the resolution mode its loaders read. The tests tick
// by hand; the polls are real, against a refusing port or a scripted router on loopback.

#include "app/Collector.h"
#include "platform/SettingsStore.h"
#include "router/RouterConstants.h"
#include "router/StoredScript.h"
#include "tests/support/CoreApp.h"
#include "tests/support/Files.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Ports.h"
#include "tests/support/SilentListeners.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestPollHost.h"
#include "tools/simulator/LoginScript.h"
#include "tools/simulator/RouterSimulator.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackServer;
using testsupport::readFile;
using testsupport::writeFile;

// Long enough that the collector's own timer never ticks during a test: the tests tick by hand.
constexpr std::chrono::milliseconds HAND_TICKS = std::chrono::hours(1);
constexpr auto DEADLINE = 60s;

class CollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::coreApp();
        ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
        platform::SettingsStore::setInstancePath(dir.path() / "config" / "tolvar.ini");
        where.paths.exeDir = dir.dir();
        where.paths.logPath = dir.file("tolvar.log");
        router = "127.0.0.1:" + std::to_string(testsupport::closedPort());
        set("Global", "IProuter", router);
    }

    static void set(const std::string& section, const std::string& key, const std::string& value) {
        platform::SettingsStore::instance().writeProfileString(section, key, value);
    }
    void withConnectString() { set("Database", "ConnectString", "DSN=none"); }

    // A collector whose signals are recorded in `events`, in the order they came.
    std::unique_ptr<Collector> make() {
        auto c = std::make_unique<Collector>(where, HAND_TICKS);
        QObject::connect(c.get(), &Collector::listEntries, [this](const auto& entries) {
            for (const std::string& e : entries)
                events.push_back("entry " + e);
        });
        QObject::connect(c.get(), &Collector::connectStringMissing,
                         [this] { events.push_back("connect string missing"); });
        QObject::connect(c.get(), &Collector::startupProblem,
                         [this](const std::string& text) { events.push_back("problem " + text); });
        QObject::connect(c.get(), &Collector::countdownChanged,
                         [this](std::uint32_t s) { countdowns.push_back(std::to_string(s)); });
        QObject::connect(c.get(), &Collector::pollReturned, [this] { ++pollsReturned; });
        return c;
    }
    // A collector after its start as a window runs it.
    std::unique_ptr<Collector> started() {
        auto c = make();
        EXPECT_TRUE(c->start());
        return c;
    }

    // One tick, then the poll it may have begun, to its end.
    void tick(Collector& c) {
        c.onTimer();
        waitForPollEnd(c);
    }
    void waitForPollEnd(Collector& c) {
        const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
        while (c.polling() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_FALSE(c.polling()) << "the poll did not return";
    }

    int count(const std::string& event) const {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
    std::ptrdiff_t indexOf(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) - events.begin();
    }
    std::string shown() const {
        std::string all;
        for (const std::string& e : events)
            all += "\n  " + e;
        return all;
    }

    testsupport::TempDir dir;
    platform::ProgramPaths where;
    std::string router;
    std::vector<std::string> events;
    std::vector<std::string> countdowns;
    int pollsReturned = 0;
};

TEST_F(CollectorTest, WithoutAConnectStringAWindowsStartAsksOnceAndGoesOnIdle) {
    auto c = started();
    EXPECT_EQ(count("connect string missing"), 1) << shown();
    EXPECT_LT(indexOf("connect string missing"), indexOf("entry Start")) << shown();
    EXPECT_FALSE(c->canPoll());
    EXPECT_FALSE(c->timerRunning());
    EXPECT_EQ(c->routerAddress(), router);
    EXPECT_EQ(c->pollInterval(), 180);
}

// Headless nobody could enter a connection string: the start reads the settings and ends there.
// Nothing is restored, counted, created or said.
TEST_F(CollectorTest, WithoutAConnectStringARefusedStartDoesNothingButReadTheSettings) {
    const std::string spool = "A\r\nB\r\n";
    writeFile(dir.file("SQLRouterList.txt"), spool);
    {
        auto c = make();
        EXPECT_FALSE(c->start(Collector::WithoutConnectString::Refuse));
        EXPECT_EQ(c->routerAddress(), router) << "the settings were read";
        EXPECT_FALSE(c->timerRunning());
        EXPECT_EQ(events, std::vector<std::string>{}) << shown();
        c->shutdown();
    }
    EXPECT_EQ(readFile(dir.file("SQLRouterList.txt")), spool);
    EXPECT_FALSE(std::filesystem::exists(where.paths.logPath));
    EXPECT_FALSE(std::filesystem::exists(dir.file("SQLRouterPoll.dat")));
}

TEST_F(CollectorTest, AStoreThatDoesNotParseIsNamedBeforeTheRequestForAConnectString) {
    const std::filesystem::path path = dir.path() / "config" / "tolvar.ini";
    writeFile(path, "garbage that is no store\n");
    for (const auto missing :
         {Collector::WithoutConnectString::Idle, Collector::WithoutConnectString::Refuse}) {
        events.clear();
        auto c = make();
        c->start(missing);
        const std::string problem = "The settings store " + path.string() + " does not parse";
        const auto named = std::find_if(events.begin(), events.end(), [&](const std::string& e) {
            return e.rfind("problem " + problem, 0) == 0;
        });
        ASSERT_NE(named, events.end()) << shown();
        EXPECT_LT(named - events.begin(), indexOf("connect string missing")) << shown();
        EXPECT_EQ(count("connect string missing"),
                  missing == Collector::WithoutConnectString::Idle ? 1 : 0)
            << shown();
        EXPECT_EQ(c->routerAddress(), "0.0.0.0") << "its settings are their defaults";
    }
}

TEST_F(CollectorTest, DefaultsWithoutAnyStore) {
    std::filesystem::remove(dir.path() / "config" / "tolvar.ini");
    auto c = started();
    EXPECT_EQ(c->routerAddress(), "0.0.0.0");
    EXPECT_EQ(c->pollInterval(), 180);
    EXPECT_FALSE(c->canPoll());
    EXPECT_FALSE(c->timerRunning());
}

TEST_F(CollectorTest, WithAConnectStringTheTimerRunsAndNothingIsAsked) {
    withConnectString();
    auto c = started();
    EXPECT_TRUE(c->canPoll());
    EXPECT_TRUE(c->timerRunning());
    EXPECT_EQ(count("connect string missing"), 0) << shown();
    EXPECT_EQ(count("entry Start"), 1) << shown();
}

TEST_F(CollectorTest, FirstTickPollsAtOnceAndReloadsFromTheInterval) {
    withConnectString();
    set("Global", "RouterAskTime", "300");
    auto c = started();
    tick(*c);
    EXPECT_EQ(countdowns, std::vector<std::string>{"179"});
    EXPECT_EQ(pollsReturned, 1);
    // The refused router costs one line in the list.
    EXPECT_EQ(count("entry " + router + " :Error Connect Socket Port " +
                    router.substr(router.find(':') + 1)),
              1)
        << shown();
    tick(*c);
    EXPECT_EQ(countdowns, (std::vector<std::string>{"179", "299"}));
    EXPECT_EQ(pollsReturned, 1);
}

TEST_F(CollectorTest, TheTickThatShowsZeroPolls) {
    withConnectString();
    set("Global", "RouterAskTime", "3");
    auto c = started();
    tick(*c); // 179, the first poll at once, the countdown at 3
    std::vector<int> polls;
    for (int i = 0; i < 4; ++i) {
        tick(*c);
        polls.push_back(pollsReturned);
    }
    EXPECT_EQ(countdowns, (std::vector<std::string>{"179", "2", "1", "0", "2"}));
    EXPECT_EQ(polls, (std::vector<int>{1, 1, 2, 2}));
}

TEST_F(CollectorTest, IntervalBelowOneIsTakenAsTen) {
    const struct {
        const char* stored;
        int used;
    } cases[] = {{"0", 10}, {"-5", 10}, {"5", 5}, {"3600", 3600}};
    for (const auto& c : cases) {
        set("Global", "RouterAskTime", c.stored);
        EXPECT_EQ(started()->pollInterval(), c.used) << c.stored;
    }
}

// The shared spool file is the queue on disk: a run without a poll counts its lines at the start
// and leaves every one of them, whole, at the shutdown.
TEST_F(CollectorTest, SharedSpoolLinesSurviveARunWithoutPolls) {
    const std::string longLine(500, 'x');
    const std::string spool = "A\r\nB\r\n" + longLine + "\r\nC\r\n";
    writeFile(dir.file("SQLRouterList.txt"), spool);
    {
        auto c = started();
        // Counted as a reader takes them: four lines and the empty piece after the last.
        EXPECT_EQ(c->pendingQueue().pendingCount(), 5u);
    }
    EXPECT_EQ(readFile(dir.file("SQLRouterList.txt")), spool);
}

// Lines a loader could not write back wait in memory; the shutdown writes them, trimmed.
TEST_F(CollectorTest, LinesOnlyInMemoryReachTheSpoolAtShutdown) {
    {
        auto c = started();
        std::deque<std::string> unwritten{"  one  ", "two"};
        c->pendingQueue().handBack(unwritten);
    }
    EXPECT_EQ(readFile(dir.file("SQLRouterList.txt")), "one\r\ntwo\r\n");
}

TEST_F(CollectorTest, UnwritableSpoolAtShutdownKeepsLinesInTheStateDirectory) {
    where.paths.exeDir = "/proc/";
    {
        auto c = started();
        std::deque<std::string> unwritten{"kept"};
        c->pendingQueue().handBack(unwritten);
    }
    const std::string saved =
        (dir.path() / "state" / "tolvar" / "SQLRouterList.saved.txt").string();
    EXPECT_EQ(readFile(saved), "kept\r\n");
    // The next start puts them back into the shared spool file.
    where.paths.exeDir = dir.dir();
    auto c = started();
    EXPECT_EQ(readFile(dir.file("SQLRouterList.txt")), "kept\r\n");
    EXPECT_FALSE(std::filesystem::exists(saved));
}

TEST_F(CollectorTest, ASpoolFolderThatTakesNoFilesIsNamedAtStart) {
    where.paths.exeDir = "/proc/";
    where.paths.logPath = "/proc/tolvar.log";
    auto c = started();
    const std::string problem = "No folder can hold the spool files";
    const auto said = [&](const std::string& prefix) {
        return std::any_of(events.begin(), events.end(),
                           [&](const std::string& e) { return e.rfind(prefix + problem, 0) == 0; });
    };
    EXPECT_TRUE(said("problem ")) << shown();
    EXPECT_TRUE(said("entry ")) << "in the list, and so on standard error headless" << shown();
}

// Links under the collector's file names point at someone else's files: a poll's capture, its
// record and the log never write through them.
TEST_F(CollectorTest, LinksUnderTheCollectorsFileNamesLeaveTheirTargetsAlone) {
    testsupport::TempDir elsewhere;
    const std::string content = "someone else's\n";
    const std::vector<std::pair<std::string, std::string>> links = {
        {dir.file("SQLRouterList.txt"), elsewhere.file("shared")},
        {dir.file("SQLRouterPoll.dat"), elsewhere.file("record")},
        {where.paths.logPath, elsewhere.file("log")},
    };
    for (const auto& [name, target] : links) {
        writeFile(target, content);
        std::filesystem::create_symlink(target, name);
    }
    LoopbackServer router([](LoopbackServer::Peer& peer) {
        if (peer.waitFor("show\r", 30s))
            peer.send("10.1.1.1  10.2.2.2  5  300\r\nr1#");
    });
    set("Global", "IProuter", "127.0.0.1:" + std::to_string(router.port()));
    set("Global", "CmdWaitAnswer", storedFormOf("show\\r;r1#"));
    {
        auto c = started();
        tick(*c);
        EXPECT_EQ(pollsReturned, 1);
        c->sendLog("a line for the log");
    }
    for (const auto& [name, target] : links) {
        EXPECT_EQ(readFile(target), content) << name;
        EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(name))) << name;
    }
}

// A whole poll of the router simulator: the tray in state 1, History Lines from the poll's time,
// and the table's row loaded with that time.
TEST_F(CollectorTest, APollOfTheRouterIsStampedWithItsTimeAndLoaded) {
    sim::SimulatorOptions options;
    options.sourceRange = "127.0.0.1/32";
    options.destinationRange = "127.0.0.1/32";
    options.rowsPerCheckpoint = 1; // the one pair whose names /etc/hosts gives
    sim::RouterSimulator simulator(options);
    ASSERT_TRUE(simulator.start());
    testsupport::SqliteDatabase database;
    set("Database", "ConnectString", database.connectionString());
    set("Database", "AfterLoadSql", "");
    set("Global", "IPresolveDNS", "1"); // names from /etc/hosts: no query leaves the machine
    set("Global", "IProuter", "127.0.0.1:" + std::to_string(simulator.port()));
    set("Global", "CmdWaitAnswer", storedFormOf(sim::loginScript(options)));
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    platform::ManualClock clock(1'236'000'000); // 02.03.2009 13:20:00 UTC
    platform::Clock::install(&clock);
    std::vector<int> trayStates;
    auto c = started();
    QObject::connect(c.get(), &Collector::trayStateChanged,
                     [&](int state) { trayStates.push_back(state); });
    tick(*c);
    const bool loaded = c->waitForLoaders(DEADLINE);
    platform::Clock::install(nullptr);
    ASSERT_TRUE(loaded) << shown();
    EXPECT_EQ(simulator.connections(), 1);
    EXPECT_EQ(trayStates, std::vector<int>{1});
    EXPECT_EQ(c->history().substr(0, 20), "02.03.2009 13:20:00\r");
    EXPECT_EQ(testsupport::countRows(database.connectionString(), "OSKA_TRAFFIC"), 1) << shown();
    EXPECT_EQ(testsupport::queryText(database.connectionString(),
                                     "SELECT count(DISTINCT RDATE) || ' ' || min(RDATE) FROM "
                                     "OSKA_TRAFFIC"),
              "1 2009-03-02 13:20:00");
    EXPECT_FALSE(std::filesystem::exists(dir.file("SQLRouterList.txt"))) << "every line taken";
}

// A router that takes the connection and never says a word costs the poll its answer time-out
// (on the injectable clock, so the test does not wait for it) and nothing more: the poll returns
// and the countdown goes on.
TEST_F(CollectorTest, ASilentRouterCostsThePollItsAnswerTimeOutAndNothingMore) {
    testsupport::MuteListener mute;
    withConnectString();
    set("Global", "IProuter", "127.0.0.1:" + std::to_string(mute.port));
    set("Global", "CmdWaitAnswer", storedFormOf("show\\r;r1#"));
    auto c = started();
    testsupport::FastClock clock(5);
    const auto before = clock.clock().monotonicNow();
    tick(*c);
    const auto waited = clock.clock().monotonicNow() - before;
    EXPECT_EQ(pollsReturned, 1);
    EXPECT_GE(waited, std::chrono::seconds(ANSWER_TIMEOUT_SECONDS));
    EXPECT_LT(waited, std::chrono::seconds(4 * ANSWER_TIMEOUT_SECONDS)) << "one pair, one wait";
    tick(*c);
    EXPECT_EQ(countdowns, (std::vector<std::string>{"179", "179"}));
    EXPECT_TRUE(c->waitForLoaders(DEADLINE));
}

// A router that takes the command and never answers: the poll waits in its event loop, which
// delivers whatever comes meanwhile. `during` runs there, on the test's thread, each time a
// poll's command has arrived.
class SilentRouter {
public:
    std::function<void()> during;

    std::string address() const { return "127.0.0.1:" + std::to_string(m_server.port()); }

private:
    LoopbackServer m_server{[this](LoopbackServer::Peer& peer) {
        if (peer.waitFor("show\r", 30s))
            QMetaObject::invokeMethod(QCoreApplication::instance(), during, Qt::QueuedConnection);
    }};
};

TEST_F(CollectorTest, CountdownReachingZeroDuringAPollCatchesUpRightAfter) {
    withConnectString();
    set("Global", "RouterAskTime", "2");
    set("Global", "CmdWaitAnswer", storedFormOf("show\\r;r1#"));
    SilentRouter silent;
    set("Global", "IProuter", silent.address());
    auto c = started();
    bool ran = false;
    silent.during = [&] {
        ran = true;
        ASSERT_TRUE(c->polling());
        c->onTimer(); // 1
        c->onTimer(); // 0: the due poll cannot start
        c->onTimer(); // still 0, not 4294967295
        EXPECT_EQ(c->countdown(), 0u);
        c->cutPollShort();
    };
    tick(*c); // 179, the poll at once
    ASSERT_TRUE(ran) << "the poll did not wait for the router";
    EXPECT_EQ(countdowns, (std::vector<std::string>{"179", "1", "0", "0"}));
    EXPECT_EQ(pollsReturned, 1);

    c->onTimer();
    EXPECT_EQ(countdowns.back(), "0") << "the countdown never shows a wrapped value";
    EXPECT_TRUE(c->polling()) << "the next tick after the poll begins a poll at once";
    // Asked before that poll connects, the stop ends it there.
    c->cutPollShort();
    waitForPollEnd(*c);
    EXPECT_EQ(pollsReturned, 2);
    EXPECT_EQ(c->countdown(), 2u);
}

TEST_F(CollectorTest, RunThreadSwitchStopsAndReallowsLoading) {
    withConnectString();
    auto c = started();
    tick(*c);
    EXPECT_EQ(c->pendingQueue().loaderGate(), 0);
    c->onRunThread(false);
    EXPECT_EQ(c->pendingQueue().loaderGate(), -1) << "loading stops at once";
    tick(*c);
    EXPECT_EQ(c->pendingQueue().loaderGate(), -1) << "and with every tick";
    EXPECT_EQ(countdowns, std::vector<std::string>{"179"})
        << "no countdown while the switch is off";
    EXPECT_EQ(pollsReturned, 1) << "stopped, the polls go on by the countdown";
    c->onRunThread(true);
    EXPECT_EQ(c->pendingQueue().loaderGate(), 0);
    c->onTimer();
    EXPECT_TRUE(c->polling()) << "allowed again, the next tick polls at once";
    waitForPollEnd(*c);
    EXPECT_EQ(pollsReturned, 2);
    EXPECT_EQ(countdowns, (std::vector<std::string>{"179", "178"}));
}

// Each loader reads the name resolution mode as it starts, not the collector at its start; the
// thread count shows the loader reaped. Each case's row waits in the shared spool file, so the poll
// that does not reach the router starts a loader for it.
TEST_F(CollectorTest, EachLoaderReadsTheResolutionModeAsItStarts) {
    testsupport::SqliteDatabase database;
    testsupport::runSql(database.connectionString(),
                        std::vector<std::string>{
                            "insert into url(id, URL) values (1, 'url.example.test')",
                            "insert into ipurl(ip, id_url, rdate2) values ('127.0.0.1', 1, NULL)"});
    set("Database", "ConnectString", database.connectionString());
    set("Database", "AfterLoadSql", "");
    std::vector<int> threads;
    auto c = started();
    QObject::connect(c.get(), &Collector::threadCountChanged,
                     [&](int count) { threads.push_back(count); });
    const struct {
        const char* stored; // Global/IPresolveDNS; none: absent
        const char* name;   // what 127.0.0.1 is stored as
    } cases[] = {
        {nullptr, "url.example.test"}, {"1", "localhost"}, {"0", "url.example.test"},
        {"2", "url.example.test"},     {"1", "localhost"},
    };
    int id = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.stored ? k.stored : "absent");
        if (k.stored)
            set("Global", "IPresolveDNS", k.stored);
        ++id;
        writeFile(dir.file("SQLRouterList.txt"), "{ts '2009-03-02 10:15:30'} 127.0.0.1 127.0.0.1 " +
                                                     std::to_string(id) + " 100\r\n");
        threads.clear();
        c->pollAtNextTick();
        tick(*c);
        ASSERT_TRUE(c->waitForLoaders(DEADLINE)) << shown();
        EXPECT_EQ(testsupport::queryText(
                      database.connectionString(),
                      "SELECT SNAME || ' ' || DNAME FROM OSKA_TRAFFIC WHERE PACKETS = " +
                          std::to_string(id)),
                  std::string(k.name) + " " + k.name)
            << shown();
        ASSERT_FALSE(threads.empty());
        EXPECT_EQ(threads.back(), 0) << "the ended loader is reaped";
    }
}

} // namespace
