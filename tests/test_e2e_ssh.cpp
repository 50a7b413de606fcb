// The real program polling over SSH: the simulator's SSH front before the router, the test
// PostgreSQL behind the loaders. Every printed row reaches the database exactly once, the
// router's host key is stored on first contact, and a changed key stops the polls before any
// byte of the script reaches the router, until the operator removes the stored line.

#include "router/StoredScript.h"
#include "tests/support/ReliabilityRig.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TrafficInvariant.h"
#include "tools/simulator/LoginScript.h"
#include "tools/simulator/SshListener.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

// The telnet script less its line login: the SSH front has logged the user in, and the script
// starts at the user prompt.
std::string sshScript(const sim::SimulatorOptions& options) {
    std::string script = sim::loginScript(options);
    script.erase(0, script.find("en\\r"));
    return "\\r;" + options.hostName + ">\r\n" + script;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scenario whose router is reached over SSH only.
struct SshScenario {
    explicit SshScenario(const sim::SimulatorOptions& options) : s(options, 2), listener(s.router) {
        std::string error;
        if (!listener.start(&error))
            throw std::runtime_error("the SSH listener did not start: " + error);
        s.run.setting("Global", "IProuter", "ssh://127.0.0.1:" + std::to_string(listener.port()));
        s.run.setting("Global", "SshUser", "admin");
        s.run.setting("Global", "SshPassword", "secret");
        s.run.setting("Global", "CmdWaitAnswer", storedFormOf(sshScript(options)));
    }

    std::string knownHosts() { return s.run.dir().file("config/tolvar/known_hosts"); }
    std::string router() const { return "127.0.0.1:" + std::to_string(listener.port()); }

    ReliabilityScenario s;
    sim::SshListener listener;
};

TEST(E2eSsh, EveryRowIsLoadedOnceAndTheKeyIsStoredOnFirstContact) {
    SshScenario ssh(tableOptions(500, 26));
    ReliabilityScenario& s = ssh.s;
    s.start();
    ASSERT_TRUE(s.waitForTables(3, 60s)) << s.describe();
    ASSERT_TRUE(s.finishLoading(60s)) << s.describe();
    ASSERT_TRUE(s.stopProgram()) << s.describe();
    const InvariantFigures f = s.check();
    s.report("ssh poll", f, "shells=" + std::to_string(ssh.listener.shells()));
    expectInvariant(f);
    EXPECT_GE(f.expected, 3u * 500u) << f;
    EXPECT_GE(ssh.listener.shells(), 3);

    const std::string log = s.run.logText();
    const std::string stored =
        ssh.router() + " :SSH host key seen for the first time, stored in " + ssh.knownHosts();
    EXPECT_EQ(countOccurrences(log, stored), 1u) << log;
    EXPECT_NE(log.find(ssh.listener.hostKeyFingerprint()), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << "no secret in the log file";
    EXPECT_NE(fileText(ssh.knownHosts()).find(ssh.listener.hostKeyLine()), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(ssh.knownHosts().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(E2eSsh, ChangedKeyStopsThePollsUntilTheStoredLineIsRemoved) {
    SshScenario ssh(tableOptions(500, 26));
    ReliabilityScenario& s = ssh.s;
    s.start();
    ASSERT_TRUE(s.waitForTables(1, 60s)) << s.describe();
    const std::string before = ssh.listener.hostKeyFingerprint();
    ASSERT_TRUE(ssh.listener.renewHostKey());
    const std::string after = ssh.listener.hostKeyFingerprint();
    // A poll under way may still end on the old connection; the one after it meets the new key.
    const std::string refused = ssh.router() + " :SSH host key changed";
    ASSERT_TRUE(waitUntil(s.run, 30s, [&] {
        return countOccurrences(s.run.logText(), refused) >= 2;
    })) << s.describe();
    const std::size_t tables = s.router.printedCount();
    const int routerConnections = s.router.connections();
    ASSERT_TRUE(waitUntil(s.run, 30s, [&] {
        return countOccurrences(s.run.logText(), refused) >= 3;
    })) << s.describe();
    EXPECT_EQ(s.router.printedCount(), tables) << "a refused key lets no script through";
    EXPECT_EQ(s.router.connections(), routerConnections);

    const std::string log = s.run.logText();
    const std::size_t at = log.find(refused);
    ASSERT_NE(at, std::string::npos);
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find(before), std::string::npos) << line;
    EXPECT_NE(line.find(after), std::string::npos) << line;
    EXPECT_NE(line.find(ssh.knownHosts()), std::string::npos) << line;
    // The line carries the log file's time stamp, as every line there does.
    const std::size_t lineStart = log.rfind('\n', at);
    EXPECT_GT(at - (lineStart == std::string::npos ? 0 : lineStart + 1), 0u) << line;

    // The operator has checked the new key: the stored line goes, and the polls go on.
    ASSERT_EQ(std::remove(ssh.knownHosts().c_str()), 0);
    ASSERT_TRUE(s.waitForTables(tables + 2, 60s)) << s.describe();
    ASSERT_TRUE(s.finishLoading(60s)) << s.describe();
    ASSERT_TRUE(s.stopProgram()) << s.describe();
    const InvariantFigures f = s.check();
    s.report("ssh changed key", f);
    expectInvariant(f);
    EXPECT_NE(fileText(ssh.knownHosts()).find(ssh.listener.hostKeyLine()), std::string::npos);
}

// A FIFO where the program reads (its own known_hosts, the key file) holds neither a poll nor
// the stop: the polls go on and say why, and SIGTERM ends the program as always.
TEST(E2eSsh, FifoAsAFileOfTheLoginHoldsNeitherThePollsNorTheStop) {
    struct Case {
        const char* name;
        bool knownHosts; // or the key file
    } cases[] = {{"own known_hosts", true}, {"key file", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SshScenario ssh(tableOptions(50, 26));
        ReliabilityScenario& s = ssh.s;
        const std::string keyFile = s.run.dir().file("id_ed25519");
        const std::string fifo = c.knownHosts ? ssh.knownHosts() : keyFile;
        std::filesystem::create_directories(std::filesystem::path(fifo).parent_path());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        if (!c.knownHosts)
            s.run.setting("Global", "SshKeyFile", keyFile);
        s.start();
        if (c.knownHosts) {
            // Every poll is refused, and says so.
            const std::string refused =
                ssh.router() + " :SSH host key not checked: " + fifo + " is not a regular file";
            ASSERT_TRUE(waitUntil(s.run, 60s, [&] {
                return countOccurrences(s.run.logText(), refused) >= 2;
            })) << s.describe();
            EXPECT_EQ(s.router.printedCount(), 0u);
        } else {
            // The key file is passed over, the password logs in.
            ASSERT_TRUE(s.waitForTables(2, 60s)) << s.describe();
        }
        EXPECT_TRUE(s.stopProgramNow()) << "SIGTERM ends the program: " << s.describe();
        struct stat st {};
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left alone";
    }
}

} // namespace
