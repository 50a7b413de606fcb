// Router capture over SSH: one poll of a 100,000-row checkpoint through the simulator's SSH
// listener against the same poll over telnet, alternately in the same run; and the processor time
// of the UI thread while it waits for an answer that never comes over SSH.

#include "BenchPollHost.h"
#include "BenchReport.h"
#include "BenchStatistics.h"
#include "BenchSystem.h"
#include "router/RouterPoll.h"
#include "router/StoredScript.h"
#include "tools/simulator/LoginScript.h"
#include "tools/simulator/RouterSimulator.h"
#include "tools/simulator/SshListener.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t ROWS = 100000;
// A capture takes 0.05-0.1 s here, and one in three meets a slow spell of loopback: three
// rounds let one such spell on either side move the ratio by half.
constexpr int ROUNDS = 15;
constexpr int WAIT_SECONDS = 5;

using Clock = std::chrono::steady_clock;
using bench::secondsSince;
using bench::threadCpuSeconds;

// The telnet script less its line login: SSH has done it.
std::string sshScript(const sim::SimulatorOptions& options) {
    std::string script = sim::loginScript(options, true);
    script.erase(0, script.find("en\\r"));
    return "\\r;" + options.hostName + ">\r\n" + script;
}

// One poll; its seconds, or a negative number when it did not take the whole table.
double capture(bench::BenchPollHost& host, const std::string& address, const std::string& script) {
    host.poll.loadRules(storedFormOf(script));
    host.poll.setRouterAddress(address);
    host.rows = 0;
    const auto start = Clock::now();
    const bool reached = host.poll.askRouter();
    const double seconds = secondsSince(start);
    return reached && host.rows == ROWS ? seconds : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::unsetenv("SSH_AUTH_SOCK");
    const std::string figure = "capture of a 100,000-row checkpoint over SSH (one poll)";
    const std::string waitFigure = "CPU while waiting for an answer over SSH";

    sim::SimulatorOptions options;
    options.rowsPerCheckpoint = ROWS;
    options.keepPrinted = false;
    sim::RouterSimulator simulator(options);
    sim::SshListener listener(simulator);
    std::string error;
    if (!simulator.start(&error) || !listener.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        bench::printFailed(figure, "s", "ratio <= 2");
        bench::printFailed(waitFigure, "% of a core", "value < 1");
        return 1;
    }
    char folder[] = "/tmp/tolvar-bench-ssh-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    SshLogin login;
    login.user = "admin";
    login.password = "secret";
    login.knownHostsFile = std::string(folder) + "/known_hosts";

    bench::BenchPollHost host;
    host.poll.channel().setSshLogin(login);
    host.poll.setClearCommand("clear ip accounting");
    const std::string telnet = "127.0.0.1:" + std::to_string(simulator.port());
    const std::string ssh = "ssh://127.0.0.1:" + std::to_string(listener.port());

    std::vector<double> telnetSeconds;
    std::vector<double> sshSeconds;
    bool ok = true;
    for (int round = 0; round < ROUNDS && ok; ++round) {
        const double t = capture(host, telnet, sim::loginScript(options, true));
        const double s = capture(host, ssh, sshScript(options));
        std::printf("round %d: telnet %.3f s, ssh %.3f s\n", round + 1, t, s);
        ok = t > 0 && s > 0;
        telnetSeconds.push_back(t);
        sshSeconds.push_back(s);
    }
    if (ok)
        bench::printResult(figure, bench::median(sshSeconds), "s", "the same over telnet",
                           bench::median(telnetSeconds), "ratio <= 2");
    else
        bench::printFailed(figure, "s", "ratio <= 2");

    // A connection at the prompt, then a command whose answer never comes; the wait is ended
    // from a timer, as a shutdown would end it.
    host.poll.loadRules(storedFormOf("\\r;" + options.hostName + ">"));
    host.poll.setRouterAddress(ssh);
    host.poll.askRouter();
    QTimer::singleShot(WAIT_SECONDS * 1000, [&host] { host.poll.requestStop(); });
    const double cpuBefore = threadCpuSeconds();
    const auto start = Clock::now();
    std::string out;
    const bool answered = host.poll.sendAndWait("show version\r", "never#", out);
    const double wall = secondsSince(start);
    const double cpu = threadCpuSeconds() - cpuBefore;
    std::printf("wait over SSH: %.2f s wall, %.4f s CPU, answered=%d\n", wall, cpu, answered);
    if (!answered && wall >= WAIT_SECONDS - 1)
        bench::printResult(waitFigure, 100.0 * cpu / wall, "% of a core", "value < 1");
    else
        bench::printFailed(waitFigure, "% of a core", "value < 1");

    host.poll.closeRouterSocket();
    listener.stop();
    simulator.stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return ok ? 0 : 1;
}
