// The command line and the status report for monitoring.

#include "app/CommandLine.h"
#include "app/StatusReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CommandLine, OptionsAndTheirErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string instance; // "" for none
        bool headless, status, help, version;
        std::string error; // a part of the error, "" for none
    };
    const Case cases[] = {
        {{}, "", false, false, false, false, ""},
        {{"--instance", "gw1"}, "gw1", false, false, false, false, ""},
        {{"-i", "core_2-b", "--headless"}, "core_2-b", true, false, false, false, ""},
        {{"--instance=gw1", "--status"}, "gw1", false, true, false, false, ""},
        {{"-h"}, "", false, false, true, false, ""},
        {{"--version"}, "", false, false, false, true, ""},
        {{"-V"}, "", false, false, false, true, ""},
        {{"--bogus"}, "", false, false, false, false, "unknown option --bogus"},
        {{"gw1"}, "", false, false, false, false, "unknown option gw1"},
        {{"-i"}, "", false, false, false, false, "needs a name"},
        {{"-i", "../etc"}, "", false, false, false, false, "is not 1 to 64"},
        {{"-i", ""}, "", false, false, false, false, "is not 1 to 64"},
        {{"-i", std::string(65, 'a')}, "", false, false, false, false, "is not 1 to 64"},
    };
    for (const Case& c : cases) {
        const CommandLine line = parseCommandLine(c.args);
        std::string shown;
        for (const auto& a : c.args)
            shown += a + ' ';
        EXPECT_EQ(line.instance.value_or(""), c.instance) << shown;
        EXPECT_EQ(line.headless, c.headless) << shown;
        EXPECT_EQ(line.status, c.status) << shown;
        EXPECT_EQ(line.help, c.help) << shown;
        EXPECT_EQ(line.version, c.version) << shown;
        if (c.error.empty())
            EXPECT_EQ(line.error, "") << shown;
        else
            EXPECT_NE(line.error.find(c.error), std::string::npos) << shown << ": " << line.error;
    }
}

TEST(CommandLine, TheTestsOneAtATime) {
    struct Case {
        std::vector<std::string> args;
        bool router, database;
        std::string error; // a part of the error, "" for none
    } cases[] = {
        {{"--test-router"}, true, false, ""},
        {{"--test-database", "--instance", "gw1"}, false, true, ""},
        {{"-i", "gw1", "--test-router", "--headless"}, true, false, ""},
        {{"--test-router", "--test-database"},
         true,
         true,
         "options --test-router and --test-database do not go together"},
        {{"--status", "--test-router"},
         false,
         true,
         "options --status and --test-router do not go together"},
        {{"--check-settings", "--test-database"},
         false,
         true,
         "options --check-settings and --test-database do not go together"},
        {{"--status", "--check-settings"},
         false,
         false,
         "options --status and --check-settings do not go together"},
    };
    for (const Case& c : cases) {
        const CommandLine line = parseCommandLine(c.args);
        std::string shown;
        for (const auto& a : c.args)
            shown += a + ' ';
        if (c.error.empty()) {
            EXPECT_EQ(line.error, "") << shown;
            EXPECT_EQ(line.testRouter, c.router) << shown;
            EXPECT_EQ(line.testDatabase, c.database) << shown;
        } else {
            EXPECT_EQ(line.error, c.error) << shown;
        }
    }
    const std::string usage = usageText("tolvar");
    for (const char* option : {"--test-router", "--test-database"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

StatusSnapshot sample() {
    StatusSnapshot s;
    s.instance = "gw1";
    s.up = true;
    s.lastPollStart = 1'700'000'000;
    s.lastPollEnd = 1'700'000'004;
    s.lastPollOutcome = "ok";
    s.lastPollRows = 20;
    s.rowsInserted = 12345;
    s.linesWaiting = 7;
    s.oldestWaitingRow = 1'700'000'001;
    s.rowsSetAside = 2;
    s.loaderThreads = 1;
    s.pollInterval = 180;
    return s;
}

TEST(StatusReport, ExpositionFormatRoundTrips) {
    const std::string text = prometheusText(sample());
    EXPECT_NE(text.find("# TYPE tolvar_rows_inserted_total counter\n"
                        "tolvar_rows_inserted_total{instance=\"gw1\"} 12345\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("tolvar_last_poll_outcome{instance=\"gw1\",outcome=\"ok\"} 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("tolvar_last_poll_outcome{instance=\"gw1\",outcome=\"cut\"} 0\n"),
              std::string::npos);
    EXPECT_NE(text.find("tolvar_last_poll_start_timestamp_seconds{instance=\"gw1\"} 1700000000\n"),
              std::string::npos);
    // Every family is announced once, before its samples.
    EXPECT_EQ(text.find("# TYPE tolvar_last_poll_outcome gauge"),
              text.rfind("# TYPE tolvar_last_poll_outcome gauge"));
    const auto back = parseStatus(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rowsInserted, 12345u);
    EXPECT_EQ(back->lastPollOutcome, "ok");
    EXPECT_EQ(back->oldestWaitingRow, 1'700'000'001);
    EXPECT_EQ(back->pollInterval, 180);
    EXPECT_FALSE(parseStatus("garbage\n"));
}

TEST(StatusReport, VerdictForMonitoring) {
    const std::time_t now = 1'700'000'100;
    struct Case {
        const char* what;
        std::optional<StatusSnapshot> status;
        int expected;
    };
    auto with = [](auto change) {
        StatusSnapshot s = sample();
        change(s);
        return std::optional<StatusSnapshot>(s);
    };
    const Case cases[] = {
        {"healthy", sample(), 0},
        {"no status file", std::nullopt, 1},
        {"stopped", with([](StatusSnapshot& s) { s.up = false; }), 1},
        {"router unreachable",
         with([](StatusSnapshot& s) { s.lastPollOutcome = "connect_failed"; }), 1},
        {"cut", with([](StatusSnapshot& s) { s.lastPollOutcome = "cut"; }), 1},
        {"resumed", with([](StatusSnapshot& s) { s.lastPollOutcome = "resumed"; }), 0},
        {"no poll yet", with([](StatusSnapshot& s) { s.lastPollOutcome.clear(); }), 1},
        {"a row waits 3 intervals",
         with([&](StatusSnapshot& s) { s.oldestWaitingRow = now - 3 * 180; }), 0},
        {"a row waits longer", with([&](StatusSnapshot& s) { s.oldestWaitingRow = now - 541; }), 1},
        {"nothing waits", with([](StatusSnapshot& s) { s.oldestWaitingRow = 0; }), 0},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(judgeStatus(c.status, now, why), c.expected) << c.what << ": " << why;
    }
}

} // namespace
