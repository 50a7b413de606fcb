/*
 * Exercises readLinePieces, trimWhite and appendLines against real files, most of them in a
 * temporary directory owned by the fixture. The tests put raw bytes on disk, call the library,
 * then compare either the pieces read back or the exact bytes of the file. The list handed to
 * appendLines is input and result at once: lines that reached the file leave it, the others stay
 * for a later call. The append tests therefore look at the return value, the list and the file
 * together, for success, failed opens, a full device and a write cut short.
 */
#include "platform/LineFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace platform;
using Lines = std::vector<std::string>;

namespace {

std::string slurp(const std::string& p) {
    // Binary mode and a whole-buffer copy keep CR, LF and NUL as they are, so comparisons are byte
    // for byte.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string& p, const std::string& text) {
    // Replaces earlier content. The temporary stream closes at the end of the statement, so the
    // bytes are in the file before the caller goes on.
    std::ofstream(p, std::ios::binary) << text;
}

class LineFileTest : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are initialised from it, in declaration
    // order.
    testsupport::TempDir m_tmp;
    const std::string m_dir = m_tmp.path().string();
    const std::string m_file = m_tmp.file("SQLRouterList.txt");
};

// Only CR ends a piece, and whatever follows the last CR is a piece too, even when empty. The
// result thus has one piece more than the text has CRs: "A\r\r\nB" has two and gives three pieces,
// "A\nB\n" has none and gives the single "AB". The NUL case needs an explicit length, or the
// literal would end at the NUL.
TEST_F(LineFileTest, ReaderSplitsAtCarriageReturnsAndDropsLineFeeds) {
    const struct {
        std::string text;
        Lines pieces;
    } cases[] = {
        {"A\r\nB\r\nC\r\n", {"A", "B", "C", ""}},
        {"A\r\nB", {"A", "B"}},
        {"A\rB\r", {"A", "B", ""}},
        {"A\nB\n", {"AB"}},
        {"A\r\r\nB", {"A", "", "B"}},
        {"\r\n", {"", ""}},
        {"", {""}},
        {"\n\nA\n\r\n\n", {"A", ""}},
        {std::string("x\0y\r\n", 5), {std::string("x\0y", 3), ""}},
    };
    for (const auto& c : cases) {
        spit(m_file, c.text);
        bool exists = false;
        const auto pieces = readLinePieces(m_file, &exists);
        ASSERT_TRUE(pieces.has_value());
        EXPECT_TRUE(exists);
        EXPECT_EQ(*pieces, c.pieces) << testing::PrintToString(c.text);
    }
}

TEST_F(LineFileTest, MissingAndUnreadableFilesAreToldApart) {
    // Starts as the opposite of the expected answer, so the check below proves that the call sets
    // it. An absent file gives no pieces at all, while an empty one gives a single empty piece.
    bool exists = true;
    auto pieces = readLinePieces(m_dir + "/absent.txt", &exists);
    ASSERT_TRUE(pieces.has_value());
    EXPECT_TRUE(pieces->empty());
    EXPECT_FALSE(exists);

    // A directory exists but cannot be read as a file, also by root.
    exists = false;
    pieces = readLinePieces(m_dir, &exists);
    EXPECT_FALSE(pieces.has_value());
    EXPECT_TRUE(exists);
}

TEST_F(LineFileTest, LongLinesAndLargeFilesComeBackWhole) {
    const std::string longLine(500, 'x');
    spit(m_file, "A\r\n" + longLine + "\r\nB\r\n");
    EXPECT_EQ(readLinePieces(m_file), (Lines{"A", longLine, "B", ""}));

    // 8 MB in one line, then 100,000 short lines.
    std::string big(8 << 20, 'y');
    big += "\r\n";
    for (int i = 0; i < 100000; ++i)
        big += "{ts '2009-03-02 10:15:30'} 10.0.0." + std::to_string(i % 256) + "\r\n";
    spit(m_file, big);
    const auto pieces = readLinePieces(m_file);
    ASSERT_TRUE(pieces.has_value());
    // The long line, 100,000 short ones and the empty piece after the last CR.
    ASSERT_EQ(pieces->size(), 100002u);
    EXPECT_EQ((*pieces)[0].size(), std::size_t(8 << 20));
    // The long line takes index 0, so index 100000 holds i = 99999, and 99999 % 256 is 159.
    EXPECT_EQ((*pieces)[100000], "{ts '2009-03-02 10:15:30'} 10.0.0.159");
    EXPECT_EQ(pieces->back(), "");
}

TEST(TrimWhite, RemovesTheSixWhiteCharactersAtBothEnds) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {" \t\r\n\v\fA B\f\v\n\r\t ", "A B"},
        {"A", "A"},
        {"", ""},
        {" \t ", ""},
        {"\xa0"
         "A\xa0",
         "\xa0"
         "A\xa0"}, // Latin-1 no-break space is no white space here
    };
    for (const auto& c : cases)
        EXPECT_EQ(trimWhite(c.in), c.out) << testing::PrintToString(std::string(c.in));
}

// Trimming also removes a line end the caller left on, so "B\r\n" does not get a second one.
// Entries that are blank after trimming still produce an empty line.
TEST_F(LineFileTest, AppendWritesTrimmedLinesWithCrLfAndEmptiesTheList) {
    spit(m_file, "old\r\n");
    std::deque<std::string> lines{"  A\t", "", "B\r\n", " "};
    ASSERT_TRUE(appendLines(m_file, lines, true));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(slurp(m_file), "old\r\nA\r\n\r\nB\r\n\r\n");
}

TEST_F(LineFileTest, AppendCreatesAPrivateFileOnlyWhenThereAreLines) {
    std::deque<std::string> lines;
    ASSERT_TRUE(appendLines(m_file, lines));
    EXPECT_FALSE(fs::exists(m_file));

    lines = {"A"};
    ASSERT_TRUE(appendLines(m_file, lines));
    struct stat st {};
    ASSERT_EQ(::stat(m_file.c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits as well, so nothing beyond owner read and
    // write may be set.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(LineFileTest, WriterAndReaderRoundTrip) {
    std::deque<std::string> lines;
    for (int i = 0; i < 20000; ++i)
        lines.push_back("{ts '2009-03-02 10:15:30'} 10.0.0.1 10.0.0." + std::to_string(i) + " 1 " +
                        std::string(static_cast<std::size_t>(1 + i % 300), 'z'));
    // Copied before the append, which empties the list. The extra empty element stands for the
    // piece after the final CR.
    Lines expected(lines.begin(), lines.end());
    expected.emplace_back();
    ASSERT_TRUE(appendLines(m_file, lines));
    EXPECT_EQ(readLinePieces(m_file), expected);
}

TEST_F(LineFileTest, FailedOpenKeepsEveryLine) {
    spit(m_dir + "/plain", "");
    const std::string paths[] = {
        m_dir + "/missing-dir/SQLRouterList.txt",
        m_dir + "/plain/SQLRouterList.txt", // a file where a directory should be
        "/proc/SQLRouterList.txt",          // a directory that takes no new files, even from root
    };
    for (const auto& path : paths) {
        std::deque<std::string> lines{"A", "B"};
        EXPECT_FALSE(appendLines(path, lines)) << path;
        EXPECT_EQ(lines, (std::deque<std::string>{"A", "B"})) << path;
    }
}

// /dev/full opens normally and refuses each write for lack of space, so this reaches the write
// path that the failed opens above do not.
TEST_F(LineFileTest, FullDiskKeepsEveryLine) {
    std::deque<std::string> lines{"A", "B"};
    EXPECT_FALSE(appendLines("/dev/full", lines, true));
    EXPECT_EQ(lines, (std::deque<std::string>{"A", "B"}));
}

// The file size limit cuts a write short in mid-line and refuses the next, as a disk that fills
// up would: the whole lines stay in the file, the rest in the list, and no torn line remains.
TEST_F(LineFileTest, WriteCutShortKeepsWholeLinesOnDiskAndTheRestInTheList) {
    spit(m_file, "old\r\n");
    std::deque<std::string> lines;
    for (int i = 0; i < 20; ++i)
        lines.push_back(std::string(98, static_cast<char>('a' + i))); // 100 bytes with CR LF

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write fails
    // with an error that appendLines can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered; the hard limit stays, so the old value can be restored
    // without privileges.
    rlimit small = saved;
    // "old" with its CR LF is 5 bytes and ten lines are 1000, hence 1005; the other 50 fall inside
    // the line of 'k'.
    small.rlim_cur = 1005 + 50; // "old" plus ten lines and half of the eleventh
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = appendLines(m_file, lines);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are restored before the first assertion, because a failing ASSERT returns
    // at once and would leave them in force for later tests.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front(), std::string(98, 'k'));
    std::string expected = "old\r\n";
    for (int i = 0; i < 10; ++i)
        expected += std::string(98, static_cast<char>('a' + i)) + "\r\n";
    EXPECT_EQ(slurp(m_file), expected);

    // The rest goes out once there is room again.
    ASSERT_TRUE(appendLines(m_file, lines));
    const auto pieces = readLinePieces(m_file);
    ASSERT_TRUE(pieces.has_value());
    // "old", the twenty lines and the empty last piece. Index 20 is i = 19, the line of 't'.
    EXPECT_EQ(pieces->size(), 22u);
    EXPECT_EQ((*pieces)[20], std::string(98, 't'));
}

// The file ends without CR LF. The append has to close that fragment first, or the new line would
// be glued to it and both records would be lost to a reader.
TEST_F(LineFileTest, TornTailOfAnEarlierWriterStaysOnItsOwnLine) {
    spit(m_file, "A\r\n{ts '2009-03-02 10:15:30'} 10.0.0.1 10.0");
    std::deque<std::string> lines{"{ts '2009-03-02 10:16:00'} 10.0.0.2 10.0.0.3 4 5"};
    ASSERT_TRUE(appendLines(m_file, lines));
    EXPECT_EQ(readLinePieces(m_file),
              (Lines{"A", "{ts '2009-03-02 10:15:30'} 10.0.0.1 10.0",
                     "{ts '2009-03-02 10:16:00'} 10.0.0.2 10.0.0.3 4 5", ""}));
}

} // namespace
