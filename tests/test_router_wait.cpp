#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "router/RouterConstants.h"
#include "router/RouterPoll.h"
#include "tests/support/CoreApp.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestPollHost.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using testsupport::FastClock;
using testsupport::LoopbackServer;
using testsupport::TestPollHost;
using testsupport::wholeSeconds;

namespace {

// Lets the server go on once the client has taken in what it sent so far, so that the next
// bytes arrive in a chunk of their own.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

std::size_t countOf(const std::string& text, char c) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class SendAndWait : public testing::Test {
protected:
    void SetUp() override {
        testsupport::coreApp();
        platform::clearQuitRequest();
    }
    void TearDown() override { platform::clearQuitRequest(); }
};

TEST_F(SendAndWait, AnswerInTheSameChunkAsOtherText) {
    const std::string reply = "sh\r\n 10.1.1.1  10.2.2.2  5  300\r\nr1#and what came with it";
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (peer.waitFor("sh\r"))
            peer.send(reply);
    });
    TestPollHost host;
    ASSERT_TRUE(host.connectSocket(server.port()));
    std::string out = "left over";
    EXPECT_TRUE(host.poll.sendAndWait("sh\r", "r1#", out));
    EXPECT_EQ(out, reply);
    EXPECT_EQ(host.poll.channel().transcript(), reply);
    host.poll.closeRouterSocket();
    ASSERT_TRUE(server.waitClientClosed());
    EXPECT_EQ(server.received(), "sh\r") << "the command goes out as it is, nothing added";
}

TEST_F(SendAndWait, AnswerSplitAcrossChunks) {
    Gate gate;
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (peer.waitFor("sh\r") && peer.send("output\r\nr1") && gate.wait())
            peer.send("# more");
    });
    TestPollHost host;
    host.afterData = [&] { gate.open(); };
    ASSERT_TRUE(host.connectSocket(server.port()));
    std::string out;
    EXPECT_TRUE(host.poll.sendAndWait("sh\r", "r1#", out));
    EXPECT_EQ(out, "output\r\nr1# more");
    EXPECT_EQ(host.dataChunks.size(), 2u);
}

TEST_F(SendAndWait, TimeOutOnTheInjectedClock) {
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (peer.waitFor("sh\r"))
            peer.send("no answer here");
    });
    TestPollHost host;
    ASSERT_TRUE(host.connectSocket(server.port()));
    FastClock clock(10);
    const std::time_t before = clock.clock().now();
    std::string out = "left over";
    EXPECT_FALSE(host.poll.sendAndWait("sh\r", "r1#", out));
    const std::time_t elapsed = clock.clock().now() - before;
    EXPECT_GE(elapsed, ANSWER_TIMEOUT_SECONDS);
    EXPECT_LE(elapsed, ANSWER_TIMEOUT_SECONDS + 1) << "ends at the first tick after 16 s";
    EXPECT_EQ(out, "");
    EXPECT_EQ(host.poll.channel().transcript(), "no answer here");
}

// A table printed slowly is still coming in after 16 s: cut off there, its rest would be lost,
// since the router has cleared it.
TEST_F(SendAndWait, OutputThatKeepsComingKeepsTheWaitGoing) {
    std::array<Gate, 2> gates;
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (peer.waitFor("sh\r") && peer.send("line 1\r\n") && gates[0].wait() &&
            peer.send("line 2\r\n") && gates[1].wait())
            peer.send("line 3\r\nr1#");
    });
    TestPollHost host;
    ASSERT_TRUE(host.connectSocket(server.port()));
    platform::ManualClock clock(1'236'000'000);
    platform::Clock::install(&clock);
    // Ten seconds pass after each piece: 30 since the command, never 16 without output.
    std::size_t pieces = 0;
    host.afterData = [&] {
        clock.advance(10);
        if (pieces < gates.size())
            gates[pieces++].open();
    };
    std::string out;
    const bool answered = host.poll.sendAndWait("sh\r", "r1#", out);
    platform::Clock::install(nullptr);
    EXPECT_TRUE(answered);
    EXPECT_EQ(out, "line 1\r\nline 2\r\nline 3\r\nr1#");
}

// Output without end never holds the poll for ever.
TEST_F(SendAndWait, OutputWithoutEndStillEndsTheWait) {
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (!peer.waitFor("sh\r"))
            return;
        while (peer.send("still printing\r\n"))
            std::this_thread::sleep_for(1ms);
    });
    TestPollHost host;
    ASSERT_TRUE(host.connectSocket(server.port()));
    platform::ManualClock clock(1'236'000'000);
    platform::Clock::install(&clock);
    host.afterData = [&] { clock.advance(10); };
    std::string out;
    const bool answered = host.poll.sendAndWait("sh\r", "r1#", out);
    const std::time_t waited = clock.now() - 1'236'000'000;
    platform::Clock::install(nullptr);
    host.poll.closeRouterSocket();
    EXPECT_FALSE(answered);
    EXPECT_GE(waited, LONGEST_WAIT_SECONDS);
    EXPECT_LE(waited, LONGEST_WAIT_SECONDS + 10);
}

// The wall clock stepped by an hour during a wait (an operator, NTP, a resumed virtual machine):
// stepped back, a wait on it would last an hour and 16 s, and no poll would run meanwhile;
// stepped forward, it would end at once. The wait counts monotonic time only.
struct WallStep {
    const char* name;
    long seconds;
};
constexpr WallStep WALL_STEPS[] = {{"wall clock back 1 h", -3600},
                                   {"wall clock forward 1 h", 3600}};

TEST_F(SendAndWait, WallClockStepsNeitherStretchNorShortenTheWait) {
    for (const WallStep& step : WALL_STEPS) {
        SCOPED_TRACE(step.name);
        LoopbackServer server([&](LoopbackServer::Peer& peer) { peer.waitFor("never"); });
        TestPollHost host;
        ASSERT_TRUE(host.connectSocket(server.port()));
        FastClock clock(5);
        clock.onTick([&](long tick) {
            if (tick == 5)
                clock.clock().stepWall(step.seconds);
            // Should the step stretch the wait, this ends it and the test says so.
            if (tick == 60)
                host.poll.requestStop();
        });
        const platform::MonotonicTime before = clock.clock().monotonicNow();
        std::string out = "left over";
        EXPECT_FALSE(host.poll.sendAndWait("sh\r", "r1#", out));
        const long waited = wholeSeconds(clock.clock().monotonicNow() - before);
        EXPECT_FALSE(host.poll.channel().stopRequested()) << "still waiting after 60 s";
        EXPECT_GE(waited, ANSWER_TIMEOUT_SECONDS);
        EXPECT_LE(waited, ANSWER_TIMEOUT_SECONDS + 1);
        EXPECT_EQ(out, "");
        host.poll.closeRouterSocket();
    }
}

// A router that keeps printing holds the wait for an hour since the command, by monotonic time,
// whatever the wall clock does meanwhile.
TEST_F(SendAndWait, OutputWithoutEndEndsTheWaitAfterAnHourWhateverTheWallClockDoes) {
    for (const WallStep& step : WALL_STEPS) {
        SCOPED_TRACE(step.name);
        LoopbackServer server([&](LoopbackServer::Peer& peer) {
            if (!peer.waitFor("sh\r"))
                return;
            while (peer.send("still printing\r\n"))
                std::this_thread::sleep_for(1ms);
        });
        TestPollHost host;
        ASSERT_TRUE(host.connectSocket(server.port()));
        platform::ManualClock clock(1'236'000'000);
        platform::Clock::install(&clock);
        bool stepped = false;
        host.afterData = [&] {
            clock.advance(10);
            if (!stepped)
                clock.stepWall(step.seconds);
            stepped = true;
            // Should the step stretch the wait, this ends it and the test says so.
            if (clock.monotonicNow().time_since_epoch() > std::chrono::seconds(2 * 3600))
                host.poll.requestStop();
        };
        std::string out;
        const bool answered = host.poll.sendAndWait("sh\r", "r1#", out);
        const long waited = wholeSeconds(clock.monotonicNow().time_since_epoch());
        platform::Clock::install(nullptr);
        host.poll.closeRouterSocket();
        EXPECT_FALSE(answered);
        EXPECT_FALSE(host.poll.channel().stopRequested()) << "still waiting after 2 h";
        EXPECT_GE(waited, LONGEST_WAIT_SECONDS);
        EXPECT_LE(waited, LONGEST_WAIT_SECONDS + 10);
    }
}

// A router that prints megabytes before its answer: the transcript keeps a bounded part of it,
// the end with the answer.
TEST_F(SendAndWait, TranscriptOfALongAnswerIsBounded) {
    std::string bulk;
    for (int i = 0; bulk.size() < 3 * TRANSCRIPT_LIMIT; ++i)
        bulk += "line " + std::to_string(i) + " of a long answer\r\n";
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (peer.waitFor("sh\r"))
            peer.send(bulk + "r1#");
    });
    TestPollHost host;
    ASSERT_TRUE(host.connectSocket(server.port()));
    std::size_t largest = 0;
    host.afterData = [&] { largest = std::max(largest, host.poll.channel().transcript().size()); };
    std::string out;
    ASSERT_TRUE(host.poll.sendAndWait("sh\r", "r1#", out));
    // One pass of the wait takes a few reads at most before the transcript is cut again.
    EXPECT_LE(largest, TRANSCRIPT_LIMIT + 64 * RECEIVE_CHUNK);
    EXPECT_LE(out.size(), TRANSCRIPT_LIMIT + 64 * RECEIVE_CHUNK);
    EXPECT_GE(out.size(), 3u);
    EXPECT_EQ(out, (bulk + "r1#").substr(bulk.size() + 3 - out.size())) << "the end, whole";
}

TEST_F(SendAndWait, NoSocket) {
    TestPollHost host;
    std::string out = "left over";
    EXPECT_FALSE(host.poll.sendAndWait("sh\r", "r1#", out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(host.poll.channel().transcript(), "");
}

TEST_F(SendAndWait, ZeroBytesAreDroppedAndTheRestOfTheChunkKept) {
    Gate gate;
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (peer.waitFor("sh\r") && peer.send(std::string("abc\0def\r\0\n", 10)) && gate.wait())
            peer.send(std::string("\0r1#", 4));
    });
    TestPollHost host;
    host.afterData = [&] { gate.open(); };
    ASSERT_TRUE(host.connectSocket(server.port()));
    std::string out;
    EXPECT_TRUE(host.poll.sendAndWait("sh\r", "r1#", out));
    EXPECT_EQ(out, "abcdef\r\nr1#");
}

TEST_F(SendAndWait, LargeOutputComesInChunksOfAtMost4095Bytes) {
    std::string bulk;
    for (int i = 0; bulk.size() < 20000; ++i)
        bulk += "10.0." + std::to_string(i % 256) + ".1  10.1.0.1  3  120\r\n";
    const std::string reply = bulk + "r1#";
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (peer.waitFor("sh\r"))
            peer.send(reply);
    });
    TestPollHost host;
    ASSERT_TRUE(host.connectSocket(server.port()));
    std::string out;
    ASSERT_TRUE(host.poll.sendAndWait("sh\r", "r1#", out));
    EXPECT_EQ(out, reply);
    const auto& chunks = host.dataChunks;
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(std::accumulate(chunks.begin(), chunks.end(), std::size_t{0}), reply.size());
    EXPECT_EQ(*std::max_element(chunks.begin(), chunks.end()), RECEIVE_CHUNK);
    EXPECT_GE(chunks.size(), (reply.size() + RECEIVE_CHUNK - 1) / RECEIVE_CHUNK);
    EXPECT_EQ(std::count(chunks.begin(), chunks.end(), 0), 0) << "every notification brings data";
}

struct PagerCase {
    const char* name;
    const char* script; // prepared script text; its last token is the pager prompt, if any
    std::string prompt; // what the router prints
};

void PrintTo(const PagerCase& c, std::ostream* os) {
    *os << c.name;
}

class Pager : public SendAndWait, public testing::WithParamInterface<PagerCase> {};

TEST_P(Pager, EachPromptIsAnsweredOnce) {
    const PagerCase& c = GetParam();
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        const auto spaces = [](std::size_t n) {
            return [n](const std::string& received) { return countOf(received, ' ') >= n; };
        };
        // Three screens; each goes out a while after the space that asked for it.
        const auto pause = [] {
            std::this_thread::sleep_for(30ms);
            return true;
        };
        if (!peer.waitFor("sh\r") || !peer.send("screen 1\r\n" + c.prompt) ||
            !peer.waitUntil(spaces(1)) || !pause() ||
            !peer.send("\b\b\b\bscreen 2\r\n" + c.prompt) || !peer.waitUntil(spaces(2)) ||
            !pause() || !peer.send("screen 3\r\nr1#"))
            return;
    });
    TestPollHost host;
    // A busy host: many passes of the wait's loop while a prompt stands in the transcript.
    QTimer busy;
    busy.start(1);
    host.poll.loadRules(c.script);
    ASSERT_TRUE(host.connectSocket(server.port()));
    std::string out;
    EXPECT_TRUE(host.poll.sendAndWait("sh\r", "r1#", out));
    // Let further events run: a prompt already answered must not be answered again.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    host.poll.closeRouterSocket();
    ASSERT_TRUE(server.waitClientClosed());
    EXPECT_EQ(server.received(), "sh\r  ");
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, Pager,
    testing::Values(PagerCase{"DefaultWhenScriptHasNone", "sh\\r;r1#", "--More--"},
                    PagerCase{"NoRulesAtAll", "", " --More-- "},
                    PagerCase{"ScriptsOwnPrompt", "sh\\r;r1#;<next page>", "<next page>"}),
    [](const testing::TestParamInfo<PagerCase>& info) { return std::string(info.param.name); });

TEST_F(SendAndWait, OtherPromptsAreNotAnswered) {
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (peer.waitFor("sh\r"))
            peer.send("--More--\r\nr1#");
    });
    TestPollHost host;
    host.poll.loadRules("sh\\r;r1#;Next?");
    ASSERT_TRUE(host.connectSocket(server.port()));
    std::string out;
    EXPECT_TRUE(host.poll.sendAndWait("sh\r", "r1#", out));
    host.poll.closeRouterSocket();
    ASSERT_TRUE(server.waitClientClosed());
    EXPECT_EQ(server.received(), "sh\r");
}

TEST_F(SendAndWait, PromptSplitAcrossChunksIsAnswered) {
    Gate gate;
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (peer.waitFor("sh\r") && peer.send("line\r\n--Mo") && gate.wait() && peer.send("re--") &&
            peer.waitFor(" "))
            peer.send("\r\nlast\r\nr1#");
    });
    TestPollHost host;
    host.afterData = [&] { gate.open(); };
    ASSERT_TRUE(host.connectSocket(server.port()));
    FastClock clock(50); // a missed prompt ends in a time-out instead of a hang
    std::string out;
    EXPECT_TRUE(host.poll.sendAndWait("sh\r", "r1#", out));
    EXPECT_EQ(out, "line\r\n--More--\r\nlast\r\nr1#");
    host.poll.closeRouterSocket();
    ASSERT_TRUE(server.waitClientClosed());
    EXPECT_EQ(server.received(), "sh\r ");
}

TEST_F(SendAndWait, RouterClosingMidWait) {
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (peer.waitFor("sh\r") && peer.send("half an answer --More--") && peer.waitFor(" "))
            peer.close();
    });
    TestPollHost host;
    ASSERT_TRUE(host.connectSocket(server.port()));
    FastClock clock(10);
    const std::time_t before = clock.clock().now();
    std::string out;
    EXPECT_FALSE(host.poll.sendAndWait("sh\r", "r1#", out));
    EXPECT_GE(clock.clock().now() - before, ANSWER_TIMEOUT_SECONDS) << "ends by the time-out";
    EXPECT_EQ(out, "");
    EXPECT_EQ(host.poll.channel().transcript(), "half an answer --More--");
    EXPECT_FALSE(host.poll.channel().link()) << "destroyed inside the wait";
    EXPECT_EQ(host.closedMessages, 1);

    // The next pair of the same poll returns at once: no event is pumped, so no tick passes.
    clock.stop();
    const std::time_t second = clock.clock().now();
    EXPECT_FALSE(host.poll.sendAndWait("next\r", "r1#", out));
    EXPECT_EQ(clock.clock().now(), second);
    EXPECT_EQ(host.poll.channel().transcript(), "") << "the first wait's is gone with it";
    ASSERT_TRUE(server.waitClientClosed());
    EXPECT_EQ(server.received(), "sh\r ");
}

TEST_F(SendAndWait, RouterClosingRightAfterTheAnswer) {
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (peer.waitFor("exit\r") && peer.send("exit\r\nr1#"))
            peer.close();
    });
    TestPollHost host;
    ASSERT_TRUE(host.connectSocket(server.port()));
    std::string out;
    EXPECT_TRUE(host.poll.sendAndWait("exit\r", "r1#", out));
    EXPECT_EQ(out, "exit\r\nr1#");
    // The close event comes with the next passes of the event loop.
    for (int i = 0; i < 1000 && host.poll.channel().link(); ++i)
        platform::pumpEvents();
    EXPECT_FALSE(host.poll.channel().link());
}

TEST_F(SendAndWait, ClosedSocketDeliversNothingAfterwards) {
    LoopbackServer server([](LoopbackServer::Peer& peer) {
        if (peer.send("unread output\r\nr1#"))
            peer.close();
    });
    TestPollHost host;
    ASSERT_TRUE(host.connectSocket(server.port()));
    ASSERT_TRUE(server.waitSessionDone());
    // Give the bytes and the close time to arrive without dispatching anything.
    std::this_thread::sleep_for(100ms);
    host.poll.closeRouterSocket();
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(host.dataMessages, 0);
    EXPECT_EQ(host.closedMessages, 0);
}

TEST_F(SendAndWait, QuitRequestEndsTheWait) {
    LoopbackServer server([&](LoopbackServer::Peer& peer) { peer.waitFor("never"); });
    TestPollHost host;
    ASSERT_TRUE(host.connectSocket(server.port()));
    // A clock that never moves: only the quit request can end the wait.
    platform::ManualClock still(1'236'000'000);
    platform::Clock::install(&still);
    std::thread poster([] {
        std::this_thread::sleep_for(50ms);
        platform::postQuitRequest();
    });
    std::string out = "left over";
    const bool answered = host.poll.sendAndWait("sh\r", "r1#", out);
    poster.join();
    platform::Clock::install(nullptr);
    EXPECT_FALSE(answered);
    EXPECT_EQ(out, "");
    // The request stays pending: the next wait of the poll ends at once too.
    EXPECT_TRUE(platform::quitRequested());
    EXPECT_FALSE(host.poll.sendAndWait("sh2\r", "r1#", out));
}

TEST_F(SendAndWait, WaitingUsesNoProcessor) {
    LoopbackServer server([&](LoopbackServer::Peer& peer) { peer.waitFor("never"); });
    TestPollHost host;
    ASSERT_TRUE(host.connectSocket(server.port()));
    FastClock clock(25); // 16 ticks: about 0.4 s of real time
    const double cpuBefore = threadCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::string out;
    EXPECT_FALSE(host.poll.sendAndWait("sh\r", "r1#", out));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = threadCpuSeconds() - cpuBefore;
    // A loop that polls an empty queue would use all of it.
    EXPECT_LT(cpu, 0.25 * wall) << "cpu " << cpu << " s in " << wall << " s";
}

TEST_F(SendAndWait, LongCommandIsSentWholeWhileEventsGoOn) {
    std::string command(24 * 1024 * 1024, 'x');
    command += "\r";
    LoopbackServer server(
        [&](LoopbackServer::Peer& peer) {
            if (peer.waitUntil([&](const std::string& r) { return r.size() >= command.size(); },
                               60s))
                peer.send("r1#");
        },
        200ms);
    TestPollHost host;
    ASSERT_TRUE(host.connectSocket(server.port()));
    // The server answers only once it has the whole command, so the ticks counted before the
    // first data all ran while the command was being sent.
    int ticks = 0;
    int ticksWhileSending = -1;
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, &counter, [&] { ++ticks; });
    counter.start(1);
    host.afterData = [&] {
        if (ticksWhileSending < 0)
            ticksWhileSending = ticks;
    };
    std::string out;
    EXPECT_TRUE(host.poll.sendAndWait(command, "r1#", out));
    host.poll.closeRouterSocket();
    ASSERT_TRUE(server.waitClientClosed());
    EXPECT_TRUE(server.received() == command) << server.received().size() << " bytes arrived";
    // The send waited 200 ms at least; a 1 ms timer fires many times if events go on.
    EXPECT_GT(ticksWhileSending, 10) << "the host kept handling events during the send";
}

} // namespace
