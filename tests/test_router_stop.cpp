// A poll that is told to stop (a shutdown, a close) ends within the pass of the event loop it
// was told in, whatever it was doing, and leaves the record the next poll needs: cut off once
// the router may have cleared its table, whole before that. A spool without room ends it the
// same way. The clock stands still throughout: no time-out can end anything here.

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "router/CMySocket.h"
#include "router/CutPoll.h"
#include "router/StoredScript.h"
#include "tests/support/CoreApp.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestPollHost.h"
#include "tools/simulator/LoginScript.h"
#include "tools/simulator/RouterSimulator.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::TestPollHost;

namespace {

constexpr std::time_t START = 1235988930; // 2009-03-02 10:15:30 UTC
constexpr std::size_t TABLE_ROWS = 3000;

// A loopback listener whose backlog is full: a further connect stays in progress.
class BlackHole {
public:
    BlackHole() : m_listener(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 0);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        for (int i = 0; i < 16; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_fillers.push_back(filler);
            pollfd p{filler, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0)
                return;
        }
        throw std::runtime_error("the backlog never filled: no connect stays in progress");
    }
    ~BlackHole() {
        for (const int fd : m_fillers)
            ::close(fd);
        ::close(m_listener);
    }
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    std::uint16_t port = 0;

private:
    int m_listener;
    std::vector<int> m_fillers;
};

std::vector<std::string> rowsOf(const std::vector<std::string>& lines,
                                std::string* stamp = nullptr) {
    std::vector<std::string> rows;
    for (const std::string& line : lines) {
        std::string_view s;
        if (const auto text = queuedRowText(line, &s)) {
            rows.emplace_back(*text);
            if (stamp)
                *stamp = s;
        }
    }
    return rows;
}

class Stop : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        platform::clearQuitRequest();
        platform::Clock::install(&m_clock);
        // A zero timer fires once in every pass of the event loop: it counts them, and looks
        // for the moment to stop.
        QObject::connect(&m_passes, &QTimer::timeout, &m_passes, [this] {
            ++passes;
            if (stopWhen && !stopped() && stopWhen())
                stopNow();
        });
        m_passes.start(0);
        host.afterData = [this] {
            if (stopWhen && !stopped() && stopWhen())
                stopNow();
        };
    }
    void TearDown() override { platform::Clock::install(nullptr); }

    void useSimulator() {
        std::string error;
        ASSERT_TRUE(simulator.start(&error)) << error;
        host.poll.loadRules(storedFormOf(sim::loginScript(options)));
        host.poll.setRouterAddress("127.0.0.1:" + std::to_string(simulator.port()));
        host.poll.setClearCommand("clear ip accounting");
    }

    bool stopped() const { return passesAtStop >= 0; }
    void stopNow() {
        passesAtStop = passes;
        host.poll.requestStop();
    }
    // askRouter, which must end within the pass it was stopped in.
    bool pollUntilStopped() {
        const bool reached = host.poll.askRouter();
        EXPECT_TRUE(stopped()) << "the poll ended without being stopped";
        EXPECT_LE(passes - passesAtStop, 1) << "passes of the event loop after the stop";
        stopWhen = nullptr;
        passesAtStop = -1;
        return reached;
    }
    std::size_t rowsJournalled() const { return rowsOf(host.journalledText()).size(); }

    static sim::SimulatorOptions bigTable() {
        sim::SimulatorOptions o;
        o.rowsPerCheckpoint = TABLE_ROWS;
        return o;
    }

    QCoreApplication& app = testsupport::coreApp(); // before the host and its timers
    platform::ManualClock m_clock{START};
    sim::SimulatorOptions options = bigTable();
    sim::RouterSimulator simulator{options};
    TestPollHost host;
    std::function<bool()> stopWhen;
    int passes = 0;
    int passesAtStop = -1;

private:
    QTimer m_passes;
};

TEST_F(Stop, WhileConnecting) {
    const BlackHole hole;
    host.poll.loadRules(storedFormOf(sim::loginScript(options)));
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(hole.port));
    stopWhen = [&] {
        const auto* link = dynamic_cast<const CMySocket*>(host.poll.channel().link());
        return link && link->stream().state() == platform::StreamSocket::State::Connecting;
    };
    EXPECT_FALSE(pollUntilStopped());
    EXPECT_TRUE(host.logLines.empty())
        << "a stop is no failure to connect: " << host.logLines.front();
    // Nothing went out: the poll ends whole.
    EXPECT_EQ(host.resumedPolls.size(), 1u);
    EXPECT_EQ(host.finishedTables.size(), 1u);
    EXPECT_EQ(host.cutPolls, 0);
    EXPECT_FALSE(host.poll.cutPoll());
}

TEST_F(Stop, BeforeTheClearTheRoutersTableIsUntouched) {
    useSimulator();
    // The router asks for the enable password: logged in, nothing cleared yet.
    stopWhen = [&] {
        const auto lines = host.journalledText();
        return std::count(lines.begin(), lines.end(), "Password:") >= 2;
    };
    EXPECT_TRUE(pollUntilStopped());
    EXPECT_EQ(host.finishedTables.size(), 1u);
    EXPECT_EQ(host.cutPolls, 0);
    EXPECT_FALSE(host.poll.cutPoll());
    EXPECT_EQ(rowsJournalled(), 0u);
    EXPECT_EQ(simulator.printedCount(), 0u);

    // The next poll clears and shows the table whole.
    ASSERT_TRUE(host.poll.askRouter());
    ASSERT_TRUE(simulator.waitForPrinted(1, 10s));
    EXPECT_TRUE(simulator.printed().back().complete);
    EXPECT_EQ(rowsJournalled(), TABLE_ROWS);
}

TEST_F(Stop, InTheTableAndInItsResumeTheNextPollsFetchTheRest) {
    useSimulator();
    stopWhen = [&] { return rowsJournalled() >= 100; };
    EXPECT_TRUE(pollUntilStopped());
    const std::vector<std::string> cutRows = rowsOf(host.journalledText());
    ASSERT_GE(cutRows.size(), 100u);
    ASSERT_LT(cutRows.size(), TABLE_ROWS) << "the stop came after the whole table";
    EXPECT_EQ(host.cutPolls, 1);
    EXPECT_TRUE(host.finishedTables.empty()) << "its record stays that of a poll under way";
    ASSERT_TRUE(host.poll.cutPoll());
    const CutPoll cut = *host.poll.cutPoll();
    EXPECT_EQ(cut.journalled.rows, cutRows.size());
    ASSERT_FALSE(host.sentLogs.empty());
    EXPECT_EQ(host.sentLogs.back(), "The poll of 2009-03-02 10:15:30 was stopped after " +
                                        std::to_string(cutRows.size()) +
                                        " rows; the next poll fetches the rest");
    ASSERT_TRUE(simulator.waitForPrinted(1, 10s));
    const std::uint64_t cleared = simulator.printed().back().checkpoint;

    // The resume is stopped too, while the router shows the cut table again: nothing of it is
    // taken, and the record still names the cut poll.
    host.journalled.clear();
    host.resumedPolls.clear();
    const std::size_t logs = host.sentLogs.size();
    host.dataChunks.clear();
    std::size_t shown = 0;
    stopWhen = [&] {
        for (const std::size_t bytes : host.dataChunks)
            shown += bytes;
        host.dataChunks.clear();
        return shown > 20000;
    };
    EXPECT_TRUE(pollUntilStopped());
    EXPECT_TRUE(host.journalled.empty());
    EXPECT_TRUE(host.resumedPolls.empty()) << "no journal begun";
    EXPECT_EQ(host.sentLogs.size(), logs);
    ASSERT_TRUE(host.poll.cutPoll());
    EXPECT_EQ(host.poll.cutPoll()->journalled, cut.journalled);
    ASSERT_TRUE(simulator.waitForPrinted(2, 10s));
    EXPECT_EQ(simulator.printed().back().checkpoint, cleared) << "a resume clears nothing";

    // Unstopped, the resume takes the rest under the cut poll's stamp.
    ASSERT_TRUE(host.poll.askRouter());
    ASSERT_FALSE(host.journalled.empty());
    std::string stamp;
    std::vector<std::string> table = cutRows;
    for (const std::string& row : rowsOf(host.journalled.front(), &stamp))
        table.push_back(row);
    EXPECT_EQ(stamp, cut.stamp);
    EXPECT_EQ(table.size(), TABLE_ROWS);
    EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), table.size());
}

TEST_F(Stop, AskedBetweenPollsStopsTheNextBeforeItConnects) {
    useSimulator();
    host.poll.requestStop();
    EXPECT_FALSE(host.poll.askRouter());
    EXPECT_EQ(simulator.connections(), 0);
    EXPECT_TRUE(host.resumedPolls.empty());
    ASSERT_TRUE(host.poll.askRouter()) << "the stop is for one poll only";
    EXPECT_EQ(rowsJournalled(), TABLE_ROWS);
}

TEST_F(Stop, EndsASendThatWaitsForTheKernel) {
    // A router that reads nothing for a long while: the command fills the buffers and the send
    // waits for room.
    testsupport::LoopbackServer server(
        [](testsupport::LoopbackServer::Peer& peer) { peer.waitFor("never", 60s); }, 60s);
    ASSERT_TRUE(host.connectSocket(server.port()));
    const std::string command(32 * 1024 * 1024, 'x');
    stopWhen = [] { return true; };
    std::string out;
    EXPECT_FALSE(host.poll.sendAndWait(command, "r1#", out));
    EXPECT_TRUE(stopped());
    EXPECT_LE(passes - passesAtStop, 1) << "passes of the event loop after the stop";
    EXPECT_FALSE(host.poll.sendAndWait("next\r", "r1#", out)) << "every later wait fails";
}

TEST_F(Stop, SpoolWithoutRoomEndsThePollCutAndTheNextFetchesTheRest) {
    useSimulator();
    host.spoolRoom = 500;
    EXPECT_TRUE(host.poll.askRouter());
    const std::vector<std::string> cutRows = rowsOf(host.journalledText());
    ASSERT_GT(cutRows.size(), 0u);
    ASSERT_LT(cutRows.size(), TABLE_ROWS) << "the poll went on past the full spool";
    EXPECT_EQ(host.cutPolls, 1);
    ASSERT_TRUE(host.poll.cutPoll());
    EXPECT_EQ(host.sentLogs.back(), "The spool has no room: the poll of 2009-03-02 10:15:30 "
                                    "stops after " +
                                        std::to_string(cutRows.size()) +
                                        " rows; the next poll fetches the rest");
    EXPECT_EQ(host.pendingCount(), host.journalledLines) << "every line taken";

    host.spoolRoom = std::numeric_limits<std::size_t>::max();
    host.journalled.clear();
    ASSERT_TRUE(host.poll.askRouter());
    std::vector<std::string> table = cutRows;
    for (const std::string& row : rowsOf(host.journalled.front()))
        table.push_back(row);
    EXPECT_EQ(table.size(), TABLE_ROWS);
    EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), table.size());
}

} // namespace
