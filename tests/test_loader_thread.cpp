// Loader threads and their pool: the hand-over of spool files, the gate, serials, the bound on
// running loaders, files that are no regular files, and rows landing in real PostgreSQL, MariaDB
// and SQLite databases through the ODBC drivers.

#include "loader/CSqlThread.h"
#include "loader/LoaderPool.h"
#include "platform/Clock.h"
#include "platform/UniqueFd.h"
#include "spool/LineFile.h"
#include "spool/SpoolFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestLoaderHost.h"
#include "tests/support/TimedLine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::TestLoaderHost;

// Long enough for any loader of these tests, also under the sanitizers.
constexpr std::chrono::seconds LOADER_WAIT{120};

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
    TestLoaderHost host{tmp.dir()};
    SpoolFiles spool{tmp.dir()};
    LoaderPool pool{host};

    void runOne() {
        pool.startLoader();
        ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));
    }
};

// Loading switched off: however many polls pass, the lines wait where they are, and no journal
// is made for them.
TEST_F(LoaderFilesTest, StoppedLoaderLeavesEverythingWhereItIs) {
    host.queue.stopLoading();
    host.capture(rows(1, 3));
    writeFile(spool.journalPath(40), asFile(rows(10, 12)));
    ASSERT_TRUE(spool.writeProgress(40, 1));
    host.keepInMemory({row(20)});

    runOne();

    EXPECT_EQ(readFile(spool.sharedPath()), asFile(rows(1, 3)));
    EXPECT_FALSE(fs::exists(spool.journalPath(1)));
    EXPECT_EQ(readFile(spool.journalPath(40)), asFile(rows(10, 12)));
    EXPECT_EQ(spool.readProgress(40), 1);
    EXPECT_EQ(host.queue.pendingCount(), 4u); // the shared spool file's and memory's
    EXPECT_EQ(host.queue.unspooledLines(), (std::deque<std::string>{row(20)}));
    EXPECT_TRUE(host.queue.ownedJournals().empty());
    EXPECT_EQ(host.queue.loaderGate(), -1);
    EXPECT_EQ(host.queue.activeLoaders(), 0);

    EXPECT_EQ(host.inserted, 0);
    EXPECT_EQ(host.restCounts, (std::vector<std::intptr_t>{0}));
    EXPECT_FALSE(anyStartsWith(host.logs, "Connect string:'")); // no login was tried
    EXPECT_EQ(host.loadersStarted, 1);
    ASSERT_EQ(host.screenLines.size(), 1u);
    EXPECT_NE(host.screenLines[0].find(" Thread Started"), std::string::npos);
    EXPECT_EQ(host.threadCounts.back(), 0);
    EXPECT_TRUE(pool.loaders().empty());
}

TEST_F(LoaderFilesTest, NoConnectionLeavesTheLinesWhereTheyWaitAndPostsNothing) {
    host.settings.connectString = ""; // the driver manager refuses ";UID=u;PWD=secret"
    host.settings.dbUser = "u";
    host.settings.dbUserPassword = "secret";
    host.settings.afterLoadSql = "Exec splitDataFast"; // the statement when none is set
    host.capture(rows(1, 2));

    runOne();

    // Nothing is taken over before a login succeeds.
    EXPECT_EQ(readFile(spool.sharedPath()), asFile(rows(1, 2)));
    EXPECT_FALSE(fs::exists(spool.journalPath(1)));
    EXPECT_EQ(host.queue.pendingCount(), 2u);
    ASSERT_TRUE(anyStartsWith(host.logs, "Connect string:';UID=u;PWD=****'; Error:"));
    for (const std::string& line : host.logs)
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    // The load ended at once: no after-load statement, no counts.
    EXPECT_FALSE(contains(host.logs, "Start Exec splitDataFast"));
    EXPECT_TRUE(host.restCounts.empty());
    EXPECT_EQ(host.inserted, 0);
    EXPECT_EQ(host.queue.loaderGate(), 0);
}

// Lines that a full disk kept in memory, taken over and not loaded (the table is missing): their
// journal cannot be written either, so they go back to memory instead of vanishing.
TEST(LoaderFiles, MemoryOnlyLinesGoBackWhenTheirJournalCannotBeWritten) {
    testsupport::TempDir tmp;
    const std::string missing = tmp.dir() + "missing/";
    testsupport::SqliteDatabase database;
    testsupport::runSql(database.connectionString(), "DROP TABLE OSKA_TRAFFIC");
    TestLoaderHost host(missing);
    host.settings.connectString = database.connectionString();
    LoaderPool pool(host);
    host.keepInMemory({row(1), row(2)});

    pool.startLoader();
    ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));

    EXPECT_EQ(host.queue.unspooledLines(), (std::deque<std::string>{row(1), row(2)}));
    EXPECT_EQ(host.queue.pendingCount(), 2u);
    EXPECT_TRUE(contains(host.logs, "bool CSqlThread::theLastResort() Error! " + missing +
                                        "SQLRouterList1.txt"));
    // The row was tried twice; a missing table is no fault of the row's, so it is not set aside.
    EXPECT_FALSE(anyStartsWith(host.logs, "Rejected line moved"));
    EXPECT_TRUE(host.queue.ownedJournals().empty());
}

// Files under spool names that are no regular files belong to someone else: the loader neither
// blocks on them nor reads or writes them, names each once, and loads the rest.
TEST(LoaderFiles, FilesThatAreNoRegularFilesAreLeftAlone) {
    testsupport::TempDir tmp;
    testsupport::SqliteDatabase database;
    TestLoaderHost host(tmp.dir());
    host.settings.connectString = database.connectionString();
    SpoolFiles spool(tmp.dir());
    LoaderPool pool(host);

    // Nobody holds these open: a read or an open for writing would block.
    const std::vector<std::string> blocking = {spool.sharedPath(), spool.journalPath(5)};
    // The test holds these open for reading: whatever a loader wrote would show.
    const std::vector<std::string> watched = {spool.progressPath(9), spool.rejectedPath()};
    for (const std::string& path : blocking)
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    std::vector<platform::UniqueFd> readers;
    for (const std::string& path : watched) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        readers.emplace_back(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
        ASSERT_TRUE(readers.back()) << path;
    }
    fs::create_directory(spool.journalPath(7));
    writeFile(spool.journalPath(9), asFile(rows(20, 21)));
    writeFile(spool.journalPath(3), asFile(rows(1, 3)));

    // Should a loader block after all, its FIFOs are opened from here to let it go.
    auto waitOrRelease = [&] {
        if (pool.waitForLoaders(std::chrono::seconds(30)))
            return true;
        for (const std::string& path : blocking)
            platform::UniqueFd(::open(path.c_str(), O_RDWR | O_NONBLOCK));
        pool.waitForLoaders(LOADER_WAIT);
        return false;
    };
    pool.startLoader();
    ASSERT_TRUE(waitOrRelease()) << "a loader blocked";
    pool.startLoader();
    ASSERT_TRUE(waitOrRelease()) << "the second loader blocked";

    EXPECT_EQ(testsupport::queryText(database.connectionString(),
                                     "SELECT group_concat(PACKETS, ',') FROM OSKA_TRAFFIC"),
              "1,2,3");
    EXPECT_EQ(readFile(spool.journalPath(9)), asFile(rows(20, 21)));
    for (const std::string& path :
         {spool.sharedPath(), spool.journalPath(5), spool.progressPath(9), spool.rejectedPath()})
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path))) << path;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(spool.journalPath(7))));
    for (platform::UniqueFd& reader : readers) {
        char byte = 0;
        EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "a loader wrote into a FIFO";
    }
    for (const std::string& path :
         {spool.sharedPath(), spool.journalPath(5), spool.journalPath(7), spool.progressPath(9)})
        EXPECT_EQ(std::count(host.logs.begin(), host.logs.end(),
                             path + " is not a regular file; left alone"),
                  1)
            << path;
}

// A link under a spool name points at someone else's file (Tolvar may run as root): the file is
// never truncated, written, renamed into place or read as lines of ours.
TEST(LoaderFiles, LinksUnderSpoolNamesLeaveTheirTargetsAlone) {
    testsupport::TempDir tmp;
    testsupport::TempDir elsewhere;
    testsupport::SqliteDatabase database;
    TestLoaderHost host(tmp.dir());
    host.settings.connectString = database.connectionString();
    SpoolFiles spool(tmp.dir());
    LoaderPool pool(host);

    const std::string content =
        "not Tolvar's\r\n{ts '2001-01-01 00:00:00'} 9.9.9.9 9.9.9.8 99 9\r\n";
    struct Link {
        std::string name;
        std::string target;
    };
    const std::vector<Link> links = {
        {spool.sharedPath(), elsewhere.file("shared")},
        {spool.journalPath(4), elsewhere.file("journal")},
        {spool.progressPath(9), elsewhere.file("progress")},
        {spool.rejectedPath(), elsewhere.file("rejected")},
    };
    for (const Link& link : links) {
        writeFile(link.target, content);
        fs::create_symlink(link.target, link.name);
    }
    // A journal of ours whose progress file is one of the links, with a row the database refuses
    // twice (it would go to the rejected file).
    writeFile(spool.journalPath(9), asFile(rows(1, 2)));

    pool.startLoader();
    ASSERT_TRUE(pool.waitForLoaders(std::chrono::seconds(30)));
    for (const Link& link : links) {
        EXPECT_EQ(readFile(link.target), content) << link.name;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link.name))) << link.name;
    }
    EXPECT_EQ(testsupport::queryText(database.connectionString(),
                                     "SELECT count(*) FROM OSKA_TRAFFIC WHERE PACKETS = 99"),
              "0")
        << "a linked file's lines were loaded";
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
    host.queue.stopLoading();
    for (const int serial : c.journalsOnDisk)
        writeFile(spool.journalPath(serial), "");
    for (const int serial : c.ownedByOthers)
        ASSERT_TRUE(host.queue.ownJournal(serial));
    host.capture({row(1)});
    pool.continueSerialsAfter(c.lastSerial);

    pool.startLoader();
    ASSERT_EQ(pool.loaderCount(), 1u);
    EXPECT_EQ(pool.loaders().front()->serial(), c.expected);
    ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));

    EXPECT_EQ(pool.lastSerial(), c.expected);
    // Its serial is free again; the others' stay theirs.
    EXPECT_EQ(host.queue.ownedJournals(),
              std::set<int>(c.ownedByOthers.begin(), c.ownedByOthers.end()));
    for (const int serial : c.journalsOnDisk)
        EXPECT_TRUE(fs::exists(spool.journalPath(serial))) << serial;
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
    for (int serial = 1; serial <= 32766; ++serial)
        host.queue.ownJournal(serial);
    host.capture({row(1)});

    EXPECT_TRUE(pool.startLoader());
    platform::Clock::install(nullptr);

    EXPECT_EQ(host.sentLogs,
              (std::vector<std::string>{"02.03.2009 10:15:30 < can not start the thread!"}));
    EXPECT_TRUE(pool.loaders().empty());
    EXPECT_EQ(host.loadersStarted, 0);
    EXPECT_TRUE(host.screenLines.empty());
    // The captured line waits in the shared spool file.
    EXPECT_EQ(readFile(spool.sharedPath()), asFile({row(1)}));
}

// After a poll that did not reach the router, a loader starts only for lines that wait, and only
// while loading is on.
struct WaitingLinesCase {
    const char* what;
    bool sharedFile;
    bool journal;
    bool inMemory;
    bool loadingOff;
    bool started;
};

const WaitingLinesCase WAITING_LINES_CASES[] = {
    {"nothing waits", false, false, false, false, false},
    {"the shared spool file", true, false, false, false, true},
    {"a journal left behind", false, true, false, false, true},
    {"lines kept in memory", false, false, true, false, true},
    {"loading switched off", true, true, true, true, false},
};

class WaitingLinesTest : public LoaderFilesTest,
                         public ::testing::WithParamInterface<WaitingLinesCase> {};

TEST_P(WaitingLinesTest, LoaderStartsOnlyForWaitingLines) {
    const WaitingLinesCase& c = GetParam();
    host.settings.connectString = ""; // no login: the lines stay where they wait
    if (c.sharedFile)
        host.capture({row(1)});
    if (c.journal)
        writeFile(spool.journalPath(40), asFile({row(2)}));
    if (c.inMemory)
        host.keepInMemory({row(3)});
    if (c.loadingOff)
        host.queue.stopLoading();

    EXPECT_EQ(pool.startLoaderForWaitingLines(), c.started);
    ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));

    EXPECT_EQ(host.loadersStarted, c.started ? 1 : 0);
    ASSERT_EQ(host.screenLines.size(), c.started ? 1u : 0u);
    if (c.started) {
        EXPECT_NE(host.screenLines[0].find(" Thread Started"), std::string::npos);
    }
    EXPECT_TRUE(host.sentLogs.empty());
}

INSTANTIATE_TEST_SUITE_P(WaitingLines, WaitingLinesTest, ::testing::ValuesIn(WAITING_LINES_CASES),
                         [](const ::testing::TestParamInfo<WaitingLinesCase>& info) {
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(LoaderGate, ReAllowingCountsTheLoadersStillRunning) {
    testsupport::TempDir tmp;
    PendingQueue queue(tmp.dir(), tmp.dir() + "saved.txt", [](const std::string&) {});
    queue.stopLoading();
    // Two loaders start while loading is stopped: neither lifts the gate.
    const bool firstCounted = queue.enterLoader(1);
    const bool secondCounted = queue.enterLoader(2);
    EXPECT_FALSE(firstCounted);
    EXPECT_FALSE(secondCounted);
    EXPECT_EQ(queue.loaderGate(), -1);
    queue.allowLoading();
    EXPECT_EQ(queue.loaderGate(), 2);
    queue.leaveLoader(firstCounted);
    queue.leaveLoader(secondCounted);
    queue.allowLoading();
    EXPECT_EQ(queue.loaderGate(), 0);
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
        // On a server the login goes through the loader's own ";UID=...;PWD=..." suffix.
        host.settings.connectString = database->loaderConnectString();
        host.settings.dbUser = database->loaderUser();
        host.settings.dbUserPassword = database->loaderPassword();
    }

    bool postgres() const { return GetParam() == TestDatabaseKind::PostgreSQL; }
    bool mariadb() const { return GetParam() == TestDatabaseKind::MariaDB; }

    // The packet counts in OSKA_TRAFFIC, ascending, duplicates kept.
    std::string loadedIds() const {
        return testsupport::queryText(database->connectionString(),
                                      database->listQuery("PACKETS", "OSKA_TRAFFIC", "PACKETS"));
    }

    // The packet counts in the order the rows were inserted.
    std::string insertedOrder() const {
        return testsupport::queryText(database->connectionString(),
                                      database->listQuery("PACKETS", "OSKA_TRAFFIC", "ID"));
    }

    // A table that the after-load statement fills: one row per run, with the rows it found in
    // OSKA_TRAFFIC. Dropped again by the returned guard (the PostgreSQL database is shared).
    struct AfterLoadRuns {
        std::string db;
        ~AfterLoadRuns() {
            try {
                testsupport::runSql(db, "DROP TABLE IF EXISTS after_load_runs");
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    };
    AfterLoadRuns countAfterLoadRuns() {
        const std::string db = database->connectionString();
        testsupport::runSql(db, std::vector<std::string>{
                                    "DROP TABLE IF EXISTS after_load_runs",
                                    "CREATE TABLE after_load_runs(rows_seen integer NOT NULL)"});
        host.settings.afterLoadSql = AFTER_LOAD_COUNT;
        return AfterLoadRuns{db};
    }
    static constexpr const char* AFTER_LOAD_COUNT =
        "INSERT INTO after_load_runs(rows_seen) SELECT count(*) FROM OSKA_TRAFFIC";
    // The rows each run found, in the order of the runs.
    std::string afterLoadRuns() const {
        return testsupport::queryText(
            database->connectionString(),
            database->listQuery("rows_seen", "after_load_runs", "rows_seen"));
    }
    // "Start <statement>" and "Finish <statement>", `runs` times.
    static std::vector<std::string> afterLoadLines(int runs) {
        std::vector<std::string> lines;
        for (int i = 0; i < runs; ++i) {
            lines.push_back(std::string("Start ") + AFTER_LOAD_COUNT);
            lines.push_back(std::string("Finish ") + AFTER_LOAD_COUNT);
        }
        return lines;
    }

    static std::string ids(int first, int last) {
        std::string out;
        for (int id = first; id <= last; ++id)
            out += (out.empty() ? "" : ",") + std::to_string(id);
        return out;
    }

    void runOne() {
        pool.startLoader();
        ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));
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
    TestLoaderHost host{tmp.dir()};
    SpoolFiles spool{tmp.dir()};
    LoaderPool pool{host};
};

TEST_P(LoaderDatabaseTest, RowsLandOnceAndTheCountsGoDown) {
    host.capture(rows(1, 3));

    runOne();

    EXPECT_EQ(loadedIds(), ids(1, 3));
    EXPECT_EQ(host.inserted, 3);
    EXPECT_EQ(host.restCounts, (std::vector<std::intptr_t>{3, 2, 1, 0}));
    EXPECT_EQ(testsupport::queryText(database->connectionString(),
                                     "SELECT SNAME || ' ' || DNAME FROM OSKA_TRAFFIC WHERE "
                                     "PACKETS = 2"),
              "localhost localhost");
    // Nothing of the load is left on disk.
    EXPECT_TRUE(spoolFiles().empty());
    EXPECT_TRUE(host.logs.empty()) << host.logs.front();
}

struct AfterLoadCase {
    const char* what;
    std::string statement;           // "roll-up" stands for the database's own
    std::vector<std::string> logged; // log lines expected, in order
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
        host.logs.clear();
        host.settings.afterLoadSql = c.statement;
        host.capture(rows(1, 2));
        runOne();
        EXPECT_EQ(host.logs, c.logged);
        EXPECT_EQ(loadedIds(), ids(1, 2));
        const long long daily =
            testsupport::countRows(database->connectionString(), "traffic_daily");
        EXPECT_EQ(daily, c.statement.empty() ? 0 : 1);
    }
}

TEST_P(LoaderDatabaseTest, DefaultAfterLoadStatementIsTriedAndItsFailureLogged) {
    host.settings.afterLoadSql = "Exec splitDataFast"; // the statement when none is set
    host.capture(rows(1, 1));

    runOne();

    ASSERT_EQ(host.logs.size(), 3u);
    EXPECT_EQ(host.logs[0], "Start Exec splitDataFast");
    // Neither test database knows the statement.
    EXPECT_EQ(host.logs[1].rfind("'Exec splitDataFast'; Error:", 0), 0u) << host.logs[1];
    EXPECT_EQ(host.logs[2], "Finish Exec splitDataFast");
    EXPECT_EQ(loadedIds(), ids(1, 1));
}

// A backlog: one loader works through three journals and a take-over of the shared spool file
// in a row, and the after-load statement follows each of them, not only the last.
TEST_P(LoaderDatabaseTest, AfterLoadStatementFollowsEachJournalAndTakeOver) {
    const AfterLoadRuns runs = countAfterLoadRuns();
    const auto now = fs::file_time_type::clock::now();
    const struct {
        int serial;
        int firstRow;
        std::chrono::minutes age;
    } journals[] = {{5, 1, std::chrono::minutes(30)},
                    {200, 4, std::chrono::minutes(20)},
                    {30000, 7, std::chrono::minutes(10)}};
    for (const auto& j : journals) {
        writeFile(spool.journalPath(j.serial), asFile(rows(j.firstRow, j.firstRow + 2)));
        fs::last_write_time(spool.journalPath(j.serial), now - j.age);
    }
    host.capture(rows(10, 11));

    runOne();

    EXPECT_EQ(insertedOrder(), ids(1, 11));
    EXPECT_EQ(host.loadersStarted, 1);
    EXPECT_EQ(afterLoadRuns(), "3,6,9,11");
    EXPECT_EQ(host.logs, afterLoadLines(4));
    EXPECT_TRUE(spoolFiles().empty());
}

TEST_P(LoaderDatabaseTest, EmptyQueueOpensNoConnection) {
    host.settings.afterLoadSql = "Exec splitDataFast"; // the statement when none is set

    runOne();

    // No connection: the statement is not even tried, so no error follows "Start".
    EXPECT_EQ(host.logs,
              (std::vector<std::string>{"Start Exec splitDataFast", "Finish Exec splitDataFast"}));
    EXPECT_EQ(host.restCounts, (std::vector<std::intptr_t>{0}));
    EXPECT_EQ(host.inserted, 0);
    EXPECT_TRUE(spoolFiles().empty());
}

TEST_P(LoaderDatabaseTest, RejectedRowIsSetAsideAndTheRestLoads) {
    host.capture({row(1), outOfRangeRow(), row(3)});

    runOne();

    EXPECT_EQ(loadedIds(), "1,3");
    EXPECT_EQ(readFile(spool.rejectedPath()), outOfRangeRow() + "\r\n");
    EXPECT_EQ(host.restCounts, (std::vector<std::intptr_t>{3, 1, 0}));
    EXPECT_TRUE(
        contains(host.logs, "Rejected line moved to SQLRouterRejected.txt: " + outOfRangeRow()));
    // Tried twice, each failure logged once; nothing else.
    const auto failures =
        std::count_if(host.logs.begin(), host.logs.end(), [](const std::string& l) {
            return l.rfind("'insert into OSKA_TRAFFIC(", 0) == 0;
        });
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(host.logs.size(), 3u);
    EXPECT_EQ(spoolFiles(), (std::vector<std::string>{"SQLRouterRejected.txt"}));

    // The next loader finds nothing to do again.
    host.capture({row(4)});
    runOne();
    EXPECT_EQ(loadedIds(), "1,3,4");
}

// A time stamp that names no moment reached no database: the row is set aside at once, with one
// line saying why, and the rows around it load.
TEST_P(LoaderDatabaseTest, RowWhoseTimeNamesNoMomentIsSetAsideAtOnce) {
    const std::string noMoment = "{ts '2009-02-29 10:15:30'} 127.0.0.1 127.0.0.1 2 200";
    host.capture({row(1), noMoment, row(3)});

    runOne();

    EXPECT_EQ(loadedIds(), "1,3");
    EXPECT_EQ(readFile(spool.rejectedPath()), noMoment + "\r\n");
    EXPECT_EQ(host.logs,
              (std::vector<std::string>{
                  "'insert into OSKA_TRAFFIC(IPS,IPD,PACKETS,BYTES,RDATE,SNAME,DNAME) "
                  "VALUES('127.0.0.1','127.0.0.1',2,200,{ts '2009-02-29 10:15:30'},'localhost',"
                  "'localhost')'; not a calendar time",
                  "Rejected line moved to SQLRouterRejected.txt: " + noMoment}));
    EXPECT_EQ(host.restCounts, (std::vector<std::intptr_t>{3, 1, 0}));
    EXPECT_EQ(spoolFiles(), (std::vector<std::string>{"SQLRouterRejected.txt"}));
}

TEST_P(LoaderDatabaseTest, CrashedJournalsResumeAfterTheirProgress) {
    // Left by a run that was killed: journal 7 had finished 2 lines, journal 300 none.
    writeFile(spool.journalPath(7), asFile(rows(1, 5)));
    ASSERT_TRUE(spool.writeProgress(7, 2));
    writeFile(spool.journalPath(300), asFile(rows(6, 7)));
    // Killed after its last line was finished but before it was removed.
    writeFile(spool.journalPath(50), asFile({row(9)}));
    ASSERT_TRUE(spool.writeProgress(50, 1));
    host.capture({row(8)});

    runOne();

    EXPECT_EQ(loadedIds(), ids(3, 8));
    // The lines left in the journal under way, the oldest.
    EXPECT_EQ(host.restCounts.front(), 3);
    EXPECT_TRUE(spoolFiles().empty());
    EXPECT_TRUE(host.queue.ownedJournals().empty());
}

// Rows inserted without their count recorded would all be inserted again by the next loader,
// and again after it: a journal whose progress cannot be written waits instead.
TEST_P(LoaderDatabaseTest, JournalWhoseProgressCannotBeRecordedWaits) {
    writeFile(spool.journalPath(7), asFile(rows(1, 3)));
    std::filesystem::create_directory(spool.progressPath(7));
    host.capture({row(8)});

    runOne();

    EXPECT_EQ(loadedIds(), "8");
    EXPECT_EQ(readFile(spool.journalPath(7)), asFile(rows(1, 3)));
    EXPECT_TRUE(contains(host.logs, spool.progressPath(7) + " is not a regular file; left alone"));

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
    host.capture(rows(1, 40));
    pool.startLoader();
    host.capture(rows(41, 80));
    pool.startLoader();
    ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));

    EXPECT_EQ(loadedIds(), ids(1, 80));
    EXPECT_EQ(host.inserted, 80);
    EXPECT_EQ(host.loadersStarted, 2);
    EXPECT_EQ(host.threadCounts.back(), 0);
    EXPECT_TRUE(spoolFiles().empty());
    EXPECT_EQ(host.queue.loaderGate(), 0);
}

// Journals are loaded by age, oldest first, whatever their serials (serials wrap), and the
// shared spool file after them.
TEST_P(LoaderDatabaseTest, EveryWaitingJournalLoadsOldestFirstThenTheSharedFile) {
    const auto now = fs::file_time_type::clock::now();
    const struct {
        int serial;
        int firstRow;
        std::chrono::minutes age;
    } journals[] = {{5, 4, std::chrono::minutes(20)},
                    {200, 7, std::chrono::minutes(10)},
                    {30000, 1, std::chrono::minutes(30)}};
    for (const auto& j : journals) {
        writeFile(spool.journalPath(j.serial), asFile(rows(j.firstRow, j.firstRow + 2)));
        fs::last_write_time(spool.journalPath(j.serial), now - j.age);
    }
    host.capture(rows(10, 11));

    runOne();

    EXPECT_EQ(insertedOrder(), ids(1, 11));
    EXPECT_EQ(host.loadersStarted, 1);
    EXPECT_TRUE(spoolFiles().empty());
    EXPECT_EQ(host.queue.pendingCount(), 0u);
}

// Lines that a full disk kept in memory are newer than the shared spool file's: they load after
// them, every line in the order it was captured.
TEST_P(LoaderDatabaseTest, LinesLoadInTheOrderTheyWereCaptured) {
    host.capture(rows(1, 3));
    host.keepInMemory({row(4), row(5)});

    runOne();

    EXPECT_EQ(insertedOrder(), ids(1, 5));
    EXPECT_TRUE(spoolFiles().empty());
    EXPECT_TRUE(host.queue.unspooledLines().empty());
}

// Journals left behind for many serials: the serial after the wrap passes over them all, and
// the one loader loads every one of them.
TEST_P(LoaderDatabaseTest, JournalsLeftForManySerialsAreAllLoaded) {
    constexpr int LEFT = 1500;
    for (int serial = 1; serial <= LEFT; ++serial)
        writeFile(spool.journalPath(serial), asFile({row(serial)}));
    host.capture({row(LEFT + 1)});
    pool.continueSerialsAfter(32766);

    pool.startLoader();
    ASSERT_EQ(pool.loaderCount(), 1u);
    EXPECT_EQ(pool.loaders().front()->serial(), LEFT + 1);
    ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));

    // Rows, different rows, the first and the last.
    EXPECT_EQ(testsupport::queryText(database->connectionString(),
                                     "SELECT count(*) || ',' || count(DISTINCT PACKETS) || ',' || "
                                     "min(PACKETS) || ',' || max(PACKETS) FROM OSKA_TRAFFIC"),
              "1501,1501,1,1501");
    EXPECT_TRUE(spoolFiles().empty()) << spoolFiles().front();
}

// However long the database is away or loading is off, the lines wait in the one shared spool
// file; the first poll after it is back loads them all. The serial wraps on the way.
TEST_P(LoaderDatabaseTest, OutagesLeaveOneFileAndThePollAfterThemLoadsEverything) {
    constexpr int POLLS = 120;
    pool.continueSerialsAfter(32740);
    int captured = 0;
    std::size_t mostFiles = 0;
    // Polls are far apart for a loader that can do nothing: each has ended before the next.
    auto poll = [&] {
        host.capture({row(++captured)}, false);
        pool.startLoader();
        ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));
        mostFiles = std::max(mostFiles, spoolFiles().size());
    };

    {
        // Away: the server stopped, or a database file that cannot be opened.
        std::optional<testsupport::DatabaseServerStop> down;
        const std::string reachable = host.settings.connectString;
        if (GetParam() != TestDatabaseKind::SQLite)
            down.emplace(GetParam(), "fast");
        else
            host.settings.connectString = "Driver=SQLite3;Database=" + tmp.dir() + "none/x.db";
        for (int i = 0; i < POLLS; ++i)
            poll();
        ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));
        host.settings.connectString = reachable;
    }
    EXPECT_TRUE(anyStartsWith(host.logs, "Connect string:'"));
    // Loading switched off, as every tick does while Run Thread is unticked.
    for (int i = 0; i < POLLS; ++i) {
        host.queue.stopLoading();
        poll();
    }
    ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));
    EXPECT_EQ(mostFiles, 1u) << "only the shared spool file";
    EXPECT_LT(pool.lastSerial(), 32740) << "the serial wrapped";
    EXPECT_EQ(host.queue.pendingCount(), static_cast<std::size_t>(captured));
    EXPECT_EQ(loadedIds(), "");

    host.queue.allowLoading();
    host.logs.clear();
    poll();
    ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));
    EXPECT_EQ(loadedIds(), ids(1, captured));
    EXPECT_TRUE(spoolFiles().empty());
    EXPECT_TRUE(host.logs.empty()) << host.logs.front();
}

// A line far longer than any row is no row, even when it begins like one: it is set aside byte
// for byte without being held whole, logged once in short, and counted as finished.
TEST_P(LoaderDatabaseTest, LineTooLongForARowIsSetAsideInShort) {
    const std::string longLine = row(3) + " " + std::string(200000, 'x') + "\n" + "tail";
    std::string stored = longLine;
    stored.erase(std::remove(stored.begin(), stored.end(), '\n'), stored.end());
    writeFile(spool.journalPath(4), asFile(rows(1, 2)) + longLine + "\r\n" + asFile(rows(4, 5)));

    runOne();

    EXPECT_EQ(loadedIds(), "1,2,4,5");
    EXPECT_EQ(readFile(spool.rejectedPath()), stored + "\r\n");
    ASSERT_EQ(host.logs.size(), 1u);
    const std::string& logged = host.logs[0];
    EXPECT_EQ(logged.rfind("Rejected line moved to SQLRouterRejected.txt: " + row(3), 0), 0u);
    EXPECT_LT(logged.size(), 1100u);
    EXPECT_NE(logged.find(std::to_string(stored.size())), std::string::npos) << logged;
    EXPECT_EQ(host.restCounts, (std::vector<std::intptr_t>{5, 4, 2, 1, 0}));
    EXPECT_EQ(spoolFiles(), (std::vector<std::string>{"SQLRouterRejected.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Databases, LoaderDatabaseTest,
                         ::testing::Values(TestDatabaseKind::PostgreSQL, TestDatabaseKind::SQLite,
                                           TestDatabaseKind::MariaDB),
                         [](const ::testing::TestParamInfo<TestDatabaseKind>& info) {
                             return testsupport::kindName(info.param);
                         });

// ---------------------------------------------------------------------------------------------
// On the servers: a loader held inside its insert by a table lock, so the test knows where it
// is when it stops loading or the server.

class HeldLoaderTest : public LoaderDatabaseTest {
protected:
    // Takes a lock that makes every insert into OSKA_TRAFFIC wait.
    void holdInserts() {
        m_lock = std::make_unique<platform::OdbcConnection>();
        m_lock->open(database->connectionString());
        if (mariadb()) {
            // Reads go on, as under PostgreSQL's EXCLUSIVE mode.
            m_lock->executeDirect("LOCK TABLES OSKA_TRAFFIC READ");
            return;
        }
        m_lock->executeDirect("BEGIN");
        m_lock->executeDirect("LOCK TABLE oska_traffic IN EXCLUSIVE MODE");
    }
    void releaseInserts() {
        m_lock->executeDirect(mariadb() ? "UNLOCK TABLES" : "COMMIT");
        m_lock.reset();
    }
    // Waits until `loaders` loaders' inserts wait for the lock.
    void waitUntilHeld(int loaders = 1) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The loaders log in as the tests do, so MariaDB shows the tests their sessions.
        const std::string query =
            mariadb() ? "SELECT count(*) FROM information_schema.PROCESSLIST WHERE STATE LIKE "
                        "'Waiting for table%lock'"
                      : "SELECT count(*) FROM pg_locks WHERE NOT granted";
        std::string waiting;
        while ((waiting = testsupport::queryText(database->connectionString(), query)) !=
               std::to_string(loaders)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << waiting << " loader(s) reached their insert, not " << loaders;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::unique_ptr<platform::OdbcConnection> m_lock;
};

TEST_P(HeldLoaderTest, StoppingLoadingFinishesTheRowUnderWayAndKeepsTheRest) {
    host.capture(rows(1, 5));
    holdInserts();
    pool.startLoader();
    waitUntilHeld();
    host.queue.stopLoading();
    releaseInserts();
    ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));

    EXPECT_EQ(loadedIds(), ids(1, 1));
    EXPECT_EQ(readFile(spool.journalPath(1)), asFile(rows(1, 5)));
    EXPECT_EQ(spool.readProgress(1), 1);
    EXPECT_EQ(host.restCounts, (std::vector<std::intptr_t>{5, 4}));

    // Loading allowed again: the next loader adopts the journal and loads the rest once.
    host.queue.allowLoading();
    runOne();
    EXPECT_EQ(loadedIds(), ids(1, 5));
    EXPECT_TRUE(spoolFiles().empty());
}

// Loads slower than polls: each take-over of what arrived meanwhile is rolled up when it is done.
TEST_P(HeldLoaderTest, AfterLoadStatementFollowsEachTakeOverWhileLinesKeepArriving) {
    const AfterLoadRuns runs = countAfterLoadRuns();
    host.capture(rows(1, 3));
    holdInserts();
    pool.startLoader();
    waitUntilHeld();
    host.capture(rows(4, 6));
    releaseInserts();
    ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));

    EXPECT_EQ(insertedOrder(), ids(1, 6));
    EXPECT_EQ(host.loadersStarted, 1);
    EXPECT_EQ(afterLoadRuns(), "3,6");
    EXPECT_EQ(host.logs, afterLoadLines(2));
}

// Loading stopped half-way: the rows loaded so far are rolled up at once, and the rest when the
// next loader has loaded them.
TEST_P(HeldLoaderTest, AfterLoadStatementRunsWhenLoadingStopsHalfWay) {
    const AfterLoadRuns runs = countAfterLoadRuns();
    host.capture(rows(1, 5));
    holdInserts();
    pool.startLoader();
    waitUntilHeld();
    host.queue.stopLoading();
    releaseInserts();
    ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));
    EXPECT_EQ(afterLoadRuns(), "1");

    host.queue.allowLoading();
    runOne();
    EXPECT_EQ(loadedIds(), ids(1, 5));
    EXPECT_EQ(afterLoadRuns(), "1,5");
    EXPECT_EQ(host.logs, afterLoadLines(2));
}

TEST_P(HeldLoaderTest, ReAllowingWhileAStoppedLoaderRunsLetsTheNextOneInsert) {
    host.capture(rows(1, 1));
    holdInserts();
    pool.startLoader();
    waitUntilHeld();
    host.queue.stopLoading();
    host.queue.allowLoading();
    releaseInserts();
    ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));
    EXPECT_EQ(host.queue.loaderGate(), 0);

    host.capture(rows(2, 4));
    runOne();
    EXPECT_EQ(loadedIds(), ids(1, 4));
}

TEST_P(HeldLoaderTest, ServerStoppedMidLoadLosesAndDoublesNothing) {
    host.settings.afterLoadSql = "CALL split_data_fast()";
    host.capture(rows(1, 5));
    holdInserts();
    pool.startLoader();
    waitUntilHeld();
    {
        testsupport::DatabaseServerStop stop(GetParam(), "fast");
        ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));
        m_lock.reset();

        // The insert failed, the login for the retry too: the loader ended with its journal.
        EXPECT_TRUE(anyStartsWith(host.logs, "'insert into OSKA_TRAFFIC("));
        EXPECT_TRUE(anyStartsWith(host.logs, "Connect string:'"));
        EXPECT_EQ(readFile(spool.journalPath(1)), asFile(rows(1, 5)));
        EXPECT_EQ(spool.readProgress(1), 0);
        EXPECT_TRUE(host.restCounts.empty());
        // Never after a failed login.
        EXPECT_FALSE(anyStartsWith(host.logs, "Start ")) << host.logs.back();
    }
    runOne();
    EXPECT_EQ(loadedIds(), ids(1, 5));
    EXPECT_TRUE(spoolFiles().empty());
}

// What the shared spool file receives while a loader loads is taken over by that loader too.
TEST_P(HeldLoaderTest, ALoaderTakesOverWhatArrivesWhileItLoads) {
    host.capture(rows(1, 3));
    holdInserts();
    pool.startLoader();
    waitUntilHeld();
    host.capture(rows(4, 6));
    releaseInserts();
    ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));

    EXPECT_EQ(insertedOrder(), ids(1, 6));
    EXPECT_EQ(host.loadersStarted, 1);
    EXPECT_TRUE(spoolFiles().empty());
}

TEST_P(HeldLoaderTest, AtMostTwoLoadersRunAndTheyTakeWhatWaits) {
    host.capture(rows(1, 2));
    holdInserts();
    pool.startLoader();
    waitUntilHeld(1);
    host.capture(rows(3, 4));
    pool.startLoader();
    waitUntilHeld(2);
    host.capture(rows(5, 6));
    pool.startLoader();
    pool.reapLoaders();

    EXPECT_EQ(host.loadersStarted, LoaderPool::MAX_RUNNING_LOADERS);
    EXPECT_EQ(host.threadCounts.back(), LoaderPool::MAX_RUNNING_LOADERS);
    EXPECT_TRUE(host.sentLogs.empty()) << host.sentLogs.front();
    EXPECT_EQ(readFile(spool.sharedPath()), asFile(rows(5, 6)));
    // The list says why this poll started none.
    ASSERT_EQ(host.screenLines.size(), 3u);
    EXPECT_TRUE(
        testsupport::isTimedLine(host.screenLines[2], " Lines wait for the running loaders"))
        << host.screenLines[2];
    // A poll that did not reach the router starts none while loaders run, and says nothing.
    EXPECT_FALSE(pool.startLoaderForWaitingLines());
    EXPECT_EQ(host.screenLines.size(), 3u);

    releaseInserts();
    ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));
    EXPECT_EQ(loadedIds(), ids(1, 6));
    EXPECT_TRUE(spoolFiles().empty());
    EXPECT_EQ(host.threadCounts.back(), 0);
}

TEST_P(HeldLoaderTest, WaitingForLoadersHasALimitAndRunningOnesCanBeLetGo) {
    host.capture(rows(1, 3));
    holdInserts();
    pool.startLoader();
    waitUntilHeld();

    EXPECT_FALSE(pool.waitForLoaders(std::chrono::milliseconds(100)));
    ASSERT_EQ(pool.loaderCount(), 1u);
    CSqlThread* const running = pool.loaders().front().get();
    pool.abandonRunningLoaders();
    EXPECT_TRUE(pool.loaders().empty());
    EXPECT_EQ(host.threadCounts.back(), 0);

    // Let go, it goes on; once it has ended the test may destroy it.
    releaseInserts();
    const auto deadline = std::chrono::steady_clock::now() + LOADER_WAIT;
    while (!running->hasEnded()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the loader did not end";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::unique_ptr<CSqlThread> ended(running);
    EXPECT_EQ(loadedIds(), ids(1, 3));
}

// A trigger that refuses some rows with an exception of its own (SQLSTATE P0001 on PostgreSQL,
// 45000 on MariaDB): each of them is set aside after two tries while the connection answers, and
// every other row loads once.
TEST_P(HeldLoaderTest, RowsATriggerRefusesAreSetAsideAndTheRestLoadsOnce) {
    const std::string admin = database->connectionString();
    struct Trigger {
        std::string admin;
        bool mariadb;
        ~Trigger() {
            testsupport::runSql(
                admin, mariadb ? std::vector<std::string>{"DROP TRIGGER IF EXISTS "
                                                          "refuse_some"}
                               : std::vector<std::string>{"DROP TRIGGER IF EXISTS refuse_some ON "
                                                          "oska_traffic",
                                                          "DROP FUNCTION IF EXISTS refuse_some()"});
        }
    } trigger{admin, mariadb()};
    if (mariadb())
        testsupport::runMariaDbClient(
            "CREATE TRIGGER refuse_some BEFORE INSERT ON OSKA_TRAFFIC FOR EACH ROW BEGIN IF "
            "NEW.PACKETS IN (3, 7, 8, 12) THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
            "'refused'; END IF; END");
    else
        testsupport::runSql(
            admin,
            std::vector<std::string>{
                "CREATE FUNCTION refuse_some() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                "IF NEW.packets IN (3, 7, 8, 12) THEN RAISE EXCEPTION 'refused %', NEW.packets; "
                "END IF; "
                "RETURN NEW; END $$",
                "CREATE TRIGGER refuse_some BEFORE INSERT ON oska_traffic FOR EACH ROW EXECUTE "
                "FUNCTION "
                "refuse_some()"});
    host.capture(rows(1, 12));

    runOne();

    EXPECT_EQ(insertedOrder(), "1,2,4,5,6,9,10,11");
    EXPECT_EQ(readFile(spool.rejectedPath()), asFile({row(3), row(7), row(8), row(12)}));
    for (const int bad : {3, 7, 8, 12}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(
            contains(host.logs, "Rejected line moved to SQLRouterRejected.txt: " + row(bad)));
        const std::string values = "VALUES('127.0.0.1','127.0.0.1'," + std::to_string(bad) + ",";
        const auto tries = std::count_if(host.logs.begin(), host.logs.end(), [&](auto& l) {
            return l.rfind("'insert into OSKA_TRAFFIC(", 0) == 0 &&
                   l.find(values) != std::string::npos;
        });
        EXPECT_EQ(tries, 2);
    }
    EXPECT_EQ(host.logs.size(), 12u) << "two failures and one set-aside line per refused row";
    EXPECT_EQ(spoolFiles(), (std::vector<std::string>{"SQLRouterRejected.txt"}));
}

// A server that takes no row for a while (a database made read-only, as a standby or a replica
// is; a lock held past its time-out) is no fault of the rows: they wait in their journal, none is
// set aside, and they load once the server takes rows again.
TEST_P(HeldLoaderTest, RowsWaitWhileTheServerTakesNoRow) {
    const std::string base = host.settings.connectString;
    // Opened before the database turns read-only, so this session can turn it back.
    platform::OdbcConnection admin;
    admin.open(database->connectionString());
    struct Case {
        const char* what;
        std::function<void()> hold;
        std::function<void()> release;
        std::string connectString;
        const char* logged; // in each failed insert's line
    };
    std::optional<testsupport::MariaDbGlobalSetting> readOnly;
    // MariaDB's session settings are one statement in the string's InitStmt={...}.
    const auto withMariaDbSession = [&](const std::string& more) {
        EXPECT_EQ(base.substr(base.size() - 2), "};") << base;
        return base.substr(0, base.size() - 2) + more + "};";
    };
    const std::vector<Case> cases =
        mariadb()
            ? std::vector<Case>{
                  {"read-only server, as a replica or after a failover",
                   [&] { readOnly.emplace("read_only", "1"); }, [&] { readOnly.reset(); }, base,
                   "running with the --read-only option"},
                  {"lock held past lock_wait_timeout", [&] { holdInserts(); },
                   [&] { releaseInserts(); }, withMariaDbSession(", lock_wait_timeout=1"),
                   "Lock wait timeout exceeded"},
              }
            : std::vector<Case>{
        {"read-only database",
         [&] {
             admin.executeDirect("ALTER DATABASE traffic SET default_transaction_read_only = on");
         },
         [&] { admin.executeDirect("ALTER DATABASE traffic RESET default_transaction_read_only"); },
         base, "cannot execute INSERT in a read-only transaction"},
        {"lock held past lock_timeout", [&] { holdInserts(); }, [&] { releaseInserts(); },
         base + "ConnSettings=SET+lock_timeout%3D200;", "canceling statement due to lock timeout"},
    };
    int first = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.logs.clear();
        host.settings.connectString = c.connectString;
        host.capture(rows(first, first + 4));
        {
            struct Released {
                const std::function<void()>& release;
                ~Released() { release(); }
            };
            c.hold();
            Released released{c.release};
            runOne();

            EXPECT_EQ(loadedIds(), ids(1, first - 1));
            EXPECT_FALSE(fs::exists(spool.rejectedPath()));
            EXPECT_FALSE(anyStartsWith(host.logs, "Rejected line moved"));
            const auto tries = std::count_if(host.logs.begin(), host.logs.end(), [&](auto& l) {
                return l.rfind("'insert into OSKA_TRAFFIC(", 0) == 0 &&
                       l.find(c.logged) != std::string::npos;
            });
            EXPECT_EQ(tries, 2) << testing::PrintToString(host.logs);
            EXPECT_EQ(host.logs.size(), 2u) << testing::PrintToString(host.logs);
            EXPECT_EQ(readFile(spool.journalPath(pool.lastSerial())),
                      asFile(rows(first, first + 4)));
        }
        runOne();
        EXPECT_EQ(loadedIds(), ids(1, first + 4));
        EXPECT_TRUE(spoolFiles().empty()) << testing::PrintToString(spoolFiles());
        first += 5;
    }
}

// A row the database refuses twice, of a length that is no fault of the spool: every log line
// about it is short, and the rejected file gets it byte for byte.
TEST_P(HeldLoaderTest, LongRefusedRowIsLoggedInShortAndSetAsideWhole) {
    const std::string longRow =
        "{ts '2009-03-02 10:15:30'} 127.0.0.1 127.0.0.1 " + std::string(60000, '9') + " 5";
    host.capture({row(1), longRow, row(3)});

    runOne();

    EXPECT_EQ(loadedIds(), "1,3");
    EXPECT_EQ(readFile(spool.rejectedPath()), longRow + "\r\n");
    ASSERT_EQ(host.logs.size(), 3u);
    for (const std::string& line : host.logs)
        EXPECT_LT(line.size(), 2300u) << line.substr(0, 2300);
    EXPECT_EQ(host.logs[2],
              "Rejected line moved to SQLRouterRejected.txt: " + longRow.substr(0, 1000) + "... (" +
                  std::to_string(longRow.size()) + " characters)");
}

INSTANTIATE_TEST_SUITE_P(Databases, HeldLoaderTest,
                         ::testing::Values(TestDatabaseKind::PostgreSQL, TestDatabaseKind::MariaDB),
                         [](const ::testing::TestParamInfo<TestDatabaseKind>& info) {
                             return testsupport::kindName(info.param);
                         });

} // namespace
