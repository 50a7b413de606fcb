// After OK in Properties changed what the collector uses, Yes to the restart: the program stops
// as a close does and starts again in its own process, with the same arguments (the same
// instance), on the spool lock it let go, with every waiting line.

#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualDisplay.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

using namespace std::chrono_literals;
using testsupport::readFile;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(ProgramRestart, YesStartsTheSameProgramAgainWithItsArgumentsItsLockAndItsLines) {
    testsupport::TempDir dir;
    const std::filesystem::path config = dir.path() / "config" / "tolvar";
    const std::filesystem::path spool = dir.path() / "state" / "tolvar" / "restart";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(spool);
    std::filesystem::permissions(dir.path() / "config", std::filesystem::perms::owner_all);
    std::filesystem::permissions(config, std::filesystem::perms::owner_all);
    // No connection string: nothing is polled or loaded, the waiting lines only go round.
    std::ofstream(config / "restart.ini") << "[Global]\nIProuter=127.0.0.1:7\n";
    std::filesystem::permissions(config / "restart.ini", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
    const std::string waiting = "{ts '2009-03-02 10:15:30'} 10.1.1.1 10.2.2.2 5 300\r\n";
    std::ofstream(spool / "SQLRouterList.txt", std::ios::binary) << waiting;

    // A window needs a display: headless there would be none to drive.
    const testsupport::VirtualDisplay display;
    ASSERT_TRUE(display.started()) << "Xvfb did not start: " << display.output();
    std::map<std::string, std::string> env{{"DISPLAY", display.name()},
                                           {"QT_QPA_PLATFORM", "xcb"},
                                           {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                           {"XDG_STATE_HOME", (dir.path() / "state").string()},
                                           {"XDG_RUNTIME_DIR", dir.file("runtime")},
                                           {"TOLVAR_DRIVER_DIR", dir.path().string()}};
    testsupport::ChildProcess run(TOLVAR_RESTART_DRIVER, {"--instance", "restart"}, env);
    const int status = run.wait(120s);
    ASSERT_NE(status, -1) << "still running: " << run.output()
                          << "\nruns: " << readFile(dir.file("runs.txt"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.output();

    const std::string pid = std::to_string(run.pid());
    EXPECT_EQ(linesOf(readFile(dir.file("runs.txt"))),
              (std::vector<std::string>{pid + " --instance restart", pid + " --instance restart",
                                        "started again"}))
        << run.output();
    // Each start got the spool folder's lock and ran its window.
    std::size_t starts = 0;
    for (std::size_t at = 0; (at = run.output().find("Please! Enter the connection ODBC string",
                                                     at)) != std::string::npos;
         ++at)
        ++starts;
    EXPECT_EQ(starts, 2u) << run.output();
    EXPECT_EQ(run.output().find("Another Tolvar is already running"), std::string::npos)
        << run.output();
    EXPECT_NE(readFile((config / "restart.ini").string()).find("IProuter=127.0.0.1:9"),
              std::string::npos);
    EXPECT_EQ(readFile((spool / "SQLRouterList.txt").string()), waiting);
}

} // namespace
