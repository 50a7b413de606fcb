// The router simulator over real TCP on loopback: its dialogue, the table layout, the pager, the
// faults, and that what it records is exactly what went out.

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tools/simulator/RouterSimulator.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// Twelve bytes of telnet negotiation come before the readable text. Client keeps them like any
// other bytes, so comparisons with its output have to include them.
const std::string BANNER = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x18\xFF\xFD\x1F"
                           "\r\nUser Access Verification\r\n\r\nPassword: ";
// 72 characters wide, the same as a row from rowLine; the byte offsets in the drop test rest on
// this.
const std::string HEADING =
    "   Source           Destination              Packets               Bytes";
// " --More-- " takes ten columns: step back over it, blank it out, step back again. The next
// output then starts at the left edge.
const std::string ERASE_MORE = std::string(10, '\b') + std::string(10, ' ') + std::string(10, '\b');

// A telnet user that types raw bytes and reads what the router sends.
class Client {
public:
    // Throws on failure because a constructor cannot use gtest's fatal assertions. Connecting does
    // not wait for a greeting, so the fault tests can look at the very first bytes.
    explicit Client(uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the simulator");
    }
    ~Client() { ::close(m_fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // MSG_NOSIGNAL turns writing to a closed connection into a failed assertion instead of a
    // SIGPIPE that would end the test program. A failed assertion leaves only this method; the
    // caller goes on.
    void send(std::string_view text) {
        ASSERT_EQ(::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }

    // What arrived up to and including the next `text`; a failure (and the rest) if it never
    // comes.
    std::string readUntil(std::string_view text) { return readUntilEither(text, text); }

    // The same for whichever of two texts comes first.
    std::string readUntilEither(std::string_view one, std::string_view other) {
        for (;;) {
            // What has already arrived is searched before waiting, as one receive can hold several
            // answers. Anything behind the match stays in m_pending for the next call.
            const std::size_t a = m_pending.find(one);
            const std::size_t b = m_pending.find(other);
            if (a != std::string::npos || b != std::string::npos) {
                // npos is the largest size_t, so min passes over a text that was not found. With
                // "row --More-- gw1#" pending and both texts sought, the result ends after
                // "--More--" and the prompt is left.
                const std::size_t end =
                    std::min(a == std::string::npos ? std::string::npos : a + one.size(),
                             b == std::string::npos ? std::string::npos : b + other.size());
                std::string taken = m_pending.substr(0, end);
                m_pending.erase(0, end);
                return taken;
            }
            // The ten seconds run anew for each arrival, so a long table may take longer in all as
            // long as data keeps coming.
            if (!fill(10000)) {
                ADD_FAILURE() << "never received \"" << one << "\"; got \"" << m_pending << "\"";
                return std::exchange(m_pending, {});
            }
        }
    }

    std::string readToEnd() {
        // The loop also stops after ten silent seconds, which is why m_eof is checked afterwards.
        while (fill(10000)) {
        }
        EXPECT_TRUE(m_eof) << "the simulator did not close the connection";
        return std::exchange(m_pending, {});
    }

    // True when nothing arrives for `quiet`.
    bool staysSilent(std::chrono::milliseconds quiet) {
        // fill returns false for a closed connection too, so m_eof tells silence from an end.
        // Bytes left unread from before also count as not silent.
        return !fill(static_cast<int>(quiet.count())) && !m_eof && m_pending.empty();
    }

private:
    // Adds at most one receive to m_pending. False means a timeout, an error or the end of the
    // stream; once the end was seen, later calls return at once without polling.
    bool fill(int timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        if (m_eof || ::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[65536];
        ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        // A reset connection is treated like an orderly close, since both mean that nothing more
        // will come.
        if (n <= 0) {
            m_eof = true;
            return false;
        }
        m_pending.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::string m_pending;
    bool m_eof = false;
};

// The data age is fixed at 4 because the expected table texts contain it.
sim::SimulatorOptions testOptions(std::size_t rows) {
    sim::SimulatorOptions options;
    options.rowsPerCheckpoint = rows;
    options.dataAgeMinutes = 4;
    return options;
}

// Throws with the simulator's own message, so a test never goes on with a server that is not
// listening. The port to connect to is read from port() afterwards.
std::unique_ptr<sim::RouterSimulator> started(const sim::SimulatorOptions& options) {
    auto simulator = std::make_unique<sim::RouterSimulator>(options);
    std::string error;
    if (!simulator->start(&error))
        throw std::runtime_error("simulator did not start: " + error);
    return simulator;
}

// Logs in and enables; leaves the client just after the "gw1#" prompt.
void enable(Client& client) {
    // Each prompt is awaited before the next line is typed, so nothing of the login is left in
    // front of the next command's echo.
    client.readUntil("Password: ");
    client.send("cisco\r");
    client.readUntil("gw1>");
    client.send("en\r");
    client.readUntil("Password: ");
    client.send("class\r");
    client.readUntil("gw1#");
}

// Four separating spaces and columns of 16, 16, 17 and 19 make 72 characters. Addresses are
// aligned left, counts right.
std::string rowLine(const sim::PrintedRow& row) {
    char line[128];
    std::snprintf(line, sizeof line, " %-16s %-16s %17llu %19llu", row.source.c_str(),
                  row.destination.c_str(), static_cast<unsigned long long>(row.packets),
                  static_cast<unsigned long long>(row.bytes));
    return line;
}

// The router's answer to a table command: heading, rows, blank line, data age, prompt.
std::string tableText(const std::vector<sim::PrintedRow>& rows, int age) {
    // Without rows the heading is followed directly by the blank line. The prompt is that of an
    // enabled session on the host gw1, so the text fits only after enable().
    std::string text = HEADING + "\r\n";
    for (const auto& row : rows)
        text += rowLine(row) + "\r\n";
    return text + "\r\nAccounting data age is " + std::to_string(age) + "\r\ngw1#";
}

// A missing file reads as empty, so a record that was never written fails the comparison with its
// expected text.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The ask/answer script as the poll plays it: tokens split at ";" and CR, the CR escape
// translated, the unpaired last token the pager prompt.
struct Pair {
    // What is typed, with a real CR in place of the escape.
    std::string command;
    // What has to arrive before the next command may be typed.
    std::string answer;
};
std::vector<Pair> parseScript(std::string text, std::string* pager) {
    // CR LF becomes a lone CR first, so that a line end is one separator and no LF ends up at the
    // start of a token.
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.replace(at, 2, 1, '\r');
    std::vector<std::string> tokens;
    std::string token;
    // The added CR closes the last token, which the script leaves without a separator.
    for (char c : text + "\r") {
        if (c == ';' || c == '\r') {
            if (!token.empty())
                tokens.push_back(std::exchange(token, {}));
        } else {
            token += c;
        }
    }
    // Must follow the splitting: a CR translated earlier would itself act as a separator and be
    // lost from the command.
    for (auto& t : tokens)
        for (std::size_t at; (at = t.find("\\r")) != std::string::npos;)
            t.replace(at, 2, 1, '\r');
    std::vector<Pair> pairs;
    // The bound leaves out an unpaired last token. The default script has 15 tokens, which gives
    // seven pairs and "--More--" as the pager prompt.
    for (std::size_t i = 0; i + 1 < tokens.size(); i += 2)
        pairs.push_back({tokens[i], tokens[i + 1]});
    *pager = tokens.size() % 2 ? tokens.back() : std::string();
    return pairs;
}

TEST(RouterSimulator, GreetsLogsInAndEnables) {
    auto simulator = started(testOptions(3));
    Client client(simulator->port());
    EXPECT_EQ(client.readUntil("Password: "), BANNER);
    // Enter alone asks again; option negotiation from the client is ignored; the password is
    // not echoed.
    client.send("\r");
    EXPECT_EQ(client.readUntil("Password: "), "\r\nPassword: ");
    // Telnet sequences stand before and in the middle of the password and must be removed without
    // breaking the word. The literal is split after \x01 because the following c is a hex digit.
    // CR LF counts as one Enter, so just one new prompt follows.
    client.send("\xFF\xFD\x01"
                "ci\xFF\xFA\x18\x01\xFF\xF0sco\r\n");
    EXPECT_EQ(client.readUntil("gw1>"), "\r\ngw1>");
    client.send("enable\r");
    EXPECT_EQ(client.readUntil("Password: "), "enable\r\nPassword: ");
    client.send("wrong\r");
    // A wrong enable password falls back to the user prompt without asking again; the session
    // itself goes on.
    EXPECT_EQ(client.readUntil("gw1>"), "\r\n% Access denied\r\n\r\ngw1>");
    client.send("en\r");
    client.readUntil("Password: ");
    // The s suffix keeps the NUL, at which a plain C string would end. CR NUL is telnet's form of
    // a bare CR and has to act as a single Enter.
    client.send("class\r\0"s);
    EXPECT_EQ(client.readUntil("gw1#"), "\r\ngw1#");
    client.send("exit\r");
    EXPECT_EQ(client.readToEnd(), "exit\r\n");
}

TEST(RouterSimulator, ThreeBadPasswordsEndTheSession) {
    auto simulator = started(testOptions(3));
    Client client(simulator->port());
    client.readUntil("Password: ");
    // All four lines are sent at once. The right password in fourth place must not help, because
    // the session is over after the third wrong one.
    client.send("one\rtwo\rthree\rcisco\r");
    EXPECT_EQ(client.readToEnd(), "\r\n% Bad passwords\r\n\r\nPassword: "
                                  "\r\n% Bad passwords\r\n\r\nPassword: "
                                  "\r\n% Bad passwords\r\n");
}

TEST(RouterSimulator, AnswersCommandsItDoesNotKnow) {
    struct Case {
        bool privileged;
        const char* line;
        std::string answer;
    };
    // The caret stands under the first character that was not understood, so the cases put spaces
    // before it: 4 for the prompt plus the length of the accepted words. "show ip accounting " has
    // 19 characters and "terminal length " has 16.
    const std::string invalid = "^\r\n% Invalid input detected at '^' marker.\r\n\r\n";
    const Case cases[] = {
        {false, "clear ip accounting", std::string(4, ' ') + invalid},
        {true, "show ip accounting foo", std::string(4 + 19, ' ') + invalid},
        {true, "terminal length 513", std::string(4 + 16, ' ') + invalid},
        {true, "sh ip", "% Incomplete command.\r\n\r\n"},
        {true, "e", "% Ambiguous command:  \"e\"\r\n"},
    };
    auto simulator = started(testOptions(3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new connection for each case, so that neither the mode nor unread output carries over.
        Client client(simulator->port());
        if (c.privileged) {
            enable(client);
        } else {
            client.readUntil("Password: ");
            client.send("cisco\r");
            client.readUntil("gw1>");
        }
        const std::string prompt = c.privileged ? "gw1#" : "gw1>";
        client.send(std::string(c.line) + "\r");
        // The echo of the typed line comes first, then the answer, then the same prompt as before:
        // an error does not change the mode.
        EXPECT_EQ(client.readUntil(prompt), c.line + "\r\n"s + c.answer + prompt);
    }
}

TEST(RouterSimulator, PrintsAndRecordsTheCheckpointInTheRouterLayout) {
    testsupport::TempDir dir;
    sim::SimulatorOptions options = testOptions(7);
    options.recordFile = dir.file("record.txt");
    auto simulator = started(options);
    Client client(simulator->port());
    enable(client);
    // Turns the pager off, so that seven rows arrive without a prompt in between.
    client.send("terminal length 0\r");
    client.readUntil("gw1#");

    // Before the first clear the checkpoint is empty.
    client.send("show ip accounting checkpoint\r");
    // An empty checkpoint still prints its heading and data age, and it counts as a printed table
    // with number 0.
    EXPECT_EQ(client.readUntil("gw1#"), "show ip accounting checkpoint\r\n" + tableText({}, 4));
    // The abbreviated command shows the active table, which the clear below turns into the
    // checkpoint.
    client.send("sh ip acc\r");
    const std::string active = client.readUntil("gw1#");
    client.send("clear ip accounting\r");
    EXPECT_EQ(client.readUntil("gw1#"), "clear ip accounting\r\ngw1#");
    client.send("show ip accounting checkpoint\r");
    const std::string checkpoint = client.readUntil("gw1#");

    // Tables are listed in the order they were printed: empty checkpoint, active table, checkpoint
    // after the clear.
    const auto printed = simulator->printed();
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_EQ(printed[0].checkpoint, 0u);
    EXPECT_TRUE(printed[0].rows.empty());
    const sim::PrintedCheckpoint& shown = printed[2];
    EXPECT_FALSE(shown.activeTable);
    EXPECT_TRUE(shown.complete);
    EXPECT_EQ(shown.connection, 1);
    EXPECT_EQ(shown.checkpoint, 1u);
    ASSERT_EQ(shown.rows.size(), 7u);
    // The checkpoint holds what the active table held when the clear came.
    EXPECT_TRUE(printed[1].activeTable);
    EXPECT_EQ(printed[1].rows, shown.rows);
    EXPECT_EQ(active, "sh ip acc\r\n" + tableText(shown.rows, 4));
    EXPECT_EQ(checkpoint, "show ip accounting checkpoint\r\n" + tableText(shown.rows, 4));
    for (const auto& row : shown.rows) {
        EXPECT_EQ(rowLine(row).size(), HEADING.size());
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(row.source.rfind("10.0.", 0), 0u) << row.source;
        EXPECT_EQ(row.destination.rfind("10.1.", 0), 0u) << row.destination;
    }

    // The record has one header line for each table, followed by its rows with single spaces and
    // plain LF ends. The active table bears number 1 because that is the checkpoint it becomes at
    // the next clear.
    std::string expected = "# checkpoint 0 complete rows=0 connection=1\n"
                           "# active 1 complete rows=7 connection=1\n";
    std::string rows;
    for (const auto& row : shown.rows)
        rows += row.source + " " + row.destination + " " + std::to_string(row.packets) + " " +
                std::to_string(row.bytes) + "\n";
    expected += rows + "# checkpoint 1 complete rows=7 connection=1\n" + rows;
    EXPECT_EQ(readFile(options.recordFile), expected);

    // The next interval is new traffic, and the same seed gives the same traffic again.
    client.send("clear ip accounting\rshow ip accounting checkpoint\r");
    // Passes over the prompt after the clear and the echo of the second command. The next "gw1#"
    // is then the one that ends the table.
    client.readUntil("checkpoint\r\n");
    client.readUntil("gw1#");
    ASSERT_TRUE(simulator->waitForPrinted(4, 5s));
    EXPECT_NE(simulator->printed()[3].rows, shown.rows);
    // A second simulator with the same options starts from its first interval, so its active table
    // must equal the first checkpoint of the other one.
    auto again = started(testOptions(7));
    Client second(again->port());
    enable(second);
    second.send("show ip accounting\r");
    second.readUntil("data age");
    // The client has read only as far as the data age line, so the table may not be recorded yet.
    ASSERT_TRUE(again->waitForPrinted(1, 5s));
    EXPECT_EQ(again->printed()[0].rows, shown.rows);
}

TEST(RouterSimulator, ThresholdKeepsRowsAndCountsTheRest) {
    sim::SimulatorOptions options = testOptions(5);
    options.accountingThreshold = 3;
    // The pager is off from the start here, without a typed command.
    options.terminalLength = 0;
    auto simulator = started(options);
    Client client(simulator->port());
    enable(client);
    client.send("show ip accounting\r");
    const std::string text = client.readUntil("gw1#");
    auto printed = simulator->printed();
    ASSERT_EQ(printed.size(), 1u);
    ASSERT_EQ(printed[0].rows.size(), 3u);
    // The two rows beyond the threshold appear only in the sums; the same seed shows them in a
    // table without a threshold.
    auto full = started(testOptions(5));
    Client other(full->port());
    enable(other);
    other.send("terminal length 0\rshow ip accounting\r");
    other.readUntil("data age");
    ASSERT_TRUE(full->waitForPrinted(1, 5s));
    // The rows at index 3 and 4 are the two that the threshold of 3 kept out of the first table.
    // Their packets and bytes must make up the sums it reports.
    const auto all = full->printed()[0].rows;
    const std::string exceeded = "Accounting threshold exceeded for " +
                                 std::to_string(all[3].packets + all[4].packets) + " packets and " +
                                 std::to_string(all[3].bytes + all[4].bytes) + " bytes\r\ngw1#";
    // The searched text includes the prompt, so the threshold message must be the last thing the
    // command prints.
    EXPECT_NE(text.find("Accounting data age is 4\r\n" + exceeded), std::string::npos) << text;
}

TEST(RouterSimulator, PagesWithMoreAndRecordsAQuitTableAsPartial) {
    auto simulator = started(testOptions(20));
    Client client(simulator->port());
    enable(client);
    client.send("terminal length 5\rshow ip accounting\r");
    client.readUntil("show ip accounting\r\n");
    // A screen is four lines: the heading and three rows.
    const std::string first = client.readUntil(" --More-- ");
    // Enter brings one more line, a space a whole screen, and q ends the table. Three, one and
    // four rows make the eight that the record must show.
    client.send("\r");
    const std::string oneMore = client.readUntil(" --More-- ");
    client.send(" ");
    const std::string nextScreen = client.readUntil(" --More-- ");
    client.send("q");
    // After q only the prompt is erased; neither a blank line nor the data age follows.
    EXPECT_EQ(client.readUntil("gw1#"), ERASE_MORE + "gw1#");

    ASSERT_TRUE(simulator->waitForPrinted(1, 5s));
    const auto printed = simulator->printed()[0];
    // Rows that were never sent must not be recorded, and the table must be marked as unfinished.
    EXPECT_FALSE(printed.complete);
    ASSERT_EQ(printed.rows.size(), 8u);
    const auto& r = printed.rows;
    EXPECT_EQ(first, HEADING + "\r\n" + rowLine(r[0]) + "\r\n" + rowLine(r[1]) + "\r\n" +
                         rowLine(r[2]) + "\r\n --More-- ");
    EXPECT_EQ(oneMore, ERASE_MORE + rowLine(r[3]) + "\r\n --More-- ");
    std::string screen = ERASE_MORE;
    for (int i = 4; i < 8; ++i)
        screen += rowLine(r[i]) + "\r\n";
    EXPECT_EQ(nextScreen, screen + " --More-- ");

    // Paging to the end: 23 lines make five full screens and a last one without a prompt.
    client.send("show ip accounting\r");
    for (int prompts = 0; prompts < 5; ++prompts) {
        client.readUntil(" --More-- ");
        client.send(" ");
    }
    const std::string last = client.readUntil("gw1#");
    // The last piece starts with the erasing of the fifth prompt, which contains no "--More--"
    // text itself.
    EXPECT_EQ(last.find("--More--"), std::string::npos);
    EXPECT_NE(last.find("\r\nAccounting data age is 4\r\ngw1#"), std::string::npos);
    ASSERT_TRUE(simulator->waitForPrinted(2, 5s));
    EXPECT_TRUE(simulator->printed()[1].complete);
    EXPECT_EQ(simulator->printed()[1].rows.size(), 20u);
}

TEST(RouterSimulator, DropAtMoreClosesRightAfterTheFirstPrompt) {
    sim::SimulatorOptions options = testOptions(20);
    options.dropAtMore = true;
    auto simulator = started(options);
    Client client(simulator->port());
    enable(client);
    client.send("terminal length 5\rshow ip accounting\r");
    client.readUntil("show ip accounting\r\n");
    // Nothing is typed at the prompt: the connection has to end by itself, with the prompt as its
    // last bytes.
    const std::string rest = client.readToEnd();
    ASSERT_TRUE(simulator->waitForPrinted(1, 5s));
    const auto printed = simulator->printed()[0];
    EXPECT_FALSE(printed.complete);
    ASSERT_EQ(printed.rows.size(), 3u);
    EXPECT_EQ(rest, HEADING + "\r\n" + rowLine(printed.rows[0]) + "\r\n" +
                        rowLine(printed.rows[1]) + "\r\n" + rowLine(printed.rows[2]) +
                        "\r\n --More-- ");
}

TEST(RouterSimulator, DropAfterBytesRecordsExactlyTheRowsThatWentOut) {
    // Everything typed at once, as the router test does: the output is the same byte for byte
    // on every connection, so a reference run shows where each row's CR lies.
    const std::string typed = "cisco\ren\rclass\rterminal length 0\rclear ip accounting\r"
                              "show ip accounting checkpoint\r";
    auto reference = started(testOptions(30));
    std::string full;
    {
        Client client(reference->port());
        client.send(typed);
        // Read from the very first byte, greeting included, so an index into full is also the
        // number of bytes sent before that point.
        full = client.readUntil("data age is 4\r\ngw1#");
    }
    const std::size_t heading = full.find(HEADING);
    ASSERT_NE(heading, std::string::npos);
    // Heading and rows are 72 characters and CR LF each.
    const std::size_t row10 = heading + 10 * 74 + 72;
    ASSERT_EQ(full.substr(row10, 2), "\r\n");

    struct Case {
        // Counted from the start of the connection, not from the start of the table.
        long dropAfter;
        // A row counts as printed once its CR is out: cut at row10 there are nine, one byte later
        // ten.
        std::size_t rowsPrinted;
        // The prompt does not belong to the table. Leaving out the four characters of "gw1#" still
        // makes a complete one.
        bool complete;
    };
    const Case cases[] = {
        {static_cast<long>(row10), 9, false},      // the 10th row without its CR
        {static_cast<long>(row10 + 1), 10, false}, // its CR went out, its LF did not
        {static_cast<long>(heading + 5), 0, false},
        {static_cast<long>(full.size() - 4), 30,
         true}, // cut before the prompt: the table was whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dropAfter);
        sim::SimulatorOptions options = testOptions(30);
        options.dropAfterBytes = c.dropAfter;
        auto simulator = started(options);
        Client client(simulator->port());
        client.send(typed);
        // The same input and seed give the same stream, so the shortened output must be an exact
        // beginning of the reference.
        EXPECT_EQ(client.readToEnd(), full.substr(0, static_cast<std::size_t>(c.dropAfter)));
        ASSERT_TRUE(simulator->waitForPrinted(1, 5s));
        const auto printed = simulator->printed()[0];
        EXPECT_EQ(printed.complete, c.complete);
        EXPECT_EQ(printed.rows.size(), c.rowsPrinted);
    }
}

TEST(RouterSimulator, LoginScriptPlaysToTheCheckpoint) {
    const sim::SimulatorOptions defaults;
    // In this literal "\\r" is a backslash and an r, which parseScript turns into Enter, while
    // "\r\n" is a real line end between pairs.
    EXPECT_EQ(sim::loginScript(defaults),
              "\\r;Password:\r\ncisco\\r;gw1>\r\nen\\r;Password:\r\nclass\\r;gw1#\r\n"
              "terminal length 0\\r;gw1#\r\nclear ip accounting\\r;gw1#\r\n"
              "show ip accounting checkpoint\\r;gw1#\r\n--More--");

    // Without the paging command the script has one pair fewer, and 60 rows then need the pager to
    // be answered.
    for (bool pagingOff : {true, false}) {
        SCOPED_TRACE(pagingOff);
        sim::SimulatorOptions options = testOptions(60);
        // A host name and password other than the defaults show that both the script and the
        // simulator take them from the options.
        options.hostName = "edge7";
        options.password = "p4ss";
        auto simulator = started(options);
        std::string pager;
        const auto pairs = parseScript(sim::loginScript(options, pagingOff), &pager);
        ASSERT_EQ(pairs.size(), pagingOff ? 7u : 6u);
        EXPECT_EQ(pager, "--More--");
        Client client(simulator->port());
        // Waits for the pair's answer or the pager prompt, whichever comes first; a pager prompt
        // is answered and the wait repeated. The first pair is already satisfied by the greeting's
        // "Password:", and the second prompt that its Enter causes is read over while waiting for
        // the user prompt.
        for (const Pair& pair : pairs) {
            client.send(pair.command);
            // The poll answers each pager prompt with a space.
            while (!client.readUntilEither(pair.answer, pager).ends_with(pair.answer))
                client.send(" ");
        }
        ASSERT_TRUE(simulator->waitForPrinted(1, 5s));
        const auto printed = simulator->printed()[0];
        EXPECT_TRUE(printed.complete);
        // The script clears before it shows, so the table is checkpoint 1 and not the empty
        // checkpoint 0.
        EXPECT_EQ(printed.checkpoint, 1u);
        EXPECT_EQ(printed.rows.size(), 60u);
    }
    // The semicolon separates tokens, so a password containing one would break the pairing of the
    // script.
    EXPECT_THROW(sim::loginScript([] {
                     sim::SimulatorOptions o;
                     o.password = "a;b";
                     return o;
                 }()),
                 std::invalid_argument);
}

TEST(RouterSimulator, ListensOnLoopbackOnly) {
    // Wildcards, other networks and a foreign host name are all turned down, not just addresses
    // this machine lacks.
    for (const char* address : {"0.0.0.0", "192.168.1.10", "10.0.0.1", "::", "example.com", ""}) {
        SCOPED_TRACE(address);
        sim::SimulatorOptions options;
        options.bindAddress = address;
        sim::RouterSimulator simulator(options);
        std::string error;
        EXPECT_FALSE(simulator.start(&error));
        // The reason is checked as well, because listening on an address the machine does not have
        // would also fail.
        EXPECT_NE(error.find("only loopback"), std::string::npos) << error;
        EXPECT_FALSE(simulator.running());
    }
    for (const char* address : {"127.0.0.1", "127.0.0.2", "localhost"}) {
        SCOPED_TRACE(address);
        sim::SimulatorOptions options;
        options.bindAddress = address;
        sim::RouterSimulator simulator(options);
        std::string error;
        EXPECT_TRUE(simulator.start(&error)) << error;
        EXPECT_NE(simulator.port(), 0);
    }
}

TEST(RouterSimulator, ConnectionFaults) {
    sim::SimulatorOptions options = testOptions(3);
    options.closeAtOnce = true;
    auto simulator = started(options);
    {
        Client client(simulator->port());
        // The connection is accepted and then closed without a single byte, not even the greeting.
        EXPECT_EQ(client.readToEnd(), "");
    }
    // The faults are switched on the running simulator and each takes effect for the connection
    // opened next.
    simulator->setCloseAtOnce(false);
    simulator->setSilent(true);
    {
        Client client(simulator->port());
        client.send("cisco\r");
        // Neither the greeting nor an echo of the typed line may come, and the connection must
        // stay open.
        EXPECT_TRUE(client.staysSilent(300ms));
    }
    simulator->setSilent(false);
    simulator->setGarbageBytes(true);
    {
        Client client(simulator->port());
        // The length is given because the sequence starts with a NUL, which would otherwise make
        // it an empty string.
        const std::string garbage("\x00\x80\xA7\xE9\xFF", 5);
        // The first 14 bytes are the twelve of telnet negotiation and a CR LF. The garbage stands
        // behind the text of the line and before its line end, as it also does in the table below.
        EXPECT_EQ(client.readUntil("Password: "), BANNER.substr(0, 14) +
                                                      "User Access Verification" + garbage +
                                                      "\r\n\r\nPassword: ");
        client.send("cisco\rterminal length 0\rshow ip accounting\r");
        client.readUntil("show ip accounting\r\n");
        // This session never enables, so the table ends with the user prompt.
        const std::string table = client.readUntil("gw1>");
        EXPECT_NE(table.find(HEADING + garbage + "\r\n"), std::string::npos);
        EXPECT_NE(table.find("Accounting data age is 4" + garbage + "\r\n"), std::string::npos);
    }
    // Counts all three clients, also the one that was closed at once.
    EXPECT_EQ(simulator->connections(), 3);
}

TEST(RouterSimulator, StopEndsAMillionRowTableThatNobodyReads) {
    auto simulator = started(testOptions(1000000));
    Client client(simulator->port());
    client.send("cisco\rterminal length 0\rshow ip accounting\r");
    // From here on the client reads nothing. The buffers between the two fill up long before a
    // million rows, and the simulator is left waiting to send.
    client.readUntil(HEADING);
    // Has to break off that waiting send. The table is recorded by the time stop returns, so no
    // waitForPrinted is needed.
    simulator->stop();
    const auto printed = simulator->printed();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_FALSE(printed[0].complete);
    // The record holds the part that was sent before the stop, neither nothing nor the whole
    // table.
    EXPECT_GT(printed[0].rows.size(), 0u);
    EXPECT_LT(printed[0].rows.size(), 1000000u);
}

TEST(RouterSimulatorProgram, ServesRecordsAndStopsOnSigterm) {
    testsupport::TempDir dir;
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the port file
    // tells which one it is.
    testsupport::ChildProcess child(TOLVAR_SIMULATOR,
                                    {"--listen", "127.0.0.1:0", "--port-file", dir.file("port"),
                                     "--record", dir.file("record"), "--rows", "4", "--host", "r1"},
                                    {});
    // The port file is read only after the program has said that it is listening.
    ASSERT_TRUE(child.waitForOutput("listening on 127.0.0.1:", 10s)) << child.output();
    const int port = std::stoi(readFile(dir.file("port")));
    {
        Client client(static_cast<uint16_t>(port));
        client.send("cisco\ren\rclass\rterminal length 0\rclear ip accounting\r"
                    "show ip accounting checkpoint\r");
        // The prompt shows that the host name from the command line is in use; the data age is 0
        // as no option sets it.
        client.readUntil("Accounting data age is 0\r\nr1#");
    }
    child.signal(SIGTERM);
    const int status = child.wait(10s);
    // A normal exit is required: a program killed by the signal would not pass this check.
    ASSERT_TRUE(WIFEXITED(status)) << child.output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string record = readFile(dir.file("record"));
    // Read after the program has ended, so the record is final. It starts with the header of
    // checkpoint 1, and the five line ends below are that header and the four rows.
    EXPECT_EQ(record.rfind("# checkpoint 1 complete rows=4 connection=1\n", 0), 0u) << record;
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 5);
}

} // namespace
