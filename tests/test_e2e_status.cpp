// `tolvar --status` of the real program, headless, as cron or a monitoring check sees it: a poll
// that reads no table is not ok and says why (on standard error, never in the log file, and in
// LastPoll.txt what the router printed); a Tolvar killed, stopped, hung or unable to write its
// status is not ok either, within three missed heartbeats, while one that waits for a silent
// router stays fresh; `--status --all` checks them all at once; and a Tolvar starting while
// `--status` looks is never refused.

#include "app/StatusCheck.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ReliabilityRig.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabases.h"
#include "tools/simulator/LoginScript.h"

#include "router/StoredScript.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr int ASK_SECONDS = 2;

int exitCodeOf(int status) {
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One router and the instance that polls it, all instances of one user.
struct Instance {
    Instance(std::string instanceName, const sim::SimulatorOptions& options)
        : name(std::move(instanceName)), options(options), router(options) {}
    std::string name;
    sim::SimulatorOptions options;
    sim::RouterSimulator router;
    ProgramRun run;
};

class StatusOfTheRealProgram : public testing::Test {
protected:
    void SetUp() override { db = postgresConnectionString(); }

    // An instance polling a simulator of its own every ASK_SECONDS; `script` is the login script
    // of the options, which `edit` may change.
    Instance& add(const std::string& name,
                  const std::function<void(sim::SimulatorOptions&)>& faults = {},
                  const std::function<void(std::string&)>& edit = {}) {
        sim::SimulatorOptions options;
        options.rowsPerCheckpoint = 20;
        options.hostName = name;
        options.seed = static_cast<unsigned>(instances.size() + 1);
        options.sourceRange = "10.0.0.0/26";
        options.destinationRange = "10.1.0.0/26";
        if (faults)
            faults(options);
        auto r = std::make_unique<Instance>(name, options);
        if (!r->router.start())
            throw std::runtime_error("the router simulator did not start");
        pinPort(r->router);
        r->run.setHome(home.path().string());
        r->run.setInstance(name);
        configureRun(r->run, options, r->router.port(), ASK_SECONDS);
        std::string script = sim::loginScript(options);
        if (edit)
            edit(script);
        r->run.setting("Global", "CmdWaitAnswer", storedFormOf(script));
        instances.push_back(std::move(r));
        return *instances.back();
    }

    void prepare() {
        resetTrafficTables(db);
        assignNames(db, {"10.0.0.0/26", "10.1.0.0/26"});
    }

    // `tolvar --status` with `args`: its exit code and what it printed.
    std::pair<int, std::string> status(Instance& r, std::vector<std::string> args = {}) {
        if (args.empty())
            args = {"--status", "--instance", r.name};
        auto child = r.run.launch(args);
        const int code = exitCodeOf(child->wait(30s));
        return {code, child->output()};
    }

    // Tests `done` about every 0.2 s until it holds or `limit` has passed, reading every running
    // instance's output meanwhile (one whose pipe fills up would block).
    bool waitFor(std::chrono::milliseconds limit, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            drainOutputs();
            std::this_thread::sleep_for(100ms);
        }
    }

    void drainOutputs() {
        for (auto& r : instances)
            if (r->run.started() && !stoppedPids.count(r->run.process().pid()))
                r->run.process().waitForOutput(std::string("\x01\x02", 2), 1ms);
    }

    std::string describe() {
        std::ostringstream out;
        out << "\n--- what the test saw ---\n";
        for (auto& r : instances) {
            out << "== " << r->name << ": " << r->router.printedCount() << " tables printed\n";
            const auto [code, text] = status(*r);
            out << "--status exit " << code << ":\n" << text;
            if (r->run.started()) {
                const std::string& o = r->run.process().output();
                out << "last output:\n" << o.substr(o.size() > 1500 ? o.size() - 1500 : 0) << '\n';
            }
        }
        return out.str() + "---";
    }

    std::string db;
    TempDir home;
    std::vector<std::unique_ptr<Instance>> instances;
    std::set<pid_t> stoppedPids; // their output is not read while they are stopped
};

// Three routers that never give a table: the wrong line password in the script, a router that
// closes every connection at once, a show command the router does not know.
TEST_F(StatusOfTheRealProgram, PollsThatReadNoTableAreNotOkAndSayWhy) {
    Instance& password = add("gw1", {}, [](std::string& script) {
        script.replace(script.find("cisco\\r"), 5, "wrong");
    });
    Instance& closing = add("gw2", [](sim::SimulatorOptions& o) { o.closeAtOnce = true; });
    Instance& unknown = add("gw3", {}, [](std::string& script) {
        script.replace(script.find("show ip accounting"), 18, "show ip acounting");
    });
    prepare();
    for (auto& r : instances)
        r->run.start();

    struct Expected {
        Instance& r;
        std::string outcome;
        std::string line;     // its beginning
        std::string printed;  // a part of what the router printed, in the line
        std::string lastPoll; // a part of LastPoll.txt
    };
    const auto router = [](Instance& r) { return "127.0.0.1:" + std::to_string(r.router.port()); };
    const std::vector<Expected> expected{
        {password, "no_answer",
         "No answer from " + router(password) +
             " to pair 2 of the script: \"gw1>\" did not come; it printed instead: ",
         "% Bad passwords\\r\\n", "%\tBad\tpasswords"},
        {closing, "no_answer",
         "No answer from " + router(closing) +
             " to pair 1 of the script: the router closed the connection before \"Password:\" "
             "came; it printed instead: (nothing)",
         "", ""},
        {unknown, "no_table",
         "No table from " + router(unknown) +
             ": the script ran to its end, but no line began with Source and no table row came; "
             "pair 7 printed: show ip acounting checkpoint\\r\\n",
         "% Invalid input detected", "%\tInvalid\tinput\tdetected"},
    };
    std::map<std::string, std::pair<int, std::string>> verdicts;
    ASSERT_TRUE(waitFor(120s, [&] {
        return std::all_of(expected.begin(), expected.end(), [&](const Expected& e) {
            verdicts[e.r.name] = status(e.r);
            return has(verdicts[e.r.name].second, "Last poll:") &&
                   has(verdicts[e.r.name].second, ", " + e.outcome + ", 0 rows");
        });
    })) << describe();

    for (const Expected& e : expected) {
        SCOPED_TRACE(e.r.name);
        const auto& [code, text] = verdicts[e.r.name];
        EXPECT_EQ(code, 1) << text;
        // The cron mail says why.
        EXPECT_TRUE(
            has(text, "Verdict:            the last poll ended " + e.outcome + ": " + e.line))
            << text;
        EXPECT_TRUE(has(text, "Last poll not ok:   ")) << text;
        const std::string ownStatus = fileText(e.r.run.statusFile());
        EXPECT_TRUE(has(ownStatus, "tolvar_last_poll_outcome{instance=\"" + e.r.name +
                                       "\",outcome=\"" + e.outcome + "\"} 1"))
            << ownStatus;
        EXPECT_TRUE(has(ownStatus,
                        "tolvar_last_poll_outcome{instance=\"" + e.r.name + "\",outcome=\"ok\"} 0"))
            << ownStatus;
        // Standard error has the line, with what the router printed; the log file does not.
        e.r.run.process().waitForOutput(e.line, 10s);
        const std::string& output = e.r.run.process().output();
        const std::size_t at = output.find(e.line);
        ASSERT_NE(at, std::string::npos) << output;
        const std::string shown = output.substr(at, output.find('\n', at) - at);
        EXPECT_TRUE(has(shown, e.printed)) << shown;
        EXPECT_FALSE(has(e.r.run.logText(), "No answer from")) << e.r.run.logText();
        EXPECT_FALSE(has(e.r.run.logText(), "No table from")) << e.r.run.logText();
        // What the router printed last, for an operator without a window.
        const std::string lastPoll = e.r.run.programFolder() + "LastPoll.txt";
        struct stat st {};
        ASSERT_EQ(::lstat(lastPoll.c_str(), &st), 0) << lastPoll;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(has(fileText(lastPoll), e.lastPoll)) << fileText(lastPoll);
    }
    for (auto& r : instances)
        EXPECT_EQ(exitCodeOf(r->run.terminate()), 0) << r->name;
}

// Stops the main (UI) thread of `pid` where it is, as a hang in a wait would, while its other
// threads go on: a helper process traces it (the test itself must not, or its own waitpid would
// see the stop). The thread goes on when the helper ends.
class MainThreadHang {
public:
    explicit MainThreadHang(pid_t pid) {
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("pipe failed");
        m_helper = ::fork();
        if (m_helper == 0) {
            char result = 'H';
            if (::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0 ||
                ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0)
                result = 'E';
            int st = 0;
            if (result == 'H' && ::waitpid(pid, &st, __WALL) != pid)
                result = 'E';
            (void)!::write(ready[1], &result, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char result = 0;
        const bool read = ::read(ready[0], &result, 1) == 1;
        ::close(ready[0]);
        if (!read || result != 'H')
            throw std::runtime_error("cannot stop the program's UI thread: this test needs "
                                     "ptrace(PTRACE_SEIZE) on its own children");
    }
    ~MainThreadHang() { release(); }
    MainThreadHang(const MainThreadHang&) = delete;
    MainThreadHang& operator=(const MainThreadHang&) = delete;

    void release() {
        if (m_helper <= 0)
            return;
        ::kill(m_helper, SIGKILL);
        ::waitpid(m_helper, nullptr, 0);
        m_helper = -1;
    }

private:
    pid_t m_helper = -1;
};

// A tmpfs of its own for a status file, which the test can fill up.
class SmallFolder {
public:
    explicit SmallFolder(std::string dir) : m_dir(std::move(dir)) {
        std::filesystem::create_directories(m_dir);
        if (::mount("tmpfs", m_dir.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
            throw std::runtime_error("mount -t tmpfs " + m_dir + ": " + std::strerror(errno));
    }
    ~SmallFolder() { ::umount2(m_dir.c_str(), MNT_DETACH); }
    SmallFolder(const SmallFolder&) = delete;
    SmallFolder& operator=(const SmallFolder&) = delete;

    const std::string& dir() const { return m_dir; }
    // Written until no byte more fits.
    void fill() {
        std::ofstream filler(m_dir + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            filler.flush();
    }
    void empty() { std::filesystem::remove(m_dir + "/filler"); }

private:
    std::string m_dir;
};

TEST_F(StatusOfTheRealProgram, KilledStoppedHungOrMuteIsNotOkAndAWaitForASilentRouterIs) {
    Instance& killed = add("killed");
    Instance& stopped = add("stopped");
    Instance& hung = add("hung");
    Instance& mute = add("mute");
    Instance& healthy = add("healthy");
    // Seven answers that never come: a poll of about 112 s, all of it waiting.
    Instance& waiting = add("waiting", [](sim::SimulatorOptions& o) { o.silent = true; });
    TempDir statusFolder;
    SmallFolder small(statusFolder.file("small"));
    mute.run.setting("Global", "StatusFile", small.dir() + "/mute.prom");
    stopped.run.setOwnProcessGroup();
    prepare();
    for (auto& r : instances)
        r->run.start();

    std::pair<int, std::string> seen;
    for (Instance* r : {&killed, &stopped, &hung, &mute, &healthy}) {
        ASSERT_TRUE(waitFor(60s,
                            [&] {
                                seen = status(*r);
                                return seen.first == 0;
                            }))
            << r->name << ":\n"
            << seen.second << describe();
        EXPECT_TRUE(has(seen.second, "Running:            yes")) << seen.second;
    }

    ASSERT_TRUE(killed.run.process().wait(0ms) == -1);
    killed.run.process().signal(SIGKILL);
    killed.run.process().wait(10s);
    seen = status(killed);
    EXPECT_EQ(seen.first, 1) << seen.second;
    EXPECT_TRUE(has(seen.second, "Running:            no")) << seen.second;
    EXPECT_TRUE(has(seen.second, "Verdict:            Tolvar is not running: it ended without a "
                                 "stop (killed or crashed)"))
        << seen.second;

    const auto began = std::chrono::steady_clock::now();
    stoppedPids.insert(stopped.run.process().pid());
    stopped.run.process().signal(SIGSTOP);
    auto hang = std::make_unique<MainThreadHang>(hung.run.process().pid());
    small.fill();
    // With the status folder full, the router goes: only the heartbeat can tell.
    mute.router.stop();

    // Three heartbeats missed, each of them turns stale; the healthy one stays ok, and the one
    // that waits for its router all the while never turns stale.
    std::map<std::string, double> staleAfter;
    std::vector<std::string> waitingVerdicts;
    const bool allStale = waitFor(180s, [&] {
        for (Instance* r : {&stopped, &hung, &mute}) {
            if (staleAfter.count(r->name))
                continue;
            const auto [code, text] = status(*r);
            if (code == 1 && has(text, "Verdict:            stale: the status was last written "))
                staleAfter[r->name] = secondsSince(began);
            EXPECT_TRUE(has(text, "Running:            yes")) << text;
        }
        const auto [healthyCode, healthyText] = status(healthy);
        EXPECT_EQ(healthyCode, 0) << healthyText;
        const auto [waitingCode, waitingText] = status(waiting);
        EXPECT_FALSE(has(waitingText, "stale")) << waitingText;
        waitingVerdicts.push_back(waitingText.substr(waitingText.find("Verdict:")));
        return staleAfter.size() == 3 && secondsSince(began) > 120;
    });
    ASSERT_TRUE(allStale) << describe();
    std::cout << "[figures] stale after SIGSTOP, hang, full status folder (s):";
    for (const auto& [name, seconds] : staleAfter)
        std::cout << ' ' << name << ' ' << seconds;
    std::cout << std::endl;
    for (const auto& [name, seconds] : staleAfter) {
        // Not before its last heartbeat was 90 s old, and not long after.
        EXPECT_GE(seconds, STALE_AFTER_SECONDS - HEARTBEAT_SECONDS) << name;
        EXPECT_LE(seconds, STALE_AFTER_SECONDS + 15) << name;
    }
    // The silent router's poll has ended meanwhile, and says so.
    EXPECT_TRUE(
        has(waitingVerdicts.back(), "the last poll ended no_answer: No answer from 127.0.0.1:" +
                                        std::to_string(waiting.router.port()) +
                                        " to pair 1 of the script: \"Password:\" did not come"))
        << waitingVerdicts.back();
    mute.run.process().waitForOutput("Cannot write the status file", 10s);
    EXPECT_TRUE(has(mute.run.process().output(),
                    "Cannot write the status file " + small.dir() + "/mute.prom: "))
        << mute.run.process().output();

    // All at once, one line each.
    const auto [allCode, allText] = status(healthy, {"--status", "--all"});
    EXPECT_EQ(allCode, 1) << allText;
    std::vector<std::string> lines;
    std::istringstream in(allText);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(0, line.find(':', line.find(':') + 1)));
    EXPECT_EQ(lines, (std::vector<std::string>{"healthy: ok", "hung: stale",
                                               "killed: Tolvar is not "
                                               "running",
                                               "mute: stale", "stopped: stale",
                                               "waiting: the last poll ended no_answer"}))
        << allText;

    // Back: the stopped one goes on, the hang ends, the folder takes files again.
    stopped.run.process().signal(SIGCONT);
    stoppedPids.clear();
    hang->release();
    small.empty();
    for (Instance* r : {&stopped, &hung}) {
        EXPECT_TRUE(waitFor(60s,
                            [&] {
                                seen = status(*r);
                                return seen.first == 0;
                            }))
            << r->name << ":\n"
            << seen.second;
    }
    // The first write after the failures says so; the list said both.
    EXPECT_TRUE(waitFor(60s, [&] {
        seen = status(mute);
        return has(seen.second, "Status write failed:");
    })) << seen.second;
    EXPECT_EQ(seen.first, 1) << seen.second;
    EXPECT_TRUE(has(seen.second, "a write of the status file failed")) << seen.second;
    mute.run.process().waitForOutput("is written again", 10s);
    EXPECT_TRUE(has(mute.run.process().output(),
                    "The status file " + small.dir() + "/mute.prom is written again"))
        << mute.run.process().output();

    for (Instance* r : {&stopped, &hung, &mute, &healthy, &waiting})
        EXPECT_EQ(exitCodeOf(r->run.terminate()), 0) << r->name;
}

// `--status` looks at the spool folder's lock over and over while Tolvar starts, is killed and
// starts again: no start is ever refused, and between a kill and the next start it says "not
// running".
TEST_F(StatusOfTheRealProgram, StartsWhileStatusLooksAreNeverRefusedAndADeadOneIsNotRunning) {
    Instance& gw1 = add("gw1");
    prepare();
    gw1.run.launch({"--version"})->wait(10s); // writes the store once, before the threads
    const std::map<std::string, std::string> env{
        {"QT_QPA_PLATFORM", "offscreen"},
        {"XDG_CONFIG_HOME", home.file("config")},
        {"XDG_STATE_HOME", home.file("state")},
        {"ODBCSYSINI", std::getenv("ODBCSYSINI") ? std::getenv("ODBCSYSINI") : ""},
        {"ODBCINI", std::getenv("ODBCINI") ? std::getenv("ODBCINI") : ""}};
    const std::string program = gw1.run.dir().file("tolvar");

    struct Look {
        std::chrono::steady_clock::time_point began, ended;
        bool running;
        int code;
    };
    std::mutex mutex;
    std::vector<Look> looks;
    std::atomic<bool> done{false};
    std::thread looker([&] {
        while (!done) {
            Look look;
            look.began = std::chrono::steady_clock::now();
            ChildProcess child(program, {"--status", "--instance", "gw1"}, env);
            look.code = exitCodeOf(child.wait(30s));
            look.ended = std::chrono::steady_clock::now();
            look.running = has(child.output(), "Running:            yes");
            std::lock_guard lock(mutex);
            looks.push_back(look);
        }
    });
    const auto looksSince = [&](std::chrono::steady_clock::time_point t) {
        std::lock_guard lock(mutex);
        return std::count_if(looks.begin(), looks.end(),
                             [&](const Look& l) { return l.began > t; });
    };

    struct Window {
        std::chrono::steady_clock::time_point from, to;
    };
    std::vector<Window> dead;
    int refused = 0;
    std::string outputs;
    auto deadFrom = std::chrono::steady_clock::now();
    for (int round = 0; round < 6; ++round) {
        // Looks happen while nothing runs.
        waitFor(20s, [&] { return looksSince(deadFrom) >= 2; });
        dead.push_back({deadFrom, std::chrono::steady_clock::now()});
        // Each write of the status puts a new file in place: a new one is this start's.
        struct stat before {};
        ::stat(gw1.run.statusFile().c_str(), &before);
        ChildProcess tolvar(program, {"--instance", "gw1", "--headless"}, env);
        // Running once it has written its status, at its start; a refused one ends instead.
        const bool up = waitFor(30s, [&] {
            if (tolvar.wait(0ms) != -1)
                return true;
            tolvar.waitForOutput(std::string("\x01\x02", 2), 1ms);
            struct stat now {};
            return ::stat(gw1.run.statusFile().c_str(), &now) == 0 && now.st_ino != before.st_ino;
        });
        if (!up || tolvar.wait(0ms) != -1) {
            ++refused;
            outputs += tolvar.output();
            deadFrom = std::chrono::steady_clock::now();
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300 * round));
        tolvar.signal(SIGKILL);
        tolvar.wait(10s);
        outputs += tolvar.output();
        deadFrom = std::chrono::steady_clock::now();
    }
    done = true;
    looker.join();

    EXPECT_EQ(refused, 0) << outputs;
    EXPECT_FALSE(has(outputs, "Another Tolvar is already running")) << outputs;
    std::size_t inDeadWindows = 0;
    for (const Look& l : looks)
        for (const Window& w : dead)
            if (l.began > w.from && l.ended < w.to) {
                ++inDeadWindows;
                EXPECT_FALSE(l.running) << "a look while no Tolvar ran said it runs";
                EXPECT_EQ(l.code, 1);
            }
    EXPECT_GE(inDeadWindows, 10u);
}

} // namespace
