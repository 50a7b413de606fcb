#include "spool/LineFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;
using Lines = std::vector<std::string>;

namespace {

// Binary mode keeps CR and LF as they are, so the result can be compared byte for byte. A file
// that cannot be opened gives an empty string, just as an empty file does.
std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any earlier content. The temporary stream is destroyed at the end of the statement, so
// the bytes are flushed and the file closed before the code under test opens it.
void spit(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// A new fixture, and so a new directory, is made for each test. m_tmp has to stay the first
// member, since m_dir and m_file are initialised from it in declaration order.
class LineFileTest : public ::testing::Test {
protected:
    testsupport::TempDir m_tmp;
    const std::string m_dir = m_tmp.path().string();
    const std::string m_file = m_tmp.file("SQLRouterList.txt");
};

// A CR ends a piece and an LF vanishes wherever it stands, so a file with n CRs gives n + 1 pieces
// and the last one is often empty. "A\nB\n" has no CR and is therefore the single piece "AB".
TEST_F(LineFileTest, ReaderSplitsAtCarriageReturnsAndDropsLineFeeds) {
    const struct {
        // A std::string instead of a C string, because one case holds a NUL byte. Its length of 5
        // counts x, NUL, y, CR and LF.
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
        // Starts as the opposite of what is expected, so the value must have been set by the call.
        bool exists = false;
        const auto pieces = readLinePieces(m_file, &exists);
        ASSERT_TRUE(pieces.has_value());
        EXPECT_TRUE(exists);
        EXPECT_EQ(*pieces, c.pieces) << testing::PrintToString(c.text);
    }
}

// A missing file is a success with no pieces at all, unlike an empty file, which gives one empty
// piece. Only a name that exists but cannot be read gives no value.
TEST_F(LineFileTest, MissingAndUnreadableFilesAreToldApart) {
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
    // One huge line, 100,000 short ones and the empty piece after the last CR LF make 100,002.
    // Piece 100000 is the short line with i = 99999, and 99999 % 256 is 159.
    ASSERT_EQ(pieces->size(), 100002u);
    EXPECT_EQ((*pieces)[0].size(), std::size_t(8 << 20));
    EXPECT_EQ((*pieces)[100000], "{ts '2009-03-02 10:15:30'} 10.0.0.159");
    EXPECT_EQ(pieces->back(), "");
}

// An entry that trims to nothing still becomes an empty line, so four entries give four line ends.
// Trimming also removes the CR LF that "B\r\n" brings along, which would otherwise add a blank
// line.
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
    // The mask removes the file type from st_mode but keeps the set-id and sticky bits in the
    // comparison, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(LineFileTest, WriterAndReaderRoundTrip) {
    std::deque<std::string> lines;
    for (int i = 0; i < 20000; ++i)
        lines.push_back("{ts '2009-03-02 10:15:30'} 10.0.0.1 10.0.0." + std::to_string(i) + " 1 " +
                        std::string(static_cast<std::size_t>(1 + i % 300), 'z'));
    // Copied before the append, because a successful appendLines empties the list.
    Lines expected(lines.begin(), lines.end());
    // The reader also returns the empty piece behind the last CR LF.
    expected.emplace_back();
    ASSERT_TRUE(appendLines(m_file, lines));
    EXPECT_EQ(readLinePieces(m_file), expected);
}

TEST_F(LineFileTest, FailedOpenKeepsEveryLine) {
    // A plain file, so that the second path below fails on a parent that is no directory.
    spit(m_dir + "/plain", "");
    const std::string paths[] = {
        m_dir + "/missing-dir/SQLRouterList.txt",
        m_dir + "/plain/SQLRouterList.txt", // a file where a directory should be
        "/proc/SQLRouterList.txt",          // a directory that takes no new files, even from root
    };
    for (const auto& path : paths) {
        // Filled anew for each path, so one failure cannot hide what the next does to the list.
        std::deque<std::string> lines{"A", "B"};
        EXPECT_FALSE(appendLines(path, lines)) << path;
        EXPECT_EQ(lines, (std::deque<std::string>{"A", "B"})) << path;
    }
}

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
    // Each line has its own letter, 'a' to 't', so a lost, repeated or misplaced line shows in the
    // comparisons.
    for (int i = 0; i < 20; ++i)
        lines.push_back(std::string(98, static_cast<char>('a' + i))); // 100 bytes with CR LF

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ would end the test program at the first write past the limit. Ignored, it
    // lets that write fail with an error that appendLines can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays, so an unprivileged process may raise
    // the soft one again.
    rlimit small = saved;
    small.rlim_cur = 1005 + 50; // "old" plus ten lines and half of the eleventh
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, so that no assertion can leave the test while the
    // small limit and the ignored signal are still in force.
    const bool written = appendLines(m_file, lines);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    // Lines 'a' to 'j' fitted, so the list now starts with 'a' + 10 = 'k', whose first half
    // reached the file and was taken out again.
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
    // "old", twenty lines and the empty last piece. With "old" at index 0, index 20 is the
    // twentieth line, the one of 't'.
    EXPECT_EQ(pieces->size(), 22u);
    EXPECT_EQ((*pieces)[20], std::string(98, 't'));
}

// Without a place to hand the torn tail to, appendLines ends it with a CR LF before it writes.
// Otherwise the new row would be glued to the unfinished one and both would be lost.
TEST_F(LineFileTest, TornTailOfAnEarlierWriterStaysOnItsOwnLine) {
    spit(m_file, "A\r\n{ts '2009-03-02 10:15:30'} 10.0.0.1 10.0");
    std::deque<std::string> lines{"{ts '2009-03-02 10:16:00'} 10.0.0.2 10.0.0.3 4 5"};
    ASSERT_TRUE(appendLines(m_file, lines));
    EXPECT_EQ(readLinePieces(m_file),
              (Lines{"A", "{ts '2009-03-02 10:15:30'} 10.0.0.1 10.0",
                     "{ts '2009-03-02 10:16:00'} 10.0.0.2 10.0.0.3 4 5", ""}));
}

// Everything a reader returns, with the spilled bytes of long lines.
struct Streamed {
    std::vector<std::string> lines; // long ones as "LONG:<length>:<spilled bytes>"
    LineReader::Result last = LineReader::Result::End;
};

Streamed streamAll(const std::string& path, std::size_t limit) {
    Streamed out;
    RegularFile file = openRegular(path, O_RDONLY);
    if (file.status != FileOpen::Opened)
        throw std::runtime_error("cannot open " + path);
    LineReader reader(std::move(file.fd));
    for (;;) {
        std::string spilled;
        std::string line;
        // Whatever a peek sees is the line that comes next; a line said to fit is one.
        const std::optional<std::string> peeked = reader.peek(limit);
        const bool fits = reader.nextFits(limit);
        out.last = reader.next(line, limit, [&](std::string_view piece) {
            spilled.append(piece);
            return true;
        });
        if (peeked) {
            EXPECT_EQ(out.last, LineReader::Result::Line);
            EXPECT_EQ(*peeked, line);
        }
        if (fits) {
            EXPECT_EQ(out.last, LineReader::Result::Line);
        }
        if (out.last == LineReader::Result::Line) {
            out.lines.push_back(line);
        } else if (out.last == LineReader::Result::LongLine) {
            EXPECT_EQ(line, spilled.substr(0, limit));
            out.lines.push_back("LONG:" + std::to_string(reader.longLength()) + ":" + spilled);
        } else {
            return out;
        }
    }
}

TEST_F(LineFileTest, StreamedLinesAreTheWholeReadersLinesWithoutTheLastPiece) {
    // One and a half blocks, so this line cannot lie within a single block.
    const std::string tail(3 * LineReader::BLOCK_BYTES / 2, 'z');
    const struct {
        std::string text;
        Lines lines;
    } cases[] = {
        {"A\r\nB\r\nC\r\n", {"A", "B", "C"}},
        {"A\r\nB", {"A"}}, // the piece after the last line end is no line
        {"A\rB\r", {"A", "B"}},
        {"A\nB\n", {}},
        {"A\r\r\nB\r", {"A", "", "B"}},
        {"\r\n", {""}},
        {"", {}},
        {"\n\nA\n\r\n\n", {"A"}},
        {std::string("x\0y\r\n", 5), {std::string("x\0y", 3)}},
        {"a\r\n" + tail + "\r\nb\r\n", {"a", tail, "b"}}, // across blocks
    };
    for (const auto& c : cases) {
        spit(m_file, c.text);
        const Streamed streamed = streamAll(m_file, MAX_LINE_BYTES * 4);
        EXPECT_EQ(streamed.lines, c.lines) << testing::PrintToString(c.text.substr(0, 40));
        EXPECT_EQ(streamed.last, LineReader::Result::End);
        // The same as the whole reader, which also returns the last piece.
        auto pieces = readLinePieces(m_file);
        ASSERT_TRUE(pieces);
        // Drops the piece after the last CR, which the streaming reader does not report. The
        // assertion before it guards the access; even an empty file has one piece to remove.
        pieces->pop_back();
        EXPECT_EQ(*pieces, c.lines);
    }
}

TEST_F(LineFileTest, LongLinesSpillWholeAndKeepTheirBeginning) {
    // More than five blocks and not a multiple of the block size, so the spill spans several reads
    // and ends in the middle of a block.
    const std::string huge(5 * LineReader::BLOCK_BYTES + 17, 'h');
    const struct {
        std::string text;
        std::size_t limit;
        Lines lines;
    } cases[] = {
        {"short\r\n0123456789ABC\r\nnext\r\n", 10, {"short", "LONG:13:0123456789ABC", "next"}},
        {"0123456789\r\n", 10, {"0123456789"}}, // exactly the limit is a line
        {"01234\n56789X\r\n", 10, {"LONG:11:0123456789X"}},
        {"a\r\n" + huge + "\r\n", 100, {"a", "LONG:" + std::to_string(huge.size()) + ":" + huge}},
        {"a\r\n" + huge, 100, {"a"}}, // cut off before its end: no line
    };
    // The limit counts bytes after LFs are dropped: "01234\n56789X" is 11 bytes long and spills at
    // a limit of 10. A long line without its CR is not reported as one, even if parts of it were
    // spilled before the end was found.
    for (const auto& c : cases) {
        spit(m_file, c.text);
        const Streamed streamed = streamAll(m_file, c.limit);
        EXPECT_EQ(streamed.lines, c.lines) << testing::PrintToString(c.text.substr(0, 40));
    }
}

TEST_F(LineFileTest, PeekSeesOnlyAWholeLineAlreadyRead) {
    spit(m_file, "A\r\n\nB\n\r\n0123456789AB\r\nC\r\nD");
    RegularFile file = openRegular(m_file, O_RDONLY);
    ASSERT_EQ(file.status, FileOpen::Opened);
    LineReader reader(std::move(file.fd));
    EXPECT_FALSE(reader.peek(10).has_value()) << "nothing read yet";
    std::string line;
    // The empty callback will do here because no line passed to next exceeds the limit.
    ASSERT_EQ(reader.next(line, 10, {}), LineReader::Result::Line);
    EXPECT_EQ(reader.peek(10), std::optional<std::string>("B"));
    EXPECT_EQ(reader.peek(10), std::optional<std::string>("B")) << "a peek moves nothing";
    ASSERT_EQ(reader.next(line, 10, {}), LineReader::Result::Line);
    EXPECT_FALSE(reader.peek(10).has_value()) << "longer than the limit";
    // Passes the 12-byte line and "C", leaving "D", which has no CR.
    EXPECT_TRUE(reader.skip(2));
    EXPECT_FALSE(reader.peek(10).has_value()) << "no line end";
}

// A loader that takes lines in groups reads ahead only lines that fit, so that a long one never
// spills in the middle of a group.
TEST_F(LineFileTest, NextFitsLooksAheadWithoutMoving) {
    const std::size_t block = LineReader::BLOCK_BYTES;
    const struct {
        std::string text;
        std::size_t limit;
        std::vector<bool> fits; // before each next(), up to the end
    } cases[] = {
        {"A\r\n0123456789AB\r\nC\r\nD", 10, {true, false, true, false}},
        {"0123456789\r\n", 10, {true, false}}, // exactly the limit fits
        // The next line begins in one block and ends in the next.
        {std::string(block - 3, 'a') + "\r\nbbbb\r\n", block, {true, true, false}},
        // Line feeds are no part of a line, but they are read: such a line may not fit.
        {std::string(20, '\n') + "abc\r\n", 10, {false, false}},
        {"", 10, {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 20)));
        spit(m_file, c.text);
        RegularFile file = openRegular(m_file, O_RDONLY);
        ASSERT_EQ(file.status, FileOpen::Opened);
        LineReader reader(std::move(file.fd));
        const Streamed whole = streamAll(m_file, c.limit);
        std::vector<bool> fits;
        std::vector<std::string> lines;
        for (;;) {
            fits.push_back(reader.nextFits(c.limit));
            EXPECT_EQ(reader.nextFits(c.limit), fits.back()) << "a look ahead moves nothing";
            std::string line;
            const LineReader::Result result =
                reader.next(line, c.limit, [](std::string_view) { return true; });
            if (result == LineReader::Result::End || result == LineReader::Result::Error)
                break;
            lines.push_back(result == LineReader::Result::Line ? line : "LONG");
        }
        EXPECT_EQ(fits, c.fits);
        EXPECT_EQ(lines.size(), whole.lines.size());
    }
}

TEST_F(LineFileTest, SkipPassesOverLines) {
    spit(m_file, "A\r\n" + std::string(200000, 'b') + "\r\nC\r\nD");
    RegularFile file = openRegular(m_file, O_RDONLY);
    ASSERT_EQ(file.status, FileOpen::Opened);
    LineReader reader(std::move(file.fd));
    // Skip knows no limit: the 200,000-byte line counts as one, like "A".
    ASSERT_TRUE(reader.skip(2));
    std::string line;
    EXPECT_EQ(reader.next(line, 10, {}), LineReader::Result::Line);
    EXPECT_EQ(line, "C");
    EXPECT_FALSE(reader.skip(1)) << "D has no line end";
    // Counts from the start of the file by path, whatever the reader has consumed: the ends of
    // "A", the long line and "C".
    EXPECT_EQ(countLineEnds(m_file), 3u);
}

// A FIFO (with nobody at its other end), a directory, a device or a link under a line file's name
// is refused at once: nothing blocks, nothing is written.
TEST_F(LineFileTest, NamesThatAreNoRegularFilesAreRefusedWithoutBlocking) {
    const std::string fifo = m_tmp.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = m_tmp.file("link");
    spit(m_tmp.file("target"), "A\r\n");
    // The target is a proper line file, so the link itself is the only ground for refusal.
    fs::create_symlink(m_tmp.file("target"), link);
    for (const std::string& path : {fifo, m_dir, std::string("/dev/null"), link}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(openRegular(path, O_RDONLY).status, FileOpen::NotRegular);
        // The flags of an appender: O_CREAT must not get round the check for a name that is
        // already taken.
        EXPECT_EQ(openRegular(path, O_RDWR | O_APPEND | O_CREAT).status, FileOpen::NotRegular);
        bool exists = false;
        EXPECT_FALSE(readLinePieces(path, &exists));
        EXPECT_TRUE(exists);
        EXPECT_FALSE(countLineEnds(path));
        std::deque<std::string> lines{"A"};
        EXPECT_FALSE(appendLines(path, lines, true));
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_FALSE(syncFile(path));
    }
    // The refused names were neither replaced nor written through.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(slurp(m_tmp.file("target")), "A\r\n");
    EXPECT_EQ(openRegular(m_tmp.file("absent"), O_RDONLY).status, FileOpen::Missing);
}

// Held in memory a torn tail could be any size: past the longest line it is ended where it is,
// and so becomes a line that no reader takes for a row.
TEST_F(LineFileTest, TornTailLongerThanALineIsEndedNotCut) {
    // One byte past the longest line. The second half of the test uses substr(1), which is exactly
    // the longest line and is still cut out.
    const std::string tail(MAX_LINE_BYTES + 1, 't');
    spit(m_file, "A\r\n" + tail);
    std::deque<std::string> lines{"B"};
    // A starting value that shows whether the call clears the string when it hands over no tail.
    std::string torn = "unchanged";
    ASSERT_TRUE(appendLines(m_file, lines, false, &torn));
    EXPECT_EQ(torn, "");
    EXPECT_EQ(slurp(m_file), "A\r\n" + tail + "\r\nB\r\n");

    spit(m_file, "A\r\n" + tail.substr(1));
    lines = {"B"};
    ASSERT_TRUE(appendLines(m_file, lines, false, &torn));
    // The tail has left the file and now exists only in the caller's string.
    EXPECT_EQ(torn, tail.substr(1));
    EXPECT_EQ(slurp(m_file), "A\r\nB\r\n");
}

} // namespace
