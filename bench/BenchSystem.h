#pragma once
// Process, time and file helpers shared by the benchmarks.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace bench {

using SteadyClock = std::chrono::steady_clock;

inline double secondsSince(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

// User + system time of the calling thread, seconds.
inline double threadCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    const auto tv = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return tv(usage.ru_utime) + tv(usage.ru_stime);
}

inline std::string selfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The folder of this benchmark's executable, in the build directory.
inline std::filesystem::path selfDirectory() {
    return std::filesystem::path(selfPath()).parent_path();
}

// A "Vm...:" field of /proc/self/status in kB (VmHWM: the peak resident set), -1 when absent.
inline long statusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// A fresh folder under `parent` (so on its disk), removed with the object.
class ScratchDir {
public:
    explicit ScratchDir(const std::filesystem::path& parent,
                        const std::string& prefix = "scratch") {
        std::string pattern = (parent / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a folder in " + parent.string());
        m_path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The folder with a trailing '/', as the spool code wants it.
    std::string directory() const { return m_path.string() + "/"; }

private:
    std::filesystem::path m_path;
};

// Points unixODBC at a driver file of our own in `dir`: Debian's turns on psqlODBC's CommLog,
// whose trace of every statement would be measured too. Call before the first ODBC call; child
// processes inherit it.
inline void usePrivateOdbcDrivers(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "odbcinst.ini")
        << "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\nCommLog=0\nDebug=0\n\n"
           "[PostgreSQL ANSI]\nDriver=psqlodbca.so\nCommLog=0\nDebug=0\n\n"
           "[SQLite3]\nDriver=libsqlite3odbc.so\n";
    std::ofstream(dir / "odbc.ini") << "";
    ::setenv("ODBCSYSINI", dir.c_str(), 1);
    ::setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
}

} // namespace bench
