/*
 * Prepares a reliability scenario and drives it. The constructor fills the database with names,
 * starts the simulator and hands its real port to the program's settings; start() then launches
 * the program. The waits share waitUntil(), which keeps the program's output flowing while it
 * looks at the simulator, the database or the status file. Whether rows have arrived is decided by
 * check(), which compares what the router printed with the tables and the files the program left.
 * Waiting, stopping and describing use the child process, so they need a start() first.
 */
#include "tests/support/ReliabilityRig.h"

#include "router/StoredScript.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TrafficInvariant.h"
#include "tools/simulator/LoginScript.h"
#include "tools/simulator/TrafficGenerator.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;

namespace testsupport {

namespace {

constexpr std::size_t ROWS_PER_STATEMENT = 1000;

// Each value is a finished tuple such as "(1,'x')" and `head` ends in "values", so a statement is
// the head and its tuples joined by commas. 2,500 values become three statements of 1000, 1000 and
// 500 rows; an empty list becomes none.
void runBatched(const std::string& db, const std::string& head,
                const std::vector<std::string>& values) {
    std::vector<std::string> statements;
    for (std::size_t i = 0; i < values.size(); i += ROWS_PER_STATEMENT) {
        std::string sql = head;
        for (std::size_t k = i; k < std::min(values.size(), i + ROWS_PER_STATEMENT); ++k) {
            // Compared with i, not 0: the second statement starts at k = 1000 and must not begin
            // with a comma either.
            if (k != i)
                sql += ',';
            sql += values[k];
        }
        statements.push_back(std::move(sql));
    }
    runSql(db, statements);
}

} // namespace

std::vector<std::string> addressesOf(const std::string& cidr) {
    const auto range = sim::AddressRange::parse(cidr);
    if (!range)
        throw std::invalid_argument("bad range " + cidr);
    std::vector<std::string> addresses;
    // Counted in 64 bits so that even 32 host bits can be shifted and held. A /25 has 7 host bits,
    // hence 128 addresses; the first and the last of the range are included.
    const uint64_t count = uint64_t{1} << range->hostBits;
    for (uint64_t i = 0; i < count; ++i)
        addresses.push_back(sim::dottedAddress(range->base + static_cast<uint32_t>(i)));
    return addresses;
}

// The id runs on across the ranges, so no two addresses share a url row. It starts at 1 on each
// call, which is why prepareDatabase() empties the tables first.
void assignNames(const std::string& db, const std::vector<std::string>& ranges) {
    std::vector<std::string> urls;
    std::vector<std::string> assignments;
    int id = 0;
    for (const std::string& range : ranges)
        for (const std::string& address : addressesOf(range)) {
            ++id;
            // Appended, not "(" + ...: GCC 12 warns falsely (-Wrestrict) on that.
            std::string url(1, '(');
            url.append(std::to_string(id)).append(",'").append(assignedName(address)).append("')");
            urls.push_back(std::move(url));
            assignments.push_back("('" + address + "'," + std::to_string(id) + ")");
        }
    // The url rows go in first, so each id_url in ipurl refers to a row that already exists.
    runBatched(db, "insert into url(id, URL) values", urls);
    runBatched(db, "insert into ipurl(ip, id_url) values", assignments);
}

void prepareDatabase(const std::string& db, const sim::SimulatorOptions& options) {
    resetTrafficTables(db);
    assignNames(db, {options.sourceRange, options.destinationRange});
}

// `port` has to be the one the simulator really listens on, so this comes after the router's
// start. The settings are only collected here; the store is written when the run starts.
void configureRun(ProgramRun& run, const sim::SimulatorOptions& options, std::uint16_t port,
                  int askSeconds, TestDatabaseKind kind) {
    const bool mariadb = kind == TestDatabaseKind::MariaDB;
    run.setting("Database", "ConnectString",
                mariadb ? mariadbInfo().dsnString : postgresInfo().dsnString);
    run.setting("Database", "AfterLoadSql", "CALL split_data_fast()");
    run.setting("Global", "DbUser", mariadb ? mariadbInfo().user : postgresInfo().user);
    run.setting("Global", "DbUserPassword",
                mariadb ? mariadbInfo().password : postgresInfo().password);
    run.setting("Global", "IProuter", "127.0.0.1:" + std::to_string(port));
    run.setting("Global", "RouterAskTime", std::to_string(askSeconds));
    run.setting("Global", "IPresolveDNS", "0");
    // Built from the simulator's own options, so that the login the program plays matches the one
    // the simulator expects.
    run.setting("Global", "CmdWaitAnswer", storedFormOf(sim::loginScript(options)));
}

// The condition is tested before the clock: a limit of zero still gets one test, and a condition
// that comes true during the last pause still counts. The clock is not looked at while done()
// runs, so a slow condition can overrun the limit. Unless the first test settles it, the program
// must have been started, as its output is read between tests.
bool waitUntil(ProgramRun& run, std::chrono::milliseconds limit,
               const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Reads whatever the program printed, waiting at most 100 ms for it.
        run.process().waitForOutput(std::string("\x01\x02", 2), 1ms);
        // Spaces the tests out, since a condition may query the database or work through all the
        // printed rows.
        std::this_thread::sleep_for(20ms);
    }
}

sim::SimulatorOptions tableOptions(std::size_t rows, int prefix) {
    sim::SimulatorOptions options;
    options.sourceRange = "10.0.0.0/" + std::to_string(prefix);
    options.destinationRange = "10.1.0.0/" + std::to_string(prefix);
    options.rowsPerCheckpoint = rows;
    return options;
}

long long loadedRows(const std::string& db) {
    return countRows(db, "OSKA_TRAFFIC");
}

// Looks for the line "VmHWM: <number> kB" and takes the number after the key. A process that has
// ended has no such line even before it is reaped, so this must be asked while it still runs.
long long peakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long long kib = -1;
            status >> kib;
            return kib;
        }
        // Drops the rest of the line, so that the next word read is again a key and not a value.
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

double secondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The search moves on by one character, so overlapping matches count: "aa" is found three times in
// "aaaa".
std::size_t countOccurrences(const std::string& log, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

// EXPECT and not ASSERT, so one failed figure does not hide the others; each failure prints the
// whole set.
void expectInvariant(const InvariantFigures& f, std::size_t maxDoubled) {
    EXPECT_EQ(f.lost, 0u) << f;
    EXPECT_LE(f.doubled, maxDoubled) << f;
    EXPECT_EQ(f.unexpected, 0u) << f;
    EXPECT_EQ(f.rejected, 0u) << f;
    EXPECT_EQ(f.misnamed, 0u) << f;
}

void reportFigures(const std::string& scenario, const InvariantFigures& f,
                   const std::string& more) {
    std::cout << "[figures] " << scenario << ": lost=" << f.lost << " doubled=" << f.doubled
              << " rejected=" << f.rejected << " expected=" << f.expected << " loaded=" << f.loaded
              << " pending=" << f.pending << " torn=" << f.torn << " unexpected=" << f.unexpected
              << (more.empty() ? "" : " ") << more << std::endl;
}

// The router must be running, as port() is asked for the port in use. The other options are kept
// as they are.
void pinPort(sim::RouterSimulator& router) {
    sim::SimulatorOptions options = router.options();
    options.port = router.port();
    router.setOptions(options);
}

// The order matters: the names are in place before the program can look for one, and the port is
// known only once the router has started. The program itself is not launched here, so a test can
// still change its settings.
ReliabilityScenario::ReliabilityScenario(const sim::SimulatorOptions& options, int askSeconds,
                                         TestDatabaseKind kind)
    : db(kind == TestDatabaseKind::MariaDB ? mariadbConnectionString()
                                           : postgresConnectionString()),
      router(options) {
    prepareDatabase(db, options);
    if (!router.start())
        throw std::runtime_error("the router simulator did not start");
    pinPort(router);
    configureRun(run, options, router.port(), askSeconds, kind);
}

void ReliabilityScenario::start() {
    if (!router.running() && !router.start())
        throw std::runtime_error("the router simulator did not start again");
    // A later start, after a stop or a kill, keeps the first time, so that seconds() covers the
    // scenario with its restarts.
    if (!m_started) {
        m_started = true;
        m_began = std::chrono::steady_clock::now();
    }
    run.start();
}

bool ReliabilityScenario::waitForTables(std::size_t tables, std::chrono::milliseconds limit) {
    return waitUntil(run, limit, [&] { return router.printedCount() >= tables; });
}

bool ReliabilityScenario::waitForLoaded(long long rows, std::chrono::milliseconds limit) {
    return waitUntil(run, limit, [&] { return loadedRows(db) >= rows; });
}

std::size_t ReliabilityScenario::unloaded(const TrafficInvariant& extra) {
    return check(extra).unloaded;
}

bool ReliabilityScenario::waitForAllLoaded(std::chrono::milliseconds limit,
                                           const TrafficInvariant& extra) {
    return waitUntil(run, limit, [&] { return unloaded(extra) == 0; });
}

// A restarted program has a new pid and a peak that begins again, hence the maximum over the runs.
// A reading of -1 cannot lower a peak already noted.
void ReliabilityScenario::notePeak() {
    m_peakKiB = std::max(m_peakKiB, peakResidentKiB(run.process().pid()));
}

// The router stays stopped afterwards; the next start() brings it back on its pinned port.
bool ReliabilityScenario::finishLoading(std::chrono::milliseconds limit,
                                        const TrafficInvariant& extra) {
    router.stop();
    return waitForAllLoaded(limit, extra);
}

namespace {

// The end of the last poll as the program's status file gives it; 0 before the first.
double lastPollEnd(const ProgramRun& run) {
    std::ifstream in(run.statusFile());
    // The value stands after the closing brace of the labels: a line ending in "} 12.5" gives
    // 12.5, as strtod() skips the blank. A file that is not there yet has no lines and gives 0.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("tolvar_last_poll_end_timestamp_seconds{", 0) == 0)
            return std::strtod(line.c_str() + line.find('}') + 1, nullptr);
    return 0;
}

} // namespace

bool ReliabilityScenario::stopProgram() {
    // The status is rewritten right after every poll; the next one is a whole interval away.
    const double before = lastPollEnd(run);
    // The result is not used: when no poll ends within 60 seconds, the program is stopped all the
    // same.
    waitUntil(run, 60s, [&] { return lastPollEnd(run) != before; });
    return stopProgramNow();
}

bool ReliabilityScenario::stopProgramNow() {
    // Before the signal, as the peak can no longer be read once the process has ended.
    notePeak();
    const int status = run.terminate();
    // -1 is not a wait status, so it is ruled out before the macros look at it. An end by a signal
    // counts as a failure.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ReliabilityScenario::killProgram() {
    notePeak();
    run.process().signal(SIGKILL);
    // The status itself is not judged: after SIGKILL it tells of a signal, not of an exit code.
    return run.process().wait(10s) != -1;
}

void ReliabilityScenario::report(const std::string& scenario, const InvariantFigures& f,
                                 const std::string& more) const {
    std::ostringstream all;
    // An unmeasured peak is passed on as -1 because -1 / 1024 would print 0. The division drops
    // the remainder: 52,000 KiB is shown as 50MiB.
    all << more << (more.empty() ? "" : " ") << "time=" << std::fixed << std::setprecision(1)
        << seconds() << "s peak=" << (m_peakKiB < 0 ? -1 : m_peakKiB / 1024) << "MiB";
    reportFigures(scenario, f, all.str());
}

namespace {

// The state letter of /proc/<pid>/stat ('Z': ended, not yet reaped), '?' when gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(stat, all);
    // The program's name stands in parentheses and may itself hold blanks or a ')', so the last
    // ')' is taken: in "12 (a) b) S 1" the state is the S two places after it.
    const auto close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

std::string lastLines(const std::string& text, std::size_t lines) {
    std::size_t from = text.size();
    for (std::size_t n = 0; n <= lines && from > 0; ++n)
        from = text.rfind('\n', from - 1);
    return from == std::string::npos ? text : text.substr(from + 1);
}

} // namespace

std::string ReliabilityScenario::describe(std::size_t lines) {
    std::ostringstream out;
    out << "\n--- what the test saw ---\nprogram: pid " << run.process().pid() << ", state "
        << processState(run.process().pid()) << "\nrouter: " << router.printedCount()
        << " tables printed\ndatabase: ";
    // A failed wait may be due to the database being down; the error then becomes part of the
    // text, and the rest is still reported.
    try {
        out << loadedRows(db) << " rows in OSKA_TRAFFIC";
    } catch (const std::exception& e) {
        out << "not readable: " << e.what();
    }
    out << "\nfiles in " << run.programFolder() << ":";
    std::error_code ec;
    // A folder that cannot be opened gives an empty loop and sets ec, which is reported below.
    for (const auto& e : std::filesystem::directory_iterator(run.programFolder(), ec)) {
        std::error_code sizeEc;
        // The program may remove a spool file between the listing and this line; these overloads
        // report that in sizeEc and do not throw. What is not a regular file is shown with 0.
        const auto size = e.is_regular_file(sizeEc) ? e.file_size(sizeEc) : 0;
        out << "\n  " << e.path().filename().string() << " " << size;
    }
    if (ec)
        out << " not readable: " << ec.message();
    // What the program itself last reported: loaders running, lines waiting, the last poll.
    std::ifstream status(run.statusFile());
    out << "\nstatus file:";
    // Lines starting with '#' describe the metrics and hold no values, so they are left out.
    for (std::string line; std::getline(status, line);)
        if (!line.empty() && line[0] != '#')
            out << "\n  " << line;
    out << "\nlast " << lines << " lines of its output:\n"
        << lastLines(run.process().output(), lines) << "\n---";
    return out.str();
}

InvariantFigures ReliabilityScenario::check(const TrafficInvariant& extra) {
    // A copy, so that the caller's rows stay as they were and repeated checks do not add the
    // printed tables twice.
    TrafficInvariant invariant = extra;
    invariant.addPrinted(router.printed());
    return invariant.check(db, run.programFolder(), run.stateFolder());
}

} // namespace testsupport
