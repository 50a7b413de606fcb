/*
 * Drives askRouter over loopback sockets and compares the host's log lines, read counts,
 * journalled lines and history with what the other end sent. The first tests take addresses that
 * refuse, hang or do not resolve, the next play hand-written answers, and the last poll the
 * simulator and compare rows with those it printed. The waits in askRouter dispatch events, which
 * is how timers, quit requests and a FastClock reach a running poll. The installed clock and the
 * quit request belong to the whole process, so a test that sets one has to put it back.
 */
#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "router/RouterConstants.h"
#include "router/RouterPoll.h"
#include "router/StoredScript.h"
#include "tests/support/CoreApp.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestPollHost.h"
#include "tools/simulator/RouterSimulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using testsupport::FastClock;
using testsupport::LoopbackServer;
using testsupport::TestPollHost;

namespace {

// 2009-03-02 10:15:30 UTC.
constexpr std::time_t MARCH_2_2009_101530 = 1235988930;

// Owns one descriptor and closes it once. A move leaves -1 behind, so the vector of fillers may
// move its elements about without closing anything, and a socket call that failed, giving -1, is
// left alone by the destructor. Neither copying nor assigning is possible, as both could leave two
// owners.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Asks the system which port it chose, because the sockets here are bound to port 0. The result is
// in host order and can go straight into an address text.
std::uint16_t portOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A port on 127.0.0.1 that refuses connections: bound, never listening.
Fd refusingPort() {
    // The zeroed address asks for port 0, that is any free port. The caller must keep the returned
    // Fd for as long as it uses the port, or the system may give the number to someone else.
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind");
    return fd;
}

// A blocking connect whose socket is closed on return, used to find out whether something listens
// on a port of this machine.
bool connects(std::uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A listener whose backlog is full: a further connect stays in progress for as long as the
// system keeps trying.
struct BlackHole {
    Fd listener;
    // Kept open with the listener, so that the places in the queue and the connect that hangs last
    // as long as the object.
    std::vector<Fd> fillers;
    std::uint16_t port = 0;

    BlackHole() : listener(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener.get(), 0);
        port = portOf(listener.get());
        address.sin_port = htons(port);
        // How many connects a backlog of 0 lets in is up to the system, so up to 16 are tried.
        for (int i = 0; i < 16; ++i) {
            Fd filler(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            ::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd p{filler.get(), POLLOUT, 0};
            // A poll that returns 0 ran for 200 ms with the connect neither made nor failed, which
            // shows that the queue is full. If the first connect gets in, poll returns 1 at once
            // for it and the loop goes on to the next.
            const bool pending = ::poll(&p, 1, 200) == 0;
            fillers.push_back(std::move(filler));
            if (pending)
                return;
        }
        throw std::runtime_error("the backlog never filled: no connect stays in progress");
    }
};

// What the poll queued: the lines it journalled.
std::vector<std::string> queued(TestPollHost& host) {
    return host.journalledText();
}

std::size_t pendingCount(TestPollHost& host) {
    return host.pendingCount();
}

// Builds the stamp that the poll puts before a table row, such as {ts '2009-03-02 10:15:30'}. It
// is 26 characters long, so behind the blank the row itself begins at 27.
std::string stampOf(std::time_t t) {
    return platform::formatLocalTime(platform::ODBC_TIME_PATTERN, t);
}

class AskRouter : public testing::Test {
protected:
    // Stamps and history show local time, so the zone is fixed to UTC, and tzset makes the C
    // library take it. A quit request left by an earlier test would end the next connect at once.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        testsupport::coreApp();
        platform::clearQuitRequest();
    }
};

struct RefusedCase {
    const char* name;
    std::string address; // "{p}" stands for the refusing port
    // The whole line expected in the log, with "{p}" filled in here as well.
    std::string logLine;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class Refused : public AskRouter, public testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, OneLogLineNothingQueuedReadLinesShown) {
    // Held until the end of the test, so the port goes on refusing while the poll runs.
    const Fd port = refusingPort();
    const std::string p = std::to_string(portOf(port.get()));
    // Replaces every "{p}", as a log line may hold it twice, once in the address and once behind
    // "Port". The loop ends because the digits put in never make a new "{p}".
    const auto fill = [&](std::string text) {
        for (std::size_t at; (at = text.find("{p}")) != std::string::npos;)
            text.replace(at, 3, p);
        return text;
    };
    // The cases that give no port go to 23, and anything listening there would accept the connect
    // that has to fail.
    ASSERT_FALSE(connects(23)) << "this test needs nothing listening on 127.0.0.1:23";

    TestPollHost host;
    host.poll.loadRules("show\\r;r1#");
    host.poll.setRouterAddress(fill(GetParam().address));
    host.queueLength = 2; // lines waiting since an earlier poll
    EXPECT_FALSE(host.poll.askRouter());
    EXPECT_EQ(host.logLines, std::vector<std::string>{fill(GetParam().logLine)});
    EXPECT_EQ(pendingCount(host), 2u);
    // A failed poll also reports its count, once, and the two lines that waited from before are in
    // it.
    EXPECT_EQ(host.readLines, std::vector<int>{2});
    EXPECT_TRUE(host.journalled.empty());
    EXPECT_TRUE(host.poll.channel().link()) << "the failed socket stays until the next poll";
}

// 99999 is above the highest port, 65535, and the line still names it as it was given. An empty
// address is logged too: nothing stands before the blank, and the default port 23 behind.
INSTANTIATE_TEST_SUITE_P(
    Addresses, Refused,
    testing::Values(
        RefusedCase{"DefaultPort", "127.0.0.1", "127.0.0.1 :Error Connect Socket Port 23"},
        RefusedCase{"GivenPort", "127.0.0.1:{p}", "127.0.0.1:{p} :Error Connect Socket Port {p}"},
        RefusedCase{"HostName", "localhost:{p}", "localhost:{p} :Error Connect Socket Port {p}"},
        RefusedCase{"NotAPort", "127.0.0.1:99999",
                    "127.0.0.1:99999 :Error Connect Socket Port 99999"},
        RefusedCase{"Unconfigured", "0.0.0.0", "0.0.0.0 :Error Connect Socket Port 23"},
        RefusedCase{"Empty", "", " :Error Connect Socket Port 23"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(AskRouter, SocketThatCannotBeCreated) {
    TestPollHost host;
    host.poll.loadRules("show\\r;r1#");
    host.poll.setRouterAddress("127.0.0.1");
    // Two polls first (the second destroys the socket of the first): a sanitizer that checks
    // dynamic types needs descriptors of its own the first time it meets each one.
    ASSERT_FALSE(connects(23)) << "this test needs nothing listening on 127.0.0.1:23";
    host.poll.askRouter();
    host.poll.askRouter();
    // The two polls above logged and reported as well; cleared, the lists hold just what the third
    // one does.
    host.logLines.clear();
    host.readLines.clear();
    // The lowest free descriptor becomes the limit: every one below it is taken.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup gives the lowest free number, which close frees again. With 0 to 11 in use it gives 12,
    // and a limit of 12 then allows no number above 11, so the next socket call fails.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    // Only the soft limit is lowered. The hard one stays as it was, so that the saved value can be
    // set again without special rights.
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The result is kept and the limit restored before any expectation runs, since reporting a
    // failure may need a descriptor itself.
    const bool reached = host.poll.askRouter();
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_FALSE(reached);
    EXPECT_EQ(host.logLines, std::vector<std::string>{"127.0.0.1 :Error Create Socket"});
    EXPECT_EQ(host.readLines, std::vector<int>{0});
    // The socket object is there although no descriptor could be had for it, as after a refused
    // connect.
    EXPECT_TRUE(host.poll.channel().link());
}

TEST_F(AskRouter, UnspecifiedAddressNeverReachesTheLocalHost) {
    // Linux would connect 0.0.0.0 to the local host: the script, passwords and all, would go to
    // whatever listens there.
    LoopbackServer server([](LoopbackServer::Peer&) {});
    TestPollHost host;
    host.poll.loadRules("secret\\r;r1#");
    host.poll.setRouterAddress("0.0.0.0:" + std::to_string(server.port()));
    EXPECT_FALSE(host.poll.askRouter());
    EXPECT_EQ(host.logLines,
              std::vector<std::string>{host.poll.routerAddress() + " :Error Connect Socket Port " +
                                       std::to_string(server.port())});
    // The handler returns at once, so a connection that was accepted would count as a finished
    // session well within these 300 ms.
    EXPECT_FALSE(server.waitSessionDone(300ms)) << "a connection was accepted";
}

TEST_F(AskRouter, ConnectThatNeverCompletesGivesUpWithoutFreezing) {
    const BlackHole hole;
    TestPollHost host;
    host.poll.loadRules("show\\r;r1#");
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(hole.port));
    // The clock moves only when its timer event is dispatched: the time-out can only come if
    // the connect keeps the event loop running.
    FastClock clock(5);
    // Read after the FastClock is in place, so both times come from the same clock and their
    // difference is the time the poll believes it waited.
    const std::time_t before = clock.clock().now();
    EXPECT_FALSE(host.poll.askRouter());
    EXPECT_GE(clock.clock().now() - before, ANSWER_TIMEOUT_SECONDS);
    EXPECT_EQ(host.logLines,
              std::vector<std::string>{host.poll.routerAddress() + " :Error Connect Socket Port " +
                                       std::to_string(hole.port)});
}

TEST_F(AskRouter, QuitRequestEndsTheConnect) {
    const BlackHole hole;
    TestPollHost host;
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(hole.port));
    // The hanging connect would go on until its time-out, and the request ends it after 20 ms.
    // With host as the context Qt drops the call if host is gone by then.
    QTimer::singleShot(20, &host, [] { platform::postQuitRequest(); });
    EXPECT_FALSE(host.poll.askRouter());
    platform::clearQuitRequest();
    // A connect ended by a quit request leaves one log line, as other failed connects do.
    EXPECT_EQ(host.logLines.size(), 1u);
}

TEST_F(AskRouter, HostNameResolvedAndConnected) {
    // The handler waits for a text that the empty script does not send, so the connection stays up
    // while the poll goes through its script.
    LoopbackServer server([](LoopbackServer::Peer& peer) { peer.waitFor("never", 5s); });
    TestPollHost host;
    host.poll.loadRules("");
    host.poll.setRouterAddress("localhost:" + std::to_string(server.port()));
    EXPECT_TRUE(host.poll.askRouter());
    // Connected: the list's one line is the script's, which has nothing that shows the table.
    EXPECT_EQ(host.poll.lastReport().outcome, PollOutcome::NoTable);
    EXPECT_EQ(host.logLines, std::vector<std::string>{host.poll.lastReport().line});
}

// Inside a private network namespace whose resolver is a DNS port on 127.0.0.1 that never
// answers: the system resolver blocks for its own time-out, and the connect must give up on the
// clock (which only the dispatched timer moves) while the lookup is still hanging.
TEST_F(AskRouter, SlowNameLookupKeepsEventsFlowing) {
    // The test runs twice. The outer run starts this same program inside the namespace with the
    // variable set, and the inner run passes over this branch and does the checks; its exit status
    // decides for the outer one. The path uses this process's number, because /proc/self would
    // there mean the program that opens it.
    if (!std::getenv("TOLVAR_ROUTER_DNS_NAMESPACE")) {
        const std::string command =
            "unshare --net --mount sh " TOLVAR_SOURCE_DIR "/tests/dns_namespace.sh silent - -- "
            "env TOLVAR_ROUTER_DNS_NAMESPACE=1 /proc/" +
            std::to_string(::getpid()) +
            "/exe --gtest_filter=AskRouter.SlowNameLookupKeepsEventsFlowing";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        return;
    }
    // Bound but never read, so a query is taken in and gets no answer. With nothing bound to the
    // port the system would report it unreachable, and the lookup could fail at once instead of
    // hanging.
    const Fd silentDns(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in dns{};
    dns.sin_family = AF_INET;
    dns.sin_port = htons(53);
    dns.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silentDns.get(), reinterpret_cast<sockaddr*>(&dns), sizeof dns), 0);

    TestPollHost host;
    host.poll.loadRules("show\\r;r1#");
    host.poll.setRouterAddress("router.example:2323");
    FastClock clock(5);
    const std::time_t before = clock.clock().now();
    EXPECT_FALSE(host.poll.askRouter());
    EXPECT_GE(clock.clock().now() - before, ANSWER_TIMEOUT_SECONDS);
    EXPECT_EQ(host.logLines,
              std::vector<std::string>{"router.example:2323 :Error Connect Socket Port 2323"});
}

TEST_F(AskRouter, NoPairs) {
    LoopbackServer server([](LoopbackServer::Peer& peer) { peer.send("banner\r\nPassword: "); });
    TestPollHost host;
    // This text gives no pair of question and answer, so nothing is sent and the banner that the
    // server prints reaches neither the queue nor the history.
    host.poll.loadRules("--More--");
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(server.port()));
    EXPECT_TRUE(host.poll.askRouter());
    EXPECT_TRUE(host.poll.channel().link()) << "the connection stays open between polls";
    // The poll leaves its connection open, so it has to be closed here before waiting for the
    // server to see the end.
    host.poll.closeRouterSocket();
    ASSERT_TRUE(server.waitClientClosed());
    EXPECT_EQ(server.received(), "");
    EXPECT_TRUE(queued(host).empty());
    EXPECT_EQ(host.poll.history(), "");
    EXPECT_EQ(host.readLines, std::vector<int>{0});
    EXPECT_TRUE(host.journalled.empty());
    // A poll that journalled nothing does not finish a journal either.
    EXPECT_EQ(host.journalsFinished, 0);
}

// History Lines shows the latest poll that captured anything: a poll that captured nothing
// leaves it as it was, the next that did replaces it.
TEST_F(AskRouter, OnlyAPollThatCapturedSomethingReplacesTheHistory) {
    TestPollHost host;
    // Every call has a server and a port of its own but shares the host, so the history is carried
    // from one poll to the next.
    auto pollOf = [&](const std::string& script, const std::string& output) {
        LoopbackServer server([&](LoopbackServer::Peer& peer) {
            if (!output.empty() && peer.waitFor("show\r"))
                peer.send(output);
        });
        host.poll.loadRules(script);
        host.poll.setRouterAddress("127.0.0.1:" + std::to_string(server.port()));
        EXPECT_TRUE(host.poll.askRouter());
        host.poll.closeRouterSocket();
        EXPECT_TRUE(server.waitClientClosed());
        const std::string& history = host.poll.history();
        // Leaves out the start time, which ends at the first carriage return. For an empty history
        // find gives npos, and min turns that into the size, so substr returns an empty text
        // instead of throwing.
        return history.substr(std::min(history.size(), history.find('\r')));
    };
    EXPECT_EQ(pollOf("show\\r;r1#", "previous capture\r\nr1#"), "\rprevious capture\rr1#");
    EXPECT_EQ(pollOf("--More--", ""), "\rprevious capture\rr1#") << "no pairs, nothing captured";
    EXPECT_EQ(pollOf("show\\r;r1#", "the next\r\nr1#"), "\rthe next\rr1#");
}

// The router has cleared what it printed, so output is kept whether or not its answer comes.
TEST_F(AskRouter, OutputOfAnswersThatNeverComeIsKept) {
    LoopbackServer server([](LoopbackServer::Peer& peer) {
        if (peer.waitFor("a\r"))
            peer.send("a\r\n% Unknown command\r\nr1>");
        if (peer.waitFor("b\r"))
            peer.send("b\r\n10.1.1.1  10.2.2.2  1  1\r\nr1>");
    });
    TestPollHost host;
    // Both pairs wait for r1#, but this router stays at r1>, so both waits run until the time-out.
    host.poll.loadRules("a\\r;r1#{crlf}b\\r;r1#");
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(server.port()));
    FastClock clock(5);
    const std::time_t start = clock.clock().now();
    EXPECT_TRUE(host.poll.askRouter());
    const std::time_t ended = clock.clock().now();
    host.poll.closeRouterSocket();
    ASSERT_TRUE(server.waitClientClosed());
    EXPECT_EQ(server.received(), "a\rb\r") << "no early stop: every pair is played";
    const auto lines = queued(host);
    // The last "r1>" has no line end behind it and is not queued, while the history below does
    // show it.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[1], "% Unknown command");
    // The prompt that ended the first output and the echo of the next command come with no line
    // end between them, so they make one line.
    EXPECT_EQ(lines[2], "r1>b");
    // Stamped when the row came in, after the first wait had run out.
    bool stampedAfterTheTimeOut = false;
    // At which second the row came in depends on the FastClock, so every second from 16 after the
    // start up to the end of the poll is accepted, and an earlier stamp is not.
    for (std::time_t t = start + 16; t <= ended; ++t)
        stampedAfterTheTimeOut |= lines[3] == stampOf(t) + " 10.1.1.1  10.2.2.2  1  1";
    EXPECT_TRUE(stampedAfterTheTimeOut)
        << lines[3] << " (started at " << stampOf(start) << ", ended at " << stampOf(ended) << ")";
    EXPECT_EQ(host.poll.history().substr(host.poll.history().find('\r')),
              "\ra\r% Unknown command\rr1>b\r10.1.1.1  10.2.2.2  1  1\rr1>");
    EXPECT_EQ(host.readLines, std::vector<int>{4});
    EXPECT_EQ(host.journalsFinished, 1);
}

// A row is on its way to disk as soon as it has been read, long before the poll ends: a kill
// while the router is still printing loses nothing the program has read.
TEST_F(AskRouter, RowsAreJournalledAsTheyArrive) {
    LoopbackServer server([](LoopbackServer::Peer& peer) {
        // The second part goes out only after the blank that answers the pager. Its ten backspaces
        // go back over " --More-- ", which is ten characters long with its blanks.
        if (peer.waitFor("sh\r") && peer.send("10.0.0.1 10.0.0.2 1 10\r\n --More-- ") &&
            peer.waitFor(" "))
            peer.send(std::string(10, '\b') + "10.0.0.3 10.0.0.4 2 20\r\nr1#");
    });
    TestPollHost host;
    host.poll.loadRules("sh\\r;r1#");
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(server.port()));
    std::vector<std::size_t> journalledAtData;
    // Adds up what has been journalled each time data has been handled, so the numbers show how
    // early a row got there and not just that it did.
    host.afterData = [&] {
        std::size_t n = 0;
        for (const auto& batch : host.journalled)
            n += batch.size();
        journalledAtData.push_back(n);
    };
    EXPECT_TRUE(host.poll.askRouter());
    // Ends the test when no data came, because front and back may not be called on an empty
    // vector.
    ASSERT_FALSE(journalledAtData.empty());
    EXPECT_EQ(journalledAtData.front(), 1u) << "the first row, journalled with its own read";
    EXPECT_EQ(journalledAtData.back(), 2u);
    EXPECT_EQ(host.journalsFinished, 1) << "one sync for the whole poll";
    EXPECT_EQ(queued(host).size(), 2u);
}

TEST_F(AskRouter, CaptureOfTheAccountingTable) {
    const std::string output = "show ip accounting checkpoint\r\n"
                               "   Source   Destination   Packets   Bytes\r\n"
                               "  10.1.1.1   10.2.2.2   5   300\r\n"
                               "\r\n"
                               "Accounting data age is 4\r\n"
                               "r1#";
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (peer.waitFor("show ip accounting checkpoint\r"))
            peer.send(output);
    });
    TestPollHost host;
    host.poll.loadRules("show ip accounting checkpoint\\r;r1#");
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(server.port()));
    host.queueLength = 1; // a line waiting since the last poll
    // This clock stands still unless it is moved, so the start time in the history and the stamp
    // of the row are the same known second.
    platform::ManualClock clock(MARCH_2_2009_101530);
    platform::Clock::install(&clock);
    const bool reached = host.poll.askRouter();
    // Taken out before the expectations, as the clock is a local object and must not stay
    // installed when the test returns.
    platform::Clock::install(nullptr);

    EXPECT_TRUE(reached);
    // Blanks at the ends of a line are cut, and a stamp goes before the row alone. The empty line
    // and the prompt without a line end are not queued; the history keeps both.
    const std::vector<std::string> lines = {
        "show ip accounting checkpoint",
        "Source   Destination   Packets   Bytes",
        "{ts '2009-03-02 10:15:30'} 10.1.1.1   10.2.2.2   5   300",
        "Accounting data age is 4",
    };
    EXPECT_EQ(queued(host), lines);
    EXPECT_EQ(pendingCount(host), 1 + lines.size());
    EXPECT_EQ(host.poll.history(), "02.03.2009 10:15:30\r"
                                   "show ip accounting checkpoint\r"
                                   "   Source   Destination   Packets   Bytes\r"
                                   "  10.1.1.1   10.2.2.2   5   300\r"
                                   "\r"
                                   "Accounting data age is 4\r"
                                   "r1#");
    EXPECT_EQ(host.readLines, std::vector<int>{5});
}

TEST_F(AskRouter, OutputsOfThePairsJoinAndShareOneStamp) {
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (peer.waitFor("one\r"))
            peer.send("one\r\n 10.0.0.1 10.0.0.2 1 10\r\nr1#");
        // Tab, vertical tab and form feed at the ends of a line are cut like blanks. A line of
        // blanks alone is queued as an empty one, unlike a line with nothing in it, which is left
        // out.
        if (peer.waitFor("two\r"))
            peer.send("two\r\n\t\v 10.0.0.3 10.0.0.4 2 20 \f\r\n   \r\nlf\nonly\n"
                      "10.0.0.5 10.0.0.6 3 30\r\nr1#");
    });
    TestPollHost host;
    host.poll.loadRules("one\\r;r1#{crlf}two\\r;r1#");
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(server.port()));
    platform::ManualClock clock(MARCH_2_2009_101530);
    platform::Clock::install(&clock);
    // Time passes while the router talks: every row carries the moment the first row was read.
    host.afterData = [&] { clock.advance(7); };
    EXPECT_TRUE(host.poll.askRouter());
    const std::time_t ended = clock.now();
    platform::Clock::install(nullptr);

    // Shows that time did pass during the poll; on a clock that stood still, equal stamps would
    // prove nothing.
    ASSERT_GT(ended, MARCH_2_2009_101530);
    const std::string stamp = stampOf(MARCH_2_2009_101530);
    ASSERT_EQ(stamp.size(), 26u);
    EXPECT_EQ(queued(host), (std::vector<std::string>{
                                "one",
                                stamp + " 10.0.0.1 10.0.0.2 1 10",
                                // The prompt of one pair and the echo of the next: one line.
                                "r1#two",
                                stamp + " 10.0.0.3 10.0.0.4 2 20",
                                "",
                                // LF alone ends a line too.
                                "lf",
                                "only",
                                stamp + " 10.0.0.5 10.0.0.6 3 30",
                            }));
    // The start time has 19 characters, and the carriage return behind it is the twentieth.
    EXPECT_EQ(host.poll.history().substr(0, 20), "02.03.2009 10:15:30\r");
}

// The rows are stamped when the table begins, not when the login's first answer came.
TEST_F(AskRouter, SlowLoginStampsTheRowsWithTheTablesMoment) {
    LoopbackServer server([](LoopbackServer::Peer& peer) {
        if (peer.waitFor("\r"))
            peer.send("\r\nUser Access Verification\r\n\r\nPassword: ");
        if (peer.waitFor("cisco\r"))
            peer.send("\r\ngw1>");
        if (peer.waitFor("sh\r"))
            peer.send("sh\r\n   Source   Destination   Packets   Bytes\r\n"
                      " 10.0.0.1  10.1.0.1  5  300\r\n 10.0.0.2  10.1.0.2  6  400\r\ngw1>");
    });
    TestPollHost host;
    host.poll.loadRules("\\r;Password:{crlf}cisco\\r;gw1>{crlf}sh\\r;gw1>");
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(server.port()));
    platform::ManualClock clock(MARCH_2_2009_101530);
    platform::Clock::install(&clock);
    // Each answer of the login takes 10 s; the table comes at once.
    bool tableBegun = false;
    // Moves the clock by 10 s after each read until a stamped line is in the queue, and then
    // leaves it alone. So the clock still shows the moment of the first row when the poll has
    // ended.
    host.afterData = [&] {
        for (const std::string& line : queued(host))
            tableBegun = tableBegun || line.rfind("{ts '", 0) == 0;
        if (!tableBegun)
            clock.advance(10);
    };
    EXPECT_TRUE(host.poll.askRouter());
    const std::time_t tableAt = clock.now();
    platform::Clock::install(nullptr);

    // At least two reads came before the table, one for each answer of the login, and more if an
    // answer came in pieces, hence no exact number.
    ASSERT_GE(tableAt, MARCH_2_2009_101530 + 20) << "the login's two answers";
    const std::vector<std::string> lines = queued(host);
    // The six are the banner, "Password:", "gw1>sh", the heading and the two rows. The prompts
    // become lines when the line end sent after them arrives.
    ASSERT_EQ(lines.size(), 6u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "User Access Verification") << "journalled while the login ran";
    EXPECT_EQ(lines[4], stampOf(tableAt) + " 10.0.0.1  10.1.0.1  5  300");
    EXPECT_EQ(lines[5], stampOf(tableAt) + " 10.0.0.2  10.1.0.2  6  400");
    EXPECT_EQ(host.poll.history().substr(0, 20), "02.03.2009 10:15:30\r")
        << "History Lines still begins with the poll's start";
}

TEST_F(AskRouter, HighBytesStayInTheQueueAndShowAsSpacesInTheHistory) {
    const std::string row = "10.1.1.1  10.2.2.2  5  300 \x80\xE9\xFF";
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        // The literal is split before the "e" because a hex escape takes in all hex digits that
        // follow: \xDFe would be read as one number too large for a character.
        if (peer.waitFor("sh\r"))
            peer.send("Gr\xFC\xDF"
                      "e\r\n" +
                      row + "\r\nr1#");
    });
    TestPollHost host;
    host.poll.loadRules("sh\\r;r1#");
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(server.port()));
    platform::ManualClock clock(MARCH_2_2009_101530);
    platform::Clock::install(&clock);
    EXPECT_TRUE(host.poll.askRouter());
    platform::Clock::install(nullptr);
    EXPECT_EQ(queued(host), (std::vector<std::string>{"Gr\xFC\xDF"
                                                      "e",
                                                      stampOf(MARCH_2_2009_101530) + " " + row}));
    // One space stands for each high byte: two in "Gr  e", and three behind the blank that follows
    // 300.
    EXPECT_EQ(host.poll.history(), "02.03.2009 10:15:30\rGr  e\r"
                                   "10.1.1.1  10.2.2.2  5  300    \rr1#");
}

TEST_F(AskRouter, RowAfterAWipedPagerPromptIsStillARow) {
    // Ten backspaces, ten blanks and ten backspaces again, as long as " --More-- " with its
    // blanks. If they stayed in front of the next row, it would not begin with an address and
    // would go without its stamp.
    const std::string wipe = std::string(10, '\b') + std::string(10, ' ') + std::string(10, '\b');
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (peer.waitFor("sh\r") && peer.send("10.0.0.1 10.0.0.2 1 10\r\n --More-- ") &&
            peer.waitFor(" "))
            peer.send(wipe + "10.0.0.3 10.0.0.4 2 20\r\nr1#");
    });
    TestPollHost host;
    host.poll.loadRules("sh\\r;r1#");
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(server.port()));
    platform::ManualClock clock(MARCH_2_2009_101530);
    platform::Clock::install(&clock);
    EXPECT_TRUE(host.poll.askRouter());
    platform::Clock::install(nullptr);
    const std::string stamp = stampOf(MARCH_2_2009_101530);
    EXPECT_EQ(queued(host), (std::vector<std::string>{stamp + " 10.0.0.1 10.0.0.2 1 10",
                                                      stamp + " 10.0.0.3 10.0.0.4 2 20"}));
}

// Full polls against the router simulator.

// The lines a poll queued with their stamps left out, and its History Lines text without the
// poll's start time.
struct PollSeen {
    std::vector<std::string> lines;
    // Just the stamped lines, so that table rows can be counted apart from prompts and headings.
    std::vector<std::string> rows;
    std::string history;
    // The count as the simulator recorded it; it stays 0 if no table was printed within the time
    // allowed.
    std::size_t printedRows = 0;
};

// Runs one poll with a simulator and a host of its own, so that two calls differ in nothing but
// their options. It returns a value, so it has to use EXPECT: the ASSERT macros work only in
// functions that return nothing.
PollSeen pollSimulator(const sim::SimulatorOptions& options, bool pagingOff) {
    sim::RouterSimulator simulator(options);
    std::string error;
    EXPECT_TRUE(simulator.start(&error)) << error;
    TestPollHost host;
    host.poll.loadRules(storedFormOf(sim::loginScript(options, pagingOff)));
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(simulator.port()));
    EXPECT_TRUE(host.poll.askRouter());
    PollSeen seen;
    // The simulator records a table on its own side of the connection, so the poll may have
    // returned before the record is there.
    if (simulator.waitForPrinted(1, 10s))
        seen.printedRows = simulator.printed().back().rows.size();
    for (const std::string& line : queued(host)) {
        if (line.rfind("{ts '", 0) == 0) {
            // Skips the 26 characters of the stamp and the blank, as the stamps of two polls may
            // differ.
            seen.rows.push_back(line.substr(27));
            seen.lines.push_back("{ts} " + line.substr(27));
        } else {
            seen.lines.push_back(line);
        }
    }
    seen.history = host.poll.history().substr(
        std::min(host.poll.history().size(), host.poll.history().find('\r')));
    return seen;
}

// A router that ends its lines with LF alone is read line by line like one that sends CR LF,
// the pager's wiping included, and History Lines shows it the same.
TEST_F(AskRouter, RouterThatEndsItsLinesWithLfAloneLosesNothing) {
    for (const bool pagingOff : {true, false}) {
        SCOPED_TRACE(pagingOff ? "paging off" : "paging on");
        sim::SimulatorOptions options;
        // Eight lines a page make the pager stop often within the table, so its wiping is met
        // together with both kinds of line end.
        options.terminalLength = 8;
        const PollSeen crLf = pollSimulator(options, pagingOff);
        options.lfLineEnds = true;
        const PollSeen lf = pollSimulator(options, pagingOff);

        // Checked first: if the router had printed too few rows, the counts below would say
        // nothing about the reading.
        ASSERT_EQ(lf.printedRows, options.rowsPerCheckpoint);
        EXPECT_EQ(lf.rows.size(), options.rowsPerCheckpoint) << testing::PrintToString(lf.lines);
        EXPECT_EQ(lf.lines, crLf.lines);
        EXPECT_EQ(lf.history, crLf.history);
        // Every line end is a carriage return in the history, whatever the router sent.
        EXPECT_EQ(lf.history.find('\n'), std::string::npos);
        EXPECT_EQ(crLf.rows.size(), options.rowsPerCheckpoint);
    }
}

// Rows are compared by their fields and not as text, so the width of the printed columns does not
// count.
struct Row {
    std::string source, destination;
    std::uint64_t packets = 0, bytes = 0;
    bool operator==(const Row&) const = default;
};

// Takes the rows out of the queued lines. An empty stamp is filled from the first row, and all
// later rows must carry the same; the caller has to pass an empty one for a new poll, or its rows
// are held against the stamp of the last.
std::vector<Row> stampedRows(const std::vector<std::string>& lines, std::string* stamp) {
    std::vector<Row> rows;
    for (const std::string& line : lines) {
        if (line.rfind("{ts '", 0) != 0)
            continue;
        if (stamp->empty())
            *stamp = line.substr(0, 26);
        EXPECT_EQ(line.substr(0, 26), *stamp) << "one stamp for the whole poll";
        // Reading by fields passes over the blanks between the columns, however many there are.
        std::istringstream fields(line.substr(27));
        Row row;
        fields >> row.source >> row.destination >> row.packets >> row.bytes;
        rows.push_back(row);
    }
    return rows;
}

std::vector<Row> printedRows(const sim::PrintedCheckpoint& table) {
    std::vector<Row> rows;
    for (const sim::PrintedRow& r : table.rows)
        rows.push_back({r.source, r.destination, r.packets, r.bytes});
    return rows;
}

// The parameter is pagingOff: with true the script turns the router's paging off, with false the
// poll has to answer the pager.
class SimulatorPoll : public AskRouter, public testing::WithParamInterface<bool> {};

TEST_P(SimulatorPoll, QueuedRowsAreThePrintedRows) {
    const bool pagingOff = GetParam();
    sim::SimulatorOptions options;
    options.rowsPerCheckpoint = 5000;
    // With paging on, 5000 rows at 24 lines a page make more than 200 stops of the pager.
    options.terminalLength = 24;
    sim::RouterSimulator simulator(options);
    std::string error;
    ASSERT_TRUE(simulator.start(&error)) << error;

    TestPollHost host;
    host.poll.loadRules(storedFormOf(sim::loginScript(options, pagingOff)));
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(simulator.port()));
    // The capture keeps the table; the wait only what it has not searched yet.
    std::size_t largestTranscript = 0;
    // At the end the largest size seen must be below 5000 * 74 / 4 = 92500 characters, a quarter
    // of a table that has 74 to a row.
    host.afterData = [&] {
        largestTranscript = std::max(largestTranscript, host.poll.channel().transcript().size());
    };

    for (std::size_t poll = 1; poll <= 2; ++poll) {
        // The host collects over polls. Without this and the clear below, the read count and the
        // queued rows of the second poll would include those of the first.
        host.queueLength = 0;
        host.journalled.clear();
        ASSERT_TRUE(host.poll.askRouter()) << "poll " << poll;
        // Waits until as many tables are recorded as polls were made, so that back() is the table
        // of this poll and not of the one before.
        ASSERT_TRUE(simulator.waitForPrinted(poll, 10s));
        const sim::PrintedCheckpoint table = simulator.printed().back();
        EXPECT_EQ(table.connection, static_cast<int>(poll)) << "each poll opens a new connection";
        EXPECT_FALSE(table.activeTable);
        EXPECT_TRUE(table.complete);
        ASSERT_EQ(table.rows.size(), options.rowsPerCheckpoint);

        // New for each poll, because stampedRows takes the first stamp it meets and holds the
        // other rows against it.
        std::string stamp;
        EXPECT_EQ(stampedRows(queued(host), &stamp), printedRows(table)) << "poll " << poll;
        EXPECT_EQ(host.readLines.back(), static_cast<int>(queued(host).size()));
        EXPECT_NE(host.poll.history().find("Accounting data age is"), std::string::npos);
    }
    EXPECT_EQ(simulator.connections(), 2);
    // Within one pass of the wait's loop some reads may come in; never the table.
    EXPECT_LT(largestTranscript, options.rowsPerCheckpoint * 74 / 4);
}

INSTANTIATE_TEST_SUITE_P(Paging, SimulatorPoll, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             // The parameter says that paging is off, so true is named "Off".
                             // Names of test cases may hold just letters, digits and underscores.
                             return std::string(info.param ? "Off" : "On");
                         });

} // namespace
