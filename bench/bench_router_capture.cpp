// Router capture: one poll of a 100,000-row checkpoint from the simulator on loopback, from the
// connect to the lines queued, against merely reading the same bytes from the same simulator
// (the same dialogue over a blocking socket); processing alone at 100,000 and 1,000,000 rows;
// and the processor time of one unanswered 16-second wait. Each measurement runs in a child
// process of its own (this program, started again with a mode), so that its peak memory is its
// own; an idle child gives the base that is subtracted.

#include "BenchPollHost.h"
#include "BenchReport.h"
#include "BenchStatistics.h"
#include "BenchSystem.h"
#include "router/AskAnswerRules.h"
#include "router/CaptureStream.h"
#include "router/RouterPoll.h"
#include "router/StoredScript.h"
#include "tools/simulator/RouterSimulator.h"

#include <QCoreApplication>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The simulator's table and both dialogue children take their size from here. The figure titles in
// main spell out "100,000-row" as text, so a change here has to be carried over to them.
constexpr std::size_t ROWS = 100000;
// Odd, so that the median is a round that was really measured: of five sorted values, the one at
// index 2.
constexpr int ROUNDS = 5;

using Clock = std::chrono::steady_clock;
using bench::secondsSince;
using bench::threadCpuSeconds;

// Linux reports ru_maxrss in kilobytes, as a high-water mark that does not fall when memory is
// released. A second measurement in the same process would therefore inherit the peak of the
// first.
long maxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Used on both sides: the parent starts the simulator with these options, and the children derive
// their login script from them, so the two ends agree on the dialogue.
sim::SimulatorOptions simulatorOptions() {
    sim::SimulatorOptions options;
    options.rowsPerCheckpoint = ROWS;
    options.keepPrinted = false;
    return options;
}

// Runs after main has created the QCoreApplication, so the base includes Qt and the loaded
// libraries, but no window, poll or socket.
int childIdle() {
    std::printf("maxrss_kb=%ld\n", maxRssKb());
    return 0;
}

int childCapture(int port) {
    bench::BenchPollHost host;
    host.poll.loadRules(storedFormOf(sim::loginScript(simulatorOptions(), true)));
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(port));
    const auto start = Clock::now();
    const bool reached = host.poll.askRouter();
    const double seconds = secondsSince(start);
    const std::size_t rows = host.rows;
    std::printf("seconds=%.4f maxrss_kb=%ld bytes=%zu rows=%zu ok=%d\n", seconds, maxRssKb(),
                host.poll.history().size(), rows, reached ? 1 : 0);
    return 0;
}

// The same dialogue over a plain blocking socket: each command, then reading 64 KB at a time
// until its answer has arrived. No event loop, no chunking, nothing done with the text. It acks
// as the program's socket does: without TCP_QUICKACK a delayed ack stalls a writer of small
// pieces for 40 ms, and the floor would be slower than the capture it bounds.
int childRaw(int port) {
    // Parsed before the clock starts, as in the capture, so that neither side's time includes
    // reading the script.
    const auto rules =
        parseRules(prepareStoredScript(storedFormOf(sim::loginScript(simulatorOptions(), true))));
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 1;
    const int on = 1;
    std::string text;
    char buffer[65536];
    for (int i = 0; i < rules->pairCount; ++i) {
        const std::string& command = *rules->commands[i];
        const std::string& answer = *rules->answers[i];
        if (::send(fd, command.data(), command.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(command.size()))
            return 1;
        // The search for this answer starts behind everything received so far; otherwise a prompt
        // that ended an earlier command would match at once.
        std::size_t from = text.size();
        while (text.find(answer, from) == std::string::npos) {
            // Steps back one byte less than the answer's length, so that an answer split between
            // two reads is found without searching the whole text again. With 100 bytes read and a
            // 4-byte answer the next search starts at 97: the last three bytes can begin a match,
            // but only new ones can complete it.
            from = text.size() >= answer.size() ? text.size() - answer.size() + 1 : 0;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // 0 means that the simulator closed the connection, a negative number an error. Either
            // way the exit status of 1 makes runChild return an empty map, which ends the
            // benchmark.
            if (n <= 0)
                return 1;
            // The kernel drops the flag again by itself.
            ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            // The whole dialogue stays in memory, so the peak of the raw read includes the text
            // itself.
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const double seconds = secondsSince(start);
    std::printf("seconds=%.4f maxrss_kb=%ld bytes=%zu\n", seconds, maxRssKb(), text.size());
    return 0;
}

// The capture's line processing alone on a synthetic table, to show that it grows linearly.
std::vector<double> processingScale() {
    std::vector<double> seconds;
    std::printf("processing alone (synthetic rows, warm):\n");
    // The order matters: main reads the result as scale[0] for 100,000 rows and scale[1] for
    // 1,000,000.
    for (std::size_t rows : {std::size_t{100000}, std::size_t{1000000}}) {
        std::string capture = "show ip accounting checkpoint\r\n";
        char line[128];
        for (std::size_t i = 0; i < rows; ++i) {
            // Each row is 74 bytes with its line end, well within the buffer: 1+16, 1+16, 1+17,
            // 1+19 and 2. So 100,000 rows make about 7.1 MB.
            const int n = std::snprintf(line, sizeof line, " %-16s %-16s %17zu %19zu\r\n",
                                        "10.0.12.34", "10.1.56.78", i % 99999 + 1, i * 40 + 40);
            capture.append(line, static_cast<std::size_t>(n));
        }
        capture += "gw1#";
        double best = 1e9;
        // The fastest of three rounds counts, which leaves out the cost of first use and passing
        // disturbances.
        for (int round = 0; round < 3; ++round) {
            CaptureStream stream(0);
            std::vector<std::string> lines;
            const auto start = Clock::now();
            // In reads of 64 KB, as the socket delivers them.
            for (std::size_t at = 0; at < capture.size(); at += 65536)
                stream.feed(std::string_view(capture).substr(at, 65536), lines);
            // Inside the timed part, since handing over the history belongs to the processing.
            const std::string history = stream.takeHistory();
            best = std::min(best, secondsSince(start));
            // The echoed command and the rows; the prompt at the end has no line end and is not
            // expected as a line.
            if (lines.size() != rows + 1)
                std::printf("  wrong line count %zu\n", lines.size());
        }
        std::printf("  %8zu rows  %7.1f MB  %8.3f s  %6.0f ns/row\n", rows,
                    static_cast<double>(capture.size()) / (1024.0 * 1024.0), best,
                    best * 1e9 / static_cast<double>(rows));
        seconds.push_back(best);
    }
    return seconds;
}

int childWait(int port) {
    bench::BenchPollHost host;
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(port));
    std::string error;
    if (!host.poll.channel().connectRouter(host.poll.routerAddress(), error))
        return 1;
    const double cpuBefore = threadCpuSeconds();
    const auto start = Clock::now();
    std::string out;
    const bool answered = host.poll.sendAndWait("show ip accounting checkpoint\r", "never#", out);
    const double wall = secondsSince(start);
    const double cpu = threadCpuSeconds() - cpuBefore;
    std::printf("seconds=%.4f cpu=%.6f ok=%d\n", wall, cpu, answered ? 0 : 1);
    return 0;
}

// Returns the child's name=value words as numbers. An empty map means failure: the child could not
// be started or did not end with status 0.
std::map<std::string, double> runChild(const std::string& self, const std::string& mode, int port) {
    const std::string command = self + " " + mode + " " + std::to_string(port);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::map<std::string, double> values;
    if (!pipe)
        return values;
    char line[512];
    std::string output;
    // Read to the end before pclose, which waits for the child to exit.
    while (std::fgets(line, sizeof line, pipe))
        output += line;
    const int status = ::pclose(pipe);
    std::istringstream fields(output);
    for (std::string field; fields >> field;) {
        const std::size_t eq = field.find('=');
        if (eq != std::string::npos)
            values[field.substr(0, eq)] = std::atof(field.c_str() + eq + 1);
    }
    // Values printed before a failure must not pass for a measurement.
    if (status != 0)
        values.clear();
    return values;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3) {
        QCoreApplication app(argc, argv);
        const std::string mode = argv[1];
        const int port = std::atoi(argv[2]);
        if (mode == "idle")
            return childIdle();
        if (mode == "capture")
            return childCapture(port);
        if (mode == "raw")
            return childRaw(port);
        if (mode == "wait")
            return childWait(port);
        return 2;
    }

    const std::string self = bench::selfPath();
    sim::RouterSimulator simulator(simulatorOptions());
    std::string error;
    if (!simulator.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    const int port = simulator.port();

    const double idleKb = runChild(self, "idle", port)["maxrss_kb"];
    std::vector<double> rawSeconds, rawKb, captureSeconds, captureKb, timeRatio;
    double bytes = 0;
    double rows = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        auto raw = runChild(self, "raw", port);
        auto capture = runChild(self, "capture", port);
        if (raw.empty() || capture.empty() || capture["ok"] != 1) {
            std::fprintf(stderr, "a measurement failed\n");
            return 1;
        }
        rawSeconds.push_back(raw["seconds"]);
        rawKb.push_back(raw["maxrss_kb"] - idleKb);
        captureSeconds.push_back(capture["seconds"]);
        captureKb.push_back(capture["maxrss_kb"] - idleKb);
        // Paired, so that load from elsewhere on the machine hits both sides of a ratio alike.
        timeRatio.push_back(capture["seconds"] / raw["seconds"]);
        bytes = raw["bytes"];
        rows = capture["rows"];
    }

    std::printf("router capture, %zu-row checkpoint on loopback, median of %d rounds\n", ROWS,
                ROUNDS);
    std::printf("  raw read         %8.3f s  %8.1f MB peak   %.0f bytes\n",
                bench::median(rawSeconds), bench::median(rawKb) / 1024.0, bytes);
    std::printf("  capture (poll)   %8.3f s  %8.1f MB peak   %.0f rows queued\n",
                bench::median(captureSeconds), bench::median(captureKb) / 1024.0, rows);
    std::printf("  capture / raw    %8.2f x  %8.2f x         (time goal <= 1.5 x; median of the"
                " paired ratios)\n",
                bench::median(timeRatio), bench::median(captureKb) / bench::median(rawKb));
    const std::vector<double> scale = processingScale();

    sim::SimulatorOptions silent = simulatorOptions();
    silent.silent = true;
    sim::RouterSimulator mute(silent);
    if (!mute.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    auto wait = runChild(self, "wait", mute.port());
    if (wait.empty() || wait["ok"] != 1) {
        std::fprintf(stderr, "the wait did not time out\n");
        return 1;
    }
    std::printf("unanswered wait    %8.3f s wall  %8.4f s cpu  = %.3f %% (goal < 1 %%)\n",
                wait["seconds"], wait["cpu"], 100.0 * wait["cpu"] / wait["seconds"]);

    bench::printResult("capture of a 100,000-row checkpoint (one poll)",
                       bench::median(captureSeconds), "s", "raw read of the same bytes",
                       bench::median(rawSeconds), "ratio <= 1.5");
    bench::printResult("peak memory of that capture", bench::median(captureKb) / 1024.0, "MB",
                       "peak memory of the raw read", bench::median(rawKb) / 1024.0, "-");
    bench::printResult("processing of a 1,000,000-row capture", scale[1], "s",
                       "10 x processing of 100,000 rows", 10 * scale[0], "ratio <= 1.5");
    bench::printResult("CPU while waiting for an answer (16 s, none comes)",
                       100.0 * wait["cpu"] / wait["seconds"], "% of wall", "value < 1");
    return 0;
}
