// Loader threads and their pool: the hand-over of spool files, the gate, serials, and rows
// landing in real PostgreSQL and SQLite databases through the ODBC drivers.

#include "loader/CSqlThread.h"
#include "loader/LoaderPool.h"
#include "loader/SpoolFiles.h"
#include "platform/Clock.h"
#include "platform/LineFile.h"
#include "tests/support/LoaderTestWindow.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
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

TEST_F(LoaderFilesTest, NoFreeSerialStartsNoLoader) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    platform::ManualClock clock(1235988930); // 02.03.2009 10:15:30
    platform::Clock::install(&clock);
    {
        std::lock_guard lock(window.queue.m_queueMutex);
        for (int serial = 1; serial <= 32766; ++serial)
            window.queue.m_ownedJournals.insert(serial);
    }
    window.capture({row(1)});

    EXPECT_TRUE(pool.startLoader());
    platform::Clock::install(nullptr);

    EXPECT_EQ(window.sentLogs,
              (std::vector<std::string>{"02.03.2009 10:15:30 < can not start the thread!"}));
    EXPECT_TRUE(pool.m_loaders.empty());
    EXPECT_EQ(window.loadersStarted, 0);
    EXPECT_TRUE(window.screenLines.empty());
    // The captured line waits in the shared spool file.
    EXPECT_EQ(readFile(spool.sharedPath()), asFile({row(1)}));
}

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

// ---------------------------------------------------------------------------------------------
// Rows landing in a real database.

using testsupport::TestDatabase;
using testsupport::TestDatabaseKind;

// A count too large for 64 bits: every database refuses the row for its own value.
std::string outOfRangeRow() {
    return "{ts '2009-03-02 10:15:30'} 127.0.0.1 127.0.0.1 99999999999999999999 5";
}

class LoaderDatabaseTest : public ::testing::TestWithParam<TestDatabaseKind> {
protected:
    void SetUp() override {
        database = TestDatabase::open(GetParam());
        window.settings.connectString = database->connectionString();
        if (GetParam() == TestDatabaseKind::PostgreSQL) {
            // The login goes through the loader's own ";UID=...;PWD=..." suffix.
            const auto& info = testsupport::postgresInfo();
            window.settings.connectString = info.dsnString;
            window.settings.dbUser = info.user;
            window.settings.dbUserPassword = info.password;
        }
    }

    bool postgres() const { return GetParam() == TestDatabaseKind::PostgreSQL; }

    // The packet counts in OSKA_TRAFFIC, ascending, duplicates kept.
    std::string loadedIds() const {
        const std::string query =
            postgres() ? "SELECT coalesce(string_agg(packets::text, ',' ORDER BY packets), '') "
                         "FROM oska_traffic"
                       : "SELECT coalesce(group_concat(PACKETS, ','), '') FROM "
                         "(SELECT PACKETS FROM OSKA_TRAFFIC ORDER BY PACKETS)";
        return testsupport::queryText(database->connectionString(), query);
    }

    static std::string ids(int first, int last) {
        std::string out;
        for (int id = first; id <= last; ++id)
            out += (out.empty() ? "" : ",") + std::to_string(id);
        return out;
    }

    void runOne() {
        pool.startLoader();
        pool.waitForLoaders();
    }

    // Loader files left in the spool directory.
    std::vector<std::string> spoolFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<TestDatabase> database;
    testsupport::TempDir tmp;
    LoaderTestWindow window{tmp.dir()};
    SpoolFiles spool{tmp.dir()};
    LoaderPool pool{window};
};

TEST_P(LoaderDatabaseTest, RowsLandOnceAndTheCountsGoDown) {
    window.capture(rows(1, 3));

    runOne();

    EXPECT_EQ(loadedIds(), ids(1, 3));
    EXPECT_EQ(window.inserted, 3);
    EXPECT_EQ(window.restLines, (std::vector<std::intptr_t>{3, 2, 1, 0}));
    EXPECT_EQ(testsupport::queryText(database->connectionString(),
                                     "SELECT SNAME || ' ' || DNAME FROM OSKA_TRAFFIC WHERE "
                                     "PACKETS = 2"),
              "localhost localhost");
    // Nothing of the load is left on disk.
    EXPECT_TRUE(spoolFiles().empty());
    EXPECT_TRUE(window.logs.empty()) << window.logs.front();
}

struct AfterLoadCase {
    const char* what;
    std::optional<std::string> statement; // "roll-up" stands for the database's own
    std::vector<std::string> logged;      // log lines expected, in order
};

TEST_P(LoaderDatabaseTest, AfterLoadStatementRunsOnTheOpenConnection) {
    const std::string rollUp = database->rollUpStatement();
    const AfterLoadCase cases[] = {
        {"configured", rollUp, {"Start " + rollUp, "Finish " + rollUp}},
        {"none", std::string(), {}},
    };
    for (const AfterLoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        database->reset();
        window.logs.clear();
        window.settings.afterLoadSql = c.statement;
        window.capture(rows(1, 2));
        runOne();
        EXPECT_EQ(window.logs, c.logged);
        EXPECT_EQ(loadedIds(), ids(1, 2));
        const long long daily =
            testsupport::countRows(database->connectionString(), "TRAFFIC_DAILY");
        EXPECT_EQ(daily, c.statement->empty() ? 0 : 1);
    }
}

TEST_P(LoaderDatabaseTest, DefaultAfterLoadStatementIsTriedAndItsFailureLogged) {
    window.settings.afterLoadSql.reset();
    window.capture(rows(1, 1));

    runOne();

    ASSERT_EQ(window.logs.size(), 3u);
    EXPECT_EQ(window.logs[0], "Start Exec splitDataFast");
    // Neither test database knows the statement.
    EXPECT_EQ(window.logs[1].rfind("'Exec splitDataFast'; Error:", 0), 0u) << window.logs[1];
    EXPECT_EQ(window.logs[2], "Finish Exec splitDataFast");
    EXPECT_EQ(loadedIds(), ids(1, 1));
}

TEST_P(LoaderDatabaseTest, EmptyQueueOpensNoConnection) {
    window.settings.afterLoadSql.reset();

    runOne();

    // No connection: the statement is not even tried, so no error follows "Start".
    EXPECT_EQ(window.logs,
              (std::vector<std::string>{"Start Exec splitDataFast", "Finish Exec splitDataFast"}));
    EXPECT_EQ(window.restLines, (std::vector<std::intptr_t>{0}));
    EXPECT_EQ(window.inserted, 0);
    EXPECT_TRUE(spoolFiles().empty());
}

TEST_P(LoaderDatabaseTest, RejectedRowIsSetAsideAndTheRestLoads) {
    window.capture({row(1), outOfRangeRow(), row(3)});

    runOne();

    EXPECT_EQ(loadedIds(), "1,3");
    EXPECT_EQ(readFile(spool.rejectedPath()), outOfRangeRow() + "\r\n");
    EXPECT_EQ(window.restLines, (std::vector<std::intptr_t>{3, 1, 0}));
    EXPECT_TRUE(
        contains(window.logs, "Rejected line moved to SQLRouterRejected.txt: " + outOfRangeRow()));
    // Tried twice, each failure logged once; nothing else.
    const auto failures =
        std::count_if(window.logs.begin(), window.logs.end(), [](const std::string& l) {
            return l.rfind("'insert into OSKA_TRAFFIC(", 0) == 0;
        });
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(window.logs.size(), 3u);
    EXPECT_EQ(spoolFiles(), (std::vector<std::string>{"SQLRouterRejected.txt"}));

    // The next loader finds nothing to do again.
    window.capture({row(4)});
    runOne();
    EXPECT_EQ(loadedIds(), "1,3,4");
}

TEST_P(LoaderDatabaseTest, CrashedJournalsResumeAfterTheirProgress) {
    // Left by a run that was killed: journal 7 had finished 2 lines, journal 300 none.
    writeFile(spool.journalPath(7), asFile(rows(1, 5)));
    ASSERT_TRUE(spool.writeProgress(7, 2));
    writeFile(spool.journalPath(300), asFile(rows(6, 7)));
    // Killed after its last line was finished but before it was removed.
    writeFile(spool.journalPath(50), asFile({row(9)}));
    ASSERT_TRUE(spool.writeProgress(50, 1));
    window.capture({row(8)});

    runOne();

    EXPECT_EQ(loadedIds(), ids(3, 8));
    EXPECT_EQ(window.restLines.front(), 6);
    EXPECT_TRUE(spoolFiles().empty());
    EXPECT_TRUE(window.queue.m_ownedJournals.empty());
}

// Rows inserted without their count recorded would all be inserted again by the next loader,
// and again after it: a journal whose progress cannot be written waits instead.
TEST_P(LoaderDatabaseTest, JournalWhoseProgressCannotBeRecordedWaits) {
    writeFile(spool.journalPath(7), asFile(rows(1, 3)));
    std::filesystem::create_directory(spool.progressPath(7));
    window.capture({row(8)});

    runOne();

    EXPECT_EQ(loadedIds(), "8");
    EXPECT_EQ(readFile(spool.journalPath(7)), asFile(rows(1, 3)));
    ASSERT_FALSE(window.logs.empty());
    EXPECT_NE(window.logs.back().find("Cannot record the progress of " + spool.journalPath(7)),
              std::string::npos)
        << window.logs.back();

    std::filesystem::remove(spool.progressPath(7));
    runOne();
    EXPECT_EQ(loadedIds(), "1,2,3,8");
    EXPECT_TRUE(spoolFiles().empty());
}

TEST_P(LoaderDatabaseTest, TornLastLineIsSetAsideNotLoaded) {
    const std::string torn = "{ts '2009-03-02 10:15:30'} 127.0.0.1 127.0.0.1 3 3";
    writeFile(spool.sharedPath(), asFile(rows(1, 2)) + torn);

    runOne();

    EXPECT_EQ(loadedIds(), ids(1, 2));
    EXPECT_EQ(readFile(spool.rejectedPath()), torn + "\r\n");
    EXPECT_EQ(spoolFiles(), (std::vector<std::string>{"SQLRouterRejected.txt"}));
}

TEST_P(LoaderDatabaseTest, TwoLoadersOnePollApartLoadEachLineOnce) {
    window.capture(rows(1, 40));
    pool.startLoader();
    window.capture(rows(41, 80));
    pool.startLoader();
    pool.waitForLoaders();

    EXPECT_EQ(loadedIds(), ids(1, 80));
    EXPECT_EQ(window.inserted, 80);
    EXPECT_EQ(window.loadersStarted, 2);
    EXPECT_EQ(window.threadCounts.back(), 0);
    EXPECT_TRUE(spoolFiles().empty());
    EXPECT_EQ(window.queue.m_loaderGate.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, LoaderDatabaseTest,
                         ::testing::Values(TestDatabaseKind::PostgreSQL, TestDatabaseKind::SQLite),
                         [](const ::testing::TestParamInfo<TestDatabaseKind>& info) {
                             return testsupport::kindName(info.param);
                         });

// ---------------------------------------------------------------------------------------------
// PostgreSQL only: a loader held inside its insert by a table lock, so the test knows where it
// is when it stops loading or the server.

class HeldLoaderTest : public LoaderDatabaseTest {
protected:
    // Takes a lock that makes every insert into OSKA_TRAFFIC wait.
    void holdInserts() {
        m_lock = std::make_unique<platform::OdbcConnection>();
        m_lock->open(database->connectionString());
        m_lock->executeDirect("BEGIN");
        m_lock->executeDirect("LOCK TABLE oska_traffic IN EXCLUSIVE MODE");
    }
    void releaseInserts() {
        m_lock->executeDirect("COMMIT");
        m_lock.reset();
    }
    // Waits until a loader's insert waits for the lock.
    void waitUntilHeld() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (testsupport::queryText(database->connectionString(),
                                      "SELECT count(*) FROM pg_locks WHERE NOT granted") == "0") {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no loader reached its insert";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::unique_ptr<platform::OdbcConnection> m_lock;
};

TEST_P(HeldLoaderTest, StoppingLoadingFinishesTheRowUnderWayAndKeepsTheRest) {
    window.capture(rows(1, 5));
    holdInserts();
    pool.startLoader();
    waitUntilHeld();
    window.setGate(-1);
    releaseInserts();
    pool.waitForLoaders();

    EXPECT_EQ(loadedIds(), ids(1, 1));
    EXPECT_EQ(readFile(spool.journalPath(1)), asFile(rows(1, 5)));
    EXPECT_EQ(spool.readProgress(1), 1);
    EXPECT_EQ(window.restLines, (std::vector<std::intptr_t>{5, 4}));

    // Loading allowed again: the next loader adopts the journal and loads the rest once.
    {
        std::lock_guard lock(window.queue.m_queueMutex);
        LoaderPool::allowLoading(window.queue);
    }
    runOne();
    EXPECT_EQ(loadedIds(), ids(1, 5));
    EXPECT_TRUE(spoolFiles().empty());
}

TEST_P(HeldLoaderTest, ReAllowingWhileAStoppedLoaderRunsLetsTheNextOneInsert) {
    window.capture(rows(1, 1));
    holdInserts();
    pool.startLoader();
    waitUntilHeld();
    window.setGate(-1);
    {
        std::lock_guard lock(window.queue.m_queueMutex);
        LoaderPool::allowLoading(window.queue);
    }
    releaseInserts();
    pool.waitForLoaders();
    EXPECT_EQ(window.queue.m_loaderGate.load(), 0);

    window.capture(rows(2, 4));
    runOne();
    EXPECT_EQ(loadedIds(), ids(1, 4));
}

TEST_P(HeldLoaderTest, ServerStoppedMidLoadLosesAndDoublesNothing) {
    window.capture(rows(1, 5));
    holdInserts();
    pool.startLoader();
    waitUntilHeld();
    {
        testsupport::PostgresServerStop stop("fast");
        pool.waitForLoaders();
        m_lock.reset();

        // The insert failed, the login for the retry too: the loader ended with its journal.
        EXPECT_TRUE(anyStartsWith(window.logs, "'insert into OSKA_TRAFFIC("));
        EXPECT_TRUE(anyStartsWith(window.logs, "Connect string:'"));
        EXPECT_EQ(readFile(spool.journalPath(1)), asFile(rows(1, 5)));
        EXPECT_EQ(spool.readProgress(1), 0);
        EXPECT_TRUE(window.restLines.empty());
    }
    runOne();
    EXPECT_EQ(loadedIds(), ids(1, 5));
    EXPECT_TRUE(spoolFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Databases, HeldLoaderTest, ::testing::Values(TestDatabaseKind::PostgreSQL),
                         [](const ::testing::TestParamInfo<TestDatabaseKind>& info) {
                             return testsupport::kindName(info.param);
                         });

} // namespace
