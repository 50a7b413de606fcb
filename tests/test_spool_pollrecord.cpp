// The poll record: after a kill at any moment of a poll, the next start knows exactly which rows
// of the poll the shared spool file holds. A kill is played by dropping the spool object without
// ending the poll; a kill between two system calls by writing the files as they would be then.

#include "spool/PendingSpool.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const std::string STAMP = "{ts '2026-12-22 18:00:00'}";
const std::string OLD_STAMP = "{ts '2026-12-22 17:57:00'}";

std::string row(int i) {
    return "10.0.0." + std::to_string(i) + "  10.1.0.1  " + std::to_string(i) + "  " +
           std::to_string(100 * i);
}

RowTally tallyOf(int from, int to) {
    RowTally t;
    for (int i = from; i < to; ++i)
        t.add(row(i));
    return t;
}

class PollRecordTest : public testing::Test {
protected:
    TempDir dir;
    std::vector<std::string> logged;

    std::unique_ptr<PendingSpool> spool() {
        return std::make_unique<PendingSpool>(
            dir.dir(), dir.file("saved.txt"),
            [this](const std::string& t) { logged.push_back(t); });
    }
    std::string shared() const { return dir.file("SQLRouterList.txt"); }

    // What a poll journals of rows [from, to): a heading first, as the router prints one.
    void journal(PendingSpool& s, int from, int to, bool heading = false) {
        std::vector<std::string> lines;
        if (heading)
            lines.push_back(
                "Source           Destination              Packets               Bytes");
        for (int i = from; i < to; ++i)
            lines.push_back(STAMP + ' ' + row(i));
        ASSERT_TRUE(s.spoolCapturedLines(lines, false));
    }
};

TEST_F(PollRecordTest, KilledPollIsCountedExactly) {
    {
        auto s = spool();
        EXPECT_FALSE(s->recoverCutPoll()) << "no record yet";
        s->beginPoll();
        journal(*s, 0, 3, true);
        journal(*s, 3, 7);
    } // killed: the poll never finished

    auto s = spool();
    const auto cut = s->recoverCutPoll();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->stamp, STAMP);
    EXPECT_EQ(cut->journalled, tallyOf(0, 7));
    EXPECT_FALSE(cut->lastTable);
    // Until a poll begins or ends, a second start finds the same.
    const auto again = spool()->recoverCutPoll();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->journalled, tallyOf(0, 7));
}

TEST_F(PollRecordTest, RowsWrittenAfterTheRecordAreCountedFromTheFile) {
    {
        auto s = spool();
        s->beginPoll();
        journal(*s, 0, 2);
    }
    // A kill between the record and the end of the next append: the file got more rows than
    // counted, the last one torn.
    {
        std::ofstream out(shared(), std::ios::app | std::ios::binary);
        out << STAMP << ' ' << row(2) << "\r\n"
            << STAMP << ' ' << row(3) << "\r\n"
            << STAMP << " 10.0.0.4  10.1";
    }
    const auto cut = spool()->recoverCutPoll();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->journalled, tallyOf(0, 4)) << "the torn row is fetched again, not counted";
}

TEST_F(PollRecordTest, HandOverInTheMiddleOfThePoll) {
    {
        auto s = spool();
        s->beginPoll();
        journal(*s, 0, 5);
        // A loader takes the shared file over; the poll goes on into a new one.
        std::filesystem::rename(shared(), dir.file("SQLRouterList1.txt"));
        journal(*s, 5, 6);
    }
    const auto cut = spool()->recoverCutPoll();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->journalled, tallyOf(0, 6));
}

TEST_F(PollRecordTest, RowsOfEarlierPollsAreNotThePolls) {
    auto s = spool();
    s->beginPoll();
    // Lines an earlier poll could not write go out with this poll's first append.
    std::deque<std::string> earlier{OLD_STAMP + ' ' + row(90)};
    s->keepInFront(earlier);
    journal(*s, 0, 2);
    s.reset();
    const auto cut = spool()->recoverCutPoll();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->stamp, STAMP);
    EXPECT_EQ(cut->journalled, tallyOf(0, 2));
}

TEST_F(PollRecordTest, FinishedPollLeavesNoCutButItsTable) {
    {
        auto s = spool();
        s->beginPoll();
        journal(*s, 0, 4);
        s->finishPoll();
        // A poll that sees no row keeps the last table known.
        s->beginPoll();
        s->finishPoll();
    }
    {
        auto s = spool();
        EXPECT_FALSE(s->recoverCutPoll());
        s->beginPoll();
        journal(*s, 10, 12);
    }
    const auto cut = spool()->recoverCutPoll();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->journalled, tallyOf(10, 12));
    ASSERT_TRUE(cut->lastTable);
    EXPECT_EQ(*cut->lastTable, tallyOf(0, 4));
}

TEST_F(PollRecordTest, ResumeGoesOnFromTheCutPollsCount) {
    {
        auto s = spool();
        s->beginPoll();
        journal(*s, 0, 3);
    }
    {
        auto s = spool();
        const auto cut = s->recoverCutPoll();
        ASSERT_TRUE(cut);
        s->beginPoll(cut);
        journal(*s, 3, 5); // the resume's rows, killed again before it ended
    }
    auto s = spool();
    const auto cut = s->recoverCutPoll();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->journalled, tallyOf(0, 5));
    s->beginPoll(cut);
    s->finishPoll(tallyOf(0, 9));
    s.reset();
    s = spool();
    EXPECT_FALSE(s->recoverCutPoll());
    s->beginPoll();
    s.reset();
    const auto next = spool()->recoverCutPoll();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->journalled, RowTally{});
    EXPECT_EQ(next->lastTable, tallyOf(0, 9));
}

TEST_F(PollRecordTest, PollLeftCutStaysUnderWayOnDisk) {
    {
        auto s = spool();
        s->beginPoll();
        journal(*s, 0, 3);
        const auto cut = s->leaveCutPoll();
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->stamp, STAMP);
        EXPECT_EQ(cut->journalled, tallyOf(0, 3));
        EXPECT_FALSE(s->leaveCutPoll()) << "no poll under way any more in this run";
    }
    // Stopped before the resume: the next start finds the same cut poll.
    const auto cut = spool()->recoverCutPoll();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->journalled, tallyOf(0, 3));
}

TEST_F(PollRecordTest, ResumeLeftCutRecordsTheTableItSaw) {
    {
        auto s = spool();
        s->beginPoll();
        journal(*s, 0, 2);
    }
    auto s = spool();
    const auto cut = s->recoverCutPoll();
    ASSERT_TRUE(cut);
    s->beginPoll(cut);
    journal(*s, 2, 6); // the resume got further, and was cut in its turn
    const auto left = s->leaveCutPoll(tallyOf(0, 6));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->journalled, tallyOf(0, 6));
    EXPECT_EQ(left->lastTable, tallyOf(0, 6));
    s.reset();
    // Killed now: the rows of its last append are counted once.
    const auto recovered = spool()->recoverCutPoll();
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->stamp, STAMP);
    EXPECT_EQ(recovered->journalled, tallyOf(0, 6));
    EXPECT_EQ(recovered->lastTable, tallyOf(0, 6));
}

TEST_F(PollRecordTest, TornRecordFallsBackToTheSlotBefore) {
    {
        auto s = spool();
        s->beginPoll();
        journal(*s, 0, 3);
        journal(*s, 3, 4);
    }
    // The newest of the two slots spoiled by a write cut short: the older one names an earlier
    // offset, so the count from the file is still exact.
    std::string record = readFile(dir.file("SQLRouterPoll.dat"));
    ASSERT_EQ(record.size(), 512u);
    const std::size_t newest = std::stoull(record.substr(record.find(' ', 256) + 1)) >
                                       std::stoull(record.substr(record.find(' ') + 1))
                                   ? 256
                                   : 0;
    record[newest + 40] ^= 1;
    writeFile(dir.file("SQLRouterPoll.dat"), record);
    const auto cut = spool()->recoverCutPoll();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->journalled, tallyOf(0, 4));
}

TEST_F(PollRecordTest, UnreadableRecordIsNoCut) {
    writeFile(dir.file("SQLRouterPoll.dat"), std::string(512, 'x'));
    EXPECT_FALSE(spool()->recoverCutPoll());
}

} // namespace
