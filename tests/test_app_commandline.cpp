// The command line and the status report for monitoring.

#include "app/CommandLine.h"
#include "app/StatusCheck.h"
#include "app/StatusReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks option parsing and the text status report, mostly through tables of cases. The command
// line tests hand argument lists to parseCommandLine and compare the resulting fields and error
// text. The status tests start from the snapshot of sample(), write it with prometheusText, read
// it back with parseStatus and let judgeStatus turn snapshots into a verdict and a reason. The
// time of judgement is passed in, so the ages in the cases are fixed numbers.
TEST(CommandLine, OptionsAndTheirErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string instance; // "" for none
        bool headless, status, help, version;
        std::string error; // a part of the error, "" for none
        // Defaulted so that rows without --all can end at the error text; the last three rows set
        // it.
        bool all = false;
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
        {{"--status", "--all"}, "", false, true, false, false, "", true},
        {{"--all"}, "", false, false, false, false, "--all goes with --status", true},
        {{"--all", "--status", "-i", "gw1"},
         "gw1",
         false,
         true,
         false,
         false,
         "takes no --instance",
         true},
    };
    for (const Case& c : cases) {
        const CommandLine line = parseCommandLine(c.args);
        // Names the row in a failure message. Each argument is followed by a blank, so an empty
        // argument shows only as one more blank.
        std::string shown;
        for (const auto& a : c.args)
            shown += a + ' ';
        // Fields are compared in error rows too: "--all --status -i gw1" is refused, yet gw1 and
        // both flags must be set, while the refused name "../etc" must leave no instance behind.
        // value_or makes a missing instance and an empty one look alike here; the row with an
        // empty name is told apart by its error.
        EXPECT_EQ(line.instance.value_or(""), c.instance) << shown;
        EXPECT_EQ(line.headless, c.headless) << shown;
        EXPECT_EQ(line.status, c.status) << shown;
        EXPECT_EQ(line.help, c.help) << shown;
        EXPECT_EQ(line.version, c.version) << shown;
        EXPECT_EQ(line.all, c.all) << shown;
        // An expected "" needs its own branch: find("") succeeds on any text, so the substring
        // check would pass even when an error was reported.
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
        // The flags are compared only in rows that expect no error; in the other rows the two flag
        // columns take no part.
        if (c.error.empty()) {
            EXPECT_EQ(line.error, "") << shown;
            EXPECT_EQ(line.testRouter, c.router) << shown;
            EXPECT_EQ(line.testDatabase, c.database) << shown;
        } else {
            // The whole text is compared here, not a part of it, so the names of both options and
            // their order in the message are fixed.
            EXPECT_EQ(line.error, c.error) << shown;
        }
    }
    const std::string usage = usageText("tolvar");
    for (const char* option : {"--test-router", "--test-database"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

// A healthy snapshot that the verdict cases change one or two fields of. Judged at 1'700'000'100,
// its heartbeat is 10 s old and its oldest waiting row 99 s old, both inside the limits tested
// below. Other times here can flip cases that never mention the field.
StatusSnapshot sample() {
    StatusSnapshot s;
    s.instance = "gw1";
    s.up = true;
    s.lastPollStart = 1'700'000'000;
    s.lastPollEnd = 1'700'000'004;
    s.heartbeat = 1'700'000'090;
    s.lastPollOutcome = PollOutcome::Ok;
    s.lastPollRows = 20;
    s.rowsInserted = 12345;
    s.linesWaiting = 7;
    s.oldestWaitingRow = 1'700'000'001;
    s.rowsSetAside = 2;
    s.loaderThreads = 1;
    // In seconds. The limit for a waiting row follows from it: 3 * 180 = 540 s.
    s.pollInterval = 180;
    return s;
}

TEST(StatusReport, ExpositionFormatRoundTrips) {
    const std::string text = prometheusText(sample());
    // The type line and its sample are one search string, so they must follow each other directly.
    EXPECT_NE(text.find("# TYPE tolvar_rows_inserted_total counter\n"
                        "tolvar_rows_inserted_total{instance=\"gw1\"} 12345\n"),
              std::string::npos)
        << text;
    // The outcome is written as one sample per outcome name, 1 for the current one and 0 for the
    // rest, which is why "cut" must be present with 0.
    EXPECT_NE(text.find("tolvar_last_poll_outcome{instance=\"gw1\",outcome=\"ok\"} 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("tolvar_last_poll_outcome{instance=\"gw1\",outcome=\"cut\"} 0\n"),
              std::string::npos);
    // All ten digits are expected: a time printed in exponent form or rounded would fail here.
    EXPECT_NE(text.find("tolvar_last_poll_start_timestamp_seconds{instance=\"gw1\"} 1700000000\n"),
              std::string::npos);
    // Every family is announced once, before its samples.
    EXPECT_EQ(text.find("# TYPE tolvar_last_poll_outcome gauge"),
              text.rfind("# TYPE tolvar_last_poll_outcome gauge"));
    const auto back = parseStatus(text);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rowsInserted, 12345u);
    EXPECT_EQ(back->lastPollOutcome, PollOutcome::Ok);
    EXPECT_EQ(back->heartbeat, 1'700'000'090);
    EXPECT_EQ(back->oldestWaitingRow, 1'700'000'001);
    EXPECT_EQ(back->pollInterval, 180);
    // Text that is no status report gives no snapshot at all, not one filled with defaults.
    EXPECT_FALSE(parseStatus("garbage\n"));
}

TEST(StatusReport, VerdictForMonitoring) {
    const std::time_t now = 1'700'000'100;
    struct Case {
        const char* what;
        // nullopt stands for a status file that is not there.
        std::optional<StatusSnapshot> status;
        // Separate from the snapshot's own up flag, because the two can disagree: up with nothing
        // running means killed or crashed, not up with something running means the file is a
        // stopped one's.
        bool running;
        int expected;
        std::string why; // a part of the reason
    };
    // Each call changes a fresh copy of sample(), so no case sees the changes of another.
    auto with = [](auto change) {
        StatusSnapshot s = sample();
        change(s);
        return std::optional<StatusSnapshot>(s);
    };
    const auto outcome = [&](PollOutcome o) {
        return with([o](StatusSnapshot& s) { s.lastPollOutcome = o; });
    };
    // The limits are pinned from both sides: a heartbeat of 90 s passes and 91 s is stale, a row
    // waiting 540 s passes and 541 s does not, a write failure 90 s ago still counts and one 91 s
    // ago no longer does.
    const Case cases[] = {
        {"healthy", sample(), true, 0, "ok"},
        {"no status file", std::nullopt, false, 1, "no status yet"},
        {"stopped", with([](StatusSnapshot& s) { s.up = false; }), false, 1,
         "Tolvar is not running"},
        {"killed: the file still says up", sample(), false, 1,
         "ended without a stop (killed or crashed)"},
        {"router unreachable", outcome(PollOutcome::ConnectFailed), true, 1,
         "the last poll ended connect_failed"},
        {"no answer", outcome(PollOutcome::NoAnswer), true, 1, "the last poll ended no_answer"},
        {"no table", outcome(PollOutcome::NoTable), true, 1, "the last poll ended no_table"},
        {"cut", outcome(PollOutcome::Cut), true, 1, "the last poll ended cut"},
        {"resumed", outcome(PollOutcome::Resumed), true, 0, "ok"},
        {"no poll yet", with([](StatusSnapshot& s) { s.lastPollOutcome.reset(); }), true, 1,
         "no poll yet"},
        {"a row waits 3 intervals",
         with([&](StatusSnapshot& s) { s.oldestWaitingRow = now - 3 * 180; }), true, 0, "ok"},
        {"a row waits longer", with([&](StatusSnapshot& s) { s.oldestWaitingRow = now - 541; }),
         true, 1, "longer than three poll intervals"},
        {"nothing waits", with([](StatusSnapshot& s) { s.oldestWaitingRow = 0; }), true, 0, "ok"},
        {"heartbeat 90 s old", with([&](StatusSnapshot& s) { s.heartbeat = now - 90; }), true, 0,
         "ok"},
        {"heartbeat 91 s old", with([&](StatusSnapshot& s) { s.heartbeat = now - 91; }), true, 1,
         "stale: the status was last written 91 s ago"},
        {"stale wins over an ok poll and an old row", with([&](StatusSnapshot& s) {
             // Both ages are over their limits, 3600 s against 90 and 7200 s against 540, so the
             // expected reason shows that the heartbeat is judged before the waiting row.
             s.heartbeat = now - 3600;
             s.oldestWaitingRow = now - 7200;
         }),
         true, 1, "Tolvar is hung or cannot write its status file"},
        {"no heartbeat (an older Tolvar's file)", with([](StatusSnapshot& s) { s.heartbeat = 0; }),
         true, 1, "stale: the status file has no heartbeat"},
        {"a Tolvar runs, the file is of a stopped one",
         with([](StatusSnapshot& s) { s.up = false; }), true, 1, "that of a Tolvar that stopped"},
        {"a write failed 90 s ago", with([&](StatusSnapshot& s) { s.lastWriteFailure = now - 90; }),
         true, 1, "a write of the status file failed 90 s ago"},
        {"a write failed 91 s ago", with([&](StatusSnapshot& s) { s.lastWriteFailure = now - 91; }),
         true, 0, "ok"},
    };
    for (const Case& c : cases) {
        std::string why;
        // The reason is filled in by this call and printed with a wrong verdict, so a failure
        // shows which rule decided.
        EXPECT_EQ(judgeStatus(c.status, c.running, now, why), c.expected) << c.what << ": " << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    }
}

// The line of the last poll that read no table rides in the file, whatever the router printed,
// and the verdict gives it when that poll is the last one.
TEST(StatusReport, TheLastProblemLineSurvivesTheFileAndNamesTheVerdict) {
    StatusSnapshot s = sample();
    s.lastPollOutcome = PollOutcome::NoAnswer;
    // As the poll gives it: the router's control bytes escaped already, its high bytes as they
    // are; and a control byte that came from elsewhere (a setting's text).
    const std::string line = "No answer from 127.0.0.1:23 to pair 2 of the script: \"r1>\" did "
                             "not come; it printed instead: Pass\xE9 \\r\\n\\\\ \\x01";
    // The problem carries the start and outcome of the snapshot's last poll, which ties its line
    // to that poll. The added 0x1B and the 0xE9 inside the line are raw bytes; the other escapes
    // are already plain text.
    s.lastProblem = PollProblem{s.lastPollStart, PollOutcome::NoAnswer, line + "\x1B"};
    s.lastWriteFailure = 1'700'000'050;
    const std::string text = prometheusText(s);
    // Plain ASCII, one line, in a comment every reader of the format skips.
    for (const char c : text)
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c) << text;
    // The leading line break pins the comment to the start of a line; poll start, outcome name and
    // text follow, separated by blanks.
    EXPECT_NE(text.find("\n# tolvar_last_unhealthy_poll 1700000000 no_answer No answer from"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("tolvar_last_status_write_failure_timestamp_seconds{instance=\"gw1\"} "
                        "1700000050\n"),
              std::string::npos)
        << text;
    // Goes through every outcome, so a second 1 or a missing name is noticed.
    for (const PollOutcome o : POLL_OUTCOMES)
        EXPECT_NE(text.find("tolvar_last_poll_outcome{instance=\"gw1\",outcome=\"" +
                            std::string(outcomeName(o)) + "\"} " +
                            (o == PollOutcome::NoAnswer ? "1" : "0") + "\n"),
                  std::string::npos)
            << outcomeName(o);
    const std::optional<StatusSnapshot> back = parseStatus(text);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->lastProblem);
    EXPECT_EQ(back->lastProblem->pollStart, s.lastPollStart);
    EXPECT_EQ(back->lastProblem->outcome, PollOutcome::NoAnswer);
    // What comes back is the visible form, not the original bytes: 0xE9 and 0x1B have become four
    // characters each, while the backslashes that were already there are not doubled.
    EXPECT_EQ(back->lastProblem->line, "No answer from 127.0.0.1:23 to pair 2 of the script: "
                                       "\"r1>\" did not come; it printed instead: Pass\\xE9 "
                                       "\\r\\n\\\\ \\x01\\x1B");
    EXPECT_EQ(back->lastWriteFailure, 1'700'000'050);
    std::string why;
    StatusSnapshot later = *back;
    later.heartbeat = 1'700'000'095;
    // Left at 1'700'000'050 the failure would be 50 s old at the time of judgement, within the 90
    // s in which it decides the verdict itself; cleared, the poll's outcome decides.
    later.lastWriteFailure = 0;
    EXPECT_EQ(judgeStatus(later, true, 1'700'000'100, why), 1);
    // Equality, not a search: the reason is the outcome name, a colon and the stored line, with
    // nothing after it.
    EXPECT_EQ(why, "the last poll ended no_answer: " + back->lastProblem->line);
    // A later poll that failed otherwise does not borrow its line.
    later.lastPollStart += 180;
    // Start and outcome now both differ from those kept in lastProblem, so the reason must end
    // after the outcome name.
    later.lastPollOutcome = PollOutcome::ConnectFailed;
    EXPECT_EQ(judgeStatus(later, true, 1'700'000'100, why), 1);
    EXPECT_EQ(why, "the last poll ended connect_failed");
}

} // namespace
