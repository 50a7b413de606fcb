// The collector's status for monitoring: a heartbeat every 30 s on the monotonic clock, poll or no
// poll; the outcome of each poll and the line of the last one that read no table; a write that
// failed, said in the list and in the next write; and headless, what the router printed last in
// LastPoll.txt.

#include "app/Collector.h"
#include "app/StatusCheck.h"
#include "app/StatusReport.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "tests/support/CoreApp.h"
#include "tests/support/Files.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Ports.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using testsupport::LoopbackServer;
using testsupport::readFile;
using testsupport::TempDir;

namespace {

constexpr std::time_t START = 1'700'000'000;

class CollectorStatus : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        testsupport::coreApp();
        ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
        platform::SettingsStore::setInstancePath(dir.path() / "config" / "tolvar.ini");
        store().writeProfileString("Database", "ConnectString", "DSN=none");
        store().writeProfileString("Global", "IProuter",
                                   "127.0.0.1:" + std::to_string(testsupport::closedPort()));
        // One poll at the start, the next an hour later: the ticks in between poll nothing.
        store().writeProfileInt("Global", "RouterAskTime", 3600);
        store().writeProfileString("Global", "CmdWaitAnswer", "show\\r;r1#");
        platform::Clock::install(&clock);
    }
    void TearDown() override { platform::Clock::install(nullptr); }

    platform::SettingsStore& store() { return platform::SettingsStore::instance(); }

    std::unique_ptr<Collector> start(const std::filesystem::path& statusFile) {
        platform::ProgramPaths where;
        where.paths.exeDir = dir.dir();
        where.paths.logPath = dir.file("tolvar.log");
        // The tests tick by hand: the collector's own timer never fires here.
        auto c = std::make_unique<Collector>(where, std::chrono::hours(1));
        QObject::connect(c.get(), &Collector::listEntries, c.get(),
                         [this](const std::vector<std::string>& entries) {
                             list.insert(list.end(), entries.begin(), entries.end());
                         });
        c->setStatusFile(statusFile, "gw1");
        EXPECT_TRUE(c->start());
        return c;
    }

    // One tick, then the poll it may have queued.
    void tick(Collector& c) {
        c.onTimer();
        QCoreApplication::processEvents();
    }

    std::optional<StatusSnapshot> status() const { return readStatusFile(statusFile); }

    std::size_t listed(const std::string& text) const {
        std::size_t n = 0;
        for (const std::string& entry : list)
            n += entry.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    TempDir dir;
    std::filesystem::path statusFile = dir.path() / "tolvar.prom";
    platform::ManualClock clock{START};
    std::vector<std::string> list;
};

TEST_F(CollectorStatus, HeartbeatEvery30SecondsOfMonotonicTimePollOrNoPoll) {
    auto c = start(statusFile);
    ASSERT_TRUE(status());
    EXPECT_EQ(status()->heartbeat, START);
    tick(*c); // the first poll: the router refuses
    ASSERT_EQ(status()->lastPollOutcome, PollOutcome::ConnectFailed);
    const std::time_t afterPoll = status()->heartbeat;

    clock.advance(29);
    tick(*c);
    EXPECT_EQ(status()->heartbeat, afterPoll) << "not before 30 s";
    clock.advance(1);
    tick(*c);
    EXPECT_EQ(status()->heartbeat, START + 30);

    // The wall clock stepped back an hour: the heartbeat keeps its pace, with the wall-clock
    // stamp.
    clock.stepWall(-3600);
    clock.advance(29);
    tick(*c);
    EXPECT_EQ(status()->heartbeat, START + 30);
    clock.advance(1);
    tick(*c);
    EXPECT_EQ(status()->heartbeat, START + 60 - 3600);
    // Forward: no heartbeat before its time either.
    clock.stepWall(7200);
    tick(*c);
    EXPECT_EQ(status()->heartbeat, START + 60 - 3600);
}

// A poll that waits for its router: its event loop delivers the ticks, and they keep the
// heartbeat going.
TEST_F(CollectorStatus, APollUnderWayHoldsNoHeartbeatBack) {
    std::unique_ptr<Collector> c;
    bool ran = false;
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (!peer.waitFor("show\r"))
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                ran = true;
                ASSERT_TRUE(c->polling());
                clock.advance(30);
                c->onTimer();
                EXPECT_EQ(status()->heartbeat, START + 30);
                c->cutPollShort();
            },
            Qt::QueuedConnection);
    });
    store().writeProfileString("Global", "IProuter", "127.0.0.1:" + std::to_string(server.port()));
    c = start(statusFile);
    tick(*c);
    EXPECT_TRUE(ran) << "the poll did not wait for its router";
    EXPECT_FALSE(c->polling());
}

TEST_F(CollectorStatus, AFailedWriteIsSaidInTheListAndInTheNextWrite) {
    const std::filesystem::path folder = dir.path() / "status";
    statusFile = folder / "tolvar.prom";
    auto c = start(statusFile);
    tick(*c);
    for (int i = 0; i < 3; ++i) {
        clock.advance(30);
        tick(*c);
    }
    EXPECT_FALSE(status());
    EXPECT_EQ(listed("Cannot write the status file " + statusFile.string() +
                     ": No such file or directory"),
              1u)
        << "once, not at every heartbeat";
    const std::time_t lastFailure = clock.now();

    std::filesystem::create_directory(folder);
    clock.advance(30);
    tick(*c);
    ASSERT_TRUE(status());
    EXPECT_EQ(status()->lastWriteFailure, lastFailure);
    EXPECT_EQ(listed("The status file " + statusFile.string() + " is written again"), 1u);
    std::string why;
    EXPECT_EQ(judgeStatus(status(), true, clock.now(), why), 1);
    EXPECT_NE(why.find("a write of the status file failed 30 s ago"), std::string::npos) << why;
    // The log file has both lines: a status that could not be written is found later.
    const std::string log = readFile(dir.file("tolvar.log"));
    EXPECT_NE(log.find("Cannot write the status file"), std::string::npos);
    EXPECT_NE(log.find("is written again"), std::string::npos);
}

TEST_F(CollectorStatus, APollThatReadsNoTableIsNotOkAndLastPollKeepsWhatTheRouterPrinted) {
    LoopbackServer server([](LoopbackServer::Peer& peer) {
        if (peer.waitFor("show\r"))
            peer.send("show\r\n% Invalid input\x1B[0m\r\n  \\ \t end \xE9\r\nr1#");
        peer.waitFor("never");
    });
    store().writeProfileString("Global", "IProuter", "127.0.0.1:" + std::to_string(server.port()));
    auto c = start(statusFile);
    c->keepLastPoll(true);
    tick(*c);
    ASSERT_TRUE(status());
    EXPECT_EQ(status()->lastPollOutcome, PollOutcome::NoTable);
    ASSERT_TRUE(status()->lastProblem);
    EXPECT_EQ(status()->lastProblem->pollStart, status()->lastPollStart);
    EXPECT_NE(status()->lastProblem->line.find("pair 1 printed: show\\r\\n% Invalid input\\x1B"),
              std::string::npos)
        << status()->lastProblem->line;
    EXPECT_EQ(listed("No table from 127.0.0.1:"), 1u);
    EXPECT_EQ(readFile(dir.file("tolvar.log")).find("No table"), std::string::npos)
        << "a router's error goes to the list only";

    const std::string lastPoll = dir.file("LastPoll.txt");
    struct stat st {};
    ASSERT_EQ(::stat(lastPoll.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The History view, one line each, the router's control bytes visible; its columns tabs.
    EXPECT_EQ(readFile(lastPoll), "14.11.2023\t22:13:20\r\n"
                                  "show\r\n"
                                  "%\tInvalid\tinput\\x1B[0m\r\n"
                                  "\t\\\\\t\t\tend\t\r\n"
                                  "r1#\r\n");
}

TEST_F(CollectorStatus, LastPollIsKeptOnlyHeadlessAndNeverWrittenThroughALink) {
    {
        auto c = start(statusFile);
        tick(*c);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("LastPoll.txt"))) << "a window shows it";

    TempDir elsewhere;
    testsupport::writeFile(elsewhere.file("target"), "someone else's\n");
    std::filesystem::create_symlink(elsewhere.file("target"), dir.file("LastPoll.txt"));
    auto c = start(statusFile);
    c->keepLastPoll(true);
    tick(*c);
    c->pollAtNextTick();
    tick(*c);
    EXPECT_EQ(readFile(elsewhere.file("target")), "someone else's\n");
    EXPECT_EQ(listed(dir.file("LastPoll.txt") + " is a symbolic link; left alone"), 1u);
}

} // namespace
