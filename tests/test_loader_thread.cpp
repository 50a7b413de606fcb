// Loader threads and their pool: the hand-over of spool files, the gate, serials, and rows
// landing in real PostgreSQL and SQLite databases through the ODBC drivers.

#include "loader/CSqlThread.h"
#include "loader/LoaderPool.h"
#include "loader/SpoolFiles.h"
#include "platform/LineFile.h"
#include "tests/support/LoaderTestWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::LoaderTestWindow;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A row whose packet count tells it apart; both addresses resolve through /etc/hosts.
std::string row(int id) {
    return "{ts '2009-03-02 10:15:30'} 127.0.0.1 127.0.0.1 " + std::to_string(id) + " " +
           std::to_string(id * 100);
}

std::vector<std::string> rows(int first, int last) {
    std::vector<std::string> out;
    for (int id = first; id <= last; ++id)
        out.push_back(row(id));
    return out;
}

std::string asFile(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool anyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// ---------------------------------------------------------------------------------------------
// Without a database: the loader's hand-over of files while loading is stopped or impossible.

class LoaderFilesTest : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
    LoaderTestWindow window{tmp.dir()};
    SpoolFiles spool{tmp.dir()};
    LoaderPool pool{window};

    void runOne() {
        pool.startLoader();
        pool.waitForLoaders();
    }
};

TEST_F(LoaderFilesTest, StoppedLoaderTakesEverythingOverAndLeavesItOnDisk) {
    window.setGate(-1);
    window.capture(rows(1, 3));
    writeFile(spool.journalPath(40), asFile(rows(10, 12)));
    ASSERT_TRUE(spool.writeProgress(40, 1));
    window.queue.m_unspooledLines = {row(20)};

    runOne();

    EXPECT_FALSE(fs::exists(spool.sharedPath()));
    // The shared file became the journal of serial 1; the line that existed only in memory was
    // added to it at the end.
    EXPECT_EQ(readFile(spool.journalPath(1)), asFile(rows(1, 3)) + asFile({row(20)}));
    EXPECT_EQ(readFile(spool.journalPath(40)), asFile(rows(10, 12)));
    EXPECT_EQ(spool.readProgress(40), 1);
    EXPECT_TRUE(window.queue.m_pendingLines.empty());
    EXPECT_TRUE(window.queue.m_unspooledLines.empty());
    EXPECT_TRUE(window.queue.m_ownedJournals.empty());
    EXPECT_EQ(window.queue.m_loaderGate.load(), -1);
    EXPECT_EQ(window.queue.m_activeLoaders, 0);

    EXPECT_EQ(window.inserted, 0);
    // Lines left: 3 in the journal, 2 after the progress in the orphan, 1 from memory.
    EXPECT_EQ(window.restLines, (std::vector<std::intptr_t>{6}));
    EXPECT_FALSE(anyStartsWith(window.logs, "Connect string:'")); // no login was tried
    EXPECT_EQ(window.loadersStarted, 1);
    ASSERT_EQ(window.screenLines.size(), 1u);
    EXPECT_NE(window.screenLines[0].find(" Thread Started"), std::string::npos);
    EXPECT_EQ(window.threadCounts.back(), 0);
    EXPECT_TRUE(pool.m_loaders.empty());
}

TEST_F(LoaderFilesTest, NoConnectionLeavesTheJournalAndPostsNothing) {
    window.settings.connectString = ""; // the driver manager refuses ";UID=u;PWD=secret"
    window.settings.dbUser = "u";
    window.settings.dbUserPassword = "secret";
    window.settings.afterLoadSql.reset();
    window.capture(rows(1, 2));

    runOne();

    EXPECT_EQ(readFile(spool.journalPath(1)), asFile(rows(1, 2)));
    EXPECT_EQ(spool.readProgress(1), 0);
    ASSERT_TRUE(anyStartsWith(window.logs, "Connect string:';UID=u;PWD=****'; Error:"));
    for (const std::string& line : window.logs)
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    // The load ended at once: no after-load statement, no counts.
    EXPECT_FALSE(contains(window.logs, "Start Exec splitDataFast"));
    EXPECT_TRUE(window.restLines.empty());
    EXPECT_EQ(window.inserted, 0);
    EXPECT_EQ(window.queue.m_loaderGate.load(), 0);
}

TEST(LoaderFiles, MemoryOnlyLinesGoBackWhenTheirJournalCannotBeWritten) {
    testsupport::TempDir tmp;
    // A spool directory that does not exist: no journal can be written.
    const std::string missing = tmp.dir() + "missing/";
    LoaderTestWindow window(missing);
    LoaderPool pool(window);
    window.setGate(-1);
    window.queue.m_unspooledLines = {row(1), row(2)};

    pool.startLoader();
    pool.waitForLoaders();

    EXPECT_EQ(window.queue.m_unspooledLines, (std::deque<std::string>{row(1), row(2)}));
    EXPECT_TRUE(contains(window.logs, "bool CSqlThread::theLastResort() Error! " + missing +
                                          "SQLRouterList1.txt"));
    EXPECT_TRUE(window.queue.m_ownedJournals.empty());
}

struct SerialCase {
    const char* what;
    int lastSerial;
    std::vector<int> journalsOnDisk;
    std::vector<int> ownedByOthers;
    int expected;
};

const SerialCase SERIAL_CASES[] = {
    {"first of a run", 0, {}, {}, 1},
    {"next in turn", 6, {}, {}, 7},
    {"last before the wrap", 32765, {}, {}, 32766},
    {"wraps past 32766 to 1", 32766, {}, {}, 1},
    {"skips a journal left on disk", 1, {2, 3}, {}, 4},
    {"skips a running loader's serial", 1, {}, {2}, 3},
    {"wraps and skips", 32766, {1}, {2}, 3},
};

class SerialTest : public LoaderFilesTest, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(SerialTest, NextSerialIsFree) {
    const SerialCase& c = GetParam();
    window.setGate(-1);
    for (const int serial : c.journalsOnDisk)
        writeFile(spool.journalPath(serial), "");
    {
        std::lock_guard lock(window.queue.m_queueMutex);
        window.queue.m_ownedJournals.insert(c.ownedByOthers.begin(), c.ownedByOthers.end());
    }
    window.capture({row(1)});
    pool.m_loaderSerial = c.lastSerial;

    runOne();

    EXPECT_EQ(pool.m_loaderSerial, c.expected);
    // The new loader took the shared spool file as its own journal.
    EXPECT_EQ(readFile(spool.journalPath(c.expected)), asFile({row(1)}));
}

INSTANTIATE_TEST_SUITE_P(Serials, SerialTest, ::testing::ValuesIn(SERIAL_CASES),
                         [](const ::testing::TestParamInfo<SerialCase>& info) {
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(LoaderGate, ReAllowingCountsTheLoadersStillRunning) {
    platform::PendingQueue queue;
    queue.m_activeLoaders = 2;
    queue.m_loaderGate = -3;
    LoaderPool::allowLoading(queue);
    EXPECT_EQ(queue.m_loaderGate.load(), 2);
    queue.m_activeLoaders = 0;
    LoaderPool::allowLoading(queue);
    EXPECT_EQ(queue.m_loaderGate.load(), 0);
}

} // namespace
