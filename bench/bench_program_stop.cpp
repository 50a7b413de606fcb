// How the real program ends on SIGTERM, and what a resolver that never answers does to loading:
// tolvar run headless against the router simulator and a private PostgreSQL cluster, all in a
// network namespace of this benchmark's own (see BenchProgram.h).
//   seconds from SIGTERM to exit: in a poll of a router that sends 1 byte/s; in a load; in a name
//   lookup that a silent resolver never answers; with a backlog (60,000 rows waiting, every
//   lookup refused at once), and the rows lost by those stops (every row the router printed must
//   be in OSKA_TRAFFIC or in the spool files afterwards);
//   seconds until a 5,000-row poll is loaded with names from DNS and a resolver that never
//   answers.

#include "BenchPostgres.h"
#include "BenchProgram.h"
#include "BenchReport.h"
#include "BenchSystem.h"

#include "tests/support/ReliabilityRig.h"
#include "tests/support/TestDatabases.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using bench::Figure;

constexpr auto STOP_LIMIT = 30s;

bool tablePrinted(const sim::RouterSimulator& router) {
    const auto printed = router.printed();
    return std::any_of(printed.begin(), printed.end(),
                       [](const sim::PrintedCheckpoint& p) { return p.complete; });
}

struct StopCase {
    std::string name;    // of the figure
    std::size_t rows;    // in the router's table
    int prefix;          // of its address ranges
    bool dnsOnly;        // names from DNS alone
    bool silentResolver; // a resolver that never answers (otherwise none: refused at once)
    int byteMillis;      // the router's pause after each byte
    // The state to stop in: this holds, and has for `hold`.
    std::function<bool(testsupport::ReliabilityScenario&)> reached;
    std::chrono::milliseconds hold;
    std::chrono::seconds reachLimit;
};

// The seconds from SIGTERM to exit; the rows the stop lost go to `lost`.
double stopIn(const StopCase& c, std::size_t& lost) {
    std::optional<bench::SilentResolver> resolver;
    if (c.silentResolver)
        resolver.emplace();
    sim::SimulatorOptions options = testsupport::tableOptions(c.rows, c.prefix);
    options.byteIntervalMillis = c.byteMillis;
    testsupport::ReliabilityScenario s(options, 3600);
    s.run.setting("Global", "IPresolveDNS", c.dnsOnly ? "1" : "0");
    s.start();
    const auto start = bench::SteadyClock::now();
    if (!bench::waitUntil(s.run, c.reachLimit, 100ms, [&] { return c.reached(s); })) {
        bench::printLogTail(s.run);
        throw std::runtime_error("the state to stop in was not reached within " +
                                 std::to_string(c.reachLimit.count()) + " s");
    }
    bench::waitUntil(s.run, c.hold, 100ms, [] { return false; });
    std::printf("  SIGTERM after %.1f s: %lld of %zu rows loaded, %zu tables printed\n",
                bench::secondsSince(start), testsupport::loadedRows(s.db), c.rows,
                s.router.printedCount());
    bool clean = false;
    const double seconds = bench::secondsToExit(s.run, STOP_LIMIT, &clean);
    std::printf("  ended %.2f s after SIGTERM%s\n", seconds, clean ? "" : ", not with status 0");
    if (!clean || seconds > 5)
        bench::printLogTail(s.run);
    s.router.stop();
    const testsupport::InvariantFigures f = s.check();
    testsupport::reportFigures(c.name, f);
    lost += f.lost;
    return seconds;
}

void stopFigures() {
    const std::string lostName = "rows lost by those four stops";
    const auto connected = [](testsupport::ReliabilityScenario& s) {
        return s.router.connections() >= 1;
    };
    const auto printed = [](testsupport::ReliabilityScenario& s) { return tablePrinted(s.router); };
    const std::vector<StopCase> cases = {
        {"seconds from SIGTERM to exit, in a poll of a router sending 1 byte/s", 100, 26, false,
         false, 1000, connected, 3s, 20s},
        {"seconds from SIGTERM to exit, in a load", 20000, 24, false, false, 0,
         [](testsupport::ReliabilityScenario& s) { return testsupport::loadedRows(s.db) >= 2000; },
         0s, 120s},
        // Soon after the poll: the loader has begun and waits for its first lookups' answers.
        {"seconds from SIGTERM to exit, in a name lookup (silent resolver)", 1000, 26, true, true,
         0, printed, 500ms, 30s},
        {"seconds from SIGTERM to exit, 60,000 rows waiting, resolver unreachable", 60000, 24, true,
         false, 0, printed, 2s, 60s},
    };
    std::vector<bench::Expected> expected;
    for (const StopCase& c : cases)
        expected.push_back({c.name, "s", "value <= 5"});
    expected.push_back({lostName, "rows", "value <= 0"});
    bench::figure("SIGTERM in four states (PostgreSQL)", expected, [&](Figure& f) {
        std::size_t lost = 0;
        bool counted = true;
        for (const StopCase& c : cases) {
            std::printf("  %s\n", c.name.c_str());
            try {
                f.result(c.name, stopIn(c, lost), "s", "value <= 5");
            } catch (const std::exception& e) {
                std::printf("  failed: %s\n", e.what());
                counted = false;
            }
        }
        // A stop that could not be checked leaves the count unknown.
        if (counted)
            f.result(lostName, static_cast<double>(lost), "rows", "value <= 0");
    });
}

void silentResolverFigure() {
    const std::string name = "seconds to load a 5,000-row poll, names from a silent resolver";
    constexpr auto LIMIT = 125s; // above the goal: a load that never ends shows as this
    bench::figure(
        "a 5,000-row poll with a resolver that never answers (PostgreSQL)",
        {{name, "s", "value <= 120"}}, [&](Figure& f) {
            bench::SilentResolver resolver;
            testsupport::ReliabilityScenario s(testsupport::tableOptions(5000, 25), 3600);
            s.run.setting("Global", "IPresolveDNS", "1");
            s.start();
            if (!bench::waitUntil(s.run, 30s, 100ms, [&] { return tablePrinted(s.router); }))
                throw std::runtime_error("the table was not printed within 30 s");
            const auto start = bench::SteadyClock::now();
            const bool loaded = bench::waitUntil(
                s.run, LIMIT, 1s, [&] { return testsupport::loadedRows(s.db) >= 5000; });
            const double seconds = loaded ? bench::secondsSince(start) : LIMIT.count();
            std::printf("  %lld rows loaded after %.1f s\n", testsupport::loadedRows(s.db),
                        bench::secondsSince(start));
            if (!loaded)
                bench::printLogTail(s.run);
            f.result(name, seconds, "s", "value <= 120");
            bench::secondsToExit(s.run, 30s);
        });
}

} // namespace

int main() {
    try {
        bench::ScratchDir scratch(bench::selfDirectory(), "stop");
        bench::usePrivateOdbcDrivers(scratch.path() / "odbc");
        const std::string refused = bench::confineNetwork(scratch.path());
        if (!refused.empty())
            throw std::runtime_error("no private network (" + refused +
                                     "); nothing runs that could send a query outside");
        bench::PostgresCluster cluster(bench::selfDirectory() / "program-stop-pg");
        ::setenv("TOLVAR_PG_INFO", cluster.infoPath().c_str(), 1);
        stopFigures();
        silentResolverFigure();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_program_stop: %s\n", e.what());
        return 1;
    }
}
