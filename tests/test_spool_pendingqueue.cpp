// The pending queue between the poll and the loaders: a take-over never splits a poll's rows
// between two files, lines only memory holds go along with the file, and a serial with a journal
// on disk or an owner is never handed to a new loader.

#include "spool/PendingQueue.h"
#include "spool/SpoolFiles.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace {

using testsupport::readFile;

std::string row(int id) {
    return "{ts '2009-03-02 10:15:30'} 10.0.0." + std::to_string(id) + " 10.1.0.1 1 100";
}

class PendingQueueTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    std::vector<std::string> logged;
    PendingQueue queue{dir.dir(), dir.file("saved.txt"),
                       [this](const std::string& text) { logged.push_back(text); }};
    SpoolFiles files{dir.dir()};

    // A loader's take-over, on a thread of its own as a loader makes it.
    std::future<PendingQueue::Taken> takeOnAnotherThread(std::deque<std::string>& lines) {
        return std::async(std::launch::async,
                          [this, &lines] { return queue.takeForLoader(1, files, lines); });
    }
};

TEST_F(PendingQueueTest, TakeOverWaitsForThePollUnderWay) {
    queue.resetGate();
    ASSERT_TRUE(queue.enterLoader(1)); // loading on: the gate counts this loader
    queue.beginPoll(std::nullopt);
    ASSERT_TRUE(queue.queueLines({row(1), row(2)}));
    std::deque<std::string> lines;
    auto taken = takeOnAnotherThread(lines);
    ASSERT_TRUE(queue.queueLines({row(3)}));
    queue.finishPoll(true, std::nullopt);

    EXPECT_EQ(taken.get(), PendingQueue::Taken::Journal);
    // The whole poll in the journal, none of it left behind in a new shared spool file.
    EXPECT_EQ(readFile(files.journalPath(1)), row(1) + "\r\n" + row(2) + "\r\n" + row(3) + "\r\n");
    EXPECT_FALSE(std::filesystem::exists(files.sharedPath()));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(queue.pendingCount(), 0u);
    EXPECT_EQ(queue.rowsQueued(), 3u);
}

TEST_F(PendingQueueTest, LoadingStoppedEndsTheWaitWithNothingTaken) {
    queue.resetGate();
    ASSERT_TRUE(queue.enterLoader(1));
    queue.beginPoll(std::nullopt);
    ASSERT_TRUE(queue.queueLines({row(1)}));
    std::deque<std::string> lines;
    auto taken = takeOnAnotherThread(lines);
    queue.stopLoading();

    EXPECT_EQ(taken.get(), PendingQueue::Taken::Nothing);
    EXPECT_EQ(readFile(files.sharedPath()), row(1) + "\r\n");
    EXPECT_FALSE(std::filesystem::exists(files.journalPath(1)));
    EXPECT_EQ(queue.pendingCount(), 1u);
    queue.finishPoll(true, std::nullopt);
}

TEST_F(PendingQueueTest, LinesOnlyMemoryHoldsGoAlongAndComeBackInFront) {
    std::deque<std::string> handedBack{row(1), row(2)};
    queue.handBack(handedBack);
    EXPECT_TRUE(handedBack.empty());
    std::deque<std::string> more{row(0)};
    queue.handBack(more); // older still: in front
    EXPECT_EQ(queue.unspooledLines(), (std::deque<std::string>{row(0), row(1), row(2)}));
    EXPECT_EQ(queue.pendingCount(), 3u);
    EXPECT_TRUE(queue.linesInMemory());

    // No shared spool file: only memory's lines are taken, and no journal is made.
    std::deque<std::string> lines{row(9)};
    EXPECT_EQ(queue.takeForLoader(1, files, lines), PendingQueue::Taken::MemoryOnly);
    EXPECT_EQ(lines, (std::deque<std::string>{row(9), row(0), row(1), row(2)}));
    EXPECT_FALSE(std::filesystem::exists(files.journalPath(1)));
    EXPECT_FALSE(queue.linesInMemory());
    EXPECT_EQ(queue.pendingCount(), 0u);
    EXPECT_EQ(queue.takeForLoader(1, files, lines), PendingQueue::Taken::Nothing);
}

TEST_F(PendingQueueTest, TakeOverWithAJournalOfItsOwnStillOnDiskTakesNothing) {
    ASSERT_TRUE(queue.queueLines({row(1)}, true));
    testsupport::writeFile(files.journalPath(1), row(7) + "\r\n");
    std::deque<std::string> lines;
    EXPECT_EQ(queue.takeForLoader(1, files, lines), PendingQueue::Taken::Nothing);
    EXPECT_EQ(readFile(files.sharedPath()), row(1) + "\r\n");
    EXPECT_EQ(queue.pendingCount(), 1u);
}

TEST_F(PendingQueueTest, ANewLoaderGetsOnlyASerialNobodyHas) {
    testsupport::writeFile(files.journalPath(3), "");
    ASSERT_TRUE(queue.ownJournal(2));
    EXPECT_FALSE(queue.ownJournal(2)) << "owned already";
    EXPECT_FALSE(queue.ownNewJournal(2, files)) << "another loader's";
    EXPECT_FALSE(queue.ownNewJournal(3, files)) << "a journal left on disk";
    EXPECT_TRUE(queue.ownNewJournal(4, files));
    EXPECT_EQ(queue.ownedJournals(), (std::set<int>{2, 4}));
    queue.releaseJournal(2);
    EXPECT_TRUE(queue.ownNewJournal(2, files));
}

} // namespace
