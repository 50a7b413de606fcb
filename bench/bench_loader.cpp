// Loader throughput on loopback PostgreSQL through psqlODBC, one row per auto-committed statement,
// against the plain prepared loops that bound it, measured in the same run on the same server:
//   URL tables (10,000 assignments)  vs  2 prepared URL queries + prepared insert per row
//   names from /etc/hosts only       vs  prepared insert only
// (with the insert loop plus the two reverse lookups per row beside them, to show what the lookups
// themselves cost), the CPU time per row of the DNS-only loader (its threads, the lookup workers
// among them) against that of the loop making the same lookups,
// and the peak memory while 1,000,000 captured lines wait in the pending queue and the shared
// spool file, and while one loader loads them from its journal into SQLite (a child process,
// measured by VmHWM).
//
// 40 rounds of 20,000 URL rows and three times as many /etc/hosts rows (BENCH_LOADER_ROUNDS,
// BENCH_LOADER_ROWS), loop and loader taking turns of about a second within each; a rate is over
// all rounds, and each ratio comes with the width of its 95 % interval. Where an interval is
// still over 5 % wide after them, rounds are added one at a time, up to a quarter as many again.
// The insert-only loop, which has no goal, runs one turn a round. Every measurement begins right
// after a checkpoint, so that none meets one of the server's own. A turn during which the machine's
// own loopback round trips ran far below their usual pace is taken again (both sides), a bounded
// number of times; the log names each, the table counts them.
//
// The server is a private cluster of scripts/pg-test-cluster, started here and stopped at the end.
// No name query may leave the machine: the process moves into a mount namespace of its own whose
// resolv.conf names only 127.0.0.1, and where that is refused every row uses addresses that
// /etc/hosts answers.

#include "BenchPostgres.h"
#include "BenchReport.h"
#include "BenchStatistics.h"
#include "BenchSystem.h"

#include "loader/CURLrs.h"
#include "loader/InsertStatement.h"
#include "loader/LoaderHost.h"
#include "loader/LoaderPool.h"
#include "platform/OdbcConnection.h"
#include "spool/PendingQueue.h"
#include "spool/SpoolFiles.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <vector>

namespace {

// At 30 one ratio's interval or the other came out over 5 % wide in four runs of nine; the width
// falls with the square root of the rounds.
constexpr int DEFAULT_ROUNDS = 40;
// Widest 95 % interval of a ratio, in % of it, that the run's goal allows.
constexpr int INTERVAL_GOAL = 5;
constexpr int DEFAULT_ROWS = 20000;
constexpr int ASSIGNMENTS = 10000;
constexpr std::size_t QUEUED_LINES = 1000000;
constexpr std::size_t POLL_LINES = 5000;
constexpr const char* CAPTURE_TIME = "{ts '2009-03-02 10:15:30'}";

using SteadyClock = std::chrono::steady_clock;
using bench::secondsSince;
using bench::threadCpuSeconds;

// User + system time of the whole process, the threads that have ended included, seconds.
double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto tv = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return tv(usage.ru_utime) + tv(usage.ru_stime);
}

// ---- The private cluster ----------------------------------------------------------------------

// As an operator would type it into Properties: the login goes separately.
ConnectionSettings settingsOf(const bench::PostgresCluster& cluster) {
    ConnectionSettings s;
    s.connectString = cluster.value("PG_DSN_STRING");
    while (!s.connectString.empty() && s.connectString.back() == ';')
        s.connectString.pop_back();
    s.dbUser = cluster.value("PG_USER");
    s.dbUserPassword = cluster.value("PG_PASSWORD");
    s.afterLoadSql = std::string(); // loading only
    return s;
}

std::string connectionStringOf(const ConnectionSettings& s) {
    return s.connectString + ";UID=" + s.dbUser + ";PWD=" + s.dbUserPassword;
}

std::string queryText(const std::string& connect, const std::string& sql) {
    platform::OdbcConnection c;
    c.open(connect);
    return c.queryFirstText(sql).value_or("");
}

void runSql(const std::string& connect, const std::vector<std::string>& statements) {
    platform::OdbcConnection c;
    c.open(connect);
    for (const std::string& sql : statements)
        c.executeDirect(sql);
}

// ---- Name service guard -----------------------------------------------------------------------

// A mount namespace of this process's own where /etc/resolv.conf names 127.0.0.1 only, so that a
// reverse lookup /etc/hosts cannot answer fails on loopback instead of leaving the machine.
bool confineResolver(const std::filesystem::path& dir) {
    const std::filesystem::path conf = dir / "resolv.conf";
    std::ofstream(conf) << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

// IPv4 loopback addresses that /etc/hosts names, with their first name.
std::vector<std::pair<std::string, std::string>> hostsLoopbackNames() {
    std::vector<std::pair<std::string, std::string>> found;
    std::ifstream hosts("/etc/hosts");
    for (std::string line; std::getline(hosts, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string address, name;
        if (!(fields >> address >> name) || address.rfind("127.", 0) != 0)
            continue;
        const bool known = std::any_of(found.begin(), found.end(),
                                       [&](const auto& p) { return p.first == address; });
        if (!known)
            found.emplace_back(address, name);
    }
    return found;
}

// ---- Rows -------------------------------------------------------------------------------------

struct Row {
    std::string source, destination;
    std::int64_t packets, bytes;
    std::string sourceName, destinationName; // what the loader should store
    std::string line;                        // as the poll queues it
};

std::string assignedAddress(int n) { // n = 1..ASSIGNMENTS
    return "10.0." + std::to_string(n / 256) + "." + std::to_string(n % 256);
}
std::string assignedName(int n) {
    return "host" + std::to_string(n) + ".example.net";
}

Row makeRow(int i, std::string src, std::string dst, std::string srcName, std::string dstName) {
    Row r{std::move(src),     std::move(dst),     1 + i % 97, 40 + (i * 13) % 150000,
          std::move(srcName), std::move(dstName), {}};
    r.line = std::string(CAPTURE_TIME) + " " + r.source + "   " + r.destination + "   " +
             std::to_string(r.packets) + "   " + std::to_string(r.bytes);
    return r;
}

// Rows whose addresses all have an assignment: `count` rows over the 10,000 assigned addresses,
// or, without a confined resolver, all with `hostsAddress` (assigned too), so that even a lookup
// that fell back to DNS would be answered by /etc/hosts.
std::vector<Row> urlRows(int count, bool confined, const std::string& hostsAddress) {
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
        if (!confined) {
            const std::string name = assignedName(ASSIGNMENTS + 1);
            rows.push_back(makeRow(i, hostsAddress, hostsAddress, name, name));
            continue;
        }
        const int s = 1 + (2 * i) % ASSIGNMENTS;
        const int d = 1 + (2 * i + 1) % ASSIGNMENTS;
        rows.push_back(
            makeRow(i, assignedAddress(s), assignedAddress(d), assignedName(s), assignedName(d)));
    }
    return rows;
}

std::vector<Row> hostsRows(int count,
                           const std::vector<std::pair<std::string, std::string>>& hosts) {
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
        const auto& s = hosts[static_cast<std::size_t>(i) % hosts.size()];
        const auto& d = hosts[static_cast<std::size_t>(i + 1) % hosts.size()];
        rows.push_back(makeRow(i, s.first, d.first, s.second, d.second));
    }
    return rows;
}

// ---- The limits: plain loops on one connection ------------------------------------------------

enum class LoopNames { Given, UrlQueries, ReverseLookups };

// Both names of a row by getnameinfo, as the loader's DNS-only mode asks for them.
std::string reverseName(const std::string& address) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = inet_addr(address.c_str());
    char host[1025] = {};
    char service[32] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host,
                    sizeof host, service, sizeof service, NI_NUMERICSERV) != 0)
        return address;
    return host;
}

// Seconds from the login to the last row, as the loader is timed; its CPU seconds into `cpu`.
double loopSeconds(const std::string& connect, const std::vector<Row>& rows, LoopNames names,
                   double* cpu = nullptr) {
    const auto start = SteadyClock::now();
    const double cpuBefore = threadCpuSeconds();
    platform::OdbcConnection c;
    c.open(connect);
    auto insert = c.prepare(INSERT_SQL);
    std::unique_ptr<platform::OdbcStatement> url;
    if (names == LoopNames::UrlQueries)
        url = c.prepare(CURLrs::QUERY_SQL);
    const platform::OdbcStatement::Timestamp rdate = timestampOf(CAPTURE_TIME);
    for (const Row& r : rows) {
        std::string sourceName = r.sourceName;
        std::string destinationName = r.destinationName;
        if (url) {
            sourceName = url->queryFirstText({r.source}, CURLrs::URL_LIMIT).value_or(r.source);
            destinationName =
                url->queryFirstText({r.destination}, CURLrs::URL_LIMIT).value_or(r.destination);
        } else if (names == LoopNames::ReverseLookups) {
            sourceName = reverseName(r.source);
            destinationName = reverseName(r.destination);
        }
        insert->execute(
            {r.source, r.destination, r.packets, r.bytes, rdate, sourceName, destinationName});
    }
    if (cpu)
        *cpu += threadCpuSeconds() - cpuBefore;
    return secondsSince(start);
}

// ---- The machine's own pace ------------------------------------------------------------------

// This virtual machine's loopback round trips slow down now and then for minutes, to half their
// pace and below, and the loader, which hands rows between threads, pays more for it than the
// single-threaded loop (its ratio fell to 0.65 in one such spell). A spell belongs to neither
// side, so a turn that met one is taken again. The yardstick is neither side's work: round trips
// of a bare SELECT 1 on a connection of its own, just before and just after each turn. A stray
// slow sample costs the two turns beside it, no more.
class MachinePace {
public:
    static constexpr int ROUND_TRIPS = 400; // about 45 ms
    static constexpr double SLOW_FRACTION = 0.7;
    static constexpr int FIRST_SAMPLES = 9;

    explicit MachinePace(const std::string& connect) {
        m_connection.open(connect);
        m_select = m_connection.prepare("SELECT 1");
        for (int i = 0; i < FIRST_SAMPLES; ++i)
            sample();
    }

    // Round trips per second now; each sample joins what "usual" is.
    double sample() {
        const auto start = SteadyClock::now();
        for (int i = 0; i < ROUND_TRIPS; ++i)
            m_select->queryFirstText({});
        const double rate = ROUND_TRIPS / secondsSince(start);
        m_samples.push_back(rate);
        return rate;
    }
    double usual() const { return bench::median(m_samples); }
    bool slow(double rate) const { return rate < SLOW_FRACTION * usual(); }
    // For the log: the slowest and fastest sample and how many were slow.
    std::string summary() const {
        const auto [low, high] = std::minmax_element(m_samples.begin(), m_samples.end());
        const double limit = SLOW_FRACTION * usual();
        const auto slowOnes = std::count_if(m_samples.begin(), m_samples.end(),
                                            [limit](double r) { return r < limit; });
        char text[160];
        std::snprintf(text, sizeof text,
                      "%zu samples, %.0f to %.0f round trips/s, median %.0f, %ld below %.0f %%",
                      m_samples.size(), *low, *high, usual(), static_cast<long>(slowOnes),
                      100 * SLOW_FRACTION);
        return text;
    }

private:
    platform::OdbcConnection m_connection;
    std::unique_ptr<platform::OdbcStatement> m_select;
    std::vector<double> m_samples;
};

// ---- Tolvar's loader --------------------------------------------------------------------------

// The collector's side of the loaders, as far as loading needs one.
class BenchLoaderHost : public QObject, public LoaderHost {
public:
    BenchLoaderHost(std::string dir, ConnectionSettings settings, bool dnsOnly)
        : m_dir(std::move(dir)), m_settings(std::move(settings)), m_dnsOnly(dnsOnly),
          m_queue(m_dir, m_dir + "SQLRouterList.saved.txt",
                  [this](const std::string& text) { loaderLog(text); }) {}

    PendingQueue& pendingQueue() override { return m_queue; }
    std::string spoolDirectory() const override { return m_dir; }
    const ConnectionSettings& connectionSettings() const override { return m_settings; }
    void loaderLog(const std::string& text) override {
        std::lock_guard lock(m_logMutex);
        logs.push_back(text);
    }
    void lineInserted(std::size_t) override { ++inserted; }
    void restLines(std::size_t) override {}
    void addLogLine(const std::string&) override {}
    void sendLog(const std::string& text) override { loaderLog(text); }
    void showThreadCount(int) override {}
    void loaderStarted() override {}
    bool dnsOnly() override { return m_dnsOnly; }

    // As a poll does: written to the shared spool file and counted.
    void capture(const std::vector<std::string>& lines) {
        if (!m_queue.queueLines(lines, true) || m_queue.linesInMemory())
            throw std::runtime_error("cannot write the shared spool file");
    }

    // Starts one loader and runs the event loop until every loader has ended.
    void load(LoaderPool& pool) {
        pool.startLoader();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (pool.runningLoaders() == 0)
                loop.quit();
        });
        // Often enough that a turn of a second is not measured long by the wait for its end.
        poll.start(1);
        loop.exec();
        QCoreApplication::sendPostedEvents(this);
        pool.reapLoaders();
    }

    std::atomic<long> inserted{0};
    // Read once the loaders have ended.
    std::vector<std::string> logs;

private:
    std::mutex m_logMutex;
    std::string m_dir;
    ConnectionSettings m_settings;
    bool m_dnsOnly;
    PendingQueue m_queue;
};

// `items` in pieces of at most `size`, in their order.
template <typename T>
std::vector<std::vector<T>> piecesOf(const std::vector<T>& items, std::size_t size) {
    std::vector<std::vector<T>> pieces;
    for (std::size_t i = 0; i < items.size(); i += size)
        pieces.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(i),
                            items.begin() +
                                static_cast<std::ptrdiff_t>(std::min(items.size(), i + size)));
    return pieces;
}

std::vector<std::string> linesOf(const std::vector<Row>& rows) {
    std::vector<std::string> lines;
    for (const Row& r : rows)
        lines.push_back(r.line);
    return lines;
}

// Seconds from the loader's start to its end; the lines are in the shared spool file
// (written untimed, one poll's worth at a time) when it starts. The CPU seconds of every thread
// but this one (which only waits for the loader's end) go into `cpu`.
double loaderSeconds(const std::filesystem::path& scratch, const ConnectionSettings& settings,
                     const std::vector<Row>& rows, bool dnsOnly, double* cpu = nullptr) {
    bench::ScratchDir dir(scratch, "spool");
    BenchLoaderHost host(dir.directory(), settings, dnsOnly);
    for (const std::vector<std::string>& poll : piecesOf(linesOf(rows), POLL_LINES))
        host.capture(poll);
    LoaderPool pool(host);
    const double processBefore = processCpuSeconds();
    const double mineBefore = threadCpuSeconds();
    const auto start = SteadyClock::now();
    host.load(pool);
    const double seconds = secondsSince(start);
    if (cpu)
        *cpu += (processCpuSeconds() - processBefore) - (threadCpuSeconds() - mineBefore);
    if (host.inserted != static_cast<long>(rows.size()) || !host.logs.empty()) {
        for (const std::string& text : host.logs)
            std::fprintf(stderr, "loader: %s\n", text.c_str());
        throw std::runtime_error("the loader inserted " + std::to_string(host.inserted) + " of " +
                                 std::to_string(rows.size()) + " rows");
    }
    return seconds;
}

// Every row stored, with the names it should have got.
void checkStored(const std::string& connect, const std::vector<Row>& rows, const char* what) {
    const std::string sql = "select count(*) from oska_traffic where sname is not null and "
                            "sname <> ips and dname <> ipd";
    const long named = std::atol(queryText(connect, sql).c_str());
    const long total = std::atol(queryText(connect, "select count(*) from oska_traffic").c_str());
    if (total != static_cast<long>(rows.size()) || named != total)
        throw std::runtime_error(std::string(what) + ": " + std::to_string(total) +
                                 " rows stored, " + std::to_string(named) + " with names");
    // Vacuumed now, so that autovacuum does not do it during the next measurement.
    runSql(connect, {"VACUUM ANALYZE oska_traffic", "TRUNCATE oska_traffic", "CHECKPOINT"});
}

// ---- Peak memory (child process) --------------------------------------------------------------

// The loader's database for the memory figure: SQLite without syncs, so that a million rows go in
// within a minute or two; only the insert's columns.
std::string memoryDatabase(const std::string& dir) {
    const std::string connect = "Driver=SQLite3;Database=" + dir + "traffic.db;JournalMode=WAL;" +
                                "SyncPragma=OFF;Timeout=2000";
    runSql(connect + ";UID=;PWD=",
           {"CREATE TABLE OSKA_TRAFFIC (ID INTEGER PRIMARY KEY, IPS, IPD, PACKETS, BYTES, RDATE, "
            "SNAME, DNAME)"});
    return connect;
}

int childQueueMemory(const std::string& dir) {
    int argc = 1;
    char name[] = "bench_loader";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    ConnectionSettings settings;
    settings.connectString = memoryDatabase(dir);
    settings.afterLoadSql = std::string();
    BenchLoaderHost host(dir, settings, true);
    // Addresses that /etc/hosts names, so that no name is asked of DNS.
    const auto hosts = hostsLoopbackNames();
    if (hosts.empty())
        throw std::runtime_error("/etc/hosts names no 127.x.x.x address");
    const long baseKb = bench::statusKb("VmHWM");

    std::vector<std::string> poll;
    for (std::size_t i = 0; i < QUEUED_LINES; ++i) {
        const int n = static_cast<int>(i);
        poll.push_back(std::string(CAPTURE_TIME) + " " + hosts[i % hosts.size()].first + "   " +
                       hosts[(i + 1) % hosts.size()].first + "   " + std::to_string(1 + n % 1000) +
                       "   " + std::to_string(40 + n % 1500000));
        if (poll.size() == POLL_LINES) {
            host.capture(poll);
            poll.clear();
        }
    }
    const long queuedKb = bench::statusKb("VmHWM");
    const auto spoolBytes = std::filesystem::file_size(dir + "SQLRouterList.txt");

    // One loader takes the shared spool file over as its journal and loads every line of it.
    LoaderPool pool(host);
    host.load(pool);
    const long loaderKb = bench::statusKb("VmHWM");
    for (const std::string& text : host.logs)
        std::fprintf(stderr, "loader: %s\n", text.c_str());
    std::printf("base_kb=%ld queued_kb=%ld loader_kb=%ld spool_bytes=%ju inserted=%ld\n", baseKb,
                queuedKb, loaderKb, static_cast<std::uintmax_t>(spoolBytes), host.inserted.load());
    return 0;
}

std::map<std::string, double> runChild(const std::string& arguments) {
    std::map<std::string, double> values;
    std::FILE* pipe =
        ::popen((bench::shellQuoted(bench::selfPath()) + " " + arguments).c_str(), "r");
    if (!pipe)
        return values;
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    if (::pclose(pipe) != 0)
        return {};
    std::istringstream fields(output);
    for (std::string field; fields >> field;)
        if (const auto eq = field.find('='); eq != std::string::npos)
            values[field.substr(0, eq)] = std::atof(field.c_str() + eq + 1);
    return values;
}

int positiveFromEnvironment(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

int runAll(const bench::ScratchDir& scratch, bool confined) {
    const std::filesystem::path here = bench::selfDirectory();
    const auto hosts = hostsLoopbackNames();
    if (hosts.empty())
        throw std::runtime_error("/etc/hosts names no 127.x.x.x address");

    const int rowCount = positiveFromEnvironment("BENCH_LOADER_ROWS", DEFAULT_ROWS);
    // The /etc/hosts rows go 2.5 times as fast as the URL rows, and the machine's noise comes per
    // second, not per row: at the same count their ratio's interval was 1.3 times as wide, at
    // twice the count still up to 2.3 times.
    const int hostsRowCount = 3 * rowCount;
    const int rounds = positiveFromEnvironment("BENCH_LOADER_ROUNDS", DEFAULT_ROUNDS);
    std::printf("loader on loopback PostgreSQL via psqlODBC, %d URL rows and %d /etc/hosts rows "
                "per measurement, over %d rounds\n",
                rowCount, hostsRowCount, rounds);
    std::printf("/etc/hosts loopback names:");
    for (const auto& [address, name] : hosts)
        std::printf(" %s=%s", address.c_str(), name.c_str());
    std::printf("\nresolver confined to 127.0.0.1: %s\n",
                confined ? "yes (URL rows use 10,000 different addresses)"
                         : "no (every URL row uses an assigned address that /etc/hosts names)");

    // Peak memory first, while nothing else has run in this process's children.
    {
        bench::ScratchDir dir(scratch.path(), "queue");
        auto memory = runChild("queue-memory " + bench::shellQuoted(dir.directory()));
        if (memory.empty() || memory["inserted"] != static_cast<double>(QUEUED_LINES))
            throw std::runtime_error("the memory child failed");
        const double spoolMb = memory["spool_bytes"] / 1048576.0;
        std::printf("memory: base %.1f MB, queued %.1f MB, loader %.1f MB, spool %.1f MB\n",
                    memory["base_kb"] / 1024, memory["queued_kb"] / 1024,
                    memory["loader_kb"] / 1024, spoolMb);
        bench::printResult("peak memory, 1,000,000 lines queued + spooled",
                           (memory["queued_kb"] - memory["base_kb"]) / 1024, "MB",
                           "the lines' bytes in the spool file", spoolMb, "-");
        bench::printResult("peak memory, the same loaded by one loader",
                           (memory["loader_kb"] - memory["base_kb"]) / 1024, "MB",
                           "the lines' bytes in the spool file", spoolMb, "-");
    }

    bench::PostgresCluster cluster(here / "loader-pg");
    // Each measurement starts after a checkpoint of its own, instead of meeting one of the
    // server's at a random point: that alone swung the rates by +-15 %.
    cluster.superuserSql("GRANT pg_checkpoint TO " + cluster.value("PG_USER"));
    // Every insert commits on its own, and the disk's jitter (each commit's flush, then the
    // checkpoints' writes) went into both sides of the ratios: rounds 15-25 % apart, and drifting
    // within a run. Loop and loader meet the same server, which now never waits for the disk
    // (its data are thrown away at the end), so what is left is theirs.
    for (const char* setting :
         {"synchronous_commit = off", "fsync = off", "full_page_writes = off"})
        cluster.superuserSql(std::string("ALTER SYSTEM SET ") + setting);
    cluster.superuserSql("SELECT pg_reload_conf()");
    const ConnectionSettings settings = settingsOf(cluster);
    const std::string connect = connectionStringOf(settings);
    runSql(connect,
           {"TRUNCATE oska_traffic, ipurl, url",
            "insert into url(id, url) select g, 'host' || g || '.example.net' from "
            "generate_series(1, " +
                std::to_string(ASSIGNMENTS) + ") g",
            "insert into ipurl(ip, id_url) select '10.0.' || (g / 256) || '.' || (g % 256), g "
            "from generate_series(1, " +
                std::to_string(ASSIGNMENTS) + ") g"});
    if (!confined) {
        const std::string id = std::to_string(ASSIGNMENTS + 1);
        runSql(
            connect,
            {"insert into url(id, url) values(" + id + ", '" + assignedName(ASSIGNMENTS + 1) + "')",
             "insert into ipurl(ip, id_url) values('" + hosts.front().first + "', " + id + ")"});
    }
    runSql(connect, {"ANALYZE", "CHECKPOINT"});

    // Each round's rows go in turns of about a second (one poll's worth; half of it for the
    // slower URL rows), loop and loader taking turns A B B A, so that both meet the machine in
    // the same few seconds.
    const auto byUrl = piecesOf(urlRows(rowCount, confined, hosts.front().first), POLL_LINES / 2);
    const auto byHosts = piecesOf(hostsRows(hostsRowCount, hosts), POLL_LINES);
    // Seconds a round took, on each side.
    struct RoundSeconds {
        double insert = 0, lookups = 0, dns = 0, urlQueries = 0, url = 0;
        // CPU seconds of the lookup loop and of the DNS-only loader's threads.
        double lookupsCpu = 0, dnsCpu = 0;
        // The turn of the insert-only loop: its rows, and the lookup loop's seconds beside it.
        double insertRows = 0, lookupsBesideInsert = 0;
    };
    MachinePace pace(connect);
    // A spell that outlasts these is measured as it is, and the intervals show it.
    const int maxRetakes = rounds * static_cast<int>(byHosts.size() + byUrl.size()) / 4;
    int retakes = 0;
    double paceBefore = pace.sample();
    // Loop side and loader side of each turn, in the order A B B A; a turn that met a slow
    // machine, by the pace just before or just after it, is taken again.
    const auto takeTurns = [&](const char* kind, const std::vector<std::vector<Row>>& turns,
                               int round, RoundSeconds& sums, const auto& loopSide,
                               const auto& loaderSide) {
        for (std::size_t turn = 0; turn < turns.size(); ++turn) {
            const bool loopFirst = (turn + static_cast<std::size_t>(round)) % 2 == 1;
            for (;;) {
                RoundSeconds trial = sums;
                for (const bool loop : {loopFirst, !loopFirst}) {
                    if (loop)
                        loopSide(trial, turns[turn], loopFirst, turn);
                    else
                        loaderSide(trial, turns[turn]);
                }
                const double before = paceBefore;
                paceBefore = pace.sample();
                if ((pace.slow(before) || pace.slow(paceBefore)) && retakes < maxRetakes) {
                    ++retakes;
                    std::printf("round %d, %s turn %zu taken again: the machine made %.0f round "
                                "trips/s before it and %.0f after, %.0f usually\n",
                                round, kind, turn + 1, before, paceBefore, pace.usual());
                    continue;
                }
                sums = trial;
                break;
            }
        }
    };
    std::vector<double> lookupLoop, urlLoop, dnsLoader, urlLoader;
    // Rows per second of the insert-only loop and of the lookup loop beside it, one turn a round.
    std::vector<double> insertOnlyRates, besideInsertRates;
    double insertRows = 0, insertSeconds = 0, besideInsertSeconds = 0;
    double lookupsCpu = 0, dnsCpu = 0, cpuRows = 0;
    const auto hostsRate = [hostsRowCount](double seconds) { return hostsRowCount / seconds; };
    const auto urlRate = [rowCount](double seconds) { return rowCount / seconds; };
    // Past the set rounds, one more at a time while either ratio's interval is still wider than
    // the goal, so that a noisy spell costs time rather than the answer; the stop depends on the
    // width alone, never on the ratio.
    const int maxRounds = rounds + rounds / 4;
    const auto widestInterval = [&] {
        return std::max(bench::pairedRatio(dnsLoader, lookupLoop).intervalWidth,
                        bench::pairedRatio(urlLoader, urlLoop).intervalWidth);
    };
    int round = 0;
    while (round < rounds || (round < maxRounds && widestInterval() > INTERVAL_GOAL)) {
        ++round;
        if (round > rounds)
            std::printf("round %d added: an interval was %.1f %% wide\n", round, widestInterval());
        RoundSeconds sums;
        takeTurns(
            "/etc/hosts", byHosts, round, sums,
            [&](RoundSeconds& t, const std::vector<Row>& rows, bool loopFirst, std::size_t turn) {
                // The insert-only loop only shows what the lookups cost, a figure without a goal:
                // one turn a round, on the far side of the loop the loader is judged against.
                const bool insertTurn = turn == static_cast<std::size_t>(round) % byHosts.size();
                const auto insertOnly = [&] {
                    t.insert += loopSeconds(connect, rows, LoopNames::Given);
                    t.insertRows += static_cast<double>(rows.size());
                    checkStored(connect, rows, "insert loop");
                };
                if (insertTurn && loopFirst)
                    insertOnly();
                const double lookups =
                    loopSeconds(connect, rows, LoopNames::ReverseLookups, &t.lookupsCpu);
                t.lookups += lookups;
                if (insertTurn)
                    t.lookupsBesideInsert += lookups;
                checkStored(connect, rows, "insert loop with lookups");
                if (insertTurn && !loopFirst)
                    insertOnly();
            },
            [&](RoundSeconds& t, const std::vector<Row>& rows) {
                t.dns += loaderSeconds(scratch.path(), settings, rows, true, &t.dnsCpu);
                checkStored(connect, rows, "loader, DNS only");
            });
        takeTurns(
            "URL", byUrl, round, sums,
            [&](RoundSeconds& t, const std::vector<Row>& rows, bool, std::size_t) {
                t.urlQueries += loopSeconds(connect, rows, LoopNames::UrlQueries);
                checkStored(connect, rows, "URL loop");
            },
            [&](RoundSeconds& t, const std::vector<Row>& rows) {
                t.url += loaderSeconds(scratch.path(), settings, rows, false);
                checkStored(connect, rows, "loader, URL tables");
            });
        insertOnlyRates.push_back(sums.insertRows / sums.insert);
        besideInsertRates.push_back(sums.insertRows / sums.lookupsBesideInsert);
        insertRows += sums.insertRows;
        lookupsCpu += sums.lookupsCpu;
        dnsCpu += sums.dnsCpu;
        cpuRows += hostsRowCount;
        insertSeconds += sums.insert;
        besideInsertSeconds += sums.lookupsBesideInsert;
        lookupLoop.push_back(sums.lookups);
        dnsLoader.push_back(sums.dns);
        urlLoop.push_back(sums.urlQueries);
        urlLoader.push_back(sums.url);
        std::printf("round %d: insert loop %.0f, with 2 lookups %.0f, loader DNS-only %.0f, URL "
                    "loop %.0f, loader URL %.0f rows/s; SELECT 1 %.0f round trips/s\n",
                    round, insertOnlyRates.back(), hostsRate(sums.lookups), hostsRate(sums.dns),
                    urlRate(sums.urlQueries), urlRate(sums.url), paceBefore);
        std::fflush(stdout);
    }
    // This machine's loopback round trips wander by 10 % and more within seconds, and drift for
    // tens of seconds, so whole rounds lie 15-50 % apart whatever their length. What is judged
    // is the ratio over all rounds, loop and loader having taken turns, and how sure that ratio
    // is (its 95 % interval); more rounds narrow the interval, not the rounds' own range, which
    // the log shows.
    const auto range = [](const std::vector<double>& rates) {
        const auto [low, high] = std::minmax_element(rates.begin(), rates.end());
        return 100.0 * (*high - *low) / bench::median(rates);
    };
    const auto spread = [&range](const std::vector<double>& seconds, const auto& rate) {
        std::vector<double> rates;
        for (const double s : seconds)
            rates.push_back(rate(s));
        return range(rates);
    };
    std::printf("the machine's pace (SELECT 1): %s\n", pace.summary().c_str());
    std::printf("range of the rounds (max - min, %% of the median): insert loop %.1f, with "
                "lookups %.1f (on the insert loop's turns %.1f), loader DNS-only %.1f, URL "
                "loop %.1f, loader URL %.1f\n",
                range(insertOnlyRates), spread(lookupLoop, hostsRate), range(besideInsertRates),
                spread(dnsLoader, hostsRate), spread(urlLoop, urlRate), spread(urlLoader, urlRate));
    // Rows per second over every round.
    const auto overall = [](const std::vector<double>& seconds, const auto& rate) {
        double total = 0;
        for (const double s : seconds)
            total += s;
        return rate(total / static_cast<double>(seconds.size()));
    };
    const bench::PairedRatio url = bench::pairedRatio(urlLoader, urlLoop);
    const bench::PairedRatio dns = bench::pairedRatio(dnsLoader, lookupLoop);
    std::printf("paired ratios: URL %.3f (interval %.1f %%), DNS-only %.3f (interval %.1f %%)\n",
                url.ratio, url.intervalWidth, dns.ratio, dns.intervalWidth);
    bench::printResult("loader, URL tables (10,000 assignments)", overall(urlLoader, urlRate),
                       "rows/s", "prepared loop: 2 URL queries + insert", overall(urlLoop, urlRate),
                       "ratio >= 0.9");
    // Against the loop that makes the same lookups, as the URL figure is against the loop that
    // makes the same queries.
    bench::printResult("loader, names from DNS only (/etc/hosts)", overall(dnsLoader, hostsRate),
                       "rows/s", "prepared insert loop + 2 getnameinfo per row",
                       overall(lookupLoop, hostsRate), "ratio >= 0.9");
    // A ratio is only as good as the rounds agree on it; the goal is the one the rounds were
    // added for.
    const std::string intervalGoal = "value <= " + std::to_string(INTERVAL_GOAL);
    bench::printResult("95 % interval of the loader's ratio, DNS only (width)", dns.intervalWidth,
                       "% of the ratio", intervalGoal);
    bench::printResult("95 % interval of the loader's ratio, URL tables (width)", url.intervalWidth,
                       "% of the ratio", intervalGoal);
    bench::printResult("loader rounds, more while an interval is over " +
                           std::to_string(INTERVAL_GOAL) + " % (at most " +
                           std::to_string(maxRounds) + ")",
                       round, "rounds", "-");
    bench::printResult("loader turns taken again, the machine slow (at most " +
                           std::to_string(maxRetakes) + ")",
                       retakes, "turns", "-");
    // What the loader's threads spend beside the loop's one: handing rows and names between
    // threads, which costs nothing while a thread waiting sleeps.
    bench::printResult("loader CPU per row, names from DNS only (/etc/hosts)",
                       1e6 * dnsCpu / cpuRows, "us/row",
                       "prepared insert loop + 2 getnameinfo per row, CPU",
                       1e6 * lookupsCpu / cpuRows, "ratio <= 1.6");
    // Where the DNS-only loader's time goes: glibc re-reads /etc/hosts for every lookup. Both
    // over the turns of the insert-only loop.
    bench::printResult("prepared insert loop + 2 getnameinfo per row",
                       insertRows / besideInsertSeconds, "rows/s", "prepared insert-only loop",
                       insertRows / insertSeconds, "-");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "queue-memory")
            return childQueueMemory(argv[2]);
        bench::ScratchDir scratch(bench::selfDirectory(), "loader");
        bench::usePrivateOdbcDrivers(scratch.path() / "odbc");
        // Before any thread exists: threads made later share the namespace.
        const bool confined = confineResolver(scratch.path());
        QCoreApplication app(argc, argv);
        return runAll(scratch, confined);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_loader: %s\n", e.what());
        return 1;
    }
}
