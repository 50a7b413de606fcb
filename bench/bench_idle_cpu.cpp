// Processor time of the real program between polls: tolvar run headless (offscreen) from a copy
// in a folder of its own, with a connection string and a router address on loopback that refuses,
// so that after its first poll it only ticks. Figure: user + system time from /proc/<pid>/stat
// over the measured span, as a share of the wall time.

#include "BenchPorts.h"
#include "BenchReport.h"
#include "BenchSystem.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int DEFAULT_SECONDS = 20;
constexpr auto SETTLE = 5s;

// Ends the program as a service manager would, also when the measurement fails half-way.
class ChildGuard {
public:
    explicit ChildGuard(pid_t pid) : m_pid(pid) {}
    ~ChildGuard() { stop(); }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;

    void stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        const auto stopping = SteadyClock::now();
        while (::waitpid(m_pid, nullptr, WNOHANG) != m_pid) {
            if (SteadyClock::now() - stopping > 30s) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        m_pid = 0;
    }

    // It has ended and was reaped.
    void release() { m_pid = 0; }
    bool running() const { return m_pid > 0; }

private:
    pid_t m_pid;
};

std::string programPath() {
    if (const char* v = std::getenv("TOLVAR_EXECUTABLE"))
        return v;
    return (bench::selfDirectory().parent_path() / "tolvar").string();
}

// utime + stime of every thread of `pid`, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/stat");
    // After the command name: state is field 3, utime field 14, stime field 15.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = std::atof(field.c_str());
        if (n == 15)
            stime = std::atof(field.c_str());
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Run time of every thread of `pid` from /proc/<pid>/task/*/schedstat, in seconds: nanoseconds,
// where stat counts clock ticks (10 ms).
double runSeconds(pid_t pid) {
    double total = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns)
            total += ns / 1e9;
    }
    return total;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int measuredSeconds() {
    const char* v = std::getenv("BENCH_IDLE_SECONDS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : DEFAULT_SECONDS;
}

int run() {
    const std::string program = programPath();
    if (!std::filesystem::exists(program))
        throw std::runtime_error(program + " not found (set TOLVAR_EXECUTABLE)");
    bench::ScratchDir dir(bench::selfDirectory(), "idle");
    bench::usePrivateOdbcDrivers(dir.path() / "odbc");
    // Spool and log files go beside the executable.
    const std::filesystem::path copy = dir.path() / "tolvar";
    std::filesystem::copy_file(program, copy);

    bench::RefusingPort router;
    bench::RefusingPort database;
    const std::filesystem::path config = dir.path() / "config" / "tolvar";
    std::filesystem::create_directories(config);
    std::ofstream(config / "tolvar.ini")
        << "[Database]\nConnectString=Driver={PostgreSQL Unicode};Server=127.0.0.1;Port="
        << database.port() << ";Database=traffic\n"
        << "[Global]\nDbUser=tolvar\nDbUserPassword=idle\nIProuter=127.0.0.1:" << router.port()
        << "\nRouterAskTime=180\n";
    std::filesystem::permissions(config / "tolvar.ini", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
        ::execl(copy.c_str(), "tolvar", static_cast<char*>(nullptr));
        ::_exit(127);
    }

    ChildGuard guard(pid);

    // The first poll runs at the first tick and is refused at once (it shows in the window's list
    // only); from then on only the ticks remain.
    std::this_thread::sleep_for(SETTLE);
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        guard.release();
        throw std::runtime_error("tolvar ended at start; log:\n" +
                                 fileText(dir.path() / "tolvar.log"));
    }

    const int seconds = measuredSeconds();
    const double cpuBefore = cpuSeconds(pid);
    const double runBefore = runSeconds(pid);
    const auto wallStart = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = cpuSeconds(pid) - cpuBefore;
    const double run = runSeconds(pid) - runBefore;
    const double wall = std::chrono::duration<double>(SteadyClock::now() - wallStart).count();
    const bool alive = ::waitpid(pid, nullptr, WNOHANG) == 0;

    guard.stop();
    if (!alive)
        throw std::runtime_error("tolvar ended while measured");

    std::printf("tolvar headless, router and database refusing on loopback: %.3f s CPU (stat) in "
                "%.1f s, start-up and first poll %.3f s; threads' run time (schedstat) %.6f s = "
                "%.4f %%\n",
                cpu, wall, cpuBefore, run, 100.0 * run / wall);
    bench::printResult("CPU while idle (tolvar headless, " + std::to_string(seconds) + " s)",
                       100.0 * cpu / wall, "% of wall", "value < 1");
    return 0;
}

} // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_idle_cpu: %s\n", e.what());
        return 1;
    }
}
