// Reliability when the spool directory fails: made read-only, or full, while the program polls and
// loads. The program keeps running, says so in its log within one poll, and loses nothing once
// the directory takes files again.
//
// The program's folder is a small tmpfs of its own: as root (as in CI) permissions do not stop a
// write, a read-only mount does. Its log file is a file outside, bind-mounted into the folder, so
// that the log line can be written while the folder cannot (a log that fails shows in the list as
// "error write Log()" instead of the entry). The program opens no links, so no symbolic link.

#include "tests/support/ReliabilityRig.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TrafficInvariant.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

const char* const SPOOL_FAILURE = "Cannot write ";

class TmpfsMount {
public:
    TmpfsMount(std::string dir, std::size_t bytes)
        : m_dir(std::move(dir)), m_options("size=" + std::to_string(bytes) + ",mode=0700") {
        std::filesystem::create_directories(m_dir);
        if (::mount("tmpfs", m_dir.c_str(), "tmpfs", 0, m_options.c_str()) != 0)
            throw std::runtime_error("mount -t tmpfs " + m_dir + ": " + std::strerror(errno));
    }
    ~TmpfsMount() {
        // Lazily: the program may still be running from it.
        ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    // A remount to read-only is refused while a file there is open for writing: a poll holds
    // its record for a moment when it begins and ends, so a refusal is tried again for a while.
    void setReadOnly(bool readOnly) {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (::mount("tmpfs", m_dir.c_str(), "tmpfs", flags, m_options.c_str()) != 0) {
            if (errno != EBUSY || std::chrono::steady_clock::now() >= deadline)
                throw std::runtime_error("remount " + m_dir + ": " + std::strerror(errno));
            std::this_thread::sleep_for(10ms);
        }
    }

private:
    std::string m_dir;
    std::string m_options;
};

// A regular file from outside mounted over `target` (created empty), until destroyed.
class FileBindMount {
public:
    FileBindMount(const std::string& source, std::string target) : m_target(std::move(target)) {
        std::ofstream{source, std::ios::app};
        std::ofstream{m_target, std::ios::app};
        if (::mount(source.c_str(), m_target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error("mount --bind " + source + " " + m_target + ": " +
                                     std::strerror(errno));
    }
    ~FileBindMount() { ::umount2(m_target.c_str(), MNT_DETACH); }
    FileBindMount(const FileBindMount&) = delete;
    FileBindMount& operator=(const FileBindMount&) = delete;

private:
    std::string m_target;
};

// Appends to `path` until the file system has no block left; returns the bytes written.
std::size_t fillUp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    const std::string block(64 * 1024, 'f');
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    // Whatever a smaller write can still take.
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), 512);
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return total;
}

// Keeps a file system full while it lives, as a process hogging the disk would: whatever the
// program frees (a finished journal) is taken again within milliseconds.
class DiskHog {
public:
    explicit DiskHog(std::string path)
        : m_path(std::move(path)), m_thread([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  m_bytes += fillUp(m_path);
                  std::this_thread::sleep_for(2ms);
              }
          }) {}
    ~DiskHog() {
        m_thread.request_stop();
        m_thread.join();
        std::filesystem::remove(m_path);
    }
    DiskHog(const DiskHog&) = delete;
    DiskHog& operator=(const DiskHog&) = delete;
    std::size_t bytes() const { return m_bytes; }

private:
    std::string m_path;
    std::atomic<std::size_t> m_bytes{0};
    std::jthread m_thread;
};

bool stillRunning(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

constexpr std::size_t ROWS_PER_TABLE = 2000;

sim::SimulatorOptions tables() {
    return tableOptions(ROWS_PER_TABLE, 26);
}

// The mount of `dir` as the kernel lists it, and its free space.
std::string mountOf(const std::string& dir) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string found;
    for (std::string line; std::getline(mounts, line);)
        if (line.find(" " + dir + " ") != std::string::npos)
            found += "\n  " + line;
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) == 0)
        found += "\n  free: " + std::to_string(fs.f_bavail * fs.f_frsize / 1024) + " KiB";
    return found.empty() ? "\n  not mounted" : found;
}

// The scenario's program in a tmpfs folder with room for the executable and `spare` bytes, its
// log outside.
struct DiskScenario {
    explicit DiskScenario(std::size_t spare)
        : s(tables(), 2), folder(s.run.dir().file("program")),
          mount(folder, std::filesystem::file_size(TOLVAR_EXECUTABLE) + spare),
          log(s.run.dir().file("tolvar.log"), folder + "/tolvar.log") {
        s.run.setProgramFolder(folder);
    }

    std::string logText() { return s.run.logText(); }

    // For a failed check: the scenario's state, its folder's mount and free space.
    std::string saw() { return s.describe() + "\nmount of " + folder + ":" + mountOf(folder); }

    // The first table is in the database: the program polls, spools and loads. Not "everything
    // printed is loaded": with a poll every 2 s that moment need not come while polls go on.
    void waitUntilLoading() {
        ASSERT_TRUE(s.waitForTables(1, 60s)) << saw();
        ASSERT_TRUE(s.waitForLoaded(static_cast<long long>(ROWS_PER_TABLE), 120s)) << saw();
    }

    // Polls between now and the log line that the spool cannot be written.
    std::size_t pollsUntilLogged(std::chrono::milliseconds limit) {
        const std::size_t from = s.router.printedCount();
        EXPECT_TRUE(waitUntil(s.run, limit, [&] {
            return logText().find(SPOOL_FAILURE) != std::string::npos;
        })) << saw();
        return s.router.printedCount() - from;
    }

    // The log lines about the spool, for the figures.
    std::string spoolLogLines() {
        std::istringstream log(logText());
        std::string all;
        for (std::string line; std::getline(log, line);)
            if (line.find("SQLRouter") != std::string::npos) {
                while (!line.empty() && line.back() == '\r')
                    line.pop_back();
                all += "\n    " + line;
            }
        return all;
    }

    ReliabilityScenario s;
    std::string folder;
    TmpfsMount mount;
    FileBindMount log; // after the mount it lies in, so that it goes first
};

void requireRoot() {
    if (::geteuid() != 0)
        FAIL() << "this test mounts a tmpfs for the program's folder and needs root (CI runs as "
                  "root): run it as root";
}

TEST(ReliabilityDisk, ReadOnlySpoolDirectoryIsLoggedAndLosesNothing) {
    requireRoot();
    if (HasFatalFailure())
        return;
    DiskScenario d(16 * 1024 * 1024);
    ReliabilityScenario& s = d.s;
    s.start();
    d.waitUntilLoading();
    if (HasFatalFailure())
        return;

    // A loader holds its journal's progress file open for the whole journal, and on a busy
    // machine polls bring rows faster than they load: the folder may never be free of writers.
    // So the router pauses until the loaders have run dry, the folder turns read-only, and the
    // router answers again.
    s.router.stop();
    ASSERT_TRUE(s.waitForAllLoaded(120s)) << d.saw();
    d.mount.setReadOnly(true);
    std::string error;
    ASSERT_TRUE(s.router.start(&error)) << error;
    const std::size_t polls = d.pollsUntilLogged(30s);
    // Loading goes on from memory for a few polls.
    const std::size_t readOnlyAt = s.router.printedCount();
    ASSERT_TRUE(s.waitForTables(readOnlyAt + 3, 60s)) << d.saw();
    EXPECT_TRUE(stillRunning(s.run.process().pid())) << d.saw();
    d.mount.setReadOnly(false);

    ASSERT_TRUE(s.waitForTables(s.router.printedCount() + 2, 60s)) << d.saw();
    EXPECT_TRUE(s.finishLoading(120s)) << d.saw();
    ASSERT_TRUE(s.stopProgram()) << d.saw();
    const InvariantFigures f = s.check();
    std::ostringstream more;
    more << "polls until logged=" << polls;
    s.report("spool directory read-only", f, more.str());
    std::cout << d.spoolLogLines() << std::endl;
    expectInvariant(f);
    EXPECT_LE(polls, 1u) << d.saw();
    EXPECT_TRUE(s.run.spoolFiles().empty()) << d.saw();
}

TEST(ReliabilityDisk, FullDiskDuringALoadIsLoggedAndLosesNothing) {
    requireRoot();
    if (HasFatalFailure())
        return;
    DiskScenario d(2 * 1024 * 1024);
    ReliabilityScenario& s = d.s;
    s.start();
    d.waitUntilLoading();
    if (HasFatalFailure())
        return;

    // During the next load.
    const long long loaded = loadedRows(s.db);
    ASSERT_TRUE(s.waitForLoaded(loaded + 200, 60s)) << d.saw();
    std::size_t polls = 0;
    std::size_t filled = 0;
    {
        DiskHog hog(d.folder + "/filler");
        polls = d.pollsUntilLogged(30s);
        const std::size_t fullAt = s.router.printedCount();
        EXPECT_TRUE(s.waitForTables(fullAt + 2, 60s)) << d.saw();
        EXPECT_TRUE(stillRunning(s.run.process().pid())) << d.saw();
        filled = hog.bytes();
    }

    ASSERT_TRUE(s.waitForTables(s.router.printedCount() + 2, 60s)) << d.saw();
    EXPECT_TRUE(s.finishLoading(120s)) << d.saw();
    ASSERT_TRUE(s.stopProgram()) << d.saw();
    const InvariantFigures f = s.check();
    std::ostringstream more;
    more << "filled=" << filled / 1024 << "KiB polls until logged=" << polls;
    s.report("spool disk full", f, more.str());
    std::cout << d.spoolLogLines() << std::endl;
    expectInvariant(f);
    EXPECT_LE(polls, 1u) << d.saw();
    EXPECT_TRUE(s.run.spoolFiles().empty()) << d.saw();
}

} // namespace
