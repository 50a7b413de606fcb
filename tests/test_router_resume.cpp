// Resuming a poll that a crash cut off: the script is played without its clear command, the
// router shows the table that poll cleared, and only the rows the poll had not journalled are
// queued, with the poll's own stamp.

#include "platform/EventPump.h"
#include "router/CaptureStream.h"
#include "router/CutPoll.h"
#include "router/ResumedRows.h"
#include "router/RouterConstants.h"
#include "router/StoredScript.h"
#include "tests/support/CoreApp.h"
#include "tests/support/Ports.h"
#include "tests/support/TestPollHost.h"
#include "tools/simulator/LoginScript.h"
#include "tools/simulator/RouterSimulator.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

using namespace std::chrono_literals;
using testsupport::TestPollHost;

namespace {

// Tallies the half-open range [from, to) of the rows, so tallyOf(rows, 0, n) stands for the first
// n rows and an empty range gives a tally nothing was added to. There is no bounds check: to must
// not exceed rows.size().
RowTally tallyOf(const std::vector<std::string>& rows, std::size_t from, std::size_t to) {
    RowTally t;
    for (std::size_t i = from; i < to; ++i)
        t.add(rows[i]);
    return t;
}

// Keeps the row text of the lines queuedRowText recognises and skips the others. Each recognised
// row overwrites the stamp, so the caller gets the last row's; with no row at all the caller's
// string is left as it was. Null means the stamp is not wanted.
std::vector<std::string> rowsOf(const std::vector<std::string>& lines, std::string* stamp) {
    std::vector<std::string> rows;
    for (const std::string& line : lines) {
        std::string_view s;
        if (const auto text = queuedRowText(line, &s)) {
            rows.emplace_back(*text);
            if (stamp)
                *stamp = s;
        }
    }
    return rows;
}

// One input to judgeResume and the verdict expected. The rows are given as counts into the table
// that the test builds, so a case stays one line long.
struct JudgeCase {
    const char* name;
    std::size_t journalled;               // first rows of the shown table the cut poll journalled
    // nullopt leaves the cut poll with no earlier table at all, which differs from an earlier
    // table that does not match. The -1 becomes the largest size_t, which cannot be mistaken for a
    // count of the four rows shown.
    std::optional<std::size_t> lastTable; // rows of the shown table a poll saw before; -1: other
    // When this is true the journalled count is not read: the tally is made from both rows of the
    // other table instead.
    bool otherJournalled;                 // the cut poll's rows are not the shown table's
    ResumeJudgement::Kind kind;
    // Index of the first shown row still to be taken. 4 is one past the last row of the four, so
    // nothing is left to take; 0 takes the whole table.
    std::size_t from;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type. Failure messages then show the case's name instead of a dump of its bytes.
void PrintTo(const JudgeCase& c, std::ostream* os) {
    *os << c.name;
}

class Judge : public testing::TestWithParam<JudgeCase> {};

// Builds a CutPoll from tallies alone, never from row positions, so judgeResume has to find for
// itself how many of the shown rows the tallies cover.
TEST_P(Judge, TakesWhatTheCutPollLacks) {
    const JudgeCase& c = GetParam();
    const std::vector<std::string> shown = {"1.1.1.1 2.2.2.2 1 10", "1.1.1.2 2.2.2.2 2 20",
                                            "1.1.1.3 2.2.2.2 3 30", "1.1.1.4 2.2.2.2 4 40"};
    // Shares no row with the shown table, so its tally should match no leading part of it.
    const std::vector<std::string> other = {"9.9.9.9 2.2.2.2 9 90", "9.9.9.8 2.2.2.2 8 80"};
    CutPoll cut;
    cut.journalled = c.otherJournalled ? tallyOf(other, 0, 2) : tallyOf(shown, 0, c.journalled);
    // Left unset when the case has no earlier table. Otherwise the tally covers either the
    // unrelated rows or the first *lastTable rows shown.
    if (c.lastTable)
        cut.lastTable = *c.lastTable == std::size_t(-1) ? tallyOf(other, 0, 2)
                                                        : tallyOf(shown, 0, *c.lastTable);
    // The views point into the strings of shown, which therefore must stay unchanged and alive
    // until judgeResume has returned.
    const std::vector<std::string_view> views(shown.begin(), shown.end());
    const ResumeJudgement j = judgeResume(cut, views);
    EXPECT_EQ(j.kind, c.kind);
    EXPECT_EQ(j.from, c.from);
}

// In CutInTheMiddle the journalled tally equals that of the first 2 rows, so the verdict is
// Continued from 2 and the last two rows are taken. In CutBeforeTheClearAfterADroppedPoll nothing
// was journalled, but the earlier tally equals the first 3 rows, so just the fourth is new. The
// lambda turns the names into test names, which GoogleTest requires to be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, Judge,
    testing::Values(
        JudgeCase{"CutInTheMiddle", 2, std::size_t(-1), false, ResumeJudgement::Continued, 2},
        JudgeCase{"CutAfterTheWholeTable", 4, std::nullopt, false, ResumeJudgement::Continued, 4},
        JudgeCase{"CutAfterTheClearBeforeAnyRow", 0, std::size_t(-1), false,
                  ResumeJudgement::Cleared, 0},
        JudgeCase{"FirstPollEverCutBeforeAnyRow", 0, std::nullopt, false, ResumeJudgement::Cleared,
                  0},
        // Killed before its clear: the table is the one the poll before saw whole.
        JudgeCase{"CutBeforeTheClear", 0, 4, false, ResumeJudgement::SeenBefore, 4},
        // ... or saw up to where its connection dropped: the rest was never queued.
        JudgeCase{"CutBeforeTheClearAfterADroppedPoll", 0, 3, false, ResumeJudgement::SeenBefore,
                  3},
        JudgeCase{"TableThatIsNeither", 0, std::nullopt, true, ResumeJudgement::Unknown, 0},
        JudgeCase{"CutPollLongerThanTheTable", 0, std::nullopt, true, ResumeJudgement::Unknown, 0}),
    [](const testing::TestParamInfo<JudgeCase>& info) { return std::string(info.param.name); });

// One piece of router output that ends abruptly, and whether that end counts as the middle of the
// table.
struct CutCase {
    const char* name;
    const char* output; // what the router printed before its output stopped
    // What the script waits for as the pager's prompt; empty when it has none, and then a trailing
    // "--More--" is not taken for a cut.
    const char* pagerPrompt;
    bool cut;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class CutDetection : public testing::TestWithParam<CutCase> {};

// Feeds the whole output in one piece and then asks about its end. The finished lines go into a
// vector the test does not look at, since the verdict comes from the state the capture keeps.
TEST_P(CutDetection, OutputThatStopsInTheTableIsCut) {
    CaptureStream capture(0);
    std::vector<std::string> lines;
    capture.feed(GetParam().output, lines);
    EXPECT_EQ(capture.endsInTable(GetParam().pagerPrompt), GetParam().cut);
}

// These are macros and not constants because the cases below join them to neighbouring string
// literals, which the compiler does only with literals. They are undefined again after the cases.
#define ROW "10.0.0.1  10.1.0.1  5  300\r\n"
// Ten backspaces, ten spaces and ten backspaces: exactly enough to blank the ten characters of "
// --More-- " and return to the start of the line.
#define WIPE "\b\b\b\b\b\b\b\b\b\b          \b\b\b\b\b\b\b\b\b\b"
// A cut needs at least one row before the end: the pager prompt right after the header is false,
// the same prompt after a row is true. The prompt is matched without regard to the spaces around
// it, as "<more>" is found for " <more> ". The last two cases repeat the row and the closing line
// with a bare LF, which must give the same answers as CR LF.
INSTANTIATE_TEST_SUITE_P(
    Tails, CutDetection,
    testing::Values(
        CutCase{"AfterARow", "Source Destination\r\n" ROW, "--More--", true},
        CutCase{"InARow", ROW "10.0.0.2  10.1", "--More--", true},
        CutCase{"AfterTheLastLine", ROW "Accounting data age is 4\r\n", "--More--", false},
        CutCase{"AtThePrompt", ROW "gw1#", "--More--", false},
        CutCase{"AtThePagerPrompt", ROW " --More-- ", "--More--", true},
        CutCase{"AtThePagersWiping", ROW " --More-- " WIPE, "--More--", true},
        CutCase{"AtAPagerPromptBeforeAnyRow", "Source Destination\r\n --More-- ", "--More--",
                false},
        CutCase{"AtTheScriptsOwnPagerPrompt", ROW "<more>", " <more> ", true},
        CutCase{"AtAnotherPagerPrompt", ROW "<more>", "--More--", false},
        CutCase{"NoPagerPrompt", ROW " --More-- ", "", false},
        CutCase{"AfterARowEndedByAnLf", "Source Destination\n10.0.0.1  10.1.0.1  5  300\n",
                "--More--", true},
        CutCase{"AfterTheLastLineEndedByAnLf",
                "10.0.0.1  10.1.0.1  5  300\nAccounting data age is 4\n", "--More--", false}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });
#undef ROW
#undef WIPE

// Plays real polls against a simulated router on the loopback address, with ROWS rows in each
// table. The row count is a template parameter because the simulator is built from it as a member,
// before SetUp runs.
template <std::size_t ROWS> class ResumeOf : public testing::Test {
protected:
    // Leaves each test with two polls done and two connections used, which is the base for the
    // connection counts the tests expect. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        testsupport::coreApp();
        // The quit request belongs to the process and not to the fixture, so one left by an
        // earlier test is cleared before any poll.
        platform::clearQuitRequest();
        std::string error;
        // The simulator has to be listening before its port is put into the router address below.
        ASSERT_TRUE(simulator.start(&error)) << error;
        host.poll.loadRules(storedFormOf(sim::loginScript(options)));
        host.poll.setRouterAddress("127.0.0.1:" + std::to_string(simulator.port()));
        host.poll.setClearCommand(" clear ip accounting\\r"); // as the script writes it
        // Two whole polls: tables A and B; B is what the router's checkpoint holds now.
        ASSERT_TRUE(poll(&tableA));
        ASSERT_TRUE(poll(&tableB, &stampB));
        ASSERT_EQ(tableB.size(), options.rowsPerCheckpoint);
        // The tests use table A as the table that is not on show. If it equalled B, a tally of one
        // would match the other and the verdicts could not be told apart.
        ASSERT_NE(tableA, tableB);
    }

    // One askRouter; the rows journalled and the stamp of the last.
    bool poll(std::vector<std::string>* rows = nullptr, std::string* stamp = nullptr) {
        // Just these three lists start afresh with each poll. sentLogs, logLines, cutPolls and
        // journalsFinished go on growing, so tests that poll more than once note the old size or
        // count first.
        host.journalled.clear();
        host.resumedPolls.clear();
        host.finishedTables.clear();
        // True means the router was reached, not that its table came whole: a poll whose
        // connection drops in the table still returns true.
        const bool reached = host.poll.askRouter();
        std::vector<std::string> lines;
        for (const auto& batch : host.journalled)
            lines.insert(lines.end(), batch.begin(), batch.end());
        // Without rows the stamp is not filled in either. The rows of a resume and of the poll
        // that follows it come back together, so tests that need them apart read host.journalled
        // by batch.
        if (rows)
            *rows = rowsOf(lines, stamp);
        return reached;
    }

    // Static because it initialises the options member while the fixture is still under
    // construction.
    static sim::SimulatorOptions tableOf() {
        sim::SimulatorOptions o;
        o.rowsPerCheckpoint = ROWS;
        // The long table gets wider address ranges: a /16 holds 65,536 addresses, so the two
        // together offer far more source and destination pairs than the 100,000 rows need.
        if (ROWS > 1000) {
            o.sourceRange = "10.0.0.0/16";
            o.destinationRange = "10.1.0.0/16";
        }
        return o;
    }

    QCoreApplication& app = testsupport::coreApp(); // before the host and its tick
    // Declaration order matters from here on: the simulator is constructed from options, and the
    // host, declared after the simulator, is destroyed before it, so the poll goes away while its
    // router still exists.
    sim::SimulatorOptions options = tableOf();
    sim::RouterSimulator simulator{options};
    TestPollHost host;
    std::vector<std::string> tableA;
    std::vector<std::string> tableB;
    std::string stampB;
};

using Resume = ResumeOf<40>;
// More rows than a resume holds in memory while it compares them.
using LongTableResume = ResumeOf<100000>;

// The plain case: 15 of B's 40 rows were journalled, so the resume owes rows 15 to 39, that is 25
// rows, and they must carry the old stamp and not a new one.
TEST_F(Resume, CutInTheMiddleTakesTheRestWithTheCutPollsStamp) {
    const std::size_t printed = simulator.printedCount();
    // The arguments are the stamp, the tally of what was journalled and the tally of the table
    // seen before. Setting them by hand gives the state a crash would leave, without a crash.
    host.poll.setCutPoll(CutPoll{stampB, tallyOf(tableB, 0, 15), tallyOf(tableA, 0, 40)});
    ASSERT_TRUE(poll());

    // The resume's one batch, then the poll it came before.
    ASSERT_EQ(host.resumedPolls.size(), 2u);
    ASSERT_TRUE(host.resumedPolls[0]);
    EXPECT_FALSE(host.resumedPolls[1]);
    std::string stamp;
    const std::vector<std::string> resumed = rowsOf(host.journalled.front(), &stamp);
    EXPECT_EQ(resumed, std::vector<std::string>(tableB.begin() + 15, tableB.end()));
    EXPECT_EQ(stamp, stampB);
    // The finished record covers all 40 rows, the 15 from before the cut included, and not just
    // the 25 fetched now. The next comparison with a last table needs the whole of it.
    EXPECT_EQ(host.finishedTables[0], tallyOf(tableB, 0, 40));
    ASSERT_FALSE(host.sentLogs.empty());
    EXPECT_EQ(host.sentLogs.back(), "Resumed the poll of " + stampB.substr(5, 19) +
                                        ", which was cut off: 25 rows fetched again");

    // The router showed B again without clearing it, then the poll cleared and showed C.
    const std::vector<sim::PrintedCheckpoint> tables = simulator.printed();
    ASSERT_EQ(tables.size(), printed + 2);
    // tables[printed - 1] is B as the second poll of SetUp saw it. The same checkpoint number
    // shows that the resume sent no clear, and the step of one on the next table shows that
    // exactly one clear came after it.
    EXPECT_EQ(tables[printed].checkpoint, tables[printed - 1].checkpoint);
    EXPECT_EQ(tables[printed + 1].checkpoint, tables[printed].checkpoint + 1);
    // Two connections from SetUp, one for the resume and one for the poll.
    EXPECT_EQ(simulator.connections(), 4);
}

TEST_F(Resume, CutBeforeItsClearTakesNothing) {
    // An empty stamp and tally say that nothing was journalled. The last table equals all 40 rows
    // on show, so the first new row would be number 40 and there is none.
    host.poll.setCutPoll(CutPoll{"", RowTally{}, tallyOf(tableB, 0, 40)});
    ASSERT_TRUE(poll());
    // Nothing journalled by the resume: the first batch is the next poll's.
    ASSERT_EQ(host.resumedPolls.size(), 2u);
    EXPECT_EQ(host.finishedTables[0], tallyOf(tableB, 0, 40));
    EXPECT_NE(host.sentLogs.back().find(": 0 rows fetched again"), std::string::npos)
        << host.sentLogs.back();
    std::vector<std::string> all;
    for (const auto& batch : host.journalled)
        for (const auto& row : rowsOf(batch, nullptr))
            all.push_back(row);
    EXPECT_EQ(all.size(), options.rowsPerCheckpoint) << "only the next poll's table";
}

TEST_F(Resume, CutAfterItsClearBeforeAnyRowTakesTheWholeTable) {
    // Differs from the test above in the last table alone: A is not what the router shows, so the
    // clear must have gone out and all of B is new.
    host.poll.setCutPoll(CutPoll{"", RowTally{}, tallyOf(tableA, 0, 40)});
    ASSERT_TRUE(poll());
    std::string stamp;
    EXPECT_EQ(rowsOf(host.journalled.front(), &stamp), tableB);
}

TEST_F(Resume, TableThatIsNeitherIsTakenWholeAndSaidSo) {
    // The first five rows of A do not begin table B, and there is no last table to compare with.
    // Taking everything risks double rows but loses none, and the log has to say so.
    host.poll.setCutPoll(CutPoll{stampB, tallyOf(tableA, 0, 5), std::nullopt});
    ASSERT_TRUE(poll());
    EXPECT_EQ(rowsOf(host.journalled.front(), nullptr), tableB);
    EXPECT_NE(host.sentLogs.back().find("some may be doubled"), std::string::npos);
}

TEST_F(Resume, ScriptWithoutTheClearCommandIsNotResumed) {
    host.poll.setClearCommand("clear counters");
    host.poll.setCutPoll(CutPoll{stampB, tallyOf(tableB, 0, 15), std::nullopt});
    ASSERT_TRUE(poll());
    // Two from SetUp and one for the ordinary poll: the refusal is made from the script alone,
    // before any connection.
    EXPECT_EQ(simulator.connections(), 3) << "no connection of its own";
    ASSERT_EQ(host.sentLogs.size(), 1u);
    EXPECT_EQ(host.sentLogs[0], "The poll of " + stampB.substr(5, 19) +
                                    " was cut off; 15 rows of it were kept, the rest cannot be "
                                    "fetched again: no command of the script is the clear "
                                    "command \"clear counters\"");
    // The cut is dropped once it has been reported, so a second poll adds no further line.
    ASSERT_TRUE(poll());
    EXPECT_EQ(host.sentLogs.size(), 1u) << "said once";
}

// The table printed first and cleared after it: a cut leaves the router's table as it was, and
// showing it again shows the live table, not the one a clear took away.
struct TableFirstCase {
    // Names the test instance; the lambda at the instantiation returns it.
    const char* name;
    const char* afterTheClear; // pairs of the script after its clear
    // With further commands after the clear the refusal costs a connection of its own; with the
    // clear as the last command it costs none.
    bool resumeConnects;       // the resume plays the script before it knows
};

void PrintTo(const TableFirstCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes WithParamInterface and not TestWithParam because Resume already derives from
// testing::Test, and a second Test base would make the class ambiguous.
class ScriptThatShowsItsTableFirst : public Resume,
                                     public testing::WithParamInterface<TableFirstCase> {
protected:
    // Swaps the clear and the show after it for a show of the live table followed by the clear. It
    // must run before the poll, since it loads new rules into the host.
    void useScript() {
        std::string script = sim::loginScript(options);
        // The doubled backslash puts a backslash and an r into the script as two characters, its
        // own notation for the return key, while the \r\n at the end is a real line end. The text
        // has to match the login script exactly or find fails.
        const std::string clear = "clear ip accounting\\r;gw1#\r\n";
        const std::string show = "show ip accounting checkpoint\\r;gw1#\r\n";
        const std::size_t at = script.find(clear + show);
        ASSERT_NE(at, std::string::npos) << script;
        script.replace(at, clear.size() + show.size(),
                       "show ip accounting\\r;gw1#\r\n" + clear + GetParam().afterTheClear);
        host.poll.loadRules(storedFormOf(script));
    }
};

TEST_P(ScriptThatShowsItsTableFirst, IsNotResumed) {
    useScript();
    host.poll.setCutPoll(CutPoll{stampB, tallyOf(tableB, 0, 15), std::nullopt});
    const int connections = simulator.connections();
    ASSERT_TRUE(poll());
    // One connection for the ordinary poll, and one more where the resume had to play the script
    // to find out.
    EXPECT_EQ(simulator.connections(), connections + (GetParam().resumeConnects ? 2 : 1));
    EXPECT_EQ(host.sentLogs.front(),
              "The poll of " + stampB.substr(5, 19) +
                  " was cut off; 15 rows of it were kept, the rest cannot be fetched again: the "
                  "script shows its table before the clear command \" clear ip accounting\\r\"");
    EXPECT_EQ(host.resumedPolls.size(), 1u) << "only the poll's own journal";
}

TEST_P(ScriptThatShowsItsTableFirst, DropInItsTableIsNoCut) {
    useScript();
    testsupport::FastClock fast;
    // Counts back 1500 bytes from the length of the last poll's output, which should fall among
    // the rows. The assertions after the poll check that it did: the table is incomplete, yet some
    // rows arrived.
    simulator.setDropAfterBytes(static_cast<long>(host.poll.history().size()) - 1500);
    std::vector<std::string> rows;
    ASSERT_TRUE(poll(&rows));
    simulator.setDropAfterBytes(-1);
    ASSERT_FALSE(simulator.printed().back().complete);
    ASSERT_GT(rows.size(), 0u);
    EXPECT_EQ(host.cutPolls, 0) << "the clear never went out";
    // The poll is closed like a whole one. The router still has its table, so there is nothing for
    // a resume to fetch.
    EXPECT_EQ(host.finishedTables.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptThatShowsItsTableFirst,
                         testing::Values(TableFirstCase{"ClearLast", "", false},
                                         TableFirstCase{"ClearThenMore",
                                                        "terminal length 0\\r;gw1#\r\n", true}),
                         [](const testing::TestParamInfo<TableFirstCase>& info) {
                             return std::string(info.param.name);
                         });

// No clear command is a setting of its own with its own wording in the log; the ordinary poll
// still runs, as the third connection shows.
TEST_F(Resume, EmptyClearCommandTurnsTheResumeOff) {
    host.poll.setClearCommand("");
    host.poll.setCutPoll(CutPoll{stampB, tallyOf(tableB, 0, 15), std::nullopt});
    ASSERT_TRUE(poll());
    EXPECT_EQ(simulator.connections(), 3);
    ASSERT_EQ(host.sentLogs.size(), 1u);
    EXPECT_NE(host.sentLogs[0].find("cannot be fetched again: the clear command is not set"),
              std::string::npos)
        << host.sentLogs[0];
}

// How the router's connection drops in the middle of the next table.
enum class Drop { AfterSomeRows, AtThePagerPrompt };

class ResumeAfterDrop : public Resume, public testing::WithParamInterface<Drop> {};

// Here the cut comes from a real dropped connection and not from setCutPoll, so the poll has to
// notice it, keep its own record and use it in the next askRouter.
TEST_P(ResumeAfterDrop, CutTableIsFetchedByTheNextPoll) {
    testsupport::FastClock fast; // should the drop leave a wait to its time-out
    if (GetParam() == Drop::AfterSomeRows) {
        // After the login and some rows.
        simulator.setDropAfterBytes(static_cast<long>(host.poll.history().size()) - 1500);
    } else {
        // While the router holds the rest of the table behind "--More--".
        host.poll.loadRules(storedFormOf(sim::loginScript(options, false)));
        simulator.setDropAtMore(true);
    }
    std::vector<std::string> cutRows;
    std::string stampC;
    // Noted before the poll because the two polls of SetUp have already raised this count.
    const int synced = host.journalsFinished;
    ASSERT_TRUE(poll(&cutRows, &stampC));
    // Both faults are switched off whichever was used, so the next poll can read the table to its
    // end.
    simulator.setDropAfterBytes(-1);
    simulator.setDropAtMore(false);
    ASSERT_FALSE(simulator.printed().back().complete);
    ASSERT_GT(cutRows.size(), 0u);
    ASSERT_LT(cutRows.size(), options.rowsPerCheckpoint);
    EXPECT_EQ(host.cutPolls, 1);
    EXPECT_EQ(host.journalsFinished, synced + 1) << "what it journalled is synced all the same";
    EXPECT_TRUE(host.finishedTables.empty()) << "its record stays that of a poll under way";
    EXPECT_EQ(host.sentLogs.back(), "The poll of " + stampC.substr(5, 19) +
                                        " stopped in the middle of the router's table after " +
                                        std::to_string(cutRows.size()) +
                                        " rows; the next poll fetches the rest");

    ASSERT_TRUE(poll());
    std::string stamp;
    std::vector<std::string> table = cutRows;
    // The first batch is the resume's; the batches of the ordinary poll come after it and hold
    // another table.
    for (const std::string& row : rowsOf(host.journalled.front(), &stamp))
        table.push_back(row);
    EXPECT_EQ(stamp, stampC);
    // The cut rows and the rest make the whole table, each row once.
    EXPECT_EQ(table.size(), options.rowsPerCheckpoint);
    // A set drops duplicates, so equal sizes mean no row was taken twice. Together with the count
    // above, this catches a resume that starts one row too early or too late.
    EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), table.size());
    EXPECT_EQ(host.cutPolls, 1) << "the polls after it are whole";
}

INSTANTIATE_TEST_SUITE_P(Drops, ResumeAfterDrop,
                         testing::Values(Drop::AfterSomeRows, Drop::AtThePagerPrompt),
                         [](const testing::TestParamInfo<Drop>& info) {
                             return info.param == Drop::AfterSomeRows ? "AfterSomeRows"
                                                                      : "AtThePagerPrompt";
                         });

TEST_F(Resume, ResumeCutInTurnIsResumedAgainBeforeAnyClear) {
    testsupport::FastClock fast;
    // Measured once, before the first drop, so both drop points are counted from the length of a
    // whole poll and not from the shorter output of a cut one.
    const long wholePoll = static_cast<long>(host.poll.history().size());
    simulator.setDropAfterBytes(wholePoll - 1500);
    std::vector<std::string> table;
    std::string stampC;
    ASSERT_TRUE(poll(&table, &stampC));
    ASSERT_EQ(host.cutPolls, 1);
    const std::size_t cutAt = table.size();

    // The resume gets some rows further and is cut too: no clear may follow, the router keeps
    // the rest.
    simulator.setDropAfterBytes(wholePoll - 700);
    const std::size_t printed = simulator.printedCount();
    std::vector<std::string> resumed;
    std::string stamp;
    ASSERT_TRUE(poll(&resumed, &stamp));
    ASSERT_GT(resumed.size(), 0u);
    EXPECT_EQ(stamp, stampC);
    // An ordinary poll after the resume would have printed a second table, and its clear would
    // have destroyed the rows still missing.
    EXPECT_EQ(simulator.printedCount(), printed + 1) << "only the resume showed a table";
    EXPECT_EQ(host.cutPolls, 2);
    EXPECT_TRUE(host.finishedTables.empty());
    EXPECT_EQ(host.sentLogs.back(),
              "Resumed the poll of " + stampC.substr(5, 19) +
                  ", which was cut off: " + std::to_string(resumed.size()) +
                  " rows fetched again; its table stopped in the middle again, the next poll "
                  "fetches the rest");
    table.insert(table.end(), resumed.begin(), resumed.end());

    simulator.setDropAfterBytes(-1);
    ASSERT_TRUE(poll());
    for (const std::string& row : rowsOf(host.journalled.front(), &stamp))
        table.push_back(row);
    EXPECT_EQ(stamp, stampC);
    // Strictly greater, so the last resume must have added rows of its own: the table comes
    // together from three pieces.
    EXPECT_GT(table.size(), cutAt + resumed.size());
    EXPECT_EQ(table.size(), options.rowsPerCheckpoint);
    EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), table.size());
}

// A resume cut off before the rows that would tell which table the router shows.
struct EarlyCutCase {
    const char* name;
    // Not used when killedBeforeItsClear is set, as such a poll journalled nothing.
    std::size_t journalled; // rows of table B the cut poll journalled
    bool killedBeforeItsClear;
    // 40 means nothing is taken, since the table has 40 rows; 35 leaves the last 5.
    std::size_t takenFrom; // what the whole resume after it takes of table B
};

void PrintTo(const EarlyCutCase& c, std::ostream* os) {
    *os << c.name;
}

class ResumeCutEarly : public Resume, public testing::WithParamInterface<EarlyCutCase> {};

// A tally can be compared only once as many rows have arrived as it covers. If the output stops
// before that, old and new rows look alike, so the resume must journal nothing, keep the cut and
// hold back the clear.
TEST_P(ResumeCutEarly, TakesNothingUntilTheTableCanBeTold) {
    const EarlyCutCase& c = GetParam();
    testsupport::FastClock fast;
    // Killed before its clear, the checkpoint is table B, which the poll before saw whole.
    host.poll.setCutPoll(c.killedBeforeItsClear ? CutPoll{"", RowTally{}, tallyOf(tableB, 0, 40)}
                                                : CutPoll{stampB, tallyOf(tableB, 0, c.journalled),
                                                          tallyOf(tableA, 0, 40)});
    simulator.setDropAfterBytes(static_cast<long>(host.poll.history().size()) - 1500);
    const std::size_t printed = simulator.printedCount();
    std::vector<std::string> rows;
    ASSERT_TRUE(poll(&rows));
    ASSERT_LT(simulator.printed().back().rows.size(), std::max<std::size_t>(c.journalled, 40));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(simulator.printedCount(), printed + 1) << "no clear went out";
    ASSERT_FALSE(host.sentLogs.empty());
    EXPECT_NE(host.sentLogs.back().find("too few to tell which rows are new; the next poll "
                                        "looks again"),
              std::string::npos)
        << host.sentLogs.back();

    simulator.setDropAfterBytes(-1);
    // The next entry is the resume's own line, and this index finds it whatever the poll after it
    // may log.
    const std::size_t logs = host.sentLogs.size();
    ASSERT_TRUE(poll());
    ASSERT_GT(host.sentLogs.size(), logs);
    // With takenFrom 40 the log says 0 rows, with 35 it says 5.
    EXPECT_NE(host.sentLogs[logs].find(", which was cut off: " + std::to_string(40 - c.takenFrom) +
                                       " rows fetched again"),
              std::string::npos)
        << host.sentLogs[logs];
    // When the resume takes nothing, the first batch belongs to the ordinary poll and must not be
    // compared with table B.
    if (c.takenFrom < 40) {
        EXPECT_EQ(rowsOf(host.journalled.front(), nullptr),
                  std::vector<std::string>(tableB.begin() + static_cast<long>(c.takenFrom),
                                           tableB.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResumeCutEarly,
                         testing::Values(EarlyCutCase{"KilledBeforeItsClear", 0, true, 40},
                                         EarlyCutCase{"CutAfterMoreRowsThanShown", 35, false, 35}),
                         [](const testing::TestParamInfo<EarlyCutCase>& info) {
                             return std::string(info.param.name);
                         });

// Each resume here makes some progress, so what ends the series is the limit on resumes cut in a
// row and not a lack of new rows.
TEST_F(Resume, ResumesCutInARowAreGivenUpAfterAFew) {
    // A line that keeps dropping, a little later each time.
    testsupport::FastClock fast;
    const long wholePoll = static_cast<long>(host.poll.history().size());
    simulator.setDropAfterBytes(wholePoll - 1500);
    ASSERT_TRUE(poll());
    ASSERT_EQ(host.cutPolls, 1);
    const std::uint64_t cutTable = simulator.printed().back().checkpoint;
    for (int resume = 1; resume <= MOST_RESUMES_CUT_IN_A_ROW; ++resume) {
        SCOPED_TRACE(resume);
        // The drop moves 250 bytes later each time. All drops, the one after the loop included,
        // must stay inside the table: the steps have to add up to less than the 1500 bytes left at
        // the start, so a larger limit would need a smaller step.
        simulator.setDropAfterBytes(wholePoll - 1500 + 250 * resume);
        ASSERT_TRUE(poll());
        EXPECT_EQ(host.cutPolls, 1 + resume);
        EXPECT_EQ(simulator.printed().back().checkpoint, cutTable) << "no clear went out";
    }
    // One resume beyond the limit. It is cut as well, and this time the rest is given up, with the
    // limit plus one as the count in the log.
    simulator.setDropAfterBytes(wholePoll - 1500 + 250 * (MOST_RESUMES_CUT_IN_A_ROW + 1));
    const std::size_t logs = host.sentLogs.size();
    ASSERT_TRUE(poll());
    ASSERT_GT(host.sentLogs.size(), logs);
    EXPECT_NE(host.sentLogs[logs].find("; its table stopped in the middle again, " +
                                       std::to_string(MOST_RESUMES_CUT_IN_A_ROW + 1) +
                                       " times in a row: the rest cannot be fetched"),
              std::string::npos)
        << host.sentLogs[logs];
    // A higher checkpoint number means a clear was sent, so a line that keeps dropping cannot hold
    // up polling for good.
    EXPECT_GT(simulator.printed().back().checkpoint, cutTable) << "the poll's own clear went out";
}

TEST_F(Resume, ResumeCutWhereThePollWasIsGivenUp) {
    // A router that drops every connection at its pager prompt: the resume gets no further than
    // the poll did, and polling goes on.
    testsupport::FastClock fast;
    host.poll.loadRules(storedFormOf(sim::loginScript(options, false)));
    simulator.setDropAtMore(true);
    ASSERT_TRUE(poll());
    ASSERT_EQ(host.cutPolls, 1);
    const std::uint64_t cleared = simulator.printed().back().checkpoint;
    std::string stampC;
    // Called for the stamp alone; the rows it returns are not needed.
    rowsOf(host.journalled.back(), &stampC);

    ASSERT_TRUE(poll());
    ASSERT_FALSE(host.sentLogs.empty());
    // Searches the whole list and not just its end, because the ordinary poll that follows is cut
    // too and logs a line after this one.
    EXPECT_NE(std::find(host.sentLogs.begin(), host.sentLogs.end(),
                        "Resumed the poll of " + stampC.substr(5, 19) +
                            ", which was cut off: 0 rows fetched again; its table stopped in the "
                            "middle again before a row it lacked, the rest cannot be fetched"),
              host.sentLogs.end());
    // The one finished record is the resume's: the poll's own table was cut, so its record stays
    // open.
    EXPECT_EQ(host.finishedTables.size(), 1u) << "the resume ends";
    EXPECT_GT(simulator.printed().back().checkpoint, cleared) << "the poll's own clear went out";
    EXPECT_EQ(host.cutPolls, 2) << "its own table is cut in its turn";
}

TEST_F(Resume, UnreachableRouterKeepsTheCutForTheNextPoll) {
    const std::string reachable = host.poll.routerAddress();
    // closedPort gives a port on which nothing listens, so the connection fails before any of the
    // script is played.
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(testsupport::closedPort()));
    host.poll.setCutPoll(CutPoll{stampB, tallyOf(tableB, 0, 15), std::nullopt});
    const std::size_t logs = host.logLines.size();
    EXPECT_FALSE(poll());
    EXPECT_EQ(host.logLines.size(), logs + 1) << "one line per poll, as without a cut";
    EXPECT_TRUE(host.resumedPolls.empty());

    host.poll.setRouterAddress(reachable);
    // The cut was neither used up nor reported by the failed attempt, so the same 25 rows are
    // fetched now.
    ASSERT_TRUE(poll());
    EXPECT_EQ(rowsOf(host.journalled.front(), nullptr),
              std::vector<std::string>(tableB.begin() + 15, tableB.end()));
}

TEST_F(LongTableResume, RowsPastWhatIsHeldInMemoryComeBackWholeAndInOrder) {
    // Leaves 30,000 rows to fetch after 70,000 that must be recognised as already journalled, so
    // the comparison runs far into the table before the first new row.
    const std::size_t cutAt = 70000;
    host.poll.setCutPoll(CutPoll{stampB, tallyOf(tableB, 0, cutAt), tallyOf(tableA, 0, 100)});
    ASSERT_TRUE(poll());
    ASSERT_EQ(host.resumedPolls.size(), 2u);
    ASSERT_TRUE(host.resumedPolls[0]);
    std::vector<std::string> resumed;
    std::string stamp;
    // The resume's batches come before the poll's own, which began at journalledAtBegin.
    for (std::size_t i = 0; i < host.journalledAtBegin; ++i) {
        const std::vector<std::string> rows = rowsOf(host.journalled[i], &stamp);
        resumed.insert(resumed.end(), rows.begin(), rows.end());
    }
    // Compares whole vectors, so a lost, doubled or misplaced row fails the test, wherever the
    // rows were held in the meantime.
    EXPECT_EQ(resumed, std::vector<std::string>(tableB.begin() + cutAt, tableB.end()));
    EXPECT_EQ(stamp, stampB);
    EXPECT_EQ(host.finishedTables[0], tallyOf(tableB, 0, tableB.size()));
    // The scratch file must be gone once the resume has ended.
    EXPECT_FALSE(std::filesystem::exists(host.spoolFolder.file(ResumedRows::SCRATCH_NAME)));
}

} // namespace
