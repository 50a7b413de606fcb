// The real program's loading, as a whole: tolvar run headless against the router simulator, in a
// network namespace of this benchmark's own (see BenchProgram.h).
//   CPU time per loaded row (PostgreSQL, names from the URL tables) against a loop on one
//   connection that makes the same statements: 2 prepared URL queries and the prepared insert;
//   log records per second into the list and the log file, driven through the program itself:
//   every insert refused by an SQLite trigger, so that each try makes a log line at the price of
//   a failed SQLite statement rather than of a server round trip (the loader's handling of a
//   refused row sets the pace; the log path alone is bench_log_throughput's);
//   loader threads and PostgreSQL connections over 100 polls, one a second, of a database that
//   takes 0.2 s per row;
//   rows refused by a trigger (P0001) among 10,000: every good row loaded once, every bad one set
//   aside after at most 2 tries (tries counted in the server's log).

#include "BenchPostgres.h"
#include "BenchProgram.h"
#include "BenchReport.h"
#include "BenchStatistics.h"
#include "BenchSystem.h"

#include "loader/CURLrs.h"
#include "loader/InsertStatement.h"
#include "platform/OdbcConnection.h"
#include "tests/support/ReliabilityRig.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TrafficInvariant.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using bench::Figure;
using bench::threadCpuSeconds;

// An odd number, so that the middle round is one that was really measured. A round runs the
// program and then the loop over the same rows, and its ratio pairs the two.
constexpr int CPU_ROUNDS = 5;
constexpr std::size_t CPU_ROWS = 10000;
constexpr int SLOW_POLLS = 100;
constexpr std::size_t REFUSAL_ROWS = 10000;
// An ODBC timestamp escape. The loop binds this one time to all its rows, so it is converted once,
// before the CPU clock is read.
constexpr const char* CAPTURE_TIME = "{ts '2009-03-02 10:15:30'}";

// False while nothing has been printed, because any_of over an empty range is false. It can
// therefore be polled from the moment the program starts.
bool tablePrinted(const sim::RouterSimulator& router) {
    const auto printed = router.printed();
    return std::any_of(printed.begin(), printed.end(),
                       [](const sim::PrintedCheckpoint& p) { return p.complete; });
}

// Joins the rows of all printed tables in printing order and keeps duplicates. It does not look at
// `complete`, so a caller that needs whole tables waits for tablePrinted or for the loaded rows
// first.
std::vector<sim::PrintedRow> printedRows(const sim::RouterSimulator& router) {
    std::vector<sim::PrintedRow> rows;
    for (const sim::PrintedCheckpoint& table : router.printed())
        rows.insert(rows.end(), table.rows.begin(), table.rows.end());
    return rows;
}

// A trigger on OSKA_TRAFFIC for one figure, dropped again when it ends.
class Trigger {
public:
    // The statements run here, so the trigger is in force once the object exists. Declare it after
    // the scenario that owns the database and before start(): the first insert then meets it, and
    // reverse destruction drops it while the database is still there.
    Trigger(std::string db, const std::vector<std::string>& create, std::vector<std::string> drop)
        : m_db(std::move(db)), m_drop(std::move(drop)) {
        testsupport::runSql(m_db, create);
    }
    // May run while a figure's exception is unwinding the stack. An exception leaving a destructor
    // would end the whole benchmark, so a failed drop is only printed.
    ~Trigger() {
        try {
            testsupport::runSql(m_db, m_drop);
        } catch (const std::exception& e) {
            std::printf("  dropping the trigger: %s\n", e.what());
        }
    }
    // A copy would run the drop statements a second time.
    Trigger(const Trigger&) = delete;
    Trigger& operator=(const Trigger&) = delete;

private:
    std::string m_db;
    std::vector<std::string> m_drop;
};

// ---- CPU per row ------------------------------------------------------------------------------

// The loop's CPU seconds for `rows`: the program's statements on one connection, no threads.
double loopCpuSeconds(const std::string& db, const std::vector<sim::PrintedRow>& rows) {
    platform::OdbcConnection c;
    c.open(db);
    // Connecting, preparing and converting the time all come before the first clock reading, so
    // that the loop is charged for its rows alone.
    auto insert = c.prepare(INSERT_SQL);
    auto url = c.prepare(CURLrs::QUERY_SQL);
    const platform::OdbcStatement::Timestamp rdate = timestampOf(CAPTURE_TIME);
    // CPU time of this thread, not elapsed time: waiting for the server's answers adds nothing to
    // the loop's figure.
    const double before = threadCpuSeconds();
    for (const sim::PrintedRow& r : rows) {
        // An address without an entry in the URL tables stands for its own name, so the insert
        // always has text for both name columns.
        const std::string source =
            url->queryFirstText({r.source}, CURLrs::URL_LIMIT).value_or(r.source);
        const std::string destination =
            url->queryFirstText({r.destination}, CURLrs::URL_LIMIT).value_or(r.destination);
        insert->execute({r.source, r.destination, static_cast<std::int64_t>(r.packets),
                         static_cast<std::int64_t>(r.bytes), rdate, source, destination});
    }
    return threadCpuSeconds() - before;
}

void cpuFigure() {
    const std::string name = "CPU per loaded row (one poll of 10,000 rows, URL names)";
    bench::figure(
        "CPU per loaded row against a prepared loop (PostgreSQL)",
        {{name, "us/row", "ratio <= 1.5"}}, [&](Figure& f) {
            std::vector<double> program, loop, ratio;
            for (int round = 1; round <= CPU_ROUNDS; ++round) {
                // Polling once in 3600 s leaves a single poll in the round, so the CPU measured
                // belongs to one table of CPU_ROWS rows. A new scenario for each round keeps the
                // earlier round's rows out of the count.
                testsupport::ReliabilityScenario s(testsupport::tableOptions(CPU_ROWS, 24), 3600);
                s.start();
                const pid_t pid = s.run.process().pid();
                // Start-up is not loading: counted from the poll's connection on.
                double before = -1;
                // The CPU time is read before the connection check, so `before` ends up holding
                // the reading of the pass that first saw the router's connection. Passes are about
                // 5 ms apart, which bounds how much loading can slip in ahead of it.
                if (!bench::waitUntil(s.run, 20s, 5ms, [&] {
                        before = bench::cpuSeconds(pid);
                        return s.router.connections() >= 1;
                    }))
                    throw std::runtime_error("no poll within 20 s");
                // The end is seen by counting rows in the database, not by asking the program.
                if (!bench::waitUntil(s.run, 180s, 50ms, [&] {
                        return testsupport::loadedRows(s.db) >= static_cast<long long>(CPU_ROWS);
                    })) {
                    bench::printLogTail(s.run);
                    throw std::runtime_error("the poll was not loaded within 180 s");
                }
                // Taken before the program is told to finish: its shutdown is not loading, and
                // once it has gone there is no process to read.
                const double cpu = bench::cpuSeconds(pid) - before;
                bench::secondsToExit(s.run, 30s);
                const auto rows = printedRows(s.router);
                // The loop inserts the same rows again, so it has to begin with an empty table as
                // the program did.
                testsupport::runSql(s.db, "TRUNCATE oska_traffic");
                const double loopCpu = loopCpuSeconds(s.db, rows);
                // Seconds to microseconds per row: 0.6 s of CPU for 10,000 rows is 60 us. The
                // loop's figure is divided by the rows it really replayed.
                program.push_back(1e6 * cpu / static_cast<double>(CPU_ROWS));
                loop.push_back(1e6 * loopCpu / static_cast<double>(rows.size()));
                ratio.push_back(program.back() / loop.back());
                std::printf("  round %d: tolvar %.1f us/row, loop %.1f us/row, %.2f x\n", round,
                            program.back(), loop.back(), ratio.back());
                // Shows the round at once even when the output goes to a pipe or file and is
                // buffered.
                std::fflush(stdout);
            }
            // Printed for information; the result gets the two medians, whose quotient can differ.
            // With program 60, 90, 100 and loop 50, 60, 100 the ratios are 1.2, 1.5 and 1.0,
            // median 1.2, while the medians give 90 / 60 = 1.5.
            std::printf("  median of the paired ratios %.2f x\n", bench::median(ratio));
            f.result(name, bench::median(program), "us/row",
                     "prepared loop: 2 URL queries + insert", bench::median(loop), "ratio <= 1.5");
        });
}

// ---- Log throughput ---------------------------------------------------------------------------

void logFigure() {
    // What the log path itself takes is bench_log_throughput's figure (the goal is there): here
    // the loader's handling of each refused row sets the pace.
    const std::string name = "log records per second, the program driven by refused rows";
    bench::figure(
        "log throughput: every insert refused by an SQLite trigger", {{name, "records/s", "-"}},
        [&](Figure& f) {
            // Declared before the router and the run, so it is destroyed after them, also when a
            // wait below throws.
            testsupport::SqliteDatabase db;
            const sim::SimulatorOptions options = testsupport::tableOptions(100000, 23);
            testsupport::assignNames(db.connectionString(),
                                     {options.sourceRange, options.destinationRange});
            // RAISE(ABORT) fails the insert and undoes that statement, so the table stays empty
            // and each try ends in an error for the loader to handle. It must exist before the
            // program starts, or the first rows would be accepted.
            testsupport::runSql(db.connectionString(),
                                "CREATE TRIGGER bench_refuse BEFORE INSERT ON OSKA_TRAFFIC BEGIN "
                                "SELECT RAISE(ABORT, 'refused by the benchmark'); END");
            sim::RouterSimulator router(options);
            if (!router.start())
                throw std::runtime_error("the router simulator did not start");
            testsupport::ProgramRun run;
            bench::configure(run, {db.connectionString(), "", "", "", 3600, false}, router);
            run.start();
            if (!bench::waitUntil(run, 60s, 20ms, [&] { return tablePrinted(router); }))
                throw std::runtime_error("the table was not printed within 60 s");
            bench::LineCounter log(run.file("tolvar.log"));
            // Lines written up to now, start-up included. They are the baseline against which the
            // first new line is noticed.
            const long long before = log.update();
            // From the first record of the flood to its last, or 20 s of it; a pause of 3 s
            // ends it.
            std::optional<bench::SteadyClock::time_point> first;
            bench::SteadyClock::time_point last{};
            long long firstCount = before, lastCount = before;
            // The returned bool is left unused, since running into the 60 s limit is also a valid
            // end. Whether there was anything to measure is decided afterwards from `first` and
            // `seconds`.
            bench::waitUntil(run, 60s, 20ms, [&] {
                const long long n = log.update();
                const auto now = bench::SteadyClock::now();
                if (n > lastCount) {
                    // The first batch only sets the starting point, because nobody knows when its
                    // lines began. With 40 lines before, 90 at the first growth and 5,090 five
                    // seconds later, the result is 5,000 records in 5 s, or 1,000 a second.
                    if (!first) {
                        first = now;
                        firstCount = n;
                    }
                    last = now;
                    lastCount = n;
                }
                // Until a record has come `first` is empty and the test stops there, so a slow
                // start is not taken for a pause and `*first` is not read.
                return first && (now - last > 3s || now - *first > 20s);
            });
            // Measured to the last growth of the log, not to the moment the wait ended, so the 3 s
            // pause that ends the flood does not lower the rate.
            const double seconds =
                first ? std::chrono::duration<double>(last - *first).count() : 0.0;
            const long long records = lastCount - firstCount;
            std::printf("  %lld records in %.2f s after the first (%lld before the flood)\n",
                        records, seconds, before);
            bench::printLogTail(run, 4);
            bench::secondsToExit(run, 30s);
            // A flood seen in a single pass has equal first and last times. It gives no rate, and
            // this check also keeps the division below from dividing by zero.
            if (!first || seconds <= 0)
                throw std::runtime_error("no stream of log records to measure");
            f.result(name, static_cast<double>(records) / seconds, "records/s", "-");
        });
}

// ---- Loader threads and connections -----------------------------------------------------------

// The largest n of "Threads=n" in the log, -1 when there is none.
int largestThreadsLine(const std::string& log) {
    // Stays -1 when the text never occurs, which the caller tells apart from a logged 0.
    int largest = -1;
    // The 8 is the length of "Threads=", so atoi starts at the digits and stops at the first other
    // character. Numbers are compared as values: "Threads=2" and "Threads=11" give 11.
    for (std::size_t at = log.find("Threads="); at != std::string::npos;
         at = log.find("Threads=", at + 1))
        largest = std::max(largest, std::atoi(log.c_str() + at + 8));
    return largest;
}

void slowPollsFigure() {
    // Threads beyond those the program had before its first poll: loaders, and whatever else
    // loading makes.
    const std::string threads = "loader threads at most, 100 polls of a database slow to insert";
    const std::string connections = "database connections at most, the same 100 polls";
    bench::figure(
        "100 polls, one a second, into a database taking 0.2 s per row (PostgreSQL)",
        {{threads, "threads", "value <= 2"}, {connections, "connections", "value <= 2"}},
        [&](Figure& f) {
            // 20 rows at 0.2 s each are 4 s of inserting for a poll that comes every second. Work
            // piles up, so a program that took a new thread or connection for each poll would show
            // it in the peaks.
            testsupport::ReliabilityScenario s(testsupport::tableOptions(20, 26), 1);
            Trigger slow(s.db,
                         {"CREATE FUNCTION bench_slow() RETURNS trigger LANGUAGE plpgsql AS $$ "
                          "BEGIN PERFORM pg_sleep(0.2); RETURN NEW; END $$",
                          "CREATE TRIGGER bench_slow BEFORE INSERT ON oska_traffic FOR EACH ROW "
                          "EXECUTE FUNCTION bench_slow()"},
                         {"DROP TRIGGER IF EXISTS bench_slow ON oska_traffic",
                          "DROP FUNCTION IF EXISTS bench_slow()"});
            // A separate connection for observing, opened before the program starts and kept open
            // for the whole figure.
            platform::OdbcConnection watch;
            watch.open(s.db);
            // Counts the server's sessions under this database user except the one asking, whose
            // pid the query leaves out. Any other session of the same user would be counted too.
            const auto connectionsNow = [&] {
                return std::atoi(watch
                                     .queryFirstText("select count(*) from pg_stat_activity "
                                                     "where usename = current_user and pid <> "
                                                     "pg_backend_pid()")
                                     .value_or("0")
                                     .c_str());
            };
            s.start();
            const pid_t pid = s.run.process().pid();
            // The program's own threads, before its first poll (1 s after the start).
            long long base = -1;
            // The connection check comes first here, the reverse of the CPU figure: once the poll
            // has begun, the function returns without reading, and `base` keeps the last count
            // from before it.
            if (!bench::waitUntil(s.run, 20s, 5ms, [&] {
                    if (s.router.connections() >= 1)
                        return true;
                    base = bench::procStatus(pid, "Threads");
                    return false;
                }))
                throw std::runtime_error("no poll within 20 s");
            long long mostThreads = 0;
            int mostConnections = 0;
            std::map<long long, long> seen; // loader threads -> samples
            const auto start = bench::SteadyClock::now();
            const bool done = bench::waitUntil(s.run, 200s, 100ms, [&] {
                // With 4 threads before the first poll and 6 now, n is 2. The peaks are those seen
                // in samples about 100 ms apart.
                const long long n = bench::procStatus(pid, "Threads") - base;
                ++seen[n];
                mostThreads = std::max(mostThreads, n);
                mostConnections = std::max(mostConnections, connectionsNow());
                // Waits for connection 101, so that the 100th poll has had its full second under
                // observation. The printed count is cut back to 100 below.
                return s.router.connections() > SLOW_POLLS;
            });
            const int polls = std::min(s.router.connections(), SLOW_POLLS);
            std::printf("  %d polls in %.0f s%s; threads before the first poll %lld; rows "
                        "loaded %lld\n",
                        polls, bench::secondsSince(start), done ? "" : " (time limit)", base,
                        testsupport::loadedRows(s.db));
            std::printf("  loader threads seen (count: samples):");
            for (const auto& [n, samples] : seen)
                std::printf(" %lld: %ld", n, samples);
            std::printf("\n");
            // The program's own count from its log supplements the samples, which can miss a
            // short-lived thread.
            const int logged = largestThreadsLine(s.run.logText());
            if (logged >= 0)
                std::printf("  largest \"Threads=\" in the log: %d\n", logged);
            if (!done) {
                bench::printLogTail(s.run);
                throw std::runtime_error("fewer than 100 polls: the figures would show less");
            }
            bench::secondsToExit(s.run, 60s);
            // The larger of the two sources is reported. A `logged` of -1 loses to mostThreads,
            // which starts at 0, so a log without such lines changes nothing.
            f.result(threads, static_cast<double>(std::max<long long>(mostThreads, logged)),
                     "threads", "value <= 2");
            f.result(connections, mostConnections, "connections", "value <= 2");
        });
}

// ---- Rows refused by a trigger ----------------------------------------------------------------

// The trigger's rule: about one row in a hundred.
bool refused(const sim::PrintedRow& row) {
    const auto lastOctet = [](const std::string& address) {
        return std::atoi(address.c_str() + address.rfind('.') + 1);
    };
    return lastOctet(row.source) % 10 == 3 && lastOctet(row.destination) % 10 == 3;
}

std::string keyOf(const sim::PrintedRow& row) {
    return row.source + ' ' + row.destination + ' ' + std::to_string(row.packets) + ' ' +
           std::to_string(row.bytes);
}

// Opened in binary so that the offset counts bytes, as file_size does. A file that cannot be
// opened gives an empty string, not an exception.
std::string fileFrom(const std::filesystem::path& path, std::uintmax_t offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keys of the lines in the set-aside files beside the program and in its state folder.
std::multiset<std::string> setAside(testsupport::ReliabilityScenario& s) {
    // A multiset, so that a row written twice, or to both folders, counts twice in size().
    std::multiset<std::string> keys;
    for (const std::string& dir : {s.run.programFolder(), s.run.dir().file("state/tolvar") + "/"}) {
        // The file name is appended directly, so both folder strings must end in a slash; the
        // state folder gets its own above.
        const std::string path = dir + "SQLRouterRejected.txt";
        // Before the first row is set aside there may be no file at all, which counts as no keys.
        if (std::filesystem::exists(path))
            for (const std::string& line : testsupport::fileLines(path))
                if (const std::string key = testsupport::rowKeyOfLine(line); !key.empty())
                    keys.insert(key);
    }
    return keys;
}

void refusalFigure(const bench::PostgresCluster& cluster) {
    const std::string bad = "rows refused by a trigger (P0001) not set aside after <= 2 tries";
    const std::string good = "good rows among them not loaded exactly once";
    bench::figure(
        "10,000 rows, about 1 % refused by a trigger (PostgreSQL)",
        {{bad, "rows", "value <= 0"}, {good, "rows", "value <= 0"}}, [&](Figure& f) {
            testsupport::ReliabilityScenario s(testsupport::tableOptions(REFUSAL_ROWS, 24), 3600);
            // The message repeats the row's four key fields in keyOf's order. That is what later
            // lets the server's log be searched for the tries of one particular row.
            Trigger refuse(
                s.db,
                {"CREATE FUNCTION bench_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                 "IF split_part(NEW.ips, '.', 4)::int % 10 = 3 AND split_part(NEW.ipd, '.', "
                 "4)::int % 10 = 3 THEN RAISE EXCEPTION 'bench refuses % % % %', NEW.ips, "
                 "NEW.ipd, NEW.packets, NEW.bytes; END IF; RETURN NEW; END $$",
                 "CREATE TRIGGER bench_refuse BEFORE INSERT ON oska_traffic FOR EACH ROW "
                 "EXECUTE FUNCTION bench_refuse()"},
                {"DROP TRIGGER IF EXISTS bench_refuse ON oska_traffic",
                 "DROP FUNCTION IF EXISTS bench_refuse()"});
            std::error_code ignored;
            // Size of the server's log before the program starts. Reading from here on keeps
            // messages of earlier work out of the count of tries.
            const std::uintmax_t logFrom = std::filesystem::file_size(cluster.serverLog(), ignored);
            s.start();
            if (!bench::waitUntil(s.run, 60s, 100ms, [&] { return tablePrinted(s.router); }))
                throw std::runtime_error("the table was not printed within 60 s");
            // Taken once the table is complete, as the list that every later check goes by. With
            // 97 of 10,000 rows refused, goodCount is 9,903.
            const std::vector<sim::PrintedRow> rows = printedRows(s.router);
            const auto badCount =
                static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), refused));
            const long long goodCount = static_cast<long long>(rows.size() - badCount);
            // Done when every good row is in and every bad one set aside; 60 s at most.
            const auto start = bench::SteadyClock::now();
            // The set-aside files are read only after the good rows are in, and once a second,
            // since a pass queries the database and may reread both files. `finished` is just
            // printed; the verdict comes from the check of single rows below.
            const bool finished = bench::waitUntil(s.run, 60s, 1s, [&] {
                return testsupport::loadedRows(s.db) >= goodCount && setAside(s).size() >= badCount;
            });
            std::printf("  %zu rows, %zu of them refused; %s after %.1f s\n", rows.size(), badCount,
                        finished ? "finished" : "not finished", bench::secondsSince(start));
            // The program has to be gone before the log, the table and the files are read, so that
            // all three show the same final state.
            bench::secondsToExit(s.run, 60s);
            s.router.stop();

            const std::string serverLog = fileFrom(cluster.serverLog(), logFrom);
            const auto loaded = testsupport::loadedRowKeys(s.db);
            const std::multiset<std::string> aside = setAside(s);
            std::size_t badLeft = 0, goodWrong = 0, mostTries = 0;
            for (const sim::PrintedRow& row : rows) {
                const std::string key = keyOf(row);
                const auto in = loaded.find(key);
                // How often the row is in the table: 0 means lost, 1 is right, 2 means loaded
                // twice.
                const long inTable = in == loaded.end() ? 0 : in->second;
                if (!refused(row)) {
                    // The comparison adds 0 or 1, so a lost row and a repeated one each count as
                    // one wrong row.
                    goodWrong += inTable != 1;
                    continue;
                }
                // Counts the server's error messages for this row, one for each try. The closing
                // newline keeps a row of 400 bytes from also matching the message of one with
                // 4000.
                const std::size_t tries = testsupport::countOccurrences(
                    serverLog, "bench refuses " + row.source + ' ' + row.destination + ' ' +
                                   std::to_string(row.packets) + ' ' + std::to_string(row.bytes) +
                                   '\n');
                mostTries = std::max(mostTries, tries);
                // Both conditions must hold for a bad row to pass: in a set-aside file, and at
                // most 2 tries. One set aside after its third try still adds 1, and a row that
                // fails on both counts adds 1, not 2.
                badLeft += aside.count(key) == 0 || tries > 2;
            }
            std::printf("  bad rows not set aside within 2 tries %zu (most tries of one %zu), "
                        "good rows not loaded once %zu\n",
                        badLeft, mostTries, goodWrong);
            if (badLeft || goodWrong)
                bench::printLogTail(s.run, 6);
            f.result(bad, static_cast<double>(badLeft), "rows", "value <= 0");
            f.result(good, static_cast<double>(goodWrong), "rows", "value <= 0");
        });
}

} // namespace

int main() {
    try {
        // Declared first in the block and so removed last, after the cluster has been destroyed.
        bench::ScratchDir scratch(bench::selfDirectory(), "load");
        bench::usePrivateOdbcDrivers(scratch.path() / "odbc");
        // An empty answer means the network is confined; otherwise it holds the reason, and the
        // run ends before the cluster or the program is started. Within main this string hides the
        // function refused().
        const std::string refused = bench::confineNetwork(scratch.path());
        if (!refused.empty())
            throw std::runtime_error("no private network (" + refused +
                                     "); nothing runs that could send a query outside");
        // Created after the network is confined, so the server starts inside it. Its info path
        // goes into the environment before the first figure, replacing any value already set.
        bench::PostgresCluster cluster(bench::selfDirectory() / "program-load-pg");
        ::setenv("TOLVAR_PG_INFO", cluster.infoPath().c_str(), 1);
        cpuFigure();
        logFigure();
        slowPollsFigure();
        // The one figure that needs the cluster itself, because it counts tries in the server's
        // log.
        refusalFigure(cluster);
        return 0;
    } catch (const std::exception& e) {
        // By the time this prints, unwinding has already destroyed the cluster and the scratch
        // folder objects, as both are locals of the try block.
        std::fprintf(stderr, "bench_program_load: %s\n", e.what());
        return 1;
    }
}
