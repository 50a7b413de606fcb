#include "platform/ExecutablePaths.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

TEST(DerivePaths, ExtensionRule) {
    // `name` is what the settings store is named after, as the log file is.
    const struct {
        const char* exe;
        const char* log;
        const char* dir;
        const char* name;
    } cases[] = {
        {"/opt/tools/poller.exe", "/opt/tools/poller.log", "/opt/tools/", "poller"},
        {"/usr/local/bin/poller", "/usr/local/bin/poller.log", "/usr/local/bin/", "poller"},
        {"/home/ops/.local/bin/poller", "/home/ops/.local/bin/poller.log", "/home/ops/.local/bin/",
         "poller"},
        {"/opt/v1.2/poller.tar.gz", "/opt/v1.2/poller.tar.log", "/opt/v1.2/", "poller.tar"},
        {"/opt/tools/poller.", "/opt/tools/poller.log", "/opt/tools/", "poller"},
        {"/poller", "/poller.log", "/", "poller"},
        {"/usr/bin/tolvar", "/usr/bin/tolvar.log", "/usr/bin/", "tolvar"},
    };
    for (const auto& c : cases) {
        const ExecutablePaths p = derivePaths(c.exe);
        EXPECT_EQ(p.logPath, c.log) << c.exe;
        EXPECT_EQ(p.exeDir, c.dir) << c.exe;
        EXPECT_EQ(executableName(c.exe), c.name) << c.exe;
    }
    // No path at all: the program's own name.
    EXPECT_EQ(executableName(""), "tolvar");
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
    // An inode number is unique only within one file system, so the device has to match as well.
    // stat follows the /proc link, which makes this a comparison with the binary itself and not
    // with the link.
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
    // Must stay below m_tmp: members are initialised in declaration order, and this one reads
    // m_tmp.
    const fs::path m_root = m_tmp.path();
};

// Only an absolute XDG_STATE_HOME counts; empty, unset and relative values all fall back to
// .local/state under HOME. The call also creates the directory with its missing parents, as
// neither home nor state exists when the fixture starts.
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
        // The mask keeps the setuid, setgid and sticky bits in the comparison, so the mode must be
        // exactly 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
    }
}

// Snapshot that reveals whether entries were made or removed in a folder. A file created and
// deleted again leaves the listing as it was but still moves the modification time.
struct DirStamp {
    // st is zeroed by its initialiser before this body runs. For a missing folder stat fails, both
    // stamps stay zero and they compare equal, which the /nonexistent-tolvar-dir row relies on.
    explicit DirStamp(const std::string& dir) { ::stat(dir.c_str(), &st); }
    bool operator==(const DirStamp& o) const {
        return st.st_mtim.tv_sec == o.st.st_mtim.tv_sec &&
               st.st_mtim.tv_nsec == o.st.st_mtim.tv_nsec && st.st_nlink == o.st.st_nlink;
    }
    struct stat st {};
};

TEST_F(StatePathsTest, WhereTheFilesGo) {
    // A build folder, a portable folder that happens to be called bin, and an installed tree.
    fs::create_directories(m_root / "build");
    fs::create_directories(m_root / "portable/bin");
    fs::create_directories(m_root / "prefix/bin");
    // This folder is what marks prefix as an installed tree. portable/bin has no such neighbour
    // and keeps its files beside the program, although its folder is called bin too.
    fs::create_directories(m_root / "prefix/share/tolvar");
    const std::string state = (m_root / "state/tolvar/").string();
    const struct {
        std::string exe;
        bool beside;
    } cases[] = {
        {(m_root / "build/tolvar").string(), true},
        {(m_root / "portable/bin/tolvar").string(), true},
        {(m_root / "prefix/bin/tolvar").string(), false},
        // System folders, writable or not: this test runs as root in CI.
        {"/usr/bin/tolvar", false},
        {"/usr/local/bin/tolvar", false},
        {"/bin/tolvar", false},
        {"/usr/lib/tolvar/tolvar", false},
        {"/tolvar", false},
        {"/proc/poller.exe", false},                   // refuses new files even to root
        {"/nonexistent-tolvar-dir/poller.exe", false}, // missing
    };
    for (const auto& c : cases) {
        const ExecutablePaths here = derivePaths(c.exe);
        // Has to be taken before programPathsFor, the call that might write a probe file into the
        // folder.
        const DirStamp before(here.exeDir);
        const ProgramPaths p = programPathsFor(c.exe);
        const std::string logName = fs::path(here.logPath).filename().string();
        EXPECT_EQ(p.relocated, !c.beside) << c.exe;
        EXPECT_EQ(p.paths.exeDir, c.beside ? here.exeDir : state) << c.exe;
        // Moving changes the folder but not the log's name: /proc/poller.exe logs to poller.log in
        // the state directory.
        EXPECT_EQ(p.paths.logPath, c.beside ? here.logPath : state + logName) << c.exe;
        // Not even the write probe: a file made and removed changes the folder's time. (/proc's
        // own time moves with every process that starts or ends, and nothing can be made there.)
        if (!c.beside && here.exeDir != "/proc/") {
            EXPECT_TRUE(before == DirStamp(here.exeDir)) << c.exe << " was written into";
        }
    }
    EXPECT_TRUE(fs::is_empty(m_root / "build")) << "the write probe must not stay behind";
    EXPECT_TRUE(fs::is_empty(m_root / "prefix/bin"));
}

// With no usable home, stateDirectory returns the UNUSABLE_DIRECTORY marker instead of creating
// anything. programPathsFor passes the marker on as exeDir and still reports the files as
// relocated, so spoolFolderProblem can later explain it.
TEST_F(StatePathsTest, AStateDirectoryIsNeverMadeInASystemFolder) {
    // Homes of service accounts; as root, each would be created.
    for (const char* home : {"/", "/usr/sbin", "/nonexistent-tolvar-home"}) {
        ::unsetenv("XDG_STATE_HOME");
        ::setenv("HOME", home, 1);
        EXPECT_EQ(stateDirectory(), UNUSABLE_DIRECTORY) << home;
        const ProgramPaths p = programPathsFor("/usr/bin/tolvar");
        EXPECT_EQ(p.paths.exeDir, UNUSABLE_DIRECTORY) << home;
        EXPECT_TRUE(p.relocated);
    }
    // These look at the real file system, so they also need a machine that did not have these
    // folders beforehand.
    EXPECT_FALSE(fs::exists("/.local/state/tolvar"));
    EXPECT_FALSE(fs::exists("/usr/sbin/.local"));
    EXPECT_FALSE(fs::exists("/nonexistent-tolvar-home"));
}

TEST_F(StatePathsTest, ASpoolFolderThatTakesNoFilesIsExplained) {
    fs::create_directories(m_root / "ok");
    fs::create_directories(m_root / "file");
    // The next statement makes plain a regular file, so using it as a folder fails with "Not a
    // directory" and not with "No such file".
    const std::string notADir = (m_root / "file/plain/").string();
    { std::ofstream((m_root / "file/plain").string()) << "x"; }
    const struct {
        std::string dir;
        const char* reason; // nullptr: no problem
    } cases[] = {
        {(m_root / "ok").string() + "/", nullptr},
        {(m_root / "missing").string() + "/", "(No such file or directory)"},
        {notADir, "(Not a directory)"},
        {"/proc/", "("},
        {UNUSABLE_DIRECTORY, "no home folder of its own and no usable XDG_STATE_HOME"},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> problem = spoolFolderProblem(c.dir);
        if (!c.reason) {
            // The message is evaluated only when the check fails, that is when problem holds a
            // value, so the dereference is valid.
            EXPECT_FALSE(problem) << *problem;
            continue;
        }
        ASSERT_TRUE(problem) << c.dir;
        EXPECT_EQ(problem->rfind("No folder can hold the spool files: ", 0), 0u) << *problem;
        // The reason is matched as a part of the text. For /proc/ it is just the opening bracket,
        // which leaves the system's exact wording open.
        EXPECT_NE(problem->find(c.reason), std::string::npos) << *problem;
        if (c.dir != UNUSABLE_DIRECTORY) {
            EXPECT_NE(problem->find(c.dir), std::string::npos) << *problem;
        }
        EXPECT_NE(problem->find("restart Tolvar."), std::string::npos) << *problem;
    }
    EXPECT_TRUE(fs::is_empty(m_root / "ok")) << "the write probe must not stay behind";
}

// A read-only directory, seen by an ordinary user: root may write anywhere, so the check runs in a
// child that gives up root first.
TEST_F(StatePathsTest, ReadOnlyDirectoryMovesFilesToTheStateDirectory) {
    // bin ends up with mode 0555, so it can be entered and listed but takes no new files. m_root
    // is opened to 0755 so that the child's other user can reach both folders.
    const fs::path bin = m_root / "bin";
    const fs::path state = m_root / "state";
    fs::create_directories(bin);
    fs::create_directories(state);
    ::chmod(m_root.c_str(), 0755);
    ::chmod(bin.c_str(), 0555);
    // As root, state is handed to the same user the child becomes, or the child could not create
    // tolvar/ in it. An ordinary user already owns it, and the chown changes nothing. A group of
    // -1 leaves the group as it is.
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
    ASSERT_EQ(::chown(state.c_str(), user, static_cast<gid_t>(-1)), 0);

    // The child must end through _exit. Falling through would run the remaining tests a second
    // time, and a plain exit would run the exit handlers and flush output buffers copied from the
    // parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        const ProgramPaths p = programPathsFor(bin.string() + "/poller");
        // The exit status is the child's only report, so the first check that fails picks its own
        // number.
        const std::string expected = state.string() + "/tolvar/";
        const std::optional<std::string> problem = spoolFolderProblem(bin.string() + "/");
        ::_exit(!p.relocated                                                            ? 11
                : p.paths.exeDir != expected                                            ? 12
                : p.paths.logPath != expected + "poller.log"                            ? 13
                : !problem || problem->find("(Permission denied)") == std::string::npos ? 14
                : spoolFolderProblem(expected)                                          ? 15
                                                                                        : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit; a child killed by a signal has to stop
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: no ordinary user, 11: not relocated, 12/13: paths, 14/15: problem";
}

// Whether the folder of the test binary takes files depends on where it was built. Both outcomes
// are accepted, as long as the log path agrees with relocated.
TEST_F(StatePathsTest, ProgramPathsOfThisProgram) {
    const ExecutablePaths here = derivePaths(currentExecutablePath());
    const ProgramPaths p = programPaths();
    EXPECT_EQ(p.paths.logPath, p.relocated
                                   ? (m_root / "state/tolvar/test_platform_paths.log").string()
                                   : here.logPath);
}

} // namespace
