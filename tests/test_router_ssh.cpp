// Polls over SSH against the simulator's SSH listener on loopback: the same capture as over
// telnet, host keys stored on first contact and refused when they change, logins and time-outs.

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "router/CutPoll.h"
#include "router/RouterAddress.h"
#include "router/RouterPoll.h"
#include "router/SshHostKeys.h"
#include "router/StoredScript.h"
#include "tests/support/CoreApp.h"
#include "tests/support/SilentListeners.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPollHost.h"
#include "tools/simulator/RouterSimulator.h"
#include "tools/simulator/SshListener.h"

#include <gtest/gtest.h>

#include <libssh/libssh.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::BlackHole;
using testsupport::FastClock;
using testsupport::MuteListener;
using testsupport::TempDir;
using testsupport::TestPollHost;

namespace sim {
// Runs the router poll end to end and checks what it journals and logs against what the simulated
// router printed. The SshPoll fixture starts a simulator and an SSH listener in front of it, then
// points a test host's poll at the listener's port. Tests change the login, the host key, the
// listener's options or the clock, run a poll, and compare the journalled rows with the
// simulator's own record of its tables. Log lists grow across the polls of a test unless it clears
// them, so expected counts depend on the order of the polls. Address parsing and the fingerprint
// format are tested without the fixture.
void PrintTo(const PrintedRow& row, std::ostream* os) {
    *os << row.source << ' ' << row.destination << ' ' << row.packets << ' ' << row.bytes;
}
} // namespace sim

namespace {

TEST(SshAddress, Forms) {
    struct Case {
        const char* text;
        bool ssh;
        const char* user;
        const char* host;
        const char* portText;
        int port; // 0: not a port
        const char* shown;
    } cases[] = {
        {"ssh://gw1", true, "", "gw1", "22", 22, "gw1:22"},
        {"SSH://admin@gw1:2222", true, "admin", "gw1", "2222", 2222, "gw1:2222"},
        {" ssh://ops@10.0.0.1 ", true, "ops", "10.0.0.1", "22", 22, "10.0.0.1:22"},
        {"ssh://[::1]:2022", true, "", "::1", "2022", 2022, "[::1]:2022"},
        {"ssh://a@b@[fe80::1]", true, "a@b", "fe80::1", "22", 22, "[fe80::1]:22"},
        {"ssh://gw1:0", true, "", "gw1", "0", 0, "gw1:0"},
        {"gw1", false, "", "gw1", "23", 23, "gw1:23"},
        {"gw1:22", false, "", "gw1", "22", 22, "gw1:22"},
    };
    for (const Case& c : cases) {
        const RouterAddress a = parseRouterAddress(c.text);
        EXPECT_EQ(a.scheme == "ssh", c.ssh) << c.text;
        EXPECT_EQ(a.user, c.user) << c.text;
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.portText, c.portText) << c.text;
        EXPECT_EQ(a.port.value_or(0), c.port) << c.text;
        EXPECT_EQ(shownAddress(a), c.shown) << c.text;
    }
}

// The script over SSH starts at the user prompt: SSH did the line login.
std::string sshScript(const sim::SimulatorOptions& o, bool pagingOff = true) {
    const std::string user = o.hostName + ">";
    const std::string privileged = o.hostName + "#";
    // A script line holds what is typed, a semicolon and the text the router answers with. The
    // doubled backslash puts the two characters \r into the script, whereas the line itself ends
    // in a real CR LF.
    std::string script = "\\r;" + user + "\r\n";
    script += "en\\r;Password:\r\n";
    script += o.enablePassword + "\\r;" + privileged + "\r\n";
    // Without this step the router keeps paging, and the table arrives in pieces separated by the
    // pager's prompt.
    if (pagingOff)
        script += "terminal length 0\\r;" + privileged + "\r\n";
    script += "clear ip accounting\\r;" + privileged + "\r\n";
    script += "show ip accounting checkpoint\\r;" + privileged + "\r\n";
    // The pager's prompt stands last, with no semicolon and no line end.
    script += "--More--";
    return storedFormOf(script);
}

// Lines for which queuedRowText gives nothing are skipped. Order and duplicates are kept, so
// comparing the result with a printed table fails on a lost, doubled or swapped row alike.
std::vector<sim::PrintedRow> rowsOf(const std::vector<std::string>& lines) {
    std::vector<sim::PrintedRow> rows;
    for (const std::string& line : lines)
        if (const auto text = queuedRowText(line, nullptr)) {
            // With parentheses in place of the braces this would declare a function taking a
            // pointer named text, not a stream.
            std::istringstream in{std::string(*text)};
            sim::PrintedRow row;
            in >> row.source >> row.destination >> row.packets >> row.bytes;
            rows.push_back(row);
        }
    return rows;
}

std::string allOf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// A file that cannot be opened reads as empty text, so a check that something is not in the file
// also passes when there is no file.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SshPoll : public testing::Test {
protected:
    // An ssh-agent of the user running the tests could offer keys of its own, so its socket
    // variable is removed first; the login case without password or key file depends on that. A
    // failed start is a fatal failure, and googletest then skips the test body.
    void SetUp() override {
        ::unsetenv("SSH_AUTH_SOCK");
        platform::clearQuitRequest();
        std::string error;
        ASSERT_TRUE(simulator.start(&error)) << error;
        ASSERT_TRUE(listener.start(&error)) << error;
        login.user = "admin";
        login.password = "secret";
        login.knownHostsFile = dir.file("known_hosts");
        // Not the user's own file: a test must not depend on it, nor change it.
        login.userKnownHostsFile = dir.file("user_known_hosts");
        host.poll.channel().setSshLogin(login);
        host.poll.loadRules(sshScript(options));
        host.poll.setClearCommand("clear ip accounting");
        // The port is read after the listener has started. The address names no user, so the
        // login's "admin" applies.
        host.poll.setRouterAddress("ssh://127.0.0.1:" + std::to_string(listener.port()));
    }

    // Tests that edit login call this before the next poll to hand the changed settings to the
    // channel.
    void setLogin() { host.poll.channel().setSshLogin(login); }

    // One askRouter; the lines it journalled.
    bool poll(std::vector<std::string>* lines = nullptr) {
        // Just the journal is emptied. sentLogs and logLines keep the entries of earlier polls, so
        // a test either counts on from them or clears them itself.
        host.journalled.clear();
        const bool reached = host.poll.askRouter();
        if (lines)
            *lines = host.journalledText();
        return reached;
    }

    std::string router() const { return "127.0.0.1:" + std::to_string(listener.port()); }

    // Static because it initialises options while the fixture is still being built.
    static sim::SimulatorOptions sixtyRows() {
        sim::SimulatorOptions o;
        o.rowsPerCheckpoint = 60;
        return o;
    }

    QCoreApplication& app = testsupport::coreApp();
    TempDir dir;
    // The order of these members matters: the simulator is built from options and the listener
    // from the simulator. Destruction runs backwards, so the host with its connection goes before
    // the listener, and the listener before the simulator.
    sim::SimulatorOptions options = sixtyRows();
    sim::RouterSimulator simulator{options};
    sim::SshListener listener{simulator};
    SshLogin login;
    TestPollHost host;
};

TEST_F(SshPoll, EveryRowOfTheTableIsQueuedOnceWithOrWithoutPaging) {
    for (const bool pagingOff : {true, false}) {
        SCOPED_TRACE(pagingOff ? "paging off" : "paging on");
        host.poll.loadRules(sshScript(options, pagingOff));
        std::vector<std::string> lines;
        ASSERT_TRUE(poll(&lines)) << allOf(host.sentLogs) << allOf(host.logLines);
        // Guards the back() below, which must not be called on an empty list.
        ASSERT_GE(simulator.printedCount(), 1u);
        const sim::PrintedCheckpoint table = simulator.printed().back();
        EXPECT_TRUE(table.complete);
        EXPECT_EQ(table.rows.size(), options.rowsPerCheckpoint);
        EXPECT_EQ(rowsOf(lines), table.rows) << allOf(lines);
        EXPECT_TRUE(host.poll.channel().link()) << "the connection stays open between polls";
    }
    // Two polls make two shells: although the link was still up after the first poll, the second
    // opened its own.
    EXPECT_EQ(listener.shells(), 2);
}

TEST_F(SshPoll, FrontRelaysToTheAddressTheTelnetSideListensOn) {
    // Nothing listens on 127.0.0.1 at the telnet side's port once it moves to 127.0.0.2.
    simulator.stop();
    // Starts from the simulator's current options so that nothing but the bind address changes.
    // The listener is not restarted, so it has to follow the move while running.
    sim::SimulatorOptions moved = simulator.options();
    moved.bindAddress = "127.0.0.2";
    std::string error;
    ASSERT_TRUE(simulator.setOptions(moved, &error)) << error;
    ASSERT_TRUE(simulator.start(&error)) << error;
    std::vector<std::string> lines;
    ASSERT_TRUE(poll(&lines)) << allOf(host.sentLogs) << allOf(host.logLines);
    ASSERT_EQ(simulator.printedCount(), 1u) << allOf(lines);
    EXPECT_EQ(rowsOf(lines), simulator.printed().back().rows);
}

TEST_F(SshPoll, FirstContactStoresTheKeyWhichIsThenAccepted) {
    ASSERT_TRUE(poll());
    ASSERT_EQ(host.sentLogs.size(), 1u) << allOf(host.sentLogs);
    const std::string& stored = host.sentLogs[0];
    // rfind with position 0 can match only at the start, so this tests a prefix; the text after
    // "SHA256:" varies with the generated key.
    EXPECT_EQ(stored.rfind(router() + " :SSH host key seen for the first time, stored in " +
                               login.knownHostsFile + ": ssh-ed25519 SHA256:",
                           0),
              0u)
        << stored;
    EXPECT_NE(stored.find(listener.hostKeyFingerprint()), std::string::npos) << stored;
    EXPECT_NE(fileText(login.knownHostsFile).find(listener.hostKeyLine()), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(login.knownHostsFile.c_str(), &st), 0);
    // Only the owner may read or write the stored keys.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(poll());
    EXPECT_EQ(host.sentLogs.size(), 1u) << "a known key says nothing: " << allOf(host.sentLogs);
    EXPECT_EQ(listener.shells(), 2);
}

TEST_F(SshPoll, ChangedKeyIsRefusedBeforeAnythingIsSent) {
    ASSERT_TRUE(poll());
    const std::string before = listener.hostKeyFingerprint();
    // The listener keeps its port, so the entry stored by the first poll still applies to this
    // address but no longer fits the key.
    ASSERT_TRUE(listener.renewHostKey());
    const std::string after = listener.hostKeyFingerprint();
    // The first poll already raised these counters, so the refused poll is judged by their not
    // moving any further.
    const int routerConnections = simulator.connections();
    const std::size_t printed = simulator.printedCount();

    host.journalled.clear();
    EXPECT_FALSE(host.poll.askRouter());
    EXPECT_TRUE(host.journalled.empty());
    EXPECT_EQ(listener.shells(), 1) << "no shell was opened";
    EXPECT_EQ(simulator.connections(), routerConnections) << "no byte reached the router";
    EXPECT_EQ(simulator.printedCount(), printed);
    ASSERT_EQ(host.sentLogs.size(), 2u) << allOf(host.sentLogs);
    const std::string& refused = host.sentLogs[1];
    EXPECT_EQ(refused.rfind(router() + " :SSH host key changed", 0), 0u) << refused;
    EXPECT_NE(refused.find(after), std::string::npos) << refused;
    EXPECT_NE(refused.find(before), std::string::npos) << refused;
    EXPECT_NE(refused.find(login.knownHostsFile), std::string::npos) << refused;
    EXPECT_EQ(fileText(login.knownHostsFile).find(listener.hostKeyLine()), std::string::npos)
        << "the new key is not stored";

    // Polls go on: the operator checks the new key and removes the old line.
    ASSERT_EQ(std::remove(login.knownHostsFile.c_str()), 0);
    // With the old entry gone, the new key counts as a first contact and is accepted.
    EXPECT_TRUE(poll());
}

TEST_F(SshPoll, KeyInTheUsersKnownHostsIsAcceptedAndADifferentOneRefused) {
    {
        // The inner block closes the file, and so flushes it, before the poll reads it.
        std::ofstream user(login.userKnownHostsFile);
        // OpenSSH's known_hosts format puts the host in brackets when a port other than 22
        // follows.
        user << "[127.0.0.1]:" << listener.port() << " " << listener.hostKeyLine() << "\n";
    }
    ASSERT_TRUE(poll()) << allOf(host.sentLogs);
    EXPECT_TRUE(host.sentLogs.empty()) << allOf(host.sentLogs);
    EXPECT_FALSE(std::ifstream(login.knownHostsFile)) << "a key known already is not stored";

    ASSERT_TRUE(listener.renewHostKey());
    EXPECT_FALSE(poll());
    ASSERT_EQ(host.sentLogs.size(), 1u);
    EXPECT_NE(host.sentLogs[0].find("SSH host key changed"), std::string::npos);
    EXPECT_NE(host.sentLogs[0].find(login.userKnownHostsFile), std::string::npos);
}

TEST_F(SshPoll, PinnedFingerprintIsTheOnlyKeyTaken) {
    // The second pin shows how loosely it may be written: substr(7) cuts the seven characters of
    // "SHA256:", and base64 padding and blanks are added around the rest.
    struct Case {
        std::string pin;
        bool accepted;
    } cases[] = {
        {listener.hostKeyFingerprint(), true},
        {" " + listener.hostKeyFingerprint().substr(7) + "= ", true},
        {"SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin);
        host.sentLogs.clear();
        login.pinnedFingerprint = c.pin;
        setLogin();
        EXPECT_EQ(poll(), c.accepted) << allOf(host.sentLogs);
        // An accepted pin logs nothing and a refused one must log something, so both sides are
        // true or false together.
        EXPECT_EQ(host.sentLogs.empty(), c.accepted) << allOf(host.sentLogs);
    }
    EXPECT_FALSE(std::ifstream(login.knownHostsFile)) << "a pinned key is not stored";
}

TEST_F(SshPoll, LoginFailuresSayWhatWasTriedWithoutTheSecret) {
    sim::SshListenerOptions keyed;
    ssh_key raw = nullptr;
    ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
    const std::string keyFile = dir.file("id_ed25519");
    // The private key is written encrypted, so the cases below can fail on the passphrase alone
    // while the file itself is good.
    ASSERT_EQ(ssh_pki_export_privkey_file(raw, "pass phrase", nullptr, nullptr, keyFile.c_str()),
              SSH_OK);
    char* b64 = nullptr;
    ASSERT_EQ(ssh_pki_export_pubkey_base64(raw, &b64), SSH_OK);
    keyed.authorizedKeys.push_back(std::string("ssh-ed25519 ") + b64);
    // libssh allocated this text, so it is given back through libssh once the listener's key line
    // has been built from it.
    ssh_string_free_char(b64);
    ssh_key_free(raw);
    listener.setOptions(keyed);

    // The key file is tried before the password: with a missing file and a good password the login
    // still succeeds.
    struct Case {
        const char* name;
        std::string password;
        std::string keyFile;
        std::string passphrase;
        std::string failure; // empty: logged in
    } cases[] = {
        {"wrong password", "not-the-password", "", "", "password: the router refused it"},
        {"key file", "", keyFile, "pass phrase", ""},
        {"wrong passphrase", "", keyFile, "wrong phrase",
         "key file: " + keyFile +
             " is no private key, or Global/SshKeyPassphrase does not open it"},
        {"missing key file, then password", "secret", dir.file("none"), "", ""},
        {"nothing set, no agent", "", "", "",
         "ssh-agent: no password or key file is set, and no ssh-agent runs (SSH_AUTH_SOCK)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.sentLogs.clear();
        login.password = c.password;
        login.keyFile = c.keyFile;
        login.keyPassphrase = c.passphrase;
        setLogin();
        const int shells = listener.shells();
        const bool reached = poll();
        EXPECT_EQ(reached, c.failure.empty()) << allOf(host.sentLogs);
        // A failed login must not open a shell, and a successful one opens exactly one.
        EXPECT_EQ(listener.shells(), shells + (reached ? 1 : 0));
        const std::string logs = allOf(host.sentLogs) + allOf(host.logLines);
        if (!c.failure.empty()) {
            EXPECT_NE(logs.find(router() + " :SSH login as admin failed: " + c.failure),
                      std::string::npos)
                << logs;
        }
        for (const std::string& secret : {c.password, c.passphrase}) {
            // An empty string is found at position 0 of any text, so testing it would always fail.
            if (!secret.empty()) {
                EXPECT_EQ(logs.find(secret), std::string::npos) << logs;
            }
        }
    }
}

TEST_F(SshPoll, ConnectKeyExchangeAndLoginEachTimeOutOnTheClock) {
    MuteListener mute;
    sim::SshListenerOptions stalled;
    stalled.answerLogins = false;
    listener.setOptions(stalled);
    BlackHole hole;
    struct Case {
        std::string address;
        std::string logLine;
        // Chooses the list searched for logLine: sentLogs when true, logLines when false. The
        // connect error is expected in the latter, the two SSH time-outs in the former.
        bool inLogFile;
    } cases[] = {
        {"ssh://127.0.0.1:" + std::to_string(hole.port),
         "127.0.0.1:" + std::to_string(hole.port) + " :Error Connect Socket Port " +
             std::to_string(hole.port),
         false},
        {"ssh://127.0.0.1:" + std::to_string(mute.port),
         "127.0.0.1:" + std::to_string(mute.port) + " :SSH key exchange timed out after 16 s",
         true},
        {"ssh://admin@127.0.0.1:" + std::to_string(listener.port()),
         router() + " :SSH login as admin timed out after 16 s", true},
    };
    FastClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        host.sentLogs.clear();
        host.logLines.clear();
        host.poll.setRouterAddress(c.address);
        const std::time_t started = clock.clock().now();
        EXPECT_FALSE(poll());
        const std::time_t took = clock.clock().now() - started;
        EXPECT_GE(took, 16);
        // The bound lies below twice the 16 s limit, so two full waits in a row would fail here.
        EXPECT_LT(took, 30);
        const auto& lines = c.inLogFile ? host.sentLogs : host.logLines;
        ASSERT_FALSE(lines.empty()) << allOf(host.logLines);
        EXPECT_EQ(lines.back(), c.logLine) << allOf(host.logLines);
    }
}

TEST_F(SshPoll, DropInTheMiddleOfTheTableIsResumedByTheNextPoll) {
    ASSERT_TRUE(poll()) << allOf(host.sentLogs);
    // Greeting, login and a third of the table. The wait that saw the drop ends by its time-out,
    // as over telnet.
    FastClock clock;
    // The first poll has run by now, so the host key is stored and the cut falls into the second
    // poll's table.
    simulator.setDropAfterBytes(1500);
    std::vector<std::string> first;
    ASSERT_TRUE(poll(&first));
    ASSERT_FALSE(simulator.printed().back().complete);
    const sim::PrintedCheckpoint cut = simulator.printed().back();
    ASSERT_TRUE(host.poll.cutPoll()) << allOf(host.sentLogs);
    EXPECT_EQ(host.closedMessages, 1) << "the dropped connection said so";
    EXPECT_FALSE(host.poll.channel().link());

    // A negative count turns the drop off, so the next poll can finish.
    simulator.setDropAfterBytes(-1);
    std::vector<std::string> second;
    ASSERT_TRUE(poll(&second)) << allOf(host.sentLogs);
    // The resume showed the cut table again and took the rows the cut poll had not; then the
    // poll's own clear and show.
    const std::vector<sim::PrintedCheckpoint> tables = simulator.printed();
    // The last table belongs to the new poll and the one before it to the resume, so size() - 2
    // needs enough entries.
    ASSERT_GE(tables.size(), 3u);
    const sim::PrintedCheckpoint& shownAgain = tables[tables.size() - 2];
    EXPECT_EQ(shownAgain.checkpoint, cut.checkpoint);
    std::vector<sim::PrintedRow> taken = rowsOf(first);
    const std::vector<sim::PrintedRow> rest = rowsOf(second);
    // If the cut poll took 20 of the 60 rows, the first 40 rows of the second poll complete the
    // cut table and the remainder is the new one. Should the cut poll have taken more than 60, the
    // unsigned difference wraps to a huge number and the next assertion stops the test before the
    // iterators are used.
    const std::size_t resumed = options.rowsPerCheckpoint - taken.size();
    ASSERT_GE(rest.size(), resumed);
    taken.insert(taken.end(), rest.begin(), rest.begin() + static_cast<long>(resumed));
    EXPECT_EQ(taken, shownAgain.rows) << "every row of the cut table exactly once";
    EXPECT_EQ(std::vector<sim::PrintedRow>(rest.begin() + static_cast<long>(resumed), rest.end()),
              tables.back().rows);
}

TEST(SshFingerprint, IsTheFormSshKeygenPrints) {
    if (::access("/usr/bin/ssh-keygen", X_OK) != 0)
        GTEST_SKIP() << "ssh-keygen (openssh-client) is not installed to compare with";
    TempDir dir;
    ssh_key raw = nullptr;
    ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
    const std::string file = dir.file("key.pub");
    ASSERT_EQ(ssh_pki_export_pubkey_file(raw, file.c_str()), SSH_OK);
    const std::string ours = sha256Fingerprint(raw);
    ssh_key_free(raw);
    const std::string command = "/usr/bin/ssh-keygen -lf " + file;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char line[512] = {};
    // The result is kept and asserted after the pipe is closed, so a failed read does not leave
    // the pipe open.
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    ASSERT_TRUE(read);
    std::istringstream in(line);
    // ssh-keygen -l prints the key's length in bits first and the fingerprint second, so the
    // second word is the one compared.
    std::string bits, theirs;
    in >> bits >> theirs;
    EXPECT_EQ(ours, theirs);
}

} // namespace
