// The real program as an operator tests a store without a window: `tolvar --test-router` and
// `tolvar --test-database` print what the Properties dialog's buttons would show, with an exit
// status for scripts.

#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/Ports.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabases.h"
#include "tools/simulator/RouterSimulator.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory, which serves as the child's home, configuration and
// state root. A test writes a store with writeStore(), starts the real executable with run(), then
// checks the exit status and the two output streams. The cases of one test share the directory, so
// each case writes tolvar.ini again before its run.
class TestCommands : public ::testing::Test {
protected:
    // Ends in a slash because callers append the file name directly. The child gets the parent
    // folder as XDG_CONFIG_HOME, without the "tolvar" part.
    std::string config() const { return m_dir.file("config") + "/tolvar/"; }
    // Nothing in the fixture creates this folder, so if it exists after a run, the program made
    // it.
    std::string state() const { return m_dir.file("state"); }

    // Can be called repeatedly: existing folders are left in place. The modes are set explicitly
    // because those given at creation depend on the umask.
    void writeStore(const std::string& name, const std::string& text) const {
        fs::create_directories(config());
        ::chmod(m_dir.file("config").c_str(), 0700);
        ::chmod(config().c_str(), 0700);
        writeFile(config() + name, text);
        ::chmod((config() + name).c_str(), 0600);
    }

    // exitCode is -1 when the child did not exit normally, a value no test expects.
    struct Run {
        int exitCode;
        std::string out;
        std::string err;
    };
    Run run(const std::vector<std::string>& args) const {
        std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", m_dir.file("config")},
                                               {"XDG_STATE_HOME", state()},
                                               {"HOME", m_dir.path().string()}};
        // Passed on only when set, so that the child's driver manager looks up names such as
        // SQLite3 in the same ODBC configuration as the test process.
        for (const char* name : {"ODBCSYSINI", "ODBCINI"})
            if (const char* v = std::getenv(name))
                env[name] = v;
        ChildProcess child(TOLVAR_EXECUTABLE, args, env, ChildProcess::ErrorOutput::Apart);
        const int status = child.wait(60s);
        // The -1 check comes first, since a failed wait leaves no status to decode. A child killed
        // by a signal also ends up as -1.
        return {status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, child.output(),
                child.errorOutput()};
    }

    TempDir m_dir;
};

TEST_F(TestCommands, TestRouterPrintsTheAnswerOrWhyThereIsNone) {
    sim::RouterSimulator live;
    sim::SimulatorOptions silentOptions;
    silentOptions.silent = true;
    sim::RouterSimulator silent(silentOptions);
    std::string error;
    ASSERT_TRUE(live.start(&error)) << error;
    ASSERT_TRUE(silent.start(&error)) << error;
    const std::string liveAt = "127.0.0.1:" + std::to_string(live.port());
    // A port with no listener gives an immediate refusal, unlike the silent router, which has to
    // run into the time limit.
    const std::string refused = "127.0.0.1:" + std::to_string(closedPort());
    const struct {
        const char* what;
        std::string router;
        int exitCode;
        std::string printedFirst;
    } cases[] = {
        {"a live router", liveAt, 0, "User Access Verification\r\n\r\nPassword: "},
        {"nothing listening", refused, 1, "No connection to " + refused + ": Connection refused\n"},
        {"a silent router", "127.0.0.1:" + std::to_string(silent.port()), 1,
         "No answer within 2 s\n"},
        {"an address that does not parse", "gw1:23x", 1,
         "The address is not understood: gw1:23x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeStore("tolvar.ini", "[Global]\nIProuter=" + c.router + "\nRouterPassword=cisco\n");
        const Run r = run({"--test-router"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        // rfind with position 0 is a "starts with" test, so a live router may print more after its
        // password prompt.
        EXPECT_EQ(r.out.rfind(c.printedFirst, 0), 0u) << r.out;
        EXPECT_EQ(r.out.find("cisco"), std::string::npos) << r.out;
        // Even a failed test, with exit status 1, explains itself on standard output and leaves
        // standard error empty.
        EXPECT_EQ(r.err, "");
        // A test starts nothing: no spool folder, no log.
        EXPECT_FALSE(fs::exists(state())) << r.out;
    }
    // The named instance's store is the one tested.
    writeStore("tolvar.ini", "[Global]\nIProuter=" + refused + "\n");
    // The default store points at the refused port, so exit status 0 is possible only if gw1.ini
    // was read.
    writeStore("gw1.ini", "[Global]\nIProuter=" + liveAt + "\nRouterPassword=cisco\n");
    const Run named = run({"--instance", "gw1", "--test-router"});
    EXPECT_EQ(named.exitCode, 0) << named.out << named.err;
    EXPECT_NE(named.out.find("gw1>"), std::string::npos) << named.out;
}

TEST_F(TestCommands, TestDatabasePrintsTheCompletedStringOrTheDriversError) {
    SqliteDatabase db;
    // SQLite creates a missing file but not missing folders, so a path below "no/such/dir" cannot
    // be opened.
    TempDir missing;
    const auto& pg = postgresInfo();
    const struct {
        const char* what;
        std::string connectString;
        int exitCode;
        // For SQLite the store says "Driver=" but "DRIVER=" is expected; the search is
        // case-sensitive, so echoing the stored string would not pass.
        std::string printed; // a part of standard output
    } cases[] = {
        {"SQLite", "Driver=SQLite3;Database=" + db.path() + ";", 0,
         "DRIVER=SQLite3;Database=" + db.path() + ";"},
        {"a database that cannot be opened",
         "Driver=SQLite3;Database=" + missing.file("no/such/dir/x.db") + ";", 1, "connect failed"},
        {"a wrong password", postgresConnectionString(pg.user, "wrong-pw"), 1,
         "password authentication failed"},
        {"no driver", "DATABASE=traffic", 1, "Data source name not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeStore("tolvar.ini", "[Database]\nConnectString=" + c.connectString + "\n");
        const Run r = run({"--test-database"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("wrong-pw"), std::string::npos) << r.out;
        // Stricter than the log's masking, which keeps "PWD=****": here not even the keyword may
        // be printed.
        EXPECT_EQ(r.out.find("PWD="), std::string::npos) << r.out;
    }
}

// No store is written, so the refusal rests on the options alone. Status 2 sets wrong usage apart
// from a failed test's 1, and the message goes to standard error.
TEST_F(TestCommands, OneTestAtATime) {
    const Run r = run({"--test-router", "--test-database"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("options --test-router and --test-database do not go together"),
              std::string::npos)
        << r.err;
}

} // namespace
