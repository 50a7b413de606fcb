#include "platform/ExecutablePaths.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

TEST(DerivePaths, ExtensionRule) {
    const struct {
        const char* exe;
        const char* log;
        const char* dir;
    } cases[] = {
        {"/opt/tools/poller.exe", "/opt/tools/poller.log", "/opt/tools/"},
        {"/usr/local/bin/poller", "/usr/local/bin/poller.log", "/usr/local/bin/"},
        {"/home/ops/.local/bin/poller", "/home/ops/.local/bin/poller.log", "/home/ops/.local/bin/"},
        {"/opt/v1.2/poller.tar.gz", "/opt/v1.2/poller.tar.log", "/opt/v1.2/"},
        {"/opt/tools/poller.", "/opt/tools/poller.log", "/opt/tools/"},
        {"/poller", "/poller.log", "/"},
    };
    for (const auto& c : cases) {
        const ExecutablePaths p = derivePaths(c.exe);
        EXPECT_EQ(p.logPath, c.log) << c.exe;
        EXPECT_EQ(p.exeDir, c.dir) << c.exe;
    }
}

TEST(CurrentExecutablePath, IsThisTestProgram) {
    const std::string exe = currentExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    EXPECT_EQ(fs::path(exe).filename(), "test_platform_paths");
    struct stat mine {};
    struct stat found {};
    ASSERT_EQ(::stat("/proc/self/exe", &mine), 0);
    ASSERT_EQ(::stat(exe.c_str(), &found), 0);
    EXPECT_EQ(mine.st_ino, found.st_ino);
    EXPECT_EQ(mine.st_dev, found.st_dev);
}

class StatePathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", (m_root / "home").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (m_root / "state").c_str(), 1);
    }
    testsupport::TempDir m_tmp;
    const fs::path m_root = m_tmp.path();
};

TEST_F(StatePathsTest, StateDirectoryFollowsXdgStateHome) {
    const fs::path fallback = m_root / "home/.local/state/tolvar/";
    const struct {
        std::optional<std::string> value; // unset when empty
        fs::path expected;
    } cases[] = {
        {"", fallback},
        {std::nullopt, fallback},
        {"rel/state", fallback},
        {(m_root / "state").string(), m_root / "state/tolvar/"},
    };
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("XDG_STATE_HOME", c.value->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        const std::string dir = stateDirectory();
        EXPECT_EQ(dir, c.expected.string()) << c.value.value_or("(unset)");
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
    }
}

TEST_F(StatePathsTest, WritableDirectoryKeepsFilesBesideTheExecutable) {
    const std::string bin = (m_root / "bin").string();
    fs::create_directory(bin);
    const ProgramPaths p = programPathsFor(bin + "/poller.exe");
    EXPECT_FALSE(p.relocated);
    EXPECT_EQ(p.paths.logPath, bin + "/poller.log");
    EXPECT_EQ(p.paths.exeDir, bin + "/");
    EXPECT_TRUE(fs::is_empty(bin)) << "the write probe must not stay behind";
}

TEST_F(StatePathsTest, UnusableDirectoryMovesFilesToTheStateDirectory) {
    const std::string state = (m_root / "state/tolvar/").string();
    const char* exes[] = {
        "/proc/poller.exe",                   // refuses new files even to root
        "/nonexistent-tolvar-dir/poller.exe", // missing
    };
    for (const char* exe : exes) {
        const ProgramPaths p = programPathsFor(exe);
        EXPECT_TRUE(p.relocated) << exe;
        EXPECT_EQ(p.paths.logPath, state + "poller.log") << exe;
        EXPECT_EQ(p.paths.exeDir, state) << exe;
    }
}

// A read-only directory, seen by an ordinary user: root may write anywhere, so the check runs in a
// child that gives up root first.
TEST_F(StatePathsTest, ReadOnlyDirectoryMovesFilesToTheStateDirectory) {
    const fs::path bin = m_root / "bin";
    const fs::path state = m_root / "state";
    fs::create_directories(bin);
    fs::create_directories(state);
    ::chmod(m_root.c_str(), 0755);
    ::chmod(bin.c_str(), 0555);
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
    ASSERT_EQ(::chown(state.c_str(), user, static_cast<gid_t>(-1)), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        const ProgramPaths p = programPathsFor(bin.string() + "/poller");
        const std::string expected = state.string() + "/tolvar/";
        ::_exit(!p.relocated                                 ? 11
                : p.paths.exeDir != expected                 ? 12
                : p.paths.logPath != expected + "poller.log" ? 13
                                                             : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no ordinary user, 11: not relocated, 12/13: paths";
}

TEST_F(StatePathsTest, ProgramPathsOfThisProgram) {
    const ExecutablePaths here = derivePaths(currentExecutablePath());
    const ProgramPaths p = programPaths();
    EXPECT_EQ(p.paths.logPath, p.relocated
                                   ? (m_root / "state/tolvar/test_platform_paths.log").string()
                                   : here.logPath);
}

} // namespace
