/*
 * Starts a simulator, runs copies of itself through popen and prints the medians and ratios of
 * what they report. Given a mode and a port, the same program performs one measurement against the
 * simulator on that port and exits. Standard output is the channel between the two: children write
 * space-separated key=value fields, runChild parses them into a map, and diagnostics go to
 * standard error so they stay out of it. The capture and wait children drive a RouterPoll through
 * BenchWindow, which receives its socket messages. The parent owns both simulators, so they must
 * outlive the children that use them.
 */
#include <poll.h>
#include <fcntl.h>
#include "router/CaptureProcessor.h"
#include <deque>
// Router capture: one poll of a 100,000-row checkpoint from the simulator on loopback, from the
// connect to the lines queued, against merely reading the same bytes from the same simulator;
// and the processor time of one unanswered 16-second wait. Each measurement runs in a child
// process of its own (this program, started again with a mode), so that its peak memory is its
// own; an idle child gives the base that is subtracted.

#include "platform/Clock.h"
#include "platform/Notifications.h"
#include "platform/PendingQueue.h"
#include "router/PollHost.h"
#include "router/RouterPoll.h"
#include "router/StoredScript.h"
#include "tools/simulator/RouterSimulator.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform { double g_recvTime, g_pumpTime; long g_recvCount, g_pumpCount; }
namespace {

constexpr std::size_t ROWS = 100000;
constexpr int ROUNDS = 3;

using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so a change of the system time during a run cannot
// distort an interval.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// On Linux this is a high-water mark in kilobytes. It does not fall when memory is freed, so a
// reading at the end covers the whole life of the process.
long maxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// User plus system time of the calling thread alone; work done on other threads is not counted.
// For example, 1 s and 250000 µs become 1.25.
double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return tv(usage.ru_utime) + tv(usage.ru_stime);
}

// Parent and children build their options here independently, so the passwords and row count agree
// on both sides without being passed on the command line.
sim::SimulatorOptions simulatorOptions() {
    sim::SimulatorOptions options;
    options.rowsPerCheckpoint = ROWS;
    options.keepPrinted = false;
    return options;
}

// The window around the poll, as far as the capture needs one.
class BenchWindow : public QObject, public PollHost {
public:
    BenchWindow() : poll(*this) { m_tick.start(1000); }
    QObject* pollWindow() override { return this; }
    platform::PendingQueue& pendingQueue() override { return queue; }
    void addLogLine(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void showReadLines(int) override {}
    void journalCapturedLines(const std::vector<std::string>& lines) override {
        journalled += lines.size();
    }

    RouterPoll poll;
    platform::PendingQueue queue;
    std::size_t journalled = 0;
    // Arrival times of socket messages. They mean something only while firstSet is true;
    // childCapture clears firstSet and chunks before each command.
    Clock::time_point first, last; bool firstSet = false; int chunks = 0;

protected:
    bool event(QEvent* e) override {
        // Stamped before the poll handles the message, so the times show when data arrived and not
        // when it had been processed.
        if (e->type() == platform::WM_SOCKETDATA) { auto n = Clock::now(); if (!firstSet) { first = n; firstSet = true; } last = n; ++chunks; }
        // The cast is valid only after isWindowMessage has said yes. Whatever the poll does not
        // take, timer events included, goes on to QObject.
        if (platform::WindowMessage::isWindowMessage(e) &&
            poll.handlePollMessage(static_cast<platform::WindowMessage&>(*e)))
            return true;
        return QObject::event(e);
    }

private:
    QTimer m_tick; // the main window's one-second timer
};

// main has already created the QCoreApplication by now, so the base includes Qt's own start-up
// memory, as the other modes do.
int childIdle() {
    std::printf("maxrss_kb=%ld\n", maxRssKb());
    return 0;
}

int childCaptureOld(int port) {
    BenchWindow window;
    window.poll.loadRules(storedFormOf(sim::loginScript(simulatorOptions(), true)));
    window.poll.m_routerIp = "127.0.0.1:" + std::to_string(port);
    const auto start = Clock::now();
    const bool reached = window.poll.askRouter();
    const double seconds = secondsSince(start);
    std::size_t rows = 0;
    for (const std::string& line : window.queue.m_pendingLines)
        rows += line.rfind("{ts '", 0) == 0;
    std::printf("seconds=%.4f maxrss_kb=%ld bytes=%zu rows=%zu ok=%d\n", seconds, maxRssKb(),
                window.poll.m_history.size(), rows, reached ? 1 : 0);
    return 0;
}

// The same login and print, typed ahead in one go, and everything read until the router closes.
int childRaw(int port) {
    const sim::SimulatorOptions options = simulatorOptions();
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 1;
    // Each \r ends one typed line. The closing exit makes the router hang up, which is what ends
    // the read loop below.
    const std::string keys = "\r" + options.password + "\ren\r" + options.enablePassword +
                             "\rterminal length 0\rclear ip accounting\r"
                             "show ip accounting checkpoint\rexit\r";
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE. A non-zero exit
    // makes runChild discard the child's figures.
    if (::send(fd, keys.data(), keys.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(keys.size()))
        return 1;
    std::string text;
    char buffer[65536];
    // Only the presence of SMALL or POLL counts, not its value. Children inherit the environment,
    // so setting them for the parent changes every raw round.
    const size_t len = getenv("SMALL") ? 4095 : sizeof buffer;
    const bool usePoll = getenv("POLL");
    // Switched on only now, so that connect and send above still block until they are done.
    if (usePoll) fcntl(fd, F_SETFL, O_NONBLOCK);
    // With POLL set, the wait for data happens in poll without a time limit, and an EAGAIN after
    // waking just goes round again. Otherwise recv itself blocks.
    for (;;) { if (usePoll) { pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, -1); }
      ssize_t n = ::recv(fd, buffer, len, 0); if (n < 0 && errno == EAGAIN) continue; if (n <= 0) break;
        // The whole text is kept, so the raw peak is that of a reader holding every byte.
        text.append(buffer, static_cast<std::size_t>(n)); }
    ::close(fd);
    const double seconds = secondsSince(start);
    std::printf("seconds=%.4f maxrss_kb=%ld bytes=%zu\n", seconds, maxRssKb(), text.size());
    return 0;
}

int childWait(int port) {
    BenchWindow window;
    window.poll.m_routerIp = "127.0.0.1:" + std::to_string(port);
    window.poll.m_socket = std::make_unique<CMySocket>();
    window.poll.m_socket->m_ownerWindow = &window;
    if (!window.poll.m_socket->create() || !window.poll.m_socket->connectTo("127.0.0.1", port) ||
        !window.poll.m_socket->waitForConnected(16))
        return 1;
    // Read after the connection stands, so that only the wait itself is charged.
    const double cpuBefore = threadCpuSeconds();
    const auto start = Clock::now();
    std::string out;
    // The text waited for is one the silent simulator does not send, so the call lasts until its
    // time runs out.
    const bool answered = window.poll.sendAndWait("show ip accounting checkpoint\r", "never#", out);
    const double wall = secondsSince(start);
    const double cpu = threadCpuSeconds() - cpuBefore;
    // Here ok=1 means that no answer came, the reverse of a normal poll; main treats an answer as
    // a failed measurement.
    std::printf("seconds=%.4f cpu=%.6f ok=%d\n", wall, cpu, answered ? 0 : 1);
    return 0;
}

// Returns an empty map when the child could not be started or did not exit with 0, so callers test
// for empty before they use a value.
std::map<std::string, double> runChild(const std::string& self, const std::string& mode, int port) {
    const std::string command = self + " " + mode + " " + std::to_string(port);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::map<std::string, double> values;
    if (!pipe)
        return values;
    char line[512];
    std::string output;
    while (std::fgets(line, sizeof line, pipe))
        output += line;
    // Waits for the child to end, so measurements run one after another and never compete with
    // each other.
    const int status = ::pclose(pipe);
    std::istringstream fields(output);
    for (std::string field; fields >> field;) {
        // A field such as seconds=1.25 is stored as 1.25 under seconds; a field without an equals
        // sign is skipped.
        const std::size_t eq = field.find('=');
        if (eq != std::string::npos)
            values[field.substr(0, eq)] = std::atof(field.c_str() + eq + 1);
    }
    if (status != 0)
        values.clear();
    return values;
}

// Sorts its own copy, so the caller's order stays. Three values give the one at index 1; an even
// count gives the upper of the middle two.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string selfPath() {
    char path[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Declared ahead because main calls it and its body follows main, in the same unnamed namespace
// reopened.
int childCapture(int port);
} // namespace

int main(int argc, char** argv) {
    if (argc >= 3) {
        // Must exist before any BenchWindow, whose timer and events depend on it.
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

    const std::string self = selfPath();
    // main blocks in runChild while the children talk to this simulator, so it has to serve them
    // without main's help.
    sim::RouterSimulator simulator(simulatorOptions());
    std::string error;
    if (!simulator.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    const int port = simulator.port();

    const double idleKb = runChild(self, "idle", port)["maxrss_kb"];
    std::vector<double> rawSeconds, rawKb, captureSeconds, captureKb;
    double bytes = 0;
    double rows = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        // Raw and capture alternate within a round, so a slow change in machine load touches both
        // alike.
        auto raw = runChild(self, "raw", port);
        auto capture = runChild(self, "capture", port);
        // The empty tests come first because operator[] would insert a missing key; a missing ok
        // then reads as 0 and counts as failure.
        if (raw.empty() || capture.empty() || capture["ok"] != 1) {
            std::fprintf(stderr, "a measurement failed\n");
            return 1;
        }
        rawSeconds.push_back(raw["seconds"]);
        // With an idle base of 12000 kB, a peak of 30000 kB is recorded as 18000 kB and printed as
        // 17.6 MB.
        rawKb.push_back(raw["maxrss_kb"] - idleKb);
        captureSeconds.push_back(capture["seconds"]);
        captureKb.push_back(capture["maxrss_kb"] - idleKb);
        bytes = raw["bytes"];
        rows = capture["rows"];
    }

    std::printf("router capture, %zu-row checkpoint on loopback, median of %d rounds\n", ROWS,
                ROUNDS);
    std::printf("  raw read         %8.3f s  %8.1f MB peak   %.0f bytes\n", median(rawSeconds),
                median(rawKb) / 1024.0, bytes);
    std::printf("  capture (poll)   %8.3f s  %8.1f MB peak   %.0f rows queued\n",
                median(captureSeconds), median(captureKb) / 1024.0, rows);
    // The memory ratio compares the figures above the idle base. The goals are only printed;
    // missing one does not change the exit code.
    std::printf("  capture / raw    %8.2f x  %8.2f x         (time goal <= 1.5 x)\n",
                median(captureSeconds) / median(rawSeconds), median(captureKb) / median(rawKb));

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
    // For example, 0.08 s of processor time over 16 s of wall time prints as 0.500 %.
    std::printf("unanswered wait    %8.3f s wall  %8.4f s cpu  = %.3f %% (goal < 1 %%)\n",
                wait["seconds"], wait["cpu"], 100.0 * wait["cpu"] / wait["seconds"]);
    return 0;
}
namespace {
// Performs the poll step by step so that each stage can be timed on standard error: connect, every
// command with its answer, processing, and the copy of the lines.
int childCapture(int port) {
    BenchWindow window;
    window.poll.loadRules(storedFormOf(sim::loginScript(simulatorOptions(), true)));
    window.poll.m_routerIp = "127.0.0.1:" + std::to_string(port);
    // Starts before the connect and is read last, so the reported seconds span all the stages.
    auto t0 = Clock::now();
    window.poll.m_socket = std::make_unique<CMySocket>();
    window.poll.m_socket->m_ownerWindow = &window;
    window.poll.m_socket->create(); window.poll.m_socket->connectTo("127.0.0.1", port); window.poll.m_socket->waitForConnected(16);
    std::fprintf(stderr, "connect %.4f\n", secondsSince(t0));
    std::string captured;
    // Each command waits for its answer before the next is sent, so unlike the typed-ahead raw
    // read this includes a round trip per pair.
    for (int i = 0; i < window.poll.m_rules->pairCount; ++i) {
        auto t = Clock::now();
        // Reset for every pair, so the receive and pump figures printed below belong to one
        // command only.
        platform::g_recvTime = 0; platform::g_recvCount = 0; platform::g_pumpTime = 0; platform::g_pumpCount = 0;
        double c0 = threadCpuSeconds(); window.firstSet = false; window.chunks = 0;
        std::string out;
        window.poll.sendAndWait(*window.poll.m_rules->commands[i], *window.poll.m_rules->answers[i], out);
        captured += out;
        std::fprintf(stderr, "pair %d %.4f cpu %.4f %zu\n", i, secondsSince(t), threadCpuSeconds()-c0, out.size()); if (i==6) std::fprintf(stderr, "  first after %.4f, span %.4f, chunks %d\n", std::chrono::duration<double>(window.first - t).count(), std::chrono::duration<double>(window.last - window.first).count(), window.chunks); if (i==6) std::fprintf(stderr, "  recv %.4f s in %ld, pump %.4f s in %ld\n", platform::g_recvTime, platform::g_recvCount, platform::g_pumpTime, platform::g_pumpCount);
    }
    auto t = Clock::now();
    std::deque<std::string> q;
    // The text is moved in rather than copied, so captured must not be read afterwards.
    std::string h = processCapture(std::move(captured), 0, 0, q);
    std::fprintf(stderr, "process %.4f\n", secondsSince(t));
    t = Clock::now();
    // The deque stays alive beside the vector, so the peak memory reported below includes both
    // sets of lines.
    std::vector<std::string> v(q.begin(), q.end());
    std::fprintf(stderr, "copy %.4f\n", secondsSince(t));
    std::printf("seconds=%.4f maxrss_kb=%ld bytes=0 rows=0 ok=1\n", secondsSince(t0), maxRssKb());
    return 0;
}
}
