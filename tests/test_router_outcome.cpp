// How a poll ended, against the router simulator and hand-made routers: only a poll that read
// the router's table is ok, and one that did not says which pair's answer did not come and what
// the router printed instead, in the on-screen list only.

#include "platform/EventPump.h"
#include "router/PollOutcome.h"
#include "router/RouterPoll.h"
#include "router/StoredScript.h"
#include "tests/support/CoreApp.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Ports.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPollHost.h"
#include "tools/simulator/LoginScript.h"
#include "tools/simulator/RouterSimulator.h"
#include "tools/simulator/SshListener.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using testsupport::FastClock;
using testsupport::LoopbackServer;
using testsupport::TestPollHost;

namespace {

// Plays whole polls and compares the report they leave, its outcome, its line and its stopped
// mark, with what reached the host's lists. The parametrised cases put a fault into the simulator,
// the login script or the stored text and run one poll; the tests after them cover an empty table,
// a long reply, a stop, a refused connect, a resumed table and SSH. The fixture gives them a Qt
// core application and clears a quit request left by an earlier test. Where a router stays silent,
// a FastClock makes the wait run out quickly.
class PollOutcomes : public testing::Test {
protected:
    void SetUp() override {
        testsupport::coreApp();
        platform::clearQuitRequest();
    }
};

std::string routerAt(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// A match anywhere in a line counts, so text in front of it does not hide it.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

struct SimulatedCase {
    const char* name;
    // The first options drive the simulator, the second the login script written for it. Changing
    // the password in the second alone makes the script send what the router does not accept.
    std::function<void(sim::SimulatorOptions&, sim::SimulatorOptions& script)> setUp;
    PollOutcome outcome;
    // The line's beginning ("{r}": the router) and a part of what follows; "" for none.
    std::string lineStart;
    std::string lineAlsoHas;
    // Misspells the show command in the stored script, a fault that is made after the login script
    // has been written and not by its options.
    bool typoInShow = false;
};

// googletest finds this by the argument's type and prints the name for a failed case; without it
// the bytes of the struct would be printed.
void PrintTo(const SimulatedCase& c, std::ostream* os) {
    *os << c.name;
}

class SimulatedRouter : public PollOutcomes, public testing::WithParamInterface<SimulatedCase> {};

TEST_P(SimulatedRouter, OutcomeAndTheLineThatSaysWhy) {
    const SimulatedCase& c = GetParam();
    sim::SimulatorOptions options;
    options.rowsPerCheckpoint = 30;
    // Copied after the row count is set, so that router and script agree in all that setUp leaves
    // alone. The simulator is built from the options, so setUp has to run before that.
    sim::SimulatorOptions script = options;
    c.setUp(options, script);
    sim::RouterSimulator simulator(options);
    std::string error;
    ASSERT_TRUE(simulator.start(&error)) << error;

    TestPollHost host;
    std::string stored = storedFormOf(sim::loginScript(script));
    // The 18 characters "show ip accounting" are replaced and the word "checkpoint" behind them
    // stays. The script must hold the command: replace would throw on the position that find gives
    // for no match.
    if (c.typoInShow)
        stored.replace(stored.find("show ip accounting"), 18, "show ip acounting");
    host.poll.loadRules(stored);
    host.poll.setRouterAddress(routerAt(simulator.port()));
    FastClock clock(5);
    // True says that the router was reached, not that a table was read: the NoAnswer, NoTable and
    // Cut cases return true as well.
    EXPECT_TRUE(host.poll.askRouter());
    const PollReport& report = host.poll.lastReport();
    EXPECT_EQ(outcomeName(report.outcome), outcomeName(c.outcome)) << report.line;

    // The simulator's port is known only once it runs, so the case holds "{r}" and the address is
    // put in here.
    std::string start = c.lineStart;
    if (const std::size_t at = start.find("{r}"); at != std::string::npos)
        start.replace(at, 3, routerAt(simulator.port()));
    if (start.empty()) {
        EXPECT_EQ(report.line, "");
        // The text behind the expectation is evaluated only when it fails, that is when the list
        // has a line, so front() is not called on an empty list.
        EXPECT_TRUE(host.logLines.empty()) << host.logLines.front();
        return;
    }
    EXPECT_EQ(report.line.substr(0, start.size()), start) << report.line;
    EXPECT_NE(report.line.find(c.lineAlsoHas), std::string::npos) << report.line;
    // One line, with nothing in it that could break it.
    for (const char ch : report.line)
        EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) << report.line;
    if (c.outcome == PollOutcome::Cut) {
        // Said as it always was, in the log file too: the next poll fetches the rest.
        EXPECT_EQ(std::count(host.sentLogs.begin(), host.sentLogs.end(), report.line), 1);
        return;
    }
    // The list has it once; the log file never: the router's errors are no line for it.
    EXPECT_EQ(std::count(host.logLines.begin(), host.logLines.end(), report.line), 1)
        << report.line;
    // Twenty characters, such as "No answer from 127.0", are enough to find the line in the log,
    // even if its later part were worded otherwise there.
    EXPECT_FALSE(contains(host.sentLogs, report.line.substr(0, 20)));
}

// The pair number shows how far the login came: a silent router fails pair 1, a wrong line
// password pair 2 and a wrong enable password pair 4. With the misspelt command every prompt still
// comes, so the script runs to its end and just the table is lacking.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimulatedRouter,
    testing::Values(
        SimulatedCase{"TableRead", [](auto&, auto&) {}, PollOutcome::Ok, "", ""},
        SimulatedCase{"WrongLinePassword", [](auto&, auto& script) { script.password = "wrong"; },
                      PollOutcome::NoAnswer,
                      "No answer from {r} to pair 2 of the script: \"gw1>\" did not come; it "
                      "printed instead: ",
                      "% Bad passwords\\r\\n"},
        SimulatedCase{"WrongEnablePassword",
                      [](auto&, auto& script) { script.enablePassword = "wrong"; },
                      PollOutcome::NoAnswer,
                      "No answer from {r} to pair 4 of the script: \"gw1#\" did not come; it "
                      "printed instead: ",
                      "% Access denied"},
        SimulatedCase{"ClosesEveryConnectionAtOnce",
                      [](auto& options, auto&) { options.closeAtOnce = true; },
                      PollOutcome::NoAnswer,
                      "No answer from {r} to pair 1 of the script: the router closed the "
                      "connection before \"Password:\" came; it printed instead: (nothing)",
                      ""},
        SimulatedCase{"NeverAnswers", [](auto& options, auto&) { options.silent = true; },
                      PollOutcome::NoAnswer,
                      "No answer from {r} to pair 1 of the script: \"Password:\" did not come; "
                      "it printed instead: (nothing)",
                      ""},
        SimulatedCase{"UnknownShowCommand", [](auto&, auto&) {}, PollOutcome::NoTable,
                      "No table from {r}: the script ran to its end, but no line began with "
                      "Source and no table row came; pair 7 printed: show ip acounting "
                      "checkpoint\\r\\n",
                      "% Invalid input detected at '^' marker.", true},
        SimulatedCase{"DropsInTheTable",
                      [](auto& options, auto&) {
                          // Over 500 rows, 12000 bytes would leave 24 for each, less than a
                          // printed row takes, so the connection drops inside the table and not
                          // behind it.
                          options.rowsPerCheckpoint = 500;
                          options.dropAfterBytes = 12000;
                      },
                      PollOutcome::Cut, "The poll of ",
                      "stopped in the middle of the router's table"}),
    [](const testing::TestParamInfo<SimulatedCase>& info) { return std::string(info.param.name); });

// The heading alone proves that the table was read. NoTable needs both to be lacking, the line
// that begins with Source and any row.
TEST_F(PollOutcomes, AnEmptyTableWithItsHeadingIsOk) {
    LoopbackServer server([](LoopbackServer::Peer& peer) {
        if (peer.waitFor("show\r"))
            peer.send("show\r\n   Source           Destination              Packets    Bytes\r\n"
                      "\r\nAccounting data age is 0\r\nr1#");
    });
    TestPollHost host;
    // In the stored form a semicolon parts the text to send from the answer to wait for, and
    // {crlf} parts the pairs. The \r is written out as two characters here and reaches the server
    // as one carriage return.
    host.poll.loadRules("show\\r;r1#");
    host.poll.setRouterAddress(routerAt(server.port()));
    EXPECT_TRUE(host.poll.askRouter());
    EXPECT_EQ(host.poll.lastReport().outcome, PollOutcome::Ok) << host.poll.lastReport().line;
    EXPECT_TRUE(host.logLines.empty());
}

// Of a long reply, the first 200 bytes; and only the first pair that failed is named.
TEST_F(PollOutcomes, TheFirstPairWithoutItsAnswerAndTheFirst200BytesOfWhatCameInstead) {
    // The sequence in front takes 4 of the 200 bytes, so 196 of the 300 x remain in the line. The
    // bytes are counted as they came: the first one shows as the four characters \x1B and still
    // counts as one.
    const std::string reply = "\x1B[1m" + std::string(300, 'x');
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (peer.waitFor("a\r"))
            peer.send("a\r\nr1>");
        if (peer.waitFor("b\r"))
            peer.send(reply);
        // The script sends no such text, so the handler stays in this wait, and pair 2 fails
        // because its answer does not come rather than because the router closed.
        peer.waitFor("never");
    });
    TestPollHost host;
    host.poll.loadRules("a\\r;r1>{crlf}b\\r;r1#{crlf}c\\r;r1#");
    host.poll.setRouterAddress(routerAt(server.port()));
    FastClock clock(5);
    EXPECT_TRUE(host.poll.askRouter());
    EXPECT_EQ(host.poll.lastReport().outcome, PollOutcome::NoAnswer);
    EXPECT_EQ(host.poll.lastReport().line,
              "No answer from " + routerAt(server.port()) +
                  " to pair 2 of the script: \"r1#\" did not come; it printed instead: \\x1B[1m" +
                  std::string(196, 'x') + "...");
    EXPECT_EQ(host.logLines, std::vector<std::string>{host.poll.lastReport().line});
}

// A stop (a shutdown) in the middle of the script is not the router's doing: no line for the
// list, and the report says it was stopped.
TEST_F(PollOutcomes, AStoppedPollBlamesNoRouter) {
    LoopbackServer server([](LoopbackServer::Peer& peer) { peer.waitFor("never"); });
    TestPollHost host;
    host.poll.loadRules("a\\r;r1>{crlf}b\\r;r1>");
    host.poll.setRouterAddress(routerAt(server.port()));
    // The timer can fire only because askRouter runs the event loop while it waits. No FastClock
    // is used here, so the stop at 50 ms comes well before the answer's time-out.
    QTimer::singleShot(50, [&] { host.poll.requestStop(); });
    EXPECT_TRUE(host.poll.askRouter());
    EXPECT_EQ(host.poll.lastReport().outcome, PollOutcome::NoAnswer);
    EXPECT_TRUE(host.poll.lastReport().stopped);
    EXPECT_TRUE(host.logLines.empty()) << host.logLines.front();
}

TEST_F(PollOutcomes, NoConnectionSaysWhy) {
    TestPollHost host;
    host.poll.loadRules("show\\r;r1#");
    const std::uint16_t port = testsupport::closedPort();
    host.poll.setRouterAddress(routerAt(port));
    // False means that no connection was made; a poll that connected and then got no answer
    // returns true.
    EXPECT_FALSE(host.poll.askRouter());
    EXPECT_EQ(host.poll.lastReport().outcome, PollOutcome::ConnectFailed);
    EXPECT_EQ(host.poll.lastReport().line,
              routerAt(port) + " :Error Connect Socket Port " + std::to_string(port));
}

// A cut poll and the one that fetches the rest of its table: "cut", then "resumed", then "ok".
TEST_F(PollOutcomes, CutThenResumedThenOk) {
    sim::SimulatorOptions options;
    options.rowsPerCheckpoint = 500;
    options.dropAfterBytes = 12000;
    sim::RouterSimulator simulator(options);
    std::string error;
    ASSERT_TRUE(simulator.start(&error)) << error;
    // One host serves all three polls, because the second can be "resumed" only by what the first
    // one left behind in it.
    TestPollHost host;
    host.poll.loadRules(storedFormOf(sim::loginScript(options)));
    host.poll.setClearCommand("clear ip accounting");
    host.poll.setRouterAddress(routerAt(simulator.port()));
    FastClock clock(5);
    std::vector<std::string> seen;
    for (int poll = 0; poll < 3; ++poll) {
        // The limit is lifted before the second poll, or the connection would be dropped in the
        // table again; the third poll then finds nothing left to fetch from before.
        if (poll == 1)
            simulator.setDropAfterBytes(-1);
        host.poll.askRouter();
        seen.emplace_back(outcomeName(host.poll.lastReport().outcome));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"cut", "resumed", "ok"}));
}

// Over SSH a refused host key or login is no connection, and the line says why, never with the
// secret.
TEST_F(PollOutcomes, SshRefusalsAreConnectFailedWithTheReason) {
    ::unsetenv("SSH_AUTH_SOCK");
    // With SSH_AUTH_SOCK gone, a key agent on the machine that runs the test cannot offer its keys
    // and log in where the password is meant to fail.
    sim::SimulatorOptions options;
    sim::RouterSimulator simulator(options);
    sim::SshListener listener(simulator);
    std::string error;
    ASSERT_TRUE(simulator.start(&error)) << error;
    ASSERT_TRUE(listener.start(&error)) << error;
    testsupport::TempDir dir;
    SshLogin login;
    login.user = "admin";
    login.password = "secret";
    // Both files lie in the temporary directory, so the known host keys are those met in this test
    // and not those of whoever runs it.
    login.knownHostsFile = dir.file("known_hosts");
    login.userKnownHostsFile = dir.file("user_known_hosts");
    TestPollHost host;
    host.poll.channel().setSshLogin(login);
    std::string script = sim::loginScript(options);
    script.erase(0, script.find("\r\n") + 2); // no line password behind an SSH login
    // After the erase the first pair is the one that sent the line password and waited for gw1>.
    // Its text to send becomes a bare return, which the router answers with its prompt. The erase
    // has to come first, since find looks for the first semicolon.
    script.replace(0, script.find(';'), "\\r");
    host.poll.loadRules(storedFormOf(script));
    host.poll.setRouterAddress("ssh://127.0.0.1:" + std::to_string(listener.port()));
    const std::string router = "127.0.0.1:" + std::to_string(listener.port());

    // The first poll meets a host key that is in neither file and goes through. The key it stores
    // is what the renewed one is compared with below.
    ASSERT_TRUE(host.poll.askRouter());
    EXPECT_EQ(host.poll.lastReport().outcome, PollOutcome::Ok) << host.poll.lastReport().line;

    ASSERT_TRUE(listener.renewHostKey());
    EXPECT_FALSE(host.poll.askRouter());
    EXPECT_EQ(host.poll.lastReport().outcome, PollOutcome::ConnectFailed);
    EXPECT_EQ(host.poll.lastReport().line.rfind(router + " :SSH host key changed", 0), 0u)
        << host.poll.lastReport().line;

    // With the old key still on file the renewed one would be refused before any login, and the
    // password would not be tried.
    std::remove(login.knownHostsFile.c_str());
    login.password = "not-the-password";
    host.poll.channel().setSshLogin(login);
    EXPECT_FALSE(host.poll.askRouter());
    EXPECT_EQ(host.poll.lastReport().outcome, PollOutcome::ConnectFailed);
    // Compared as a whole, so neither the right password nor the refused one can stand in the
    // line.
    EXPECT_EQ(host.poll.lastReport().line,
              router + " :SSH login as admin failed: password: the router refused it");
}

TEST(PollOutcome, NamesWordsAndHealth) {
    std::vector<std::string> names;
    for (const PollOutcome o : POLL_OUTCOMES) {
        names.emplace_back(outcomeName(o));
        // Name and outcome must lead back to each other, so no two outcomes can share a name.
        EXPECT_EQ(outcomeNamed(outcomeName(o)), o);
        EXPECT_FALSE(outcomeWords(o).empty());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ok", "connect_failed", "no_answer", "no_table",
                                               "cut", "resumed"}));
    // Names are matched exactly: other capitals or an empty name give no outcome instead of a
    // default one.
    EXPECT_FALSE(outcomeNamed("OK"));
    EXPECT_FALSE(outcomeNamed(""));
    // A resumed poll is healthy because it read the rest of the table; a cut one is not, though
    // the next poll may still make up for it.
    for (const PollOutcome o : POLL_OUTCOMES)
        EXPECT_EQ(isHealthy(o), o == PollOutcome::Ok || o == PollOutcome::Resumed)
            << outcomeName(o);
}

} // namespace
