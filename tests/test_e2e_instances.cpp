// Several routers, one Tolvar instance each (`--instance NAME --headless`), side by side as one
// user runs them, loading into the test PostgreSQL; their status files read the way monitoring
// reads them: node_exporter's textfile collector on loopback, scraped over HTTP and parsed by the
// Prometheus client library; and `tolvar --status` and the usage errors of the real program.

#include "tests/support/ChildProcess.h"
#include "tests/support/Ports.h"
#include "tests/support/ReliabilityRig.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TrafficInvariant.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr const char* NODE_EXPORTER = "/usr/bin/prometheus-node-exporter";
constexpr const char* PYTHON = "/usr/bin/python3";
const std::string SCRAPER = std::string(TOLVAR_SOURCE_DIR) + "/tests/test_e2e_instances.py";
constexpr int ASK_SECONDS = 2;

int exitCodeOf(int status) {
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the Prometheus client library made of one scrape of the exporter.
struct Scrape {
    int exitCode = -1;
    std::string text;
    std::map<std::string, double> samples;    // 'name{k="v",...}' with sorted labels
    std::map<std::string, std::string> types; // family name -> type

    std::optional<double> value(const std::string& key) const {
        const auto it = samples.find(key);
        return it == samples.end() ? std::nullopt : std::optional<double>(it->second);
    }
    // The sample of `metric` for `instance` (and one more label, sorted after "instance").
    std::optional<double> of(const std::string& metric, const std::string& instance,
                             const std::string& more = "") const {
        return value(metric + "{instance=\"" + instance + "\"" + (more.empty() ? "" : ",") + more +
                     "}");
    }
    double get(const std::string& metric, const std::string& instance,
               const std::string& more = "") const {
        return of(metric, instance, more).value_or(-1);
    }
    // The outcome whose gauge is 1, "" when none or several are.
    std::string outcome(const std::string& instance) const {
        std::string found;
        for (const char* name : {"ok", "connect_failed", "no_answer", "no_table", "cut", "resumed"})
            if (get("tolvar_last_poll_outcome", instance,
                    std::string("outcome=\"") + name + "\"") == 1) {
                if (!found.empty())
                    return "";
                found = name;
            }
        return found;
    }
    // The lines of ours and of the textfile collector, for a failure message.
    std::string ours() const {
        std::string out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.find("tolvar_") != std::string::npos ||
                line.find("node_textfile") != std::string::npos ||
                line.rfind("no answer", 0) == 0 || line.find("Error") != std::string::npos)
                out += line + '\n';
        return out.empty() ? text : out;
    }
};

// Debian's prometheus-node-exporter on a loopback port with only its textfile collector.
class NodeExporter {
public:
    explicit NodeExporter(const std::string& textfileDir) {
        for (const char* program : {NODE_EXPORTER, PYTHON})
            if (::access(program, X_OK) != 0)
                throw std::runtime_error(std::string(program) +
                                         " is missing: scripts/install-deps installs the "
                                         "packages of scripts/packages.txt");
        // The port is free when picked; another program may take it before the exporter does,
        // which it says by ending at once, so a few tries.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = closedPort();
            m_process = std::make_unique<ChildProcess>(
                NODE_EXPORTER,
                std::vector<std::string>{"--web.listen-address=127.0.0.1:" + std::to_string(m_port),
                                         "--web.disable-exporter-metrics",
                                         "--collector.disable-defaults", "--collector.textfile",
                                         "--collector.textfile.directory=" + textfileDir},
                std::map<std::string, std::string>{});
            const auto deadline = std::chrono::steady_clock::now() + 15s;
            while (std::chrono::steady_clock::now() < deadline) {
                if (m_process->wait(1ms) != -1)
                    break;
                if (scrape().exitCode == 0)
                    return;
                std::this_thread::sleep_for(50ms);
            }
        }
        throw std::runtime_error("prometheus-node-exporter did not answer on loopback:\n" +
                                 m_process->output());
    }

    Scrape scrape() const {
        ChildProcess python(PYTHON, {SCRAPER, std::to_string(m_port)}, {});
        Scrape s;
        s.exitCode = exitCodeOf(python.wait(20s));
        python.waitForOutput("# end\n", s.exitCode == 0 ? 5s : 0ms);
        s.text = python.output();
        std::istringstream in(s.text);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("# family ", 0) == 0) {
                std::istringstream f(line.substr(9));
                std::string name, type;
                f >> name >> type;
                s.types[name] = type;
            } else if (const auto space = line.rfind(' ');
                       space != std::string::npos && line.find('{') != std::string::npos) {
                s.samples[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
            }
        }
        return s;
    }

    ChildProcess& process() { return *m_process; }

private:
    std::uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

// One router and the instance that polls it.
struct RouterInstance {
    RouterInstance(std::string instanceName, const sim::SimulatorOptions& options)
        : name(std::move(instanceName)), router(options) {}
    std::string name;
    sim::RouterSimulator router;
    ProgramRun run;
    // The first octet pair of this router's source addresses ("10.2."), which tells its rows.
    std::string sourcePrefix;
};

std::string lastLines(const std::string& text, std::size_t lines) {
    std::size_t from = text.size();
    for (std::size_t n = 0; n <= lines && from > 0; ++n)
        from = text.rfind('\n', from - 1);
    return from == std::string::npos ? text : text.substr(from + 1);
}

class Instances : public ::testing::Test {
protected:
    void SetUp() override { db = postgresConnectionString(); }

    // `count` routers gw1.., each with ranges of its own (10.2k.0.0/26 to 10.2k+1.0.0/26), and
    // an instance for each whose status file is in the exporter's folder.
    void makeInstances(int count, std::size_t rows) {
        std::vector<std::string> ranges;
        for (int k = 0; k < count; ++k) {
            sim::SimulatorOptions options = tableOptions(rows, 26);
            options.sourceRange = "10." + std::to_string(2 * k) + ".0.0/26";
            options.destinationRange = "10." + std::to_string(2 * k + 1) + ".0.0/26";
            options.seed = static_cast<unsigned>(k + 1);
            options.hostName = "gw" + std::to_string(k + 1);
            ranges.push_back(options.sourceRange);
            ranges.push_back(options.destinationRange);
            auto r = std::make_unique<RouterInstance>(options.hostName, options);
            r->sourcePrefix = "10." + std::to_string(2 * k) + ".";
            if (!r->router.start())
                throw std::runtime_error("the router simulator did not start");
            pinPort(r->router);
            r->run.setHome(home.path().string());
            r->run.setInstance(r->name);
            configureRun(r->run, options, r->router.port(), ASK_SECONDS);
            r->run.setting("Global", "StatusFile", textfiles.file(r->name + ".prom"));
            routers.push_back(std::move(r));
        }
        resetTrafficTables(db);
        assignNames(db, ranges);
        exporter = std::make_unique<NodeExporter>(textfiles.path().string());
    }

    // Tests `done` about every 0.1 s until it holds or `limit` has passed, reading every
    // child's output meanwhile (one whose pipe fills up would block).
    bool waitFor(std::chrono::milliseconds limit, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            for (auto& r : routers)
                if (r->run.started())
                    r->run.process().waitForOutput(std::string("\x01\x02", 2), 1ms);
            exporter->process().waitForOutput(std::string("\x01\x02", 2), 1ms);
            std::this_thread::sleep_for(20ms);
        }
    }

    // Scrapes until `done` holds for the scrape; `last` is the last one seen.
    bool waitForScrape(std::chrono::milliseconds limit,
                       const std::function<bool(const Scrape&)>& done) {
        return waitFor(limit, [&] {
            last = exporter->scrape();
            return last.exitCode == 0 && done(last);
        });
    }

    // `tolvar --status --instance NAME`: its exit code and what it printed.
    std::pair<int, std::string> status(RouterInstance& r) {
        auto child = r.run.launch({"--status", "--instance", r.name});
        const int code = exitCodeOf(child->wait(30s));
        return {code, child->output()};
    }

    std::size_t unloadedOfAll() {
        std::size_t unloaded = 0;
        for (const auto& r : routers) {
            TrafficInvariant own;
            own.addPrinted(r->router.printed());
            // Other routers' rows are in the table too: only the missing count here.
            unloaded += own.check(db, r->run.programFolder()).unloaded;
        }
        return unloaded;
    }

    std::string describe() {
        std::ostringstream out;
        out << "\n--- what the test saw ---\nlast scrape (exit " << last.exitCode << "):\n"
            << last.ours();
        try {
            out << "database: " << loadedRows(db) << " rows in OSKA_TRAFFIC\n";
        } catch (const std::exception& e) {
            out << "database: not readable: " << e.what() << '\n';
        }
        for (auto& r : routers) {
            out << r->name << ": " << r->router.printedCount() << " tables printed";
            if (r->run.started())
                out << ", last lines of its output:\n" << lastLines(r->run.process().output(), 12);
            out << '\n';
        }
        out << "---";
        return out.str();
    }

    void stopAll() {
        for (auto& r : routers) {
            const int code = exitCodeOf(r->run.terminate());
            EXPECT_EQ(code, 0) << r->name << describe();
        }
    }

    std::string db;
    TempDir home;      // config/ and state/ of the user running the instances
    TempDir textfiles; // the exporter's textfile folder
    std::vector<std::unique_ptr<RouterInstance>> routers;
    std::unique_ptr<NodeExporter> exporter;
    Scrape last;
};

// Rows in the spool files of `folder`: those whose source begins with `prefix` and the others.
void countSpoolRows(const std::string& folder, const std::string& prefix, std::size_t& own,
                    std::size_t& foreign) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        if (e.path().filename().string().rfind("SQLRouterList", 0) != 0)
            continue;
        // A file a loader renamed or removed meanwhile simply reads as empty.
        for (const std::string& line : fileLines(e.path().string())) {
            const std::string key = rowKeyOfLine(line);
            if (key.empty())
                continue;
            (key.rfind(prefix, 0) == 0 ? own : foreign) += 1;
        }
    }
}

TEST_F(Instances, ThreeRoutersSideBySideLoadEveryRowOnceWithTheirFilesApart) {
    makeInstances(3, 200);
    const std::time_t began = std::time(nullptr);
    for (auto& r : routers)
        r->run.start();

    // Every instance has polled its router whole, and says so through the exporter.
    const auto allPolled = [&](const Scrape& s) {
        return std::all_of(routers.begin(), routers.end(), [&](const auto& r) {
            return r->router.printedCount() >= 2 && s.get("tolvar_up", r->name) == 1 &&
                   s.outcome(r->name) == "ok" && s.get("tolvar_last_poll_rows", r->name) == 200;
        });
    };
    ASSERT_TRUE(waitForScrape(60s, allPolled)) << describe();
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(last.value("node_textfile_scrape_error{}"), 0.0) << last.ours();
    EXPECT_EQ(last.types["tolvar_up"], "gauge");
    EXPECT_EQ(last.types["tolvar_last_poll_outcome"], "gauge");
    // The client library drops the _total of a counter's family name.
    EXPECT_EQ(last.types["tolvar_rows_inserted"], "counter") << last.ours();
    EXPECT_EQ(last.types["tolvar_rows_set_aside"], "counter") << last.ours();
    for (auto& r : routers) {
        SCOPED_TRACE(r->name);
        // Each status file is one of the collector's (the label names the file, whole or its
        // base name, by the exporter's version).
        const std::string file = r->name + ".prom\"}";
        EXPECT_TRUE(std::any_of(last.samples.begin(), last.samples.end(), [&](const auto& kv) {
            return kv.first.rfind("node_textfile_mtime_seconds{file=", 0) == 0 &&
                   kv.first.size() > file.size() &&
                   kv.first.compare(kv.first.size() - file.size(), file.size(), file) == 0;
        })) << last.ours();
        const double start = last.get("tolvar_last_poll_start_timestamp_seconds", r->name);
        const double end = last.get("tolvar_last_poll_end_timestamp_seconds", r->name);
        EXPECT_GE(start, static_cast<double>(began) - 1) << last.ours();
        EXPECT_LE(start, end) << last.ours();
        EXPECT_LE(end, static_cast<double>(now) + 1) << last.ours();
        EXPECT_EQ(last.get("tolvar_poll_interval_seconds", r->name), ASK_SECONDS);
        EXPECT_EQ(last.get("tolvar_rows_set_aside_total", r->name), 0) << last.ours();
        const double loaders = last.get("tolvar_loader_threads", r->name);
        EXPECT_TRUE(loaders >= 0 && loaders <= 2) << loaders;
    }

    const auto [healthy, healthyText] = status(*routers[0]);
    EXPECT_EQ(healthy, 0) << healthyText << describe();
    EXPECT_NE(healthyText.find("Verdict:            ok"), std::string::npos) << healthyText;

    // A second gw1 finds the first one's folder locked and ends; gw2 polls on meanwhile.
    const double gw2Before = last.get("tolvar_last_poll_end_timestamp_seconds", "gw2");
    {
        auto second = routers[0]->run.launch({"--instance", "gw1", "--headless"});
        const int code = exitCodeOf(second->wait(30s));
        EXPECT_EQ(code, 1) << second->output();
        EXPECT_NE(second->output().find("Another Tolvar is already running with the spool folder " +
                                        routers[0]->run.programFolder()),
                  std::string::npos)
            << second->output();
    }
    EXPECT_EQ(::kill(routers[1]->run.process().pid(), 0), 0) << describe();
    EXPECT_TRUE(waitForScrape(30s, [&](const Scrape& s) {
        return s.get("tolvar_last_poll_end_timestamp_seconds", "gw2") > gw2Before &&
               s.outcome("gw2") == "ok";
    })) << describe();

    // With the database away the rows wait, each router's in its own instance's folder only.
    std::map<std::string, std::size_t> ownSeen, foreignSeen;
    {
        PostgresServerStop down("fast");
        ASSERT_TRUE(waitFor(60s, [&] {
            return std::all_of(routers.begin(), routers.end(), [&](const auto& r) {
                std::size_t own = 0, foreign = 0;
                countSpoolRows(r->run.programFolder(), r->sourcePrefix, own, foreign);
                ownSeen[r->name] = own;
                foreignSeen[r->name] = std::max(foreignSeen[r->name], foreign);
                return own >= 200;
            });
        })) << describe();
    }

    // A loader starts after a poll that reached its router: the backlog is in with the next
    // polls.
    ASSERT_TRUE(waitFor(60s, [&] { return unloadedOfAll() == 0; })) << describe();

    // The routers stop answering; once everything is in, each instance counts exactly the rows
    // of its own router as inserted, and nothing waits.
    for (auto& r : routers)
        r->router.stop();
    ASSERT_TRUE(waitFor(90s, [&] { return unloadedOfAll() == 0; })) << describe();
    ASSERT_TRUE(waitForScrape(30s, [&](const Scrape& s) {
        return std::all_of(routers.begin(), routers.end(), [&](const auto& r) {
            TrafficInvariant own;
            own.addPrinted(r->router.printed());
            return s.get("tolvar_rows_inserted_total", r->name) ==
                       static_cast<double>(own.expected()) &&
                   s.get("tolvar_spool_lines_waiting", r->name) == 0 &&
                   s.get("tolvar_oldest_waiting_row_timestamp_seconds", r->name) == 0 &&
                   s.get("tolvar_loader_threads", r->name) == 0;
        });
    })) << describe();

    // Every row of every router exactly once, and each router's rows are its own: seen from one
    // router, the rows of the others are the only ones nobody printed.
    std::size_t allExpected = 0;
    for (auto& r : routers) {
        TrafficInvariant own;
        own.addPrinted(r->router.printed());
        allExpected += own.expected();
    }
    for (auto& r : routers) {
        SCOPED_TRACE(r->name);
        TrafficInvariant own;
        own.addPrinted(r->router.printed());
        const InvariantFigures f = own.check(db, r->run.programFolder());
        reportFigures("instance " + r->name, f);
        EXPECT_GE(f.expected, 400u);
        EXPECT_EQ(f.lost, 0u) << f;
        EXPECT_EQ(f.doubled, 0u) << f;
        EXPECT_EQ(f.rejected, 0u) << f;
        EXPECT_EQ(f.misnamed, 0u) << f;
        EXPECT_EQ(f.unexpected, allExpected - f.expected) << f;
        std::size_t rows = 0;
        for (const auto& [key, n] : loadedRowKeys(db))
            if (key.rfind(r->sourcePrefix, 0) == 0)
                rows += static_cast<std::size_t>(n);
        EXPECT_EQ(rows, f.expected);
    }
    EXPECT_EQ(static_cast<std::size_t>(loadedRows(db)), allExpected);

    stopAll();
    ASSERT_TRUE(waitForScrape(30s, [&](const Scrape& s) {
        return std::all_of(routers.begin(), routers.end(),
                           [&](const auto& r) { return s.get("tolvar_up", r->name) == 0; });
    })) << describe();
    const auto [stopped, stoppedText] = status(*routers[0]);
    EXPECT_EQ(stopped, 1) << stoppedText;
    EXPECT_NE(stoppedText.find("Tolvar is not running"), std::string::npos) << stoppedText;

    // Files apart: each instance's log and spool in its own folder and nowhere else.
    std::set<std::string> stateEntries, storeEntries;
    for (const auto& e : std::filesystem::directory_iterator(routers[0]->run.stateFolder()))
        stateEntries.insert(e.path().filename().string());
    for (const auto& e : std::filesystem::directory_iterator(home.file("config/tolvar")))
        storeEntries.insert(e.path().filename().string());
    EXPECT_EQ(stateEntries, (std::set<std::string>{"gw1", "gw2", "gw3"}));
    EXPECT_EQ(storeEntries, (std::set<std::string>{"gw1.ini", "gw2.ini", "gw3.ini"}));
    for (auto& r : routers) {
        SCOPED_TRACE(r->name);
        EXPECT_GE(ownSeen[r->name], 200u);
        EXPECT_EQ(foreignSeen[r->name], 0u) << "rows of another router in its spool files";
        // The list names the folder (on standard error, headless); the log file is in it.
        const std::string& output = r->run.process().output();
        EXPECT_EQ(countOccurrences(output, "Spool and log files in " + r->run.programFolder()), 1u)
            << lastLines(output, 20);
        EXPECT_GT(countOccurrences(r->run.logText(), "Finish CALL split_data_fast()"), 0u)
            << lastLines(r->run.logText(), 5);
        EXPECT_TRUE(r->run.spoolFiles().empty()) << r->run.spoolFiles().front();
    }
}

TEST_F(Instances, StatusThroughADatabaseOutageAndBack) {
    makeInstances(1, 200);
    RouterInstance& gw1 = *routers[0];
    gw1.run.start();
    ASSERT_TRUE(waitForScrape(60s, [&](const Scrape& s) {
        return s.outcome("gw1") == "ok" && s.get("tolvar_rows_inserted_total", "gw1") >= 200 &&
               s.get("tolvar_spool_lines_waiting", "gw1") == 0;
    })) << describe();
    EXPECT_EQ(last.get("tolvar_oldest_waiting_row_timestamp_seconds", "gw1"), 0);
    EXPECT_EQ(status(gw1).first, 0) << status(gw1).second;

    double firstWaiting = 0;
    double oldest = 0;
    {
        PostgresServerStop down("fast");
        const double stoppedAt = static_cast<double>(std::time(nullptr));
        // The rows of the polls meanwhile wait; the oldest of them keeps its stamp.
        ASSERT_TRUE(waitForScrape(30s, [&](const Scrape& s) {
            return s.get("tolvar_spool_lines_waiting", "gw1") >= 200 &&
                   s.get("tolvar_oldest_waiting_row_timestamp_seconds", "gw1") > 0;
        })) << describe();
        firstWaiting = last.get("tolvar_spool_lines_waiting", "gw1");
        oldest = last.get("tolvar_oldest_waiting_row_timestamp_seconds", "gw1");
        EXPECT_GE(oldest, stoppedAt - ASK_SECONDS - 1) << last.ours();
        EXPECT_LE(oldest, static_cast<double>(std::time(nullptr))) << last.ours();
        EXPECT_EQ(last.outcome("gw1"), "ok") << last.ours();
        ASSERT_TRUE(waitForScrape(30s, [&](const Scrape& s) {
            return s.get("tolvar_spool_lines_waiting", "gw1") >= firstWaiting + 200;
        })) << describe();
        EXPECT_EQ(last.get("tolvar_oldest_waiting_row_timestamp_seconds", "gw1"), oldest)
            << last.ours();

        // Three poll intervals (of at least the shortest one Properties takes) after the oldest
        // row, the verdict turns.
        std::pair<int, std::string> verdict;
        EXPECT_TRUE(waitFor(90s,
                            [&] {
                                verdict = status(gw1);
                                return verdict.first == 1;
                            }))
            << verdict.second << describe();
        EXPECT_NE(verdict.second.find("longer than three poll intervals"), std::string::npos)
            << verdict.second;
        EXPECT_GT(std::time(nullptr) - static_cast<std::time_t>(oldest), 3 * 10) << verdict.second;
    }
    // Back: everything waiting is loaded, and the figures fall back.
    ASSERT_TRUE(waitForScrape(60s, [&](const Scrape& s) {
        return s.get("tolvar_spool_lines_waiting", "gw1") == 0 &&
               s.get("tolvar_oldest_waiting_row_timestamp_seconds", "gw1") == 0;
    })) << describe();
    EXPECT_GE(last.get("tolvar_rows_inserted_total", "gw1"), firstWaiting + 400) << last.ours();
    const auto [back, backText] = status(gw1);
    EXPECT_EQ(back, 0) << backText;

    gw1.router.stop();
    ASSERT_TRUE(waitFor(60s, [&] { return unloadedOfAll() == 0; })) << describe();
    stopAll();
    TrafficInvariant own;
    own.addPrinted(gw1.router.printed());
    const InvariantFigures f = own.check(db, gw1.run.programFolder(), gw1.run.stateFolder());
    reportFigures("instance status through an outage", f);
    expectInvariant(f, 0);
}

TEST_F(Instances, StatusOfACutPollAndTheOneThatResumesIt) {
    makeInstances(1, 500);
    RouterInstance& gw1 = *routers[0];
    // Past the login and well into the table.
    gw1.router.setDropAfterBytes(12000);
    gw1.run.start();
    ASSERT_TRUE(waitForScrape(60s, [&](const Scrape& s) { return s.outcome("gw1") == "cut"; }))
        << describe();
    const double cutRows = last.get("tolvar_last_poll_rows", "gw1");
    EXPECT_GT(cutRows, 0) << last.ours();
    EXPECT_LT(cutRows, 500) << last.ours();
    const auto [cut, cutText] = status(gw1);
    EXPECT_EQ(cut, 1) << cutText;
    EXPECT_NE(cutText.find("the last poll ended cut"), std::string::npos) << cutText;

    // The next poll fetches the cut table again and is "resumed"; the one after it "ok". The
    // status stays a whole poll interval, many scrapes long.
    gw1.router.setDropAfterBytes(-1);
    std::vector<std::string> seen{"cut"};
    ASSERT_TRUE(waitForScrape(60s, [&](const Scrape& s) {
        const std::string outcome = s.outcome("gw1");
        if (outcome != seen.back())
            seen.push_back(outcome);
        return outcome == "ok";
    })) << describe();
    EXPECT_EQ(seen, (std::vector<std::string>{"cut", "resumed", "ok"})) << last.ours();
    EXPECT_EQ(last.get("tolvar_last_poll_rows", "gw1"), 500) << last.ours();
    const auto [ok, okText] = status(gw1);
    EXPECT_EQ(ok, 0) << okText;

    gw1.router.stop();
    ASSERT_TRUE(waitFor(60s, [&] { return unloadedOfAll() == 0; })) << describe();
    stopAll();
    TrafficInvariant own;
    own.addPrinted(gw1.router.printed());
    const InvariantFigures f = own.check(db, gw1.run.programFolder(), gw1.run.stateFolder());
    reportFigures("instance status of a cut poll", f);
    expectInvariant(f, 0);
}

// The real program's command line: what it refuses, and --status without a status file.
TEST(InstancesCommandLine, UsageErrorsAndStatusWithoutAFile) {
    ProgramRun run;
    // A copy of the program under another name, whose own store is poller.ini.
    const std::string poller = run.dir().file("poller");
    std::filesystem::copy_file(TOLVAR_EXECUTABLE, poller);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string inOutput; // on standard error for a usage error, else on standard output
        std::string program = TOLVAR_EXECUTABLE;
    };
    const std::vector<Case> cases{
        // The unnamed instance's names: its status label, and its store.
        {{"--instance", "default"}, 2, "instance name \"default\" is the status report's name"},
        {{"-i", "tolvar", "--headless"},
         2,
         "instance name \"tolvar\" would share the settings store tolvar.ini"},
        {{"--status", "--instance=tolvar"}, 2, "would share the settings store tolvar.ini"},
        {{"--instance", "poller"},
         2,
         "instance name \"poller\" would share the settings store poller.ini",
         poller},
        {{"--instance", "tolvar"}, 2, "would share the settings store tolvar.ini", poller},
        {{"--status", "--instance", "default"}, 2, "is the status report's name", poller},
        {{"--status", "--instance", "poller"}, 1, "Verdict:            no status yet"},
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"--headless", "-x"}, 2, "unknown option -x"},
        {{"--instance", "gw/1"}, 2, "instance name \"gw/1\" is not"},
        {{"--instance", "../gw1"}, 2, "instance name \"../gw1\" is not"},
        {{"-i", ""}, 2, "instance name \"\" is not"},
        {{"--instance"}, 2, "option --instance needs a name"},
        {{"--status", "--instance", "never-run"}, 1, "Verdict:            no status yet"},
        {{"--status"}, 1, "Verdict:            no status yet"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += " '" + a + "'";
        SCOPED_TRACE(std::filesystem::path(c.program).filename().string() + shown);
        // Standard output and standard error apart: the usage of an error goes to the second.
        for (const bool stderrOnly : {true, false}) {
            std::vector<std::string> args{"-c",
                                          stderrOnly ? "exec \"$0\" \"$@\" 2>&1 1>/dev/null"
                                                     : "exec \"$0\" \"$@\" 2>/dev/null",
                                          c.program};
            args.insert(args.end(), c.args.begin(), c.args.end());
            ChildProcess shell("/bin/sh", args,
                               {{"XDG_CONFIG_HOME", run.dir().file("config")},
                                {"XDG_STATE_HOME", run.dir().file("state")}});
            const int code = exitCodeOf(shell.wait(30s));
            EXPECT_EQ(code, c.exitCode) << shell.output();
            const bool usageError = c.exitCode == 2;
            const std::string& out = shell.output();
            if (stderrOnly == usageError) {
                EXPECT_NE(out.find(c.inOutput), std::string::npos) << out;
                if (usageError) {
                    EXPECT_NE(out.find("Usage: tolvar [--instance NAME] [--headless]"),
                              std::string::npos)
                        << out;
                }
            } else {
                EXPECT_EQ(out, "");
            }
        }
    }
    // A refused name made no folder.
    EXPECT_FALSE(std::filesystem::exists(run.dir().file("state/gw1")));
    EXPECT_FALSE(std::filesystem::exists(run.dir().file("state/tolvar/gw")));
    for (const char* name : {"default", "tolvar", "poller"})
        EXPECT_FALSE(std::filesystem::exists(run.dir().file("state/tolvar/") + name)) << name;
}

// A copy run under another name reads the store named after it, as its log file is; one without
// a store of its own goes on with tolvar.ini and says so in one line. The router address each
// store names shows which one was read.
TEST(InstancesRenamedCopy, ReadsTheStoreNamedAfterItOrTolvarIni) {
    TempDir dir;
    const std::string config = dir.file("config") + "/tolvar/";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(dir.file("poller"));
    std::filesystem::create_directories(dir.file("tolvar"));
    std::filesystem::copy_file(TOLVAR_EXECUTABLE, dir.file("poller/poller"));
    std::filesystem::copy_file(TOLVAR_EXECUTABLE, dir.file("tolvar/tolvar"));
    const std::string port = std::to_string(closedPort());
    const auto writeStore = [&](const std::string& name, const std::string& router) {
        std::ofstream(config + name, std::ios::binary)
            << "[Database]\nConnectString=Driver=SQLite3;Database=" << dir.file("none.db")
            << ";\n[Global]\nIProuter=" << router << "\n";
        std::filesystem::permissions(config + name, std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_write);
    };
    const std::string installedRouter = "127.0.0.2:" + port;
    const std::string ownRouter = "127.0.0.3:" + port;
    writeStore("tolvar.ini", installedRouter);
    const std::string note = "There is no settings store " + config +
                             "poller.ini: the settings are read from " + config + "tolvar.ini";

    std::map<std::string, std::string> env{{"QT_QPA_PLATFORM", "offscreen"},
                                           {"XDG_CONFIG_HOME", dir.file("config")},
                                           {"XDG_STATE_HOME", dir.file("state")}};
    for (const char* name : {"ODBCSYSINI", "ODBCINI"})
        if (const char* v = std::getenv(name))
            env[name] = v;
    const struct {
        const char* what;
        std::string program;
        std::string router; // the address of the store it must read
        bool noted;
    } cases[] = {
        {"poller without poller.ini", dir.file("poller/poller"), installedRouter, true},
        {"poller with poller.ini", dir.file("poller/poller"), ownRouter, false},
        {"tolvar beside it", dir.file("tolvar/tolvar"), installedRouter, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.router == ownRouter)
            writeStore("poller.ini", ownRouter);
        ChildProcess child(c.program, {"--headless"}, env);
        const std::string polled = c.router + " :Error Connect Socket Port";
        ASSERT_TRUE(child.waitForOutput(polled, 30s)) << child.output();
        const std::string out = child.output();
        EXPECT_EQ(out.find(installedRouter == c.router ? ownRouter : installedRouter),
                  std::string::npos)
            << out;
        const std::size_t at = out.find(note);
        EXPECT_EQ(at != std::string::npos, c.noted) << out;
        if (c.noted) {
            EXPECT_EQ(out.find(note, at + 1), std::string::npos) << "said twice:\n" << out;
            // In the log file too, named after the executable as the store is.
            std::ifstream log(dir.file("poller/poller.log"), std::ios::binary);
            const std::string logged((std::istreambuf_iterator<char>(log)), {});
            EXPECT_NE(logged.find(note + "\r\n"), std::string::npos) << logged;
        }
        child.signal(SIGTERM);
        EXPECT_EQ(exitCodeOf(child.wait(30s)), 0) << child.output();
        // Reading tolvar.ini made no poller.ini.
        if (c.noted) {
            EXPECT_FALSE(std::filesystem::exists(config + "poller.ini"));
        }
    }
}

} // namespace
