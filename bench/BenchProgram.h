#pragma once
// The real program for the whole-program figures: tolvar run headless as a child (the reliability
// rig's ProgramRun: its own copy of the executable, settings store and spool folder), the router
// simulator in this process, and what /proc tells about the child.
//
// Nothing may reach beyond loopback, not even a name query: confineNetwork() moves the benchmark,
// and so every child, the database server among them, into a network namespace that has only a
// loopback interface, with a resolv.conf that names 127.0.0.1 alone. A resolver on 127.0.0.1:53
// is then what a figure makes of it: none (queries are refused at once) or a silent one.

#include "BenchPorts.h"
#include "BenchReport.h"
#include "BenchSystem.h"
#include "router/StoredScript.h"
#include "tests/support/ProgramRun.h"
#include "tools/simulator/LoginScript.h"
#include "tools/simulator/RouterSimulator.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

using namespace std::chrono_literals;

// ---- Network ----------------------------------------------------------------------------------

// A network and mount namespace of this process's own: only "lo" (brought up), and
// /etc/resolv.conf naming 127.0.0.1 with glibc's default time-outs (5 s, 2 tries), as an
// operator's resolver that stopped answering would leave them. Call before any thread exists.
// Returns "" or why it could not be done.
inline std::string confineNetwork(const std::filesystem::path& dir) {
    const std::filesystem::path conf = dir / "resolv.conf";
    std::ofstream(conf) << "nameserver 127.0.0.1\n";
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mount private: ") + std::strerror(errno);
    if (std::filesystem::exists("/etc/resolv.conf") &&
        ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return std::string("bind resolv.conf: ") + std::strerror(errno);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        ::close(fd);
    return up ? std::string() : std::string("cannot bring lo up: ") + std::strerror(errno);
}

// A name server on 127.0.0.1:53 that takes every query and never answers.
class SilentResolver {
public:
    SilentResolver() : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error(std::string("cannot bind 127.0.0.1:53: ") +
                                     std::strerror(errno));
    }
    ~SilentResolver() { ::close(m_fd); }
    SilentResolver(const SilentResolver&) = delete;
    SilentResolver& operator=(const SilentResolver&) = delete;

private:
    int m_fd;
};

// ---- The child --------------------------------------------------------------------------------

// A "Key:" field of /proc/<pid>/status as a number (kB for the Vm fields), -1 when unreadable.
inline long long procStatus(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0)
            return std::atoll(line.c_str() + key.size() + 1);
    return -1;
}

// utime + stime of the whole process (its ended threads included), seconds.
inline double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n)
        if (n == 14 || n == 15)
            ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Settings of a run: the database (connection string without the login), the simulator on
// `port`, a poll every `askSeconds`, names from the URL tables (dnsOnly: from DNS alone).
struct RunSettings {
    std::string connectString;
    std::string user;
    std::string password;
    std::string afterLoadSql;
    int askSeconds = 3600;
    bool dnsOnly = false;
};

inline void configure(testsupport::ProgramRun& run, const RunSettings& s,
                      const sim::RouterSimulator& router) {
    run.setting("Database", "ConnectString", s.connectString);
    run.setting("Database", "AfterLoadSql", s.afterLoadSql);
    run.setting("Global", "DbUser", s.user);
    run.setting("Global", "DbUserPassword", s.password);
    run.setting("Global", "IProuter", "127.0.0.1:" + std::to_string(router.port()));
    run.setting("Global", "RouterAskTime", std::to_string(s.askSeconds));
    run.setting("Global", "IPresolveDNS", s.dnsOnly ? "1" : "0");
    run.setting("Global", "CmdWaitAnswer", storedFormOf(sim::loginScript(router.options())));
}

// Tests `done` every `every` until it holds or `limit` has passed, reading the child's output
// meanwhile (a child whose output pipe is full would block).
inline bool waitUntil(testsupport::ProgramRun& run, std::chrono::milliseconds limit,
                      std::chrono::milliseconds every, const std::function<bool()>& done) {
    const auto deadline = SteadyClock::now() + limit;
    for (;;) {
        if (done())
            return true;
        if (SteadyClock::now() >= deadline)
            return false;
        const auto next = SteadyClock::now() + every;
        while (SteadyClock::now() < next)
            run.process().waitForOutput(std::string("\x01\x02", 2), 20ms);
    }
}

// The program has not ended (a process that has is a zombie until it is reaped).
inline bool stillRunning(testsupport::ProgramRun& run) {
    std::ifstream stat("/proc/" + std::to_string(run.process().pid()) + "/stat");
    std::string pid, name, state;
    return static_cast<bool>(stat >> pid >> name >> state) && state != "Z";
}

// SIGTERM, then the seconds until the program had ended. One that is still running after `limit`
// is killed, and `limit` is its figure: the worst this measurement can show.
inline double secondsToExit(testsupport::ProgramRun& run, std::chrono::seconds limit,
                            bool* clean = nullptr) {
    // One that ended by itself would show a stop that took no time.
    if (!stillRunning(run))
        throw std::runtime_error("the program had ended before SIGTERM");
    const auto start = SteadyClock::now();
    run.process().signal(SIGTERM);
    const int status = run.process().wait(limit);
    const double seconds = secondsSince(start);
    if (clean)
        *clean = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (status == -1) {
        std::printf("  still running %.0f s after SIGTERM: killed\n", seconds);
        run.process().signal(SIGKILL);
        run.process().wait(10s);
        return static_cast<double>(limit.count());
    }
    return seconds;
}

// Counts the lines of a growing file, reading only what was added since the last call.
class LineCounter {
public:
    explicit LineCounter(std::string path) : m_path(std::move(path)) {}
    long long update() {
        std::ifstream in(m_path, std::ios::binary);
        if (!in)
            return m_lines;
        in.seekg(static_cast<std::streamoff>(m_offset));
        char buffer[65536];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            const auto n = static_cast<std::size_t>(in.gcount());
            m_lines += std::count(buffer, buffer + n, '\n');
            m_offset += n;
        }
        return m_lines;
    }

private:
    std::string m_path;
    std::size_t m_offset = 0;
    long long m_lines = 0;
};

inline std::string lastLines(const std::string& text, std::size_t count) {
    std::size_t at = text.size();
    for (std::size_t n = 0; n <= count && at > 0; ++n)
        at = text.rfind('\n', at - 1);
    return text.substr(at == std::string::npos ? 0 : at);
}

// For a figure that went wrong: whether the program still runs, the end of its log file and of
// what it printed (a crash message goes there).
inline void printLogTail(testsupport::ProgramRun& run, std::size_t count = 15) {
    std::printf("  tolvar (pid %d) %s\n", static_cast<int>(run.process().pid()),
                stillRunning(run) ? "is running" : "has ended");
    std::printf("  tolvar.log ends:\n%s\n", lastLines(run.logText(), count).c_str());
    run.process().waitForOutput(std::string("\x01\x02", 2), 100ms);
    std::printf("  its output ends:\n%s\n", lastLines(run.process().output(), count).c_str());
}

// The BENCH lines of one measurement. Each line it is to print is named beforehand: one that was
// not printed when the measurement ended (it threw, or gave up) is printed as failed, so that
// the table shows it and its goal as not met.
struct Expected {
    std::string name;
    std::string unit;
    std::string goal;
};

class Figure {
public:
    void result(const std::string& name, double value, const std::string& unit,
                const std::string& goal) {
        printResult(name, value, unit, goal);
        m_printed.push_back(name);
    }
    void result(const std::string& name, double value, const std::string& unit,
                const std::string& limitName, double limitValue, const std::string& goal) {
        printResult(name, value, unit, limitName, limitValue, goal);
        m_printed.push_back(name);
    }
    bool printed(const std::string& name) const {
        return std::find(m_printed.begin(), m_printed.end(), name) != m_printed.end();
    }

private:
    std::vector<std::string> m_printed;
};

inline void figure(const std::string& title, const std::vector<Expected>& expected,
                   const std::function<void(Figure&)>& body) {
    // For working on one measurement: BENCH_ONLY=<part of its title>.
    if (const char* only = std::getenv("BENCH_ONLY");
        only && title.find(only) == std::string::npos) {
        std::printf("\n--- %s: left out (BENCH_ONLY)\n", title.c_str());
        return;
    }
    std::printf("\n--- %s\n", title.c_str());
    std::fflush(stdout);
    const auto start = SteadyClock::now();
    Figure f;
    try {
        body(f);
    } catch (const std::exception& e) {
        std::printf("  failed: %s\n", e.what());
    }
    for (const Expected& e : expected)
        if (!f.printed(e.name))
            printFailed(e.name, e.unit, e.goal);
    std::printf("  (%.1f s)\n", secondsSince(start));
    std::fflush(stdout);
}

} // namespace bench
