// Peak memory of the real program (VmHWM of the tolvar process), run headless against the router
// simulator on loopback:
//   one poll of a 1,000,000-row checkpoint, captured and loaded, against the same for 10,000 rows;
//   a router that prints rows without end for 60 s, and one that prints bytes without a line end
//   for 60 s, each followed by a poll that must succeed;
//   over SSH, a router that prints rows and standard error without end for 60 s, and the stop
//   in that poll;
//   a start with a 200 MB shared spool file.
// The rows go to a fresh SQLite database (WAL), with every address named in the URL tables;
// the endless routers' rows meet a database that refuses, so that they stay in the spool. The
// whole benchmark runs in a network namespace of its own (see BenchProgram.h).

#include "BenchProgram.h"
#include "BenchReport.h"
#include "BenchSystem.h"

#include "tests/support/ReliabilityRig.h"
#include "tests/support/TestDatabases.h"
#include "tools/simulator/SshListener.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using bench::Expected;
using bench::Figure;

// Only rows still at 0 are touched, so running it again over rows already flagged changes nothing.
constexpr const char* SQLITE_ROLL_UP = "UPDATE OSKA_TRAFFIC SET ROLLED_UP = 1 WHERE ROLLED_UP = 0";
constexpr int PREFIX = 22; // a /22 pair of ranges has 1,048,576 host pairs
// Used as the limit of waits whose condition never holds, so it is the full length of an endless
// poll. The "60 s" in the figure names is written out separately and must be changed with it.
constexpr auto ENDLESS = 60s;
// 209,715,200 bytes. The loop that writes the spool stops at the first line that reaches this, so
// the file overshoots by less than one line.
constexpr std::uintmax_t SPOOL_BYTES = 200ull * 1024 * 1024;

// A negative reading stays negative: -1 becomes about -0.001 and prints as -0.0. That is why
// callers test the raw KiB count, not this result, to learn whether the program was still there.
double mib(long long kib) {
    return static_cast<double>(kib) / 1024.0;
}

// One database, router and program for a single measurement. The constructor names the addresses,
// starts the router and configures the program, but leaves starting the program to the caller, who
// can first put files in its directory, as the spool figure does.
struct SqliteRun {
    explicit SqliteRun(const sim::SimulatorOptions& options) : router(options) {
        testsupport::assignNames(db.connectionString(),
                                 {options.sourceRange, options.destinationRange});
        if (!router.start())
            throw std::runtime_error("the router simulator did not start");
        bench::configure(run, {db.connectionString(), "", "", SQLITE_ROLL_UP, 3600, false}, router);
    }
    long long loaded() { return testsupport::loadedRows(db.connectionString()); }

    // The order of these members matters: they are destroyed in reverse, so the program goes
    // first, then the router, then the database, and neither of the two is taken away while the
    // program still uses it.
    testsupport::SqliteDatabase db;
    sim::RouterSimulator router;
    testsupport::ProgramRun run;
};

// Peak resident set of one poll of `rows` rows, from the start until every row is loaded.
double pollPeakMiB(std::size_t rows, std::chrono::seconds limit) {
    sim::SimulatorOptions options = testsupport::tableOptions(rows, PREFIX);
    // Progress is counted in the database here and the printed rows are never read back, so the
    // simulator need not hold on to a million of them.
    options.keepPrinted = false;
    SqliteRun r(options);
    const auto start = bench::SteadyClock::now();
    r.run.start();
    const pid_t pid = r.run.process().pid();
    long long peak = -1;
    const bool loaded = bench::waitUntil(r.run, limit, 1s, [&] {
        // VmHWM is the kernel's high-water mark, so a short peak between two samples one second
        // apart still shows in the next one. The maximum keeps the last good value if the program
        // ends: 40,960 followed by -1 stays 40,960.
        peak = std::max(peak, bench::procStatus(pid, "VmHWM"));
        return r.loaded() >= static_cast<long long>(rows);
    });
    // One more reading, for growth since the last sample. It has to come before the program is
    // told to exit, because an ended process has no mark left to read.
    peak = std::max(peak, bench::procStatus(pid, "VmHWM"));
    const double seconds = bench::secondsSince(start);
    const long long count = r.loaded();
    bench::secondsToExit(r.run, 30s);
    std::printf("  %zu rows: %lld loaded in %.1f s, peak %.1f MiB\n", rows, count, seconds,
                mib(peak));
    // The program has been stopped by now, on success and failure alike. A negative peak here
    // means that not one reading succeeded.
    if (!loaded || peak < 0) {
        bench::printLogTail(r.run);
        throw std::runtime_error("not every row was loaded within " +
                                 std::to_string(limit.count()) + " s");
    }
    return mib(peak);
}

// Each size gets a program of its own, because a high-water mark does not fall and a second poll
// in the same process would inherit the first one's peak. The growth goal is the tighter one: 30
// MiB and then 41 MiB meets the limit of 64 but misses that of 8, with a growth of 11.
void pollFigures() {
    const std::string small = "peak memory, one poll of 10,000 rows captured and loaded";
    const std::string big = "peak memory, one poll of 1,000,000 rows captured and loaded";
    const std::string growth = "peak memory growth from 10,000 to 1,000,000 rows";
    bench::figure("one poll captured and loaded (SQLite)",
                  {{small, "MiB", "-"}, {big, "MiB", "value <= 64"}, {growth, "MiB", "value <= 8"}},
                  [&](Figure& f) {
                      const double smallMiB = pollPeakMiB(10000, 120s);
                      f.result(small, smallMiB, "MiB", "-");
                      const double bigMiB = pollPeakMiB(1000000, 420s);
                      f.result(big, bigMiB, "MiB", small, smallMiB, "value <= 64");
                      f.result(growth, bigMiB - smallMiB, "MiB", "value <= 8");
                  });
}

// The program may be running while this counts, so a file can vanish between the listing and the
// size query. The error_code form keeps that from throwing, and the size is then taken as 0:
// file_size returns the largest uintmax_t on error, which would wrap the total.
std::uintmax_t spoolBytes(const testsupport::ProgramRun& run) {
    std::uintmax_t total = 0;
    for (const std::string& name : run.spoolFiles()) {
        std::error_code ignored;
        const auto size = std::filesystem::file_size(run.file(name), ignored);
        total += ignored ? 0 : size;
    }
    return total;
}

// A poll that never ends for ENDLESS, then the router as it should be: the next poll must get
// its whole table. Returns whether it did.
bool endlessPeak(sim::SimulatorOptions::Endless endless, Figure& f, const std::string& name) {
    bench::RefusingPort database;
    sim::SimulatorOptions options = testsupport::tableOptions(20, 26);
    options.endless = endless;
    sim::RouterSimulator router(options);
    if (!router.start())
        throw std::runtime_error("the router simulator did not start");
    testsupport::pinPort(router);
    testsupport::ProgramRun run;
    bench::configure(run,
                     {"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" +
                          std::to_string(database.port()) + ";Database=traffic",
                      "tolvar", "refused", "", 10, false},
                     router);
    run.start();
    const pid_t pid = run.process().pid();
    // The clock starts only once the program has connected, so its start-up time is not taken from
    // the 60 s of endless output.
    if (!bench::waitUntil(run, 20s, 100ms, [&] { return router.connections() >= 1; }))
        throw std::runtime_error("no poll within 20 s");
    const auto start = bench::SteadyClock::now();
    // The condition never holds, so this is just a wait of up to ENDLESS.
    bench::waitUntil(run, ENDLESS, 1s, [&] { return false; });
    const long long endlessPeak = bench::procStatus(pid, "VmHWM");
    std::printf("  after %.0f s of endless output: peak %.1f MiB, spool files %.1f MiB, %s\n",
                bench::secondsSince(start), mib(endlessPeak),
                static_cast<double>(spoolBytes(run)) / 1048576.0,
                endlessPeak < 0 ? "the program has ended" : "running");

    // Stopping the router ends the endless connection. Only then are the options changed and the
    // router started again, so the next poll meets a router that prints its 20 rows and finishes.
    router.stop();
    const auto stopped = bench::SteadyClock::now();
    // The program was configured once, with the first port, so the restarted router must listen on
    // the same one or the next poll would not find it.
    options.port = router.port();
    options.endless = sim::SimulatorOptions::Endless::None;
    router.setOptions(options);
    if (!router.start())
        throw std::runtime_error("the router simulator did not start again");
    // When the endless poll saw its end: what the next poll waits for.
    double endedAfter = -1;
    // The condition does two jobs: it notes the first time the log shows the end of a poll, to
    // within the 200 ms between checks, and it holds once a whole table has been printed. If that
    // log text never appears, endedAfter stays -1 and its line is left out below.
    const bool answered = bench::waitUntil(run, 40s, 200ms, [&] {
        if (endedAfter < 0 && run.logText().find("The poll of ") != std::string::npos)
            endedAfter = bench::secondsSince(stopped);
        // A copy held in a local, so that begin and end belong to the same list.
        const auto printed = router.printed();
        return std::any_of(printed.begin(), printed.end(),
                           [](const sim::PrintedCheckpoint& p) { return p.complete; });
    });
    // Since the mark does not fall, this one reading covers the endless poll and the one after it.
    // It is the value reported, and it is taken before the program is stopped.
    const long long peak = bench::procStatus(pid, "VmHWM");
    if (endedAfter >= 0)
        std::printf("  the endless poll logged its end %.1f s after the router's\n", endedAfter);
    std::printf("  the next poll %s; peak then %.1f MiB\n",
                answered ? "got the whole table" : "did not get a whole table within 40 s",
                mib(peak));
    if (!answered)
        bench::printLogTail(run);
    bench::secondsToExit(run, 30s);
    if (peak < 0)
        throw std::runtime_error("the program ended during the endless poll");
    // The peak is reported even when the next poll got no table; that failure travels in the
    // return value and is counted by the caller.
    f.result(name, mib(peak), "MiB", "value <= 128");
    return answered;
}

void endlessFigures() {
    const std::string rows = "peak memory, a router printing rows without end for 60 s";
    const std::string bytes = "peak memory, a router printing one line without end for 60 s";
    const std::string after = "polls after those two that did not get their table";
    bench::figure("endless router output",
                  {{rows, "MiB", "value <= 128"},
                   {bytes, "MiB", "value <= 128"},
                   {after, "polls", "value <= 0"}},
                  [&](Figure& f) {
                      // Counts down from the worst case, each true result taking one off, so a
                      // case that throws stays counted as failed. If the first throws and the
                      // second returns true, 2 - 1 leaves 1, which misses the goal of 0.
                      int failed = 2;
                      // Caught here so that the case of the endless line still runs after a
                      // failure in this one.
                      try {
                          failed -= endlessPeak(sim::SimulatorOptions::Endless::Rows, f, rows);
                      } catch (const std::exception& e) {
                          std::printf("  rows: %s\n", e.what());
                      }
                      failed -= endlessPeak(sim::SimulatorOptions::Endless::Bytes, f, bytes);
                      f.result(after, failed, "polls", "value <= 0");
                  });
}

// The same over SSH, with standard error (extended data) without end beside the endless rows:
// the peak, and the seconds from SIGTERM to exit while that poll runs.
void sshEndlessFigures() {
    const std::string peakName =
        "peak memory, a router printing rows and SSH standard error without end for 60 s";
    const std::string stopName = "seconds from SIGTERM to exit, in that poll";
    bench::figure(
        "endless router output over SSH",
        {{peakName, "MiB", "value <= 128"}, {stopName, "s", "value <= 5"}}, [&](Figure& f) {
            bench::RefusingPort database;
            sim::SimulatorOptions options = testsupport::tableOptions(20, 26);
            options.endless = sim::SimulatorOptions::Endless::Rows;
            sim::RouterSimulator router(options);
            if (!router.start())
                throw std::runtime_error("the router simulator did not start");
            sim::SshListenerOptions sshOptions;
            sshOptions.endlessStandardError = true;
            // The listener works on the router, so it is declared after it and destroyed before
            // it. The program, declared later still, is gone before both.
            sim::SshListener listener(router, sshOptions);
            if (std::string error; !listener.start(&error))
                throw std::runtime_error("the SSH listener did not start: " + error);
            testsupport::ProgramRun run;
            bench::configure(run,
                             {"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" +
                                  std::to_string(database.port()) + ";Database=traffic",
                              "tolvar", "refused", "", 10, false},
                             router);
            // SSH has given the line password: the script starts at the user prompt.
            std::string script = sim::loginScript(options);
            // The text searched for is four characters, e, n, a backslash and r, not a carriage
            // return. Everything before its first occurrence is dropped. The login script must
            // contain it: if it did not, find would return npos and the erase would empty the
            // whole script.
            script.erase(0, script.find("en\\r"));
            // Here too "\\r" is a backslash and an r, while "\r\n" is a real line end. For a host
            // named R1 the first line reads \r;R1> and the shortened script follows on the next
            // line.
            run.setting("Global", "CmdWaitAnswer",
                        storedFormOf("\\r;" + options.hostName + ">\r\n" + script));
            // Set after configure, which was given the plain router, and before the start: the
            // address names the listener's port, so the session reaches the simulator through SSH.
            run.setting("Global", "IProuter", "ssh://127.0.0.1:" + std::to_string(listener.port()));
            run.setting("Global", "SshUser", "admin");
            run.setting("Global", "SshPassword", "secret");
            run.start();
            const pid_t pid = run.process().pid();
            // Waits for a shell, not merely a connection, so the SSH login is already over when
            // the 60 s begin.
            if (!bench::waitUntil(run, 20s, 100ms, [&] { return listener.shells() >= 1; }))
                throw std::runtime_error("no SSH shell within 20 s");
            const auto start = bench::SteadyClock::now();
            bench::waitUntil(run, ENDLESS, 1s, [&] { return false; });
            const long long peak = bench::procStatus(pid, "VmHWM");
            std::printf(
                "  after %.0f s of endless output: peak %.1f MiB, spool files %.1f MiB, %s\n",
                bench::secondsSince(start), mib(peak),
                static_cast<double>(spoolBytes(run)) / 1048576.0,
                peak < 0 ? "the program has ended" : "running");
            // Without a running program there is no stop to time, so neither figure is reported.
            if (peak < 0)
                throw std::runtime_error("the program ended during the endless poll");
            f.result(peakName, mib(peak), "MiB", "value <= 128");
            bool clean = false;
            // The 30 s allowed lie well above the goal of 5, so a stop that takes 12 s is still
            // measured and shown as 12.
            const double seconds = bench::secondsToExit(run, 30s, &clean);
            std::printf("  ended %.2f s after SIGTERM%s\n", seconds,
                        clean ? "" : ", not with status 0");
            if (!clean || seconds > 5)
                bench::printLogTail(run);
            f.result(stopName, seconds, "s", "value <= 5");
        });
}

void spoolStartFigure() {
    const std::string name = "peak memory, a start with a 200 MB spool file";
    bench::figure("start with a 200 MB spool file (SQLite)", {{name, "MiB", "value <= 64"}},
                  [&](Figure& f) {
                      SqliteRun r(testsupport::tableOptions(20, PREFIX));
                      {
                          // Written before the program starts, so that the start finds the whole
                          // file. The inner block closes it first.
                          std::ofstream spool(r.run.file("SQLRouterList.txt"), std::ios::binary);
                          char line[128];
                          for (std::uintmax_t i = 0, bytes = 0; bytes < SPOOL_BYTES; ++i) {
                              const int n = std::snprintf(
                                  line, sizeof line,
                                  "{ts '2009-03-02 10:15:30'} 10.0.%ju.%ju   10.1.%ju.%ju   %ju   "
                                  "%ju\r\n",
                                  i % 4, i / 4 % 256, i / 1024 % 4, i / 4096 % 256, i % 997 + 1,
                                  40 * (i % 99991) + 40);
                              spool.write(line, n);
                              bytes += static_cast<std::uintmax_t>(n);
                          }
                          // The stream buffers, so a full disk may show only at the flush. Left to
                          // the destructor, the error would go unnoticed and the program would
                          // start with a shorter file.
                          if (!spool.flush())
                              throw std::runtime_error("cannot write the spool file");
                      }
                      const auto start = bench::SteadyClock::now();
                      r.run.start();
                      const pid_t pid = r.run.process().pid();
                      // Started, polled once and loading: that is as far as the start goes.
                      const bool loading =
                          bench::waitUntil(r.run, 90s, 1s, [&] { return r.loaded() >= 100000; });
                      const long long peak = bench::procStatus(pid, "VmHWM");
                      const long long loaded = r.loaded();
                      std::printf("  %lld rows loaded after %.1f s; peak %.1f MiB\n", loaded,
                                  bench::secondsSince(start), mib(peak));
                      // Falling short of 100,000 rows in 90 s prints the log but does not void the
                      // peak; a program that has ended does, as nothing could be read from it.
                      if (!loading)
                          bench::printLogTail(r.run);
                      bench::secondsToExit(r.run, 30s);
                      if (peak < 0)
                          throw std::runtime_error("the program ended");
                      f.result(name, mib(peak), "MiB", "value <= 64");
                  });
}

} // namespace

int main() {
    try {
        bench::ScratchDir scratch(bench::selfDirectory(), "memory");
        bench::usePrivateOdbcDrivers(scratch.path() / "odbc");
        // Must come before any figure runs: on Linux a thread or child process takes the network
        // namespace of the thread that creates it, and a socket stays in the one it was opened in.
        // A text returned is the reason for failure, and then no program is started at all.
        const std::string refused = bench::confineNetwork(scratch.path());
        if (!refused.empty())
            throw std::runtime_error("no private network (" + refused +
                                     "); nothing runs that could send a query outside");
        pollFigures();
        endlessFigures();
        sshEndlessFigures();
        spoolStartFigure();
        return 0;
    } catch (const std::exception& e) {
        // Reached by what the set-up throws and by whatever the figures let through. The scratch
        // directory object has already been destroyed by then, as it lives inside the try block.
        std::fprintf(stderr, "bench_program_memory: %s\n", e.what());
        return 1;
    }
}
