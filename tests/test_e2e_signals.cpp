// The real program, headless: SIGTERM runs the shutdown, and the lines waiting in the shared spool
// file are all still there afterwards.

#include "tests/support/ChildProcess.h"
#include "tests/support/Ports.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualDisplay.h"

#include "tests/support/Files.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using testsupport::readFile;

// A store for the copy in `dir` whose database cannot be reached (its folder is missing) and
// whose router refuses: the program polls and starts its loaders, and the lines waiting stay
// where they are, since a loader takes lines over only once it can load them.
void writeUnreachableStore(const testsupport::TempDir& dir) {
    const std::filesystem::path store = dir.path() / "config" / "tolvar" / "tolvar.ini";
    std::filesystem::create_directories(store.parent_path());
    testsupport::writeFile(store, "[Database]\nConnectString=Driver=SQLite3;Database=" +
                                      dir.file("no-such-folder/traffic.db") +
                                      ";\n[Global]\nIProuter=127.0.0.1:" +
                                      std::to_string(testsupport::closedPort()) + "\n");
    std::filesystem::permissions(store, std::filesystem::perms::owner_read |
                                            std::filesystem::perms::owner_write);
}

TEST(ProgramSignals, TermClosesCleanlyAndKeepsTheSpool) {
    testsupport::TempDir dir;
    // The spool files live beside the executable, so the test runs its own copy.
    const std::string exe = dir.file("tolvar");
    std::filesystem::copy_file(TOLVAR_EXECUTABLE, exe);
    const std::string spool = "{ts '2009-03-02 10:15:30'} 10.1.1.1 10.2.2.2 5 300\r\nB\r\n";
    std::ofstream(dir.file("SQLRouterList.txt"), std::ios::binary) << spool;
    writeUnreachableStore(dir);

    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        testsupport::ChildProcess child(exe, {},
                                        {{"QT_QPA_PLATFORM", "offscreen"},
                                         {"XDG_CONFIG_HOME", dir.file("config")},
                                         {"XDG_STATE_HOME", dir.file("state")}});
        // Its first poll has been refused and the database is out of reach: it idles.
        ASSERT_TRUE(child.waitForOutput(" :Error Connect Socket Port", 30s)) << child.output();
        child.signal(sig);
        const int status = child.wait(30s);
        ASSERT_NE(status, -1) << "still running after signal " << sig;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.output();
        EXPECT_EQ(readFile(dir.file("SQLRouterList.txt")), spool) << "signal " << sig;
    }
}

TEST(ProgramInstances, ASecondProgramOnTheSameSpoolFolderDoesNotStart) {
    testsupport::TempDir dir;
    const std::string exe = dir.file("tolvar");
    std::filesystem::copy_file(TOLVAR_EXECUTABLE, exe);
    const std::map<std::string, std::string> env{{"QT_QPA_PLATFORM", "offscreen"},
                                                 {"XDG_CONFIG_HOME", dir.file("config")},
                                                 {"XDG_STATE_HOME", dir.file("state")}};
    writeUnreachableStore(dir);
    testsupport::ChildProcess first(exe, {}, env);
    ASSERT_TRUE(first.waitForOutput(" Start\n", 30s)) << first.output();

    testsupport::ChildProcess second(exe, {}, env);
    const int status = second.wait(30s);
    ASSERT_NE(status, -1) << "the second program kept running: " << second.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << second.output();
    EXPECT_NE(second.output().find("Another Tolvar is already running with the spool folder " +
                                   dir.dir()),
              std::string::npos)
        << second.output();

    // Headless there is no window a second start could bring up, and no socket to ask.
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::symlink_status(dir.file("SQLRouterWindow.sock"))));

    // The first goes on untouched, and a program started after it ends runs again.
    EXPECT_EQ(first.wait(500ms), -1) << first.output();
    first.signal(SIGTERM);
    ASSERT_NE(first.wait(30s), -1);
    testsupport::ChildProcess third(exe, {}, env);
    EXPECT_TRUE(third.waitForOutput(" Start\n", 30s)) << third.output();
}

// Headless nobody could enter a connection string: a first run says which file and key to set
// and ends with EX_CONFIG at once, instead of staying up idle (and looking healthy to its
// service manager). It starts nothing: no poll, no "Start", the waiting lines as they were.
TEST(ProgramHeadless, WithoutAConnectStringNamesTheStoreAndKeyAndExits78) {
    for (const std::string instance : {"", "gw1"}) {
        SCOPED_TRACE(instance.empty() ? "the unnamed instance" : instance);
        testsupport::ProgramRun run;
        if (!instance.empty())
            run.setInstance(instance);
        run.setting("Global", "IProuter", "127.0.0.1:" + std::to_string(testsupport::closedPort()));
        std::filesystem::create_directories(run.programFolder());
        const std::string spool = "{ts '2009-03-02 10:15:30'} 10.1.1.1 10.2.2.2 5 300\r\n";
        testsupport::writeFile(run.file("SQLRouterList.txt"), spool);
        run.start();
        const int status = run.process().wait(30s);
        const std::string out = run.process().output();
        ASSERT_NE(status, -1) << "still running: " << out;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 78) << status << "\n" << out;
        EXPECT_NE(out.find("Please! Enter the connection ODBC string"), std::string::npos) << out;
        EXPECT_NE(out.find("Set ConnectString in the [Database] section of " + run.storePath()),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find(" Start\n"), std::string::npos) << out;
        EXPECT_EQ(out.find(":Error Connect Socket"), std::string::npos) << out;
        EXPECT_EQ(readFile(run.file("SQLRouterList.txt")), spool);
    }
}

// Headless, nobody sees the list: what it shows, router errors included (they never reach the
// log file), goes to standard error, one line each with its time.
TEST(ProgramHeadless, ListLinesReachStandardErrorAndTheLogFileExistsAtOnce) {
    testsupport::ProgramRun run;
    const std::string router = "127.0.0.1:" + std::to_string(testsupport::closedPort());
    run.setting("Database", "ConnectString",
                "Driver=SQLite3;Database=" + run.dir().file("none.db") + ";");
    run.setting("Global", "IProuter", router);
    run.start();
    ASSERT_TRUE(run.process().waitForOutput(router + " :Error Connect Socket Port", 30s))
        << run.process().output();
    const std::string out = run.process().output();
    const std::size_t at = out.find(router + " :Error Connect Socket Port");
    const std::size_t lineStart =
        out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
    // "dd.mm.yyyy hh:mm:ss " before the text.
    EXPECT_EQ(at - lineStart, 20u) << out.substr(lineStart, at - lineStart + 40);
    EXPECT_NE(out.find(" Start\n"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(run.file("tolvar.log")));
    EXPECT_NE(run.terminate(), -1);
}

// With a display the start-up message is a real modal box: a stop while it is open must end the
// program on the first signal, not wait for somebody to press OK.
TEST(ProgramSignals, TermWhileTheStartUpMessageIsOpenEndsTheProgram) {
    testsupport::TempDir dir;
    const std::string exe = dir.file("tolvar");
    std::filesystem::copy_file(TOLVAR_EXECUTABLE, exe);
    const testsupport::VirtualDisplay display;
    ASSERT_TRUE(display.started()) << "Xvfb did not start: " << display.output();

    testsupport::ChildProcess child(exe, {},
                                    {{"DISPLAY", display.name()},
                                     {"QT_QPA_PLATFORM", "xcb"},
                                     {"XDG_CONFIG_HOME", dir.file("config")},
                                     {"XDG_STATE_HOME", dir.file("state")},
                                     {"XDG_RUNTIME_DIR", dir.file("runtime")}});
    ASSERT_TRUE(child.waitForOutput("Please! Enter the connection ODBC string", 30s))
        << child.output();
    child.signal(SIGTERM);
    const int status = child.wait(10s);
    ASSERT_NE(status, -1) << "still running with its message box open: " << child.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.output();
}

} // namespace
