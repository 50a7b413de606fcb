// How fast the log file grows while something fails, as an operator's week would see it: tolvar
// run headless against a 1,000-row router and a private PostgreSQL cluster, in a network
// namespace of this benchmark's own (see BenchProgram.h), 20 polls in each case:
//   a resolver that fails at once (nothing on 127.0.0.1:53: every query is refused by ICMP),
//   a resolver that answers SERVFAIL to everything, a resolver that never answers (names from
//   DNS only in these three), the database down (its port refuses) and the router unreachable.
// The figure is the log file's bytes per poll; at most 2,184 keeps a day of polls at the default
// interval (480) within 1 MiB. Polls come every POLL_SECONDS here: more often than the default,
// which only shortens the run, since every poll's loader resolves with a pause of its own.

#include "BenchPorts.h"
#include "BenchPostgres.h"
#include "BenchProgram.h"
#include "BenchReport.h"
#include "BenchSystem.h"

#include "tests/support/ReliabilityRig.h"
#include "tests/support/TestDatabases.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using bench::Figure;

constexpr int POLLS = 20;
constexpr std::size_t ROWS = 1000;
constexpr int POLL_SECONDS = 5;
// 1 MiB a day at 480 polls.
constexpr const char* GOAL = "value <= 2184";

// A name server on 127.0.0.1:53 that answers every question with SERVFAIL.
class ServfailResolver {
public:
    ServfailResolver() : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind 127.0.0.1:53");
        m_thread = std::thread([this] { serve(); });
    }
    ~ServfailResolver() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    ServfailResolver(const ServfailResolver&) = delete;
    ServfailResolver& operator=(const ServfailResolver&) = delete;

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            unsigned char packet[512];
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const ssize_t n = ::recvfrom(m_fd, packet, sizeof packet, 0,
                                         reinterpret_cast<sockaddr*>(&peer), &length);
            if (n < 12)
                continue;
            // The question sent back, flagged as a response with RCODE 2 and no records.
            packet[2] = static_cast<unsigned char>(0x80 | (packet[2] & 0x01));
            packet[3] = 0x82;
            for (int i = 6; i < 12; ++i)
                packet[i] = 0;
            ::sendto(m_fd, packet, static_cast<std::size_t>(n), 0,
                     reinterpret_cast<sockaddr*>(&peer), length);
        }
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

enum class Failure { ResolverRefused, ResolverServfail, ResolverSilent, DatabaseDown, NoRouter };

struct LogCase {
    std::string name;
    Failure failure;
};

double lastPollEnd(testsupport::ProgramRun& run) {
    std::ifstream in(run.statusFile());
    for (std::string line; std::getline(in, line);)
        if (line.rfind("tolvar_last_poll_end_timestamp_seconds", 0) == 0)
            return std::strtod(line.c_str() + line.find_last_of(" }") + 1, nullptr);
    return 0;
}

int loaderThreads(testsupport::ProgramRun& run) {
    std::ifstream in(run.statusFile());
    for (std::string line; std::getline(in, line);)
        if (line.rfind("tolvar_loader_threads", 0) == 0)
            return std::atoi(line.c_str() + line.find_last_of(" }") + 1);
    return -1;
}

// The log's records with their time stamps taken off, counted, for the benchmark's log.
void printRecordCounts(const std::string& log) {
    static const std::regex STAMP(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d )");
    std::map<std::string, int> counts;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string text = std::regex_replace(line, STAMP, "");
        if (text.size() > 160)
            text = text.substr(0, 160) + "...";
        ++counts[text];
    }
    for (const auto& [text, count] : counts)
        std::printf("  %6d x %s\n", count, text.c_str());
}

// The log file's bytes per poll over POLLS polls.
double bytesPerPoll(const LogCase& c) {
    std::optional<bench::SilentResolver> silent;
    std::optional<ServfailResolver> servfail;
    if (c.failure == Failure::ResolverSilent)
        silent.emplace();
    if (c.failure == Failure::ResolverServfail)
        servfail.emplace();
    const bool resolverFails = c.failure == Failure::ResolverRefused ||
                               c.failure == Failure::ResolverServfail ||
                               c.failure == Failure::ResolverSilent;
    testsupport::ReliabilityScenario s(testsupport::tableOptions(ROWS, 26), POLL_SECONDS);
    s.run.setting("Global", "IPresolveDNS", resolverFails ? "1" : "0");
    std::optional<bench::RefusingPort> refusing;
    if (c.failure == Failure::DatabaseDown) {
        refusing.emplace();
        const std::string dsn = testsupport::postgresInfo().dsnString;
        s.run.setting("Database", "ConnectString",
                      std::regex_replace(dsn, std::regex("Port=[0-9]+"),
                                         "Port=" + std::to_string(refusing->port())));
    }
    if (c.failure == Failure::NoRouter)
        s.router.stop();
    // start() would start the router again.
    if (c.failure == Failure::NoRouter)
        s.run.start();
    else
        s.start();

    int polls = 0;
    double seen = 0;
    const auto limit = std::chrono::seconds((POLLS + 4) * POLL_SECONDS + 60);
    const bool polled = bench::waitUntil(s.run, limit, 100ms, [&] {
        const double end = lastPollEnd(s.run);
        if (end != seen && end > 0) {
            seen = end;
            ++polls;
        }
        return polls >= POLLS;
    });
    if (!polled) {
        bench::printLogTail(s.run);
        throw std::runtime_error(std::to_string(polls) + " polls within the time allowed");
    }
    // The last poll's loader done, and so what it logs: its rows in the table, or (nothing can
    // load) no loader running any more. The next poll is a whole interval away.
    const long long expected = c.failure == Failure::NoRouter || c.failure == Failure::DatabaseDown
                                   ? 0
                                   : static_cast<long long>(POLLS * ROWS);
    bench::waitUntil(s.run, 4s, 100ms, [&] {
        return (expected == 0 || testsupport::loadedRows(s.db) >= expected) &&
               loaderThreads(s.run) == 0;
    });
    const std::string log = s.run.logText();
    std::printf("  %d polls, %lld rows loaded, %zu bytes in the log file\n", polls,
                testsupport::loadedRows(s.db), log.size());
    printRecordCounts(log);
    bench::secondsToExit(s.run, 30s);
    return static_cast<double>(log.size()) / POLLS;
}

void logFigures() {
    const std::vector<LogCase> cases = {
        {"log bytes per poll, resolver refusing at once (DNS only)", Failure::ResolverRefused},
        {"log bytes per poll, resolver answering SERVFAIL (DNS only)", Failure::ResolverServfail},
        {"log bytes per poll, resolver never answering (DNS only)", Failure::ResolverSilent},
        {"log bytes per poll, database down", Failure::DatabaseDown},
        {"log bytes per poll, router unreachable", Failure::NoRouter},
    };
    for (const LogCase& c : cases)
        bench::figure(c.name + ", " + std::to_string(POLLS) + " polls of " + std::to_string(ROWS) +
                          " rows",
                      {{c.name, "bytes", GOAL}},
                      [&](Figure& f) { f.result(c.name, bytesPerPoll(c), "bytes", GOAL); });
}

} // namespace

int main() {
    try {
        bench::ScratchDir scratch(bench::selfDirectory(), "log");
        bench::usePrivateOdbcDrivers(scratch.path() / "odbc");
        const std::string refused = bench::confineNetwork(scratch.path());
        if (!refused.empty())
            throw std::runtime_error("no private network (" + refused +
                                     "); nothing runs that could send a query outside");
        bench::PostgresCluster cluster(bench::selfDirectory() / "program-log-pg");
        ::setenv("TOLVAR_PG_INFO", cluster.infoPath().c_str(), 1);
        logFigures();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_program_log: %s\n", e.what());
        return 1;
    }
}
