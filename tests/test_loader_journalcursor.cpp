// A loader's place in what it took, handed out in groups: the journal from its recorded progress
// on, then the lines memory held; a group finished as a whole, with a line of it set aside; a
// line too long for a row alone and whole in the rejected file; a later loader going on where the
// progress file says.

#include "loader/JournalCursor.h"
#include "spool/SpoolFiles.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

std::string row(int id) {
    return "{ts '2009-03-02 10:15:30'} 10.0.0." + std::to_string(id) + " 10.1.0.1 1 100";
}

std::string asFile(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

class JournalCursorTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    std::vector<std::string> logs;
    std::vector<int> closed;
    SpoolFiles spool{dir.dir()};
    std::deque<std::string> memory;

    std::unique_ptr<JournalCursor> cursor() {
        return std::make_unique<JournalCursor>(
            spool, memory, [this](const std::string& t) { logs.push_back(t); },
            [this](int serial) { closed.push_back(serial); });
    }
    // The ready lines after next(most).
    static std::vector<std::string> group(JournalCursor& c, std::size_t most) {
        std::vector<std::string> lines;
        const std::size_t count = c.next(most);
        for (std::size_t i = 0; i < count; ++i)
            lines.push_back(c.line(i));
        return lines;
    }
};

TEST_F(JournalCursorTest, GroupsComeFromTheRecordedProgressOnThenFromMemory) {
    writeFile(spool.journalPath(7), asFile({row(1), row(2), row(3), row(4), row(5), row(6)}));
    ASSERT_TRUE(spool.writeProgress(7, 1));
    memory = {row(8), row(9)};
    auto c = cursor();
    ASSERT_TRUE(c->open(7));
    EXPECT_EQ(c->linesLeft(), 7u);

    EXPECT_EQ(group(*c, 3), (std::vector<std::string>{row(2), row(3), row(4)}));
    EXPECT_EQ(c->peekAfter(), row(5));
    EXPECT_EQ(group(*c, 1), (std::vector<std::string>{row(2)})) << "ready lines stay ready";
    ASSERT_TRUE(c->canRecord());
    ASSERT_TRUE(c->finish(3));
    EXPECT_EQ(spool.readProgress(7), 4);
    EXPECT_EQ(c->linesLeft(), 4u);

    // The journal's end comes before the group is full; memory's lines are a group of their own.
    EXPECT_EQ(group(*c, 3), (std::vector<std::string>{row(5), row(6)}));
    EXPECT_FALSE(c->peekAfter());
    ASSERT_TRUE(c->finish(2));
    EXPECT_EQ(group(*c, 3), (std::vector<std::string>{row(8), row(9)}));
    EXPECT_EQ(closed, std::vector<int>{7});
    EXPECT_FALSE(std::filesystem::exists(spool.journalPath(7)));
    EXPECT_FALSE(std::filesystem::exists(spool.progressPath(7)));
    EXPECT_EQ(c->journalSerial(), 0);
    ASSERT_TRUE(c->finish(2));
    EXPECT_EQ(c->next(3), 0u);
    EXPECT_TRUE(memory.empty());
    EXPECT_TRUE(logs.empty()) << logs.front();
}

// "K-1 done, this one set aside": the refused line goes to the rejected file, the group is
// finished as one, and a later loader goes on after it.
TEST_F(JournalCursorTest, ALineOfAGroupSetAsideIsFinishedWithIt) {
    writeFile(spool.journalPath(3), asFile({row(1), row(2), row(3), row(4)}));
    {
        auto c = cursor();
        ASSERT_TRUE(c->open(3));
        ASSERT_EQ(group(*c, 3), (std::vector<std::string>{row(1), row(2), row(3)}));
        ASSERT_TRUE(c->setAside(c->line(1)));
        ASSERT_TRUE(c->finish(3));
        EXPECT_EQ(c->drop(), 3) << "the loader ends";
    }
    EXPECT_EQ(readFile(spool.rejectedPath()), row(2) + "\r\n");
    EXPECT_EQ(logs,
              std::vector<std::string>{"Rejected line moved to SQLRouterRejected.txt: " + row(2)});
    EXPECT_EQ(spool.readProgress(3), 3);
    EXPECT_TRUE(closed.empty()) << "a dropped journal is not closed";

    auto later = cursor();
    ASSERT_TRUE(later->open(3));
    EXPECT_EQ(group(*later, 3), std::vector<std::string>{row(4)});
}

// A line too long for a row ends the group before it and comes alone, so that its copy in the
// rejected file is never cut by another line set aside.
TEST_F(JournalCursorTest, ALineTooLongForARowComesAloneAndWhole) {
    const std::string longLine = row(3) + std::string(JournalCursor::MAX_ROW_LINE, 'x');
    writeFile(spool.journalPath(5), asFile({row(1), row(2), longLine, row(4)}));
    auto c = cursor();
    ASSERT_TRUE(c->open(5));

    ASSERT_EQ(group(*c, 10), (std::vector<std::string>{row(1), row(2)}));
    EXPECT_FALSE(c->headIsLong());
    ASSERT_TRUE(c->setAside(row(2)));
    ASSERT_TRUE(c->finish(2));

    ASSERT_EQ(c->next(10), 1u);
    EXPECT_TRUE(c->headIsLong());
    EXPECT_EQ(c->line(0), longLine.substr(0, JournalCursor::MAX_ROW_LINE));
    ASSERT_TRUE(c->setAsideLongHead());
    ASSERT_TRUE(c->finish(1));
    EXPECT_EQ(readFile(spool.rejectedPath()), row(2) + "\r\n" + longLine + "\r\n");
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_NE(logs[1].find("... (" + std::to_string(longLine.size()) + " characters)"),
              std::string::npos)
        << logs[1];

    EXPECT_EQ(group(*c, 10), std::vector<std::string>{row(4)});
    ASSERT_TRUE(c->finish(1));
    EXPECT_EQ(c->next(10), 0u);
    EXPECT_FALSE(std::filesystem::exists(spool.journalPath(5)));
}

// A journal left half-done (its progress could not be recorded, or the loader gave it up) stays
// on disk with its progress for a later loader.
TEST_F(JournalCursorTest, ALeftJournalStaysWithItsProgress) {
    writeFile(spool.journalPath(2), asFile({row(1), row(2), row(3)}));
    auto c = cursor();
    ASSERT_TRUE(c->open(2));
    ASSERT_EQ(c->next(2), 2u);
    ASSERT_TRUE(c->finish(2));
    ASSERT_EQ(c->next(2), 1u);
    c->leave();
    EXPECT_EQ(closed, std::vector<int>{2});
    EXPECT_EQ(readFile(spool.journalPath(2)), asFile({row(1), row(2), row(3)}));
    EXPECT_EQ(spool.readProgress(2), 2);
    EXPECT_EQ(c->next(2), 0u);
}

} // namespace
