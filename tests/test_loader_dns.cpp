// Reverse lookups. Only /etc/hosts answers in this process; everything that needs a name service
// runs dns_probe inside a private network namespace whose resolver is on its own loopback.

#include "loader/DnsLookup.h"
#include "loader/NameResolver.h"
#include "platform/Clock.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// -3 is glibc's EAI_AGAIN, a temporary failure in name resolution. The tests expect this same line
// from a name service that fails at once, from one that never answers, and from lookups skipped
// during the pause.
const std::string LOOKUP_FAILED = "getnameinfo() failed:-3";
// Compared as a whole line, so the 3 and the 30 here belong with the three unanswered lookups and
// the --advance steps in the tests below.
const std::string LOOKUPS_STOPPED =
    "Name lookups stopped for 30 s: the name service did not answer 3 times in a row";
const std::string LOOKUPS_RESUMED = "Name lookups resumed";

// One address as dns_probe reported it, put together from several output lines by
// probeInNamespace().
struct Lookup {
    std::string name;
    bool ok = false;
    long ms = -1;
    std::vector<std::string> logs; // logged while this address was resolved
};

struct Probe {
    std::vector<Lookup> lookups;
    // Questions the namespace's DNS server received, by address (responder and mute only).
    std::map<std::string, int> questions;
    // Stays -1 when the probe printed no destroy-ms line, so a check for >= 0 tells a missing
    // report from a quick destruction.
    long destroyMs = -1;
    std::string stderrText;
};

enum class NameService {
    Answering,
    Failing,  // nothing listens: fails at once
    Servfail, // answers every question with SERVFAIL at once
    Refused,  // answers every question with REFUSED at once
    Mute,     // reads every question and answers none until told to, with glibc's time-outs
};

// Runs dns_probe with `steps` (addresses, --advance=N, --answer) under `unshare --net --mount`;
// `ptr` entries are "address=name" answers of the namespace's DNS server.
Probe probeInNamespace(NameService service, const std::vector<std::string>& steps,
                       const std::vector<std::string>& ptr = {}) {
    const std::string dir = TOLVAR_DNS_SCRIPTS;
    const std::string mode = service == NameService::Failing ? "silent"
                             : service == NameService::Mute  ? "mute"
                                                             : "responder";
    std::vector<std::string> args{
        "--net", "--mount", "--", "sh", dir + "/dns_namespace.sh", mode, dir + "/dns_responder.py"};
    if (service == NameService::Servfail || service == NameService::Refused)
        args.insert(args.end(), {"--rcode", service == NameService::Servfail ? "2" : "5"});
    for (const auto& entry : ptr)
        args.insert(args.end(), {"--ptr", entry});
    args.insert(args.end(), {"--", TOLVAR_DNS_PROBE});
    std::size_t addresses = 0;
    for (const auto& step : steps) {
        args.push_back(step);
        if (step.rfind("--", 0) != 0)
            ++addresses;
    }

    // Not QProcess: it starts children with vfork, whose child runs in this process's memory and
    // calls functions ThreadSanitizer intercepts, which spoils its state for the tests after.
    const std::string unshare = "/usr/bin/unshare";
    Probe probe;
    std::optional<testsupport::ChildProcess> process;
    if (::access(unshare.c_str(), X_OK) == 0) {
        try {
            process.emplace(unshare, args, std::map<std::string, std::string>{},
                            testsupport::ChildProcess::ErrorOutput::Apart);
        } catch (const std::runtime_error&) {
        }
    }
    const bool started = process.has_value();
    const int status = started ? process->wait(120s) : -1;
    if (started)
        probe.stderrText = process->errorOutput();
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the lookups need a private network namespace (unshare --net --mount, "
                         "as root) and python3; it could not be run: "
                      << (started ? "" : "unshare did not start. ") << probe.stderrText;
        return {};
    }

    Lookup current;
    std::istringstream output(process->output());
    for (std::string line; std::getline(output, line);) {
        if (line.rfind("log:", 0) == 0) {
            current.logs.push_back(line.substr(4));
        } else if (line.rfind("name:", 0) == 0) {
            current.name = line.substr(5);
        } else if (line.rfind("result:", 0) == 0) {
            current.ok = line.substr(7) == "1";
        } else if (line.rfind("ms:", 0) == 0) {
            current.ms = std::stol(line.substr(3));
            probe.lookups.push_back(current);
            current = {};
        } else if (line.rfind("destroy-ms:", 0) == 0) {
            probe.destroyMs = std::stol(line.substr(11));
        } else if (line.rfind("questions:", 0) == 0) {
            const auto eq = line.find('=');
            probe.questions[line.substr(10, eq - 10)] = std::stoi(line.substr(eq + 1));
        }
    }
    EXPECT_EQ(probe.lookups.size(), addresses) << probe.stderrText;
    return probe;
}

// Text for failure messages: it shows the time and the logged lines together, as a wrong result
// mostly makes sense only with both.
std::string describe(const Lookup& lookup) {
    std::string text = "name=" + lookup.name + " ok=" + std::to_string(lookup.ok) +
                       " ms=" + std::to_string(lookup.ms) + " logs=[";
    for (const auto& log : lookup.logs)
        text += log + "|";
    return text + "]";
}

TEST(ResolveByDns, HostsFileNameForLoopback) {
    std::vector<std::string> logs;
    NameResolver resolver(true, nullptr, [&](const std::string& t) { logs.push_back(t); });
    std::string name;
    EXPECT_TRUE(resolver.resolveByDns("127.0.0.1", name));
    EXPECT_EQ(name, "localhost");
    EXPECT_TRUE(logs.empty());
}

TEST(ResolveByDns, NamesFromTheNameService) {
    const auto lookups = probeInNamespace(NameService::Answering,
                                          {"10.1.2.3", "10.9.8.7", "", "not-an-ip", "127.0.0.1"},
                                          {"10.1.2.3=gw.tolvar.test"})
                             .lookups;
    ASSERT_EQ(lookups.size(), 5u);
    // Matched by index with the five addresses passed above, so an address added there needs its
    // name at the same place here.
    const char* const expected[] = {
        "gw.tolvar.test",
        // No name in DNS: its own dotted text, and no error.
        "10.9.8.7",
        // Not a dotted address: looked up as the all-ones address.
        "255.255.255.255",
        "255.255.255.255",
        "localhost",
    };
    for (std::size_t i = 0; i < lookups.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(lookups[i].ok);
        EXPECT_EQ(lookups[i].name, expected[i]);
        EXPECT_TRUE(lookups[i].logs.empty());
    }
}

TEST(ResolveByDns, FailingNameServiceLogsOneLinePerAddress) {
    const auto lookups =
        probeInNamespace(NameService::Failing, {"10.9.8.7", "192.168.1.20"}).lookups;
    ASSERT_EQ(lookups.size(), 2u);
    // Building this list already reads lookups[0] and lookups[1], so the size check above has to
    // be an ASSERT and come first.
    for (const auto& [lookup, address] :
         {std::pair{lookups[0], "10.9.8.7"}, std::pair{lookups[1], "192.168.1.20"}}) {
        EXPECT_FALSE(lookup.ok);
        EXPECT_EQ(lookup.name, address);
        EXPECT_EQ(lookup.logs, std::vector<std::string>{"getnameinfo() failed:-3"});
    }
}

// A name service that fails at once, in whichever way, is left alone as a silent one is: a few
// lines per pause, however many rows come meanwhile.
TEST(ResolveByDns, NameServiceFailingAtOncePausesAfterThreeFailuresInARow) {
    for (const auto& [service, what] : {std::pair{NameService::Failing, "nothing on port 53"},
                                        std::pair{NameService::Servfail, "SERVFAIL"},
                                        std::pair{NameService::Refused, "REFUSED"}}) {
        SCOPED_TRACE(what);
        std::vector<std::string> steps;
        for (int i = 1; i <= 10; ++i)
            steps.push_back("10.0.0." + std::to_string(i));
        steps.push_back("--advance=30");
        for (int i = 11; i <= 14; ++i)
            steps.push_back("10.0.0." + std::to_string(i));
        const auto probe = probeInNamespace(service, steps);
        ASSERT_EQ(probe.lookups.size(), 14u);
        std::size_t lines = 0;
        for (std::size_t i = 0; i < probe.lookups.size(); ++i) {
            const Lookup& lookup = probe.lookups[i];
            const std::string address = "10.0.0." + std::to_string(i + 1);
            SCOPED_TRACE(address + ": " + describe(lookup));
            EXPECT_FALSE(lookup.ok);
            EXPECT_EQ(lookup.name, address);
            lines += lookup.logs.size();
            const bool asked = i < 3 || (i >= 10 && i < 13);
            std::vector<std::string> logs;
            if (i == 10)
                logs.push_back(LOOKUPS_RESUMED);
            if (asked)
                logs.push_back(LOOKUP_FAILED);
            if (i == 2 || i == 12)
                logs.push_back(LOOKUPS_STOPPED);
            EXPECT_EQ(lookup.logs, logs);
            if (service != NameService::Failing) {
                EXPECT_EQ(probe.questions.count(address), asked ? 1u : 0u);
            }
        }
        // Two pauses of 14 addresses: 9 lines, where one a lookup would have been 14.
        EXPECT_EQ(lines, 9u);
    }
}

TEST(ResolveByDns, AnsweringNameServiceIsAskedForEveryRow) {
    const auto probe =
        probeInNamespace(NameService::Answering,
                         {"10.1.2.3", "10.9.8.7", "10.1.2.3", "10.1.2.3", "10.9.8.7", "10.1.2.3"},
                         {"10.1.2.3=gw.tolvar.test"});
    ASSERT_EQ(probe.lookups.size(), 6u);
    for (const auto& lookup : probe.lookups) {
        EXPECT_TRUE(lookup.ok) << describe(lookup);
        EXPECT_TRUE(lookup.logs.empty()) << describe(lookup);
    }
    EXPECT_EQ(probe.lookups[5].name, "gw.tolvar.test");
    EXPECT_EQ(probe.questions, (std::map<std::string, int>{{"10.1.2.3", 4}, {"10.9.8.7", 2}}));
}

TEST(ResolveByDns, NamesAskedAheadAreAskedOnceAndGoToTheirAddress) {
    // The second hint comes in the other order than the lookups, the third names an address no
    // lookup follows.
    const auto probe = probeInNamespace(NameService::Answering,
                                        {"--next=10.1.2.3,10.9.8.7", "10.1.2.3", "10.9.8.7",
                                         "--next=10.9.8.7,10.1.2.3", "10.1.2.3", "10.9.8.7",
                                         "--next=10.5.5.5,10.1.2.3", "10.1.2.3", "10.9.8.7"},
                                        {"10.1.2.3=gw.tolvar.test", "10.9.8.7=core.tolvar.test"});
    ASSERT_EQ(probe.lookups.size(), 6u);
    for (std::size_t i = 0; i < probe.lookups.size(); ++i) {
        SCOPED_TRACE(describe(probe.lookups[i]));
        EXPECT_TRUE(probe.lookups[i].ok);
        EXPECT_EQ(probe.lookups[i].name, i % 2 == 0 ? "gw.tolvar.test" : "core.tolvar.test");
        EXPECT_TRUE(probe.lookups[i].logs.empty());
    }
    // 10.5.5.5 may or may not have been asked before its hint was dropped.
    std::map<std::string, int> questions = probe.questions;
    questions.erase("10.5.5.5");
    EXPECT_EQ(questions, (std::map<std::string, int>{{"10.1.2.3", 3}, {"10.9.8.7", 3}}));
}

// Several rows ahead, as a loader asks for a transaction's names: every hinted lookup is asked
// once, a second hint keeps what the first asked, and each answer goes to its own address.
TEST(ResolveByDns, RowsAskedAheadAreAskedOnceEach) {
    const auto probe = probeInNamespace(
        NameService::Answering,
        {"--ahead=10.1.2.3,10.9.8.7,10.5.5.5,10.1.2.3", "10.1.2.3", "10.9.8.7",
         "--ahead=10.5.5.5,10.1.2.3,10.9.8.7,10.1.2.3", "10.5.5.5", "10.1.2.3", "10.9.8.7",
         "10.1.2.3"},
        {"10.1.2.3=gw.tolvar.test", "10.9.8.7=core.tolvar.test", "10.5.5.5=edge.tolvar.test"});
    ASSERT_EQ(probe.lookups.size(), 6u);
    const char* const expected[] = {"gw.tolvar.test", "core.tolvar.test", "edge.tolvar.test",
                                    "gw.tolvar.test", "core.tolvar.test", "gw.tolvar.test"};
    for (std::size_t i = 0; i < probe.lookups.size(); ++i) {
        SCOPED_TRACE(describe(probe.lookups[i]));
        EXPECT_TRUE(probe.lookups[i].ok);
        EXPECT_EQ(probe.lookups[i].name, expected[i]);
    }
    EXPECT_EQ(probe.questions,
              (std::map<std::string, int>{{"10.1.2.3", 3}, {"10.5.5.5", 1}, {"10.9.8.7", 2}}));
}

// glibc alone would wait 10 s for every one of these lookups.
TEST(ResolveByDns, NameServiceThatNeverAnswersCostsAboutOneSecondThenIsLeftAlone) {
    std::vector<std::string> steps;
    for (int i = 1; i <= 20; ++i)
        steps.push_back("10.0.0." + std::to_string(i));
    steps.insert(steps.end(), {"--advance=29", "10.0.0.21", "--advance=1", "10.0.0.22"});
    const auto probe = probeInNamespace(NameService::Mute, steps);
    ASSERT_EQ(probe.lookups.size(), 22u);

    long total = 0;
    for (std::size_t i = 0; i < probe.lookups.size(); ++i) {
        const Lookup& lookup = probe.lookups[i];
        const std::string address = "10.0.0." + std::to_string(i + 1);
        SCOPED_TRACE(address + ": " + describe(lookup));
        EXPECT_FALSE(lookup.ok);
        EXPECT_EQ(lookup.name, address);
        if (i < 20)
            total += lookup.ms;

        const bool asked = i < 3 || i == 21;
        if (asked) {
            // It waited for the name service, and not much longer than the time-out.
            EXPECT_GE(lookup.ms, 900);
            EXPECT_LT(lookup.ms, 3000);
        } else {
            EXPECT_LT(lookup.ms, 500);
            EXPECT_EQ(probe.questions.count(address), 0u);
        }
        // What is not asked during the pause does not fail either: nothing is logged for it.
        std::vector<std::string> logs;
        if (asked)
            logs.push_back(LOOKUP_FAILED);
        if (i == 2)
            logs.push_back(LOOKUPS_STOPPED);
        if (i == 21)
            logs.insert(logs.begin(), LOOKUPS_RESUMED);
        EXPECT_EQ(lookup.logs, logs);
    }
    EXPECT_LT(total, 15000);
    EXPECT_GE(probe.questions.count("10.0.0.1"), 1u) << "the name server never saw a question";
    // Its workers are still inside glibc's 10 s wait.
    EXPECT_GE(probe.destroyMs, 0);
    EXPECT_LT(probe.destroyMs, 1000);
}

TEST(ResolveByDns, NameServiceIsAskedAgainAfterThePause) {
    const auto probe = probeInNamespace(NameService::Mute,
                                        {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "--answer",
                                         "--advance=30", "10.1.2.3", "10.1.2.3"},
                                        {"10.1.2.3=gw.tolvar.test"});
    ASSERT_EQ(probe.lookups.size(), 6u);
    EXPECT_EQ(probe.lookups[2].logs, (std::vector<std::string>{LOOKUP_FAILED, LOOKUPS_STOPPED}))
        << describe(probe.lookups[2]);
    EXPECT_TRUE(probe.lookups[3].logs.empty()) << describe(probe.lookups[3]);
    EXPECT_EQ(probe.lookups[3].name, "10.0.0.4");
    EXPECT_EQ(probe.questions.count("10.0.0.4"), 0u);

    // The workers that were stuck on held questions come back once those are answered.
    const Lookup& resumed = probe.lookups[4];
    EXPECT_TRUE(resumed.ok) << describe(resumed);
    EXPECT_EQ(resumed.name, "gw.tolvar.test");
    EXPECT_EQ(resumed.logs, std::vector<std::string>{LOOKUPS_RESUMED});
    EXPECT_LT(resumed.ms, 3000);
    EXPECT_TRUE(probe.lookups[5].ok) << describe(probe.lookups[5]);
    EXPECT_TRUE(probe.lookups[5].logs.empty()) << describe(probe.lookups[5]);
    EXPECT_EQ(probe.questions.at("10.1.2.3"), 2);
}

// The pause counts monotonic time: a wall clock stepped an hour back or forward in the middle of
// it neither ends it early nor stretches it.
TEST(ResolveByDns, PauseLastsThirtySecondsWhateverTheWallClockDoes) {
    for (const char* step : {"--step-wall=-3600", "--step-wall=3600"}) {
        SCOPED_TRACE(step);
        const auto probe = probeInNamespace(
            NameService::Mute, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "--advance=10", step,
                                "--advance=19", "10.0.0.4", "--advance=1", "10.0.0.5"});
        ASSERT_EQ(probe.lookups.size(), 5u);
        EXPECT_EQ(probe.lookups[2].logs, (std::vector<std::string>{LOOKUP_FAILED, LOOKUPS_STOPPED}))
            << describe(probe.lookups[2]);
        // 29 s into the pause: still left alone.
        EXPECT_TRUE(probe.lookups[3].logs.empty()) << describe(probe.lookups[3]);
        EXPECT_EQ(probe.questions.count("10.0.0.4"), 0u);
        // 30 s: asked again.
        EXPECT_EQ(probe.lookups[4].logs, (std::vector<std::string>{LOOKUPS_RESUMED, LOOKUP_FAILED}))
            << describe(probe.lookups[4]);
        EXPECT_GE(probe.lookups[4].ms, 900) << describe(probe.lookups[4]);
    }
}

std::string failedLine(int code) {
    return "getnameinfo() failed:" + std::to_string(code);
}

// Which answers count towards the pause: those saying the name service is not answering. "No
// such name" is an answer, and so is a name; either ends a run of failures.
TEST(ResolverPause, CountsOnlyAnswersThatSayTheNameServiceIsNotAnswering) {
    struct Case {
        const char* what;
        std::vector<int> codes; // what the lookups return, in turn; a name after them
        std::vector<std::string> logs;
        bool paused;
    };
    const std::string stopped = LOOKUPS_STOPPED;
    const Case cases[] = {
        {"EAI_AGAIN",
         std::vector<int>(3, EAI_AGAIN),
         {failedLine(EAI_AGAIN), failedLine(EAI_AGAIN), failedLine(EAI_AGAIN), stopped},
         true},
        {"EAI_FAIL",
         std::vector<int>(3, EAI_FAIL),
         {failedLine(EAI_FAIL), failedLine(EAI_FAIL), failedLine(EAI_FAIL), stopped},
         true},
        {"EAI_SYSTEM",
         std::vector<int>(3, EAI_SYSTEM),
         {failedLine(EAI_SYSTEM), failedLine(EAI_SYSTEM), failedLine(EAI_SYSTEM), stopped},
         true},
        {"mixed",
         {EAI_FAIL, EAI_SYSTEM, EAI_AGAIN},
         {failedLine(EAI_FAIL), failedLine(EAI_SYSTEM), failedLine(EAI_AGAIN), stopped},
         true},
        {"EAI_NONAME", std::vector<int>(4, EAI_NONAME),
         std::vector<std::string>(4, failedLine(EAI_NONAME)), false},
        {"answers between failures",
         {EAI_AGAIN, EAI_AGAIN, 0, EAI_FAIL, EAI_SYSTEM, EAI_NONAME, EAI_AGAIN, EAI_AGAIN},
         {failedLine(EAI_AGAIN), failedLine(EAI_AGAIN), failedLine(EAI_FAIL),
          failedLine(EAI_SYSTEM), failedLine(EAI_NONAME), failedLine(EAI_AGAIN),
          failedLine(EAI_AGAIN)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock(1'000'000);
        platform::Clock::install(&clock);
        std::atomic<std::size_t> calls{0};
        std::vector<std::string> logs;
        {
            const std::vector<int>& codes = c.codes;
            NameResolver resolver(
                true, nullptr, [&](const std::string& t) { logs.push_back(t); },
                [&calls, &codes](const std::string& address, std::string& host) {
                    const std::size_t n = calls++;
                    host = "name-of-" + address;
                    return n < codes.size() ? codes[n] : 0;
                });
            const std::size_t rows = 8;
            for (std::size_t i = 0; i < rows; ++i) {
                const std::string address = "10.0.0." + std::to_string(i + 1);
                std::string name;
                const bool ok = resolver.resolveByDns(address, name);
                EXPECT_EQ(name, ok ? "name-of-" + address : address);
            }
            EXPECT_EQ(calls.load(), c.paused ? 3u : rows);
            EXPECT_EQ(logs, c.logs);
            // The pause ends after 30 s, and the next lookup is asked.
            logs.clear();
            clock.advance(30);
            std::string name;
            EXPECT_TRUE(resolver.resolveByDns("10.9.9.9", name));
            EXPECT_EQ(name, "name-of-10.9.9.9");
            EXPECT_EQ(logs, c.paused ? std::vector<std::string>{LOOKUPS_RESUMED}
                                     : std::vector<std::string>{});
        }
        platform::Clock::install(nullptr);
    }
}

// A lookup function that blocks until the test opens its gate.
struct Gate {
    // Guards all the fields below. The condition variable is notified when a call enters, when one
    // returns and when the gate opens, so each wait needs a predicate that names the change it is
    // after.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // Counts every call that ever entered and does not go down; inside counts those in the
    // function right now, and mostInside keeps its peak.
    int calls = 0;
    int inside = 0;
    int mostInside = 0;
    int returned = 0;
};

// The function holds its own shared_ptr, so a call that is still blocked after the DnsLookup has
// been destroyed finds the Gate alive.
DnsLookup::LookupFn blockingLookup(std::shared_ptr<Gate> gate) {
    return [gate](const std::string& address, std::string& host) {
        std::unique_lock lock(gate->mutex);
        ++gate->calls;
        gate->mostInside = std::max(gate->mostInside, ++gate->inside);
        gate->changed.notify_all();
        // Waiting releases the mutex, which lets several calls be inside at once. The gate is not
        // shut again, so calls that come after the opening pass straight through.
        gate->changed.wait(lock, [&] { return gate->open; });
        --gate->inside;
        ++gate->returned;
        gate->changed.notify_all();
        host = "late-" + address;
        return 0;
    };
}

// Opens the gate and waits until as many calls have returned as have entered. A call counted as
// returned holds the mutex until it has set its host and leaves, so no blocked call is left behind
// when the test ends.
void openAndAwaitReturns(Gate& gate) {
    std::unique_lock lock(gate.mutex);
    gate.open = true;
    gate.changed.notify_all();
    EXPECT_TRUE(gate.changed.wait_for(lock, 10s, [&] { return gate.returned == gate.calls; }))
        << gate.returned << " of " << gate.calls << " stuck calls returned";
}

TEST(DnsLookup, StuckCallsHoldAtMostMaxWorkersThreadsAndNeverDelayDestruction) {
    auto gate = std::make_shared<Gate>();
    auto dns = std::make_unique<DnsLookup>(50ms, blockingLookup(gate));
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(dns->lookup("10.0.0." + std::to_string(i)).has_value()) << i;

    const auto start = std::chrono::steady_clock::now();
    dns.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    {
        std::lock_guard lock(gate->mutex);
        EXPECT_GE(gate->calls, 1);
        EXPECT_LE(gate->calls, static_cast<int>(DnsLookup::MAX_WORKERS));
        EXPECT_LE(gate->mostInside, static_cast<int>(DnsLookup::MAX_WORKERS));
    }
    openAndAwaitReturns(*gate);
}

// One worker serves while it keeps up; a request that finds it inside a stuck call gets the
// second one when its answer is awaited.
TEST(DnsLookup, RequestBehindAStuckCallIsAnsweredByAnotherWorker) {
    auto gate = std::make_shared<Gate>();
    DnsLookup::LookupFn blocking = blockingLookup(gate);
    DnsLookup dns(10s, [blocking](const std::string& address, std::string& host) {
        if (address == "10.0.0.1")
            return blocking(address, host);
        host = "name-of-" + address;
        return 0;
    });
    const DnsLookup::Ticket stuck = dns.ask("10.0.0.1");
    {
        std::unique_lock lock(gate->mutex);
        // The second request may be made only once the first is inside its call; otherwise it
        // would not be certain that it finds the worker stuck.
        ASSERT_TRUE(gate->changed.wait_for(lock, 10s, [&] { return gate->inside == 1; }));
    }
    const DnsLookup::Ticket behind = dns.ask("10.0.0.2");
    const auto start = std::chrono::steady_clock::now();
    const auto answer = dns.answer(behind);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->host, "name-of-10.0.0.2");
    // Well within the 10 s it could have waited for the stuck call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    dns.forget(stuck);
    openAndAwaitReturns(*gate);
}

TEST(DnsLookup, AnswerThatComesTooLateIsNotTakenForTheNextOne) {
    auto gate = std::make_shared<Gate>();
    DnsLookup::LookupFn blocking = blockingLookup(gate);
    // Only the first call goes to the gate; the later ones answer at once with a different prefix.
    int calls = 0;
    DnsLookup dns(1s, [&, blocking](const std::string& address, std::string& host) {
        if (calls++ == 0)
            return blocking(address, host);
        host = "name-of-" + address;
        return 0;
    });
    EXPECT_FALSE(dns.lookup("10.0.0.1").has_value());
    openAndAwaitReturns(*gate);
    const auto answer = dns.lookup("10.0.0.2");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->code, 0);
    EXPECT_EQ(answer->host, "name-of-10.0.0.2");
}

TEST(DnsLookup, AnswersAskedAheadComeBackByTicket) {
    DnsLookup dns(10s, [](const std::string& address, std::string& host) {
        host = "name-of-" + address;
        return 0;
    });
    const DnsLookup::Ticket first = dns.ask("10.0.0.1");
    const DnsLookup::Ticket second = dns.ask("10.0.0.2");
    const DnsLookup::Ticket dropped = dns.ask("10.0.0.3");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    dns.forget(dropped);
    // Taken in the opposite order to the asking, so the ticket and not the order of arrival has to
    // choose the answer.
    const auto b = dns.answer(second);
    const auto a = dns.answer(first);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->host, "name-of-10.0.0.1");
    EXPECT_EQ(b->host, "name-of-10.0.0.2");
    // Each answer is handed out once.
    EXPECT_FALSE(dns.answer(first).has_value());
    EXPECT_FALSE(dns.answer(dropped).has_value());
    EXPECT_FALSE(dns.answer(0).has_value());
}

TEST(DnsLookup, LookupsAskedAheadAreBoundedAndTheOldestGiveWay) {
    auto gate = std::make_shared<Gate>();
    DnsLookup dns(10s, blockingLookup(gate));
    std::vector<DnsLookup::Ticket> tickets;
    // The gate is shut, so nothing is finished and the requests pile up to two more than the
    // bound. The last two requests push out tickets[0] and tickets[1], even if a worker is already
    // inside their calls.
    for (std::size_t i = 0; i < DnsLookup::MAX_OUTSTANDING + 2; ++i)
        tickets.push_back(dns.ask("10.0.0." + std::to_string(i)));
    {
        std::unique_lock lock(gate->mutex);
        gate->open = true;
        gate->changed.notify_all();
    }
    // The two oldest were dropped to make room; the rest are answered once the calls return.
    EXPECT_FALSE(dns.answer(tickets[0]).has_value());
    EXPECT_FALSE(dns.answer(tickets[1]).has_value());
    for (std::size_t i = 2; i < tickets.size(); ++i) {
        const auto answer = dns.answer(tickets[i]);
        ASSERT_TRUE(answer.has_value()) << i;
        EXPECT_EQ(answer->host, "late-10.0.0." + std::to_string(i));
    }
    // The bound applies to requests that are still outstanding: once the earlier answers have been
    // collected, a new request is served as usual.
    const auto last = dns.answer(dns.ask("10.0.0.99"));
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->host, "late-10.0.0.99");
    std::lock_guard lock(gate->mutex);
    EXPECT_LE(gate->mostInside, static_cast<int>(DnsLookup::MAX_WORKERS));
}

// Lookups asked ahead faster than the workers answer them run side by side on more workers, so
// that they keep pace with a loader that asks a transaction's names ahead.
TEST(DnsLookup, LookupsAskedAheadRunSideBySide) {
    auto gate = std::make_shared<Gate>();
    DnsLookup dns(10s, blockingLookup(gate));
    std::vector<DnsLookup::Ticket> tickets;
    for (std::size_t i = 0; i < DnsLookup::MAX_OUTSTANDING; ++i)
        tickets.push_back(dns.ask("10.0.0." + std::to_string(i)));
    {
        std::unique_lock lock(gate->mutex);
        EXPECT_TRUE(gate->changed.wait_for(
            lock, 10s, [&] { return gate->inside == static_cast<int>(DnsLookup::MAX_WORKERS); }))
            << gate->inside << " lookups at once";
        gate->open = true;
        gate->changed.notify_all();
    }
    for (std::size_t i = 0; i < tickets.size(); ++i) {
        const auto answer = dns.answer(tickets[i]);
        ASSERT_TRUE(answer.has_value()) << i;
        EXPECT_EQ(answer->host, "late-10.0.0." + std::to_string(i));
    }
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->mostInside, static_cast<int>(DnsLookup::MAX_WORKERS));
}

TEST(DnsLookup, AnswersComeBackAsGiven) {
    struct Case {
        int code;
        std::string host;
    };
    // An error code is an answer too: lookup() must return a value that carries it, unlike a
    // time-out, which returns none.
    const Case cases[] = {{0, "gw.tolvar.test"}, {EAI_NONAME, ""}, {EAI_AGAIN, ""}, {EAI_FAIL, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        DnsLookup dns(10s, [&](const std::string&, std::string& host) {
            host = c.host;
            return c.code;
        });
        const auto answer = dns.lookup("10.0.0.1");
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->code, c.code);
        EXPECT_EQ(answer->host, c.host);
    }
}

} // namespace
