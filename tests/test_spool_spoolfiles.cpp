// The spool files on disk: names, the hand-over of the shared spool file, progress records and
// torn last lines.

#include "spool/LineFile.h"
#include "spool/SpoolFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the CR LF pairs byte for byte, which the tests on line ends and torn tails
// depend on. Earlier content is replaced.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A file that can't be opened reads as an empty string, so comparing with "" accepts a missing
// file as well as an empty one. Tests that need the difference ask fs::exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SpoolFilesTest : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
    // Must stay declared after tmp: members are initialised in order of declaration, and this one
    // takes its directory from tmp.
    SpoolFiles spool{tmp.dir()};
};

TEST_F(SpoolFilesTest, NamesFollowTheSerialWithoutLeadingZeros) {
    EXPECT_EQ(spool.sharedPath(), tmp.dir() + "SQLRouterList.txt");
    EXPECT_EQ(spool.journalPath(7), tmp.dir() + "SQLRouterList7.txt");
    EXPECT_EQ(spool.journalPath(32766), tmp.dir() + "SQLRouterList32766.txt");
    EXPECT_EQ(spool.progressPath(7), tmp.dir() + "SQLRouterList7.done");
    EXPECT_EQ(spool.rejectedPath(), tmp.dir() + "SQLRouterRejected.txt");
}

TEST_F(SpoolFilesTest, JournalSerialsAreOnlyWellFormedJournalNames) {
    // The wrong names each miss the pattern in one way: no serial, a leading zero, a serial of 0
    // or above 32766, another ending, text after the serial, lower case, or something in front.
    const char* files[] = {
        "SQLRouterList12.txt",    "SQLRouterList1.txt",     "SQLRouterList32766.txt",
        "SQLRouterList.txt",      "SQLRouterList07.txt",    "SQLRouterList0.txt",
        "SQLRouterList32767.txt", "SQLRouterList99999.txt", "SQLRouterList5.done",
        "SQLRouterList3.txt.bak", "SQLRouterList3a.txt",    "SQLRouterRejected.txt",
        "sqlrouterlist4.txt",     "xSQLRouterList6.txt",
    };
    for (const char* name : files)
        writeFile(tmp.file(name), "x\r\n");
    // Sorted as numbers, not in the order the files were made (12 came first). Serial 5 has just a
    // progress record here, and that alone makes no journal.
    EXPECT_EQ(spool.journalSerials(), (std::vector<int>{1, 12, 32766}));
    EXPECT_TRUE(spool.hasJournal(12));
    EXPECT_FALSE(spool.hasJournal(5));
}

TEST_F(SpoolFilesTest, TakingTheSharedFileMovesItWhole) {
    const std::string content = "{ts '2009-03-02 10:15:30'} 1.1.1.1 2.2.2.2 5 300\r\nB\r\n";
    writeFile(spool.sharedPath(), content);
    // Left over from a journal 4 whose removal was cut short.
    writeFile(spool.progressPath(4), "                   9\r\n");

    ASSERT_TRUE(spool.takeSharedAsJournal(4));
    EXPECT_FALSE(fs::exists(spool.sharedPath()));
    EXPECT_EQ(readFile(spool.journalPath(4)), content);
    // The stale count of 9 must not pass to the new journal, or its first nine lines would be
    // taken for lines already dealt with.
    EXPECT_EQ(spool.readProgress(4), 0);
}

TEST_F(SpoolFilesTest, TakingRefusesAnExistingJournalAndKeepsBothFiles) {
    writeFile(spool.sharedPath(), "new\r\n");
    writeFile(spool.journalPath(4), "old\r\n");
    ASSERT_TRUE(spool.writeProgress(4, 1));

    // The refusal has to come before anything is changed: the progress of the journal already
    // there must survive too, not just the two files' lines.
    EXPECT_FALSE(spool.takeSharedAsJournal(4));
    EXPECT_EQ(readFile(spool.sharedPath()), "new\r\n");
    EXPECT_EQ(readFile(spool.journalPath(4)), "old\r\n");
    EXPECT_EQ(spool.readProgress(4), 1);
}

TEST_F(SpoolFilesTest, TakingWithoutASharedFileCreatesNoJournal) {
    EXPECT_FALSE(spool.takeSharedAsJournal(2));
    EXPECT_FALSE(spool.hasJournal(2));
}

TEST_F(SpoolFilesTest, ProgressIsRewrittenWhole) {
    EXPECT_EQ(spool.readProgress(3), 0);
    ASSERT_TRUE(spool.writeProgress(3, 123456));
    EXPECT_EQ(spool.readProgress(3), 123456);
    // A shorter number must not leave digits of the longer one behind.
    ASSERT_TRUE(spool.writeProgress(3, 7));
    EXPECT_EQ(spool.readProgress(3), 7);

    // A record that holds no number, or nothing, counts as no progress, the same as a missing
    // record.
    writeFile(spool.progressPath(3), "garbage");
    EXPECT_EQ(spool.readProgress(3), 0);
    writeFile(spool.progressPath(3), "");
    EXPECT_EQ(spool.readProgress(3), 0);
}

// After every row the count must be on disk for a restart that follows a kill: a reader of its
// own sees each value at once, whichever way it was written, and never a mix of two.
TEST_F(SpoolFilesTest, EveryProgressValueIsSeenByTheNextReader) {
    struct Write {
        int serial;
        long count;
    };
    // The counts grow by a digit (9 to 10, 99999999 to 100000000), shrink from twelve digits to
    // one, and end at 0. Switching between serials 3 and 8 checks that a write for one journal
    // doesn't land in the record of the other.
    const Write writes[] = {
        {3, 1},        {3, 2},         {3, 9},         {3, 10},           {3, 99},       {3, 100},
        {3, 99999999}, {3, 100000000}, {3, 100000001}, {3, 123456789012}, {3, 5},        {3, 6},
        {8, 1},        {3, 7},         {8, 2},         {8, 12345678},     {3, 99999999}, {3, 0},
    };
    // Holds the latest count per serial, so a write for one is checked against both: after {8, 1}
    // the reader must find 1 for serial 8 and still 6 for serial 3.
    std::map<int, long> expected;
    for (const Write& w : writes) {
        SCOPED_TRACE(std::to_string(w.serial) + ":" + std::to_string(w.count));
        ASSERT_TRUE(spool.writeProgress(w.serial, w.count));
        expected[w.serial] = w.count;
        // A new object on every round can't answer from anything the writer remembers. The writer
        // stays alive meanwhile, so a count has to reach the file without waiting for its
        // destructor.
        const SpoolFiles reader(tmp.dir());
        for (const auto& [serial, count] : expected)
            EXPECT_EQ(reader.readProgress(serial), count) << serial;
    }
}

TEST_F(SpoolFilesTest, CountedLinesAreTheLineEnds) {
    EXPECT_EQ(spool.countLines(spool.journalPath(1)), 0u);
    // Three line ends: after "a", after the empty line and after the 200000 characters. The last
    // piece, "torn", has none and isn't counted.
    writeFile(spool.journalPath(1), "a\r\n\r\n" + std::string(200000, 'x') + "\r\ntorn");
    EXPECT_EQ(spool.countLines(spool.journalPath(1)), 3u);
    const auto pieces = platform::readLinePieces(spool.journalPath(1));
    ASSERT_TRUE(pieces);
    EXPECT_EQ(pieces->size(), 4u); // the three lines and the piece after the last line end
}

TEST_F(SpoolFilesTest, RemovingAJournalRemovesItsProgress) {
    writeFile(spool.journalPath(9), "a\r\n");
    ASSERT_TRUE(spool.writeProgress(9, 1));
    spool.removeJournal(9);
    EXPECT_FALSE(fs::exists(spool.journalPath(9)));
    EXPECT_FALSE(fs::exists(spool.progressPath(9)));
}

// One file before and after its torn tail is set aside. An empty rejected text also fits the case
// where no rejected file is made.
struct TailCase {
    const char* what;
    std::string before;
    std::string after;
    std::string rejected; // content of the rejected file afterwards
};

// Must be defined before TAIL_CASES, which copies it: objects in one source file are initialised
// in order of definition.
const std::string LONG_PIECE(10000, '7');

// A line ends at CR LF; a lone LF doesn't end one. So "a\r\n\npart" is cut back to "a\r\n", and
// the stray LF is dropped from the rejected line. A file that stops right after a CR is left as it
// is.
const TailCase TAIL_CASES[] = {
    {"clean file", "a\r\nb\r\n", "a\r\nb\r\n", ""},
    {"empty file", "", "", ""},
    {"ends after the CR", "a\r\nb\r", "a\r\nb\r", ""},
    {"torn row", "a\r\n{ts '2009-03-02 10:15:30'} 1.1.1.1 2.2.2.2 5 3", "a\r\n",
     "{ts '2009-03-02 10:15:30'} 1.1.1.1 2.2.2.2 5 3\r\n"},
    {"no line end at all", "piece", "", "piece\r\n"},
    {"blank tail is cut without a rejected line", "a\r\n  \t", "a\r\n", ""},
    {"stray LF before the piece", "a\r\n\npart", "a\r\n", "part\r\n"},
    {"piece longer than one read", "a\r\n" + LONG_PIECE, "a\r\n", LONG_PIECE + "\r\n"},
    {"line end far before the end", std::string(5000, 'x') + "\r\n" + LONG_PIECE,
     std::string(5000, 'x') + "\r\n", LONG_PIECE + "\r\n"},
    {"piece longer than any line", "a\r\n" + std::string(300000, '8'), "a\r\n",
     std::string(300000, '8') + "\r\n"},
    {"LFs inside the piece", "a\r\nb\nc\n\nd", "a\r\n", "bcd\r\n"},
};

// WithParamInterface adds the parameter without a second testing::Test base, since SpoolFilesTest
// already brings one.
class TornTailTest : public SpoolFilesTest, public ::testing::WithParamInterface<TailCase> {};

TEST_P(TornTailTest, FinalPieceIsSetAsideOnce) {
    const TailCase& c = GetParam();
    const std::string path = spool.journalPath(1);
    writeFile(path, c.before);

    ASSERT_TRUE(spool.setAsideTornTail(path));
    EXPECT_EQ(readFile(path), c.after);
    EXPECT_EQ(readFile(spool.rejectedPath()), c.rejected);

    // A second look finds nothing more, and an append starts on a line of its own.
    ASSERT_TRUE(spool.setAsideTornTail(path));
    EXPECT_EQ(readFile(spool.rejectedPath()), c.rejected);
    std::deque<std::string> next{"next"};
    ASSERT_TRUE(platform::appendLines(path, next));
    const auto pieces = platform::readLinePieces(path);
    ASSERT_TRUE(pieces);
    ASSERT_GE(pieces->size(), 2u);
    // The file now ends with a line end, so the last piece is empty and "next" stands just before
    // it. This must hold even where the file stopped after a CR.
    EXPECT_EQ((*pieces)[pieces->size() - 2], "next");
    EXPECT_EQ(pieces->back(), "");
}

INSTANTIATE_TEST_SUITE_P(Tails, TornTailTest, ::testing::ValuesIn(TAIL_CASES),
                         [](const ::testing::TestParamInfo<TailCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // names must be unique: "torn row" becomes "torn_row". Two
                             // descriptions that differ just in punctuation would clash.
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST_F(SpoolFilesTest, MissingFileHasNoTornTail) {
    // A missing file counts as success, and looking at it must create neither the file nor a
    // rejected file.
    EXPECT_TRUE(spool.setAsideTornTail(spool.journalPath(5)));
    EXPECT_FALSE(fs::exists(spool.journalPath(5)));
    EXPECT_FALSE(fs::exists(spool.rejectedPath()));
}

TEST_F(SpoolFilesTest, RejectedFileKeepsEarlierLines) {
    writeFile(spool.rejectedPath(), "first\r\n");
    writeFile(spool.journalPath(1), "a\r\nsecond");
    ASSERT_TRUE(spool.setAsideTornTail(spool.journalPath(1)));
    EXPECT_EQ(readFile(spool.rejectedPath()), "first\r\nsecond\r\n");
}

TEST_F(SpoolFilesTest, JournalsWaitOldestFirstWhateverTheirSerials) {
    const auto now = fs::file_time_type::clock::now();
    // Neither the serials nor the order of creation matches the ages, so sorting by either would
    // fail: 40, 30, 20 and 10 minutes give 32766, 12, 1, 3.
    const struct {
        int serial;
        int minutesOld;
    } journals[] = {{3, 10}, {32766, 40}, {1, 20}, {12, 30}};
    for (const auto& j : journals) {
        writeFile(spool.journalPath(j.serial), "x\r\n");
        // Set after the write, which would otherwise put the time back to the present.
        fs::last_write_time(spool.journalPath(j.serial), now - std::chrono::minutes(j.minutesOld));
    }
    EXPECT_EQ(spool.journalsByAge(), (std::vector<int>{32766, 12, 1, 3}));
}

// Spool names that hold no regular file: refused without blocking, and each named once in the
// log however often it is met.
TEST_F(SpoolFilesTest, NamesThatAreNoRegularFilesAreLeftAloneAndNamedOnce) {
    std::vector<std::string> logs;
    const SpoolFiles watched(tmp.dir(), [&](const std::string& text) { logs.push_back(text); });
    // Opening a FIFO to read normally waits for a writer, so a careless open would hang the test
    // instead of failing it.
    for (const std::string& path : {watched.journalPath(4), watched.progressPath(5),
                                    watched.sharedPath(), watched.rejectedPath()})
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    fs::create_directory(watched.journalPath(6));
    writeFile(watched.journalPath(5), "a\r\ntorn");

    // The second round meets the same names again, which is what shows that each is logged once.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(watched.journalsByAge(), (std::vector<int>{5}));
        // Serials are listed by name, whatever the name holds, so 4 and 6 still count as taken.
        // The list by age leaves them out, as they have no lines to load.
        EXPECT_EQ(watched.journalSerials(), (std::vector<int>{4, 5, 6}));
        EXPECT_TRUE(watched.hasJournal(4));
        EXPECT_FALSE(watched.readProgress(5));
        EXPECT_FALSE(watched.writeProgress(5, 1));
        EXPECT_FALSE(watched.countLines(watched.journalPath(4)));
        EXPECT_FALSE(watched.openLines(watched.journalPath(4)));
        EXPECT_FALSE(watched.setAsideTornTail(watched.journalPath(4)));
        EXPECT_FALSE(watched.sharedHasLines());
        EXPECT_FALSE(watched.takeSharedAsJournal(7));
        // The rejected file is a FIFO too: the torn piece cannot go there, so it stays.
        EXPECT_FALSE(watched.setAsideTornTail(watched.journalPath(5)));
        EXPECT_FALSE(watched.reject("row"));
    }
    EXPECT_EQ(readFile(watched.journalPath(5)), "a\r\ntorn");
    EXPECT_FALSE(fs::exists(watched.journalPath(7)));
    std::vector<std::string> expected;
    for (const std::string& path :
         {watched.journalPath(4), watched.journalPath(6), watched.progressPath(5),
          watched.sharedPath(), watched.rejectedPath()})
        expected.push_back(path + " is not a regular file; left alone");
    // Both lists are sorted because the order of the messages doesn't matter; a repeated message
    // would still make them differ.
    std::sort(expected.begin(), expected.end());
    std::sort(logs.begin(), logs.end());
    EXPECT_EQ(logs, expected);
}

TEST_F(SpoolFilesTest, SharedFileHasLinesOnlyWhenItHoldsSomething) {
    EXPECT_FALSE(spool.sharedHasLines());
    writeFile(spool.sharedPath(), "");
    EXPECT_FALSE(spool.sharedHasLines());
    // A blank line is content too: the two bytes of its line end are enough.
    writeFile(spool.sharedPath(), "\r\n");
    EXPECT_TRUE(spool.sharedHasLines());
}

TEST_F(SpoolFilesTest, RejectedLineLeftUnfinishedIsCutOffAgain) {
    writeFile(spool.rejectedPath(), "first\r\ntorn by a kill");
    {
        // The block ends without finish(), so the destructor has to take back both added parts.
        SpoolFiles::RejectedLine line(spool);
        ASSERT_TRUE(line.add("half of"));
        ASSERT_TRUE(line.add(" a line"));
    }
    // The torn copy of an earlier run is ended; this one, unfinished, is gone again.
    EXPECT_EQ(readFile(spool.rejectedPath()), "first\r\ntorn by a kill\r\n");
    {
        SpoolFiles::RejectedLine line(spool);
        ASSERT_TRUE(line.add("whole"));
        ASSERT_TRUE(line.finish());
    }
    // The spaces at both ends must survive, and the line end is added by the call.
    ASSERT_TRUE(spool.reject("  kept as it stands "));
    EXPECT_EQ(readFile(spool.rejectedPath()),
              "first\r\ntorn by a kill\r\nwhole\r\n  kept as it stands \r\n");
}

} // namespace
