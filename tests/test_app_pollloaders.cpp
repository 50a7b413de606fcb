// What a poll's return starts: the tray state after every poll that reached the router, the word
// in the list when the loaders' bound starts none, and a loader after a poll that did not reach
// the router when lines wait. The collector runs real polls against the router simulator (or a
// closed port) and loads into the test PostgreSQL and SQLite databases.

#include "app/Collector.h"
#include "platform/OdbcConnection.h"
#include "platform/SettingsStore.h"
#include "router/StoredScript.h"
#include "tests/support/CoreApp.h"
#include "tests/support/Files.h"
#include "tests/support/Ports.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TimedLine.h"
#include "tools/simulator/RouterSimulator.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto DEADLINE = 120s;

// A row of its own number; both addresses resolve through /etc/hosts.
std::string row(int id) {
    return "{ts '2009-03-02 10:15:30'} 127.0.0.1 127.0.0.1 " + std::to_string(id) + " " +
           std::to_string(id * 100);
}

std::string rowsAsFile(int first, int last) {
    std::string text;
    for (int id = first; id <= last; ++id)
        text += row(id) + "\r\n";
    return text;
}

class PollLoadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::coreApp();
        ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
        platform::SettingsStore::setInstancePath(dir.path() / "config" / "tolvar.ini");
        where.paths.exeDir = dir.dir();
        where.paths.logPath = dir.file("tolvar.log");
        set("Database", "AfterLoadSql", "");
        set("Global", "IPresolveDNS", "1"); // names from /etc/hosts: no query leaves the machine
        set("Global", "IProuter", "127.0.0.1:" + std::to_string(testsupport::closedPort()));
    }

    static void set(const std::string& section, const std::string& key, const std::string& value) {
        platform::SettingsStore::instance().writeProfileString(section, key, value);
    }

    void usePostgres() {
        const testsupport::PostgresInfo& pg = testsupport::postgresInfo();
        testsupport::resetTrafficTables(testsupport::postgresConnectionString());
        set("Database", "ConnectString", pg.dsnString);
        set("Global", "DbUser", pg.user);
        set("Global", "DbUserPassword", pg.password);
    }

    // A collector after its start sequence, its tray states and list entries recorded.
    std::unique_ptr<Collector> start() {
        auto c = std::make_unique<Collector>(where);
        QObject::connect(c.get(), &Collector::trayStateChanged,
                         [this](int state) { trayStates.push_back(state); });
        QObject::connect(c.get(), &Collector::listEntries,
                         [this](const std::vector<std::string>& e) {
                             entries.insert(entries.end(), e.begin(), e.end());
                         });
        EXPECT_TRUE(c->start());
        return c;
    }

    // One poll, run to its end, as the tick that finds it due runs it.
    static void poll(Collector& c) {
        bool returned = false;
        const QMetaObject::Connection done =
            QObject::connect(&c, &Collector::pollReturned, [&] { returned = true; });
        c.pollAtNextTick();
        c.onTimer();
        const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
        while (!returned && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QObject::disconnect(done);
        ASSERT_TRUE(returned) << "the poll did not return";
    }

    // List entries of the form "<time> <text>", a list-only line or a record.
    int listed(const std::string& text) const {
        return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](auto& e) {
            return testsupport::isTimedLine(e, " " + text) ||
                   testsupport::isTimedLine(e, " " + text + "\r\n");
        }));
    }

    std::string shownEntries() const {
        std::string all;
        for (const std::string& e : entries)
            all += e + "\n";
        return all;
    }

    testsupport::TempDir dir;
    platform::ProgramPaths where;
    std::vector<int> trayStates;
    std::vector<std::string> entries;
};

// Holds every insert into OSKA_TRAFFIC at a table lock, so that loaders stay running.
class HeldInserts {
public:
    explicit HeldInserts(const std::string& db) : m_db(db) {
        m_lock.open(db);
        m_lock.executeDirect("BEGIN");
        m_lock.executeDirect("LOCK TABLE oska_traffic IN EXCLUSIVE MODE");
    }
    ~HeldInserts() { release(); }

    void release() {
        if (m_held)
            m_lock.executeDirect("COMMIT");
        m_held = false;
    }

    // Waits until `loaders` inserts wait for the lock.
    bool waitUntilHeld(int loaders) const {
        const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
        while (testsupport::queryText(m_db, "SELECT count(*) FROM pg_locks WHERE NOT granted") !=
               std::to_string(loaders)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

private:
    std::string m_db;
    platform::OdbcConnection m_lock;
    bool m_held = true;
};

TEST_F(PollLoadersTest, APollThatReachedTheRouterAtTheLoadersBoundSetsTheTrayAndSaysSo) {
    sim::SimulatorOptions options;
    options.sourceRange = "127.0.0.1/32";
    options.destinationRange = "127.0.0.1/32";
    options.rowsPerCheckpoint = 1;
    sim::RouterSimulator router(options);
    ASSERT_TRUE(router.start());
    usePostgres();
    set("Global", "IProuter", "127.0.0.1:" + std::to_string(router.port()));
    set("Global", "CmdWaitAnswer", storedFormOf(sim::loginScript(options)));
    HeldInserts held(testsupport::postgresConnectionString());
    auto c = start();

    // Each of the first two polls starts a loader, which stays in its first insert.
    poll(*c);
    ASSERT_TRUE(held.waitUntilHeld(1)) << shownEntries();
    poll(*c);
    ASSERT_TRUE(held.waitUntilHeld(2)) << shownEntries();
    poll(*c);

    EXPECT_EQ(router.connections(), 3);
    EXPECT_EQ(trayStates, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(listed("Thread Started"), 2) << shownEntries();
    EXPECT_EQ(listed("Lines wait for the running loaders"), 1) << shownEntries();
    held.release();
    c->shutdown();
    // In the list only.
    EXPECT_EQ(testsupport::readFile(where.paths.logPath).find("Lines wait"), std::string::npos);
}

// Rows a database outage held back load although the router cannot be reached; such a poll leaves
// the tray icon as it is, and starts no loader when nothing waits or loading is switched off.
TEST_F(PollLoadersTest, APollThatDidNotReachTheRouterLoadsTheLinesThatWait) {
    testsupport::SqliteDatabase database;
    set("Database", "ConnectString", database.connectionString());
    testsupport::writeFile(dir.file("SQLRouterList.txt"), rowsAsFile(1, 3));
    auto c = start();

    poll(*c);
    ASSERT_TRUE(c->waitForLoaders(DEADLINE));
    EXPECT_EQ(testsupport::countRows(database.connectionString(), "OSKA_TRAFFIC"), 3);
    EXPECT_EQ(listed("Thread Started"), 1) << shownEntries();
    EXPECT_FALSE(std::filesystem::exists(dir.file("SQLRouterList.txt")));

    poll(*c);
    EXPECT_EQ(listed("Thread Started"), 1) << "nothing waits: " << shownEntries();

    testsupport::writeFile(dir.file("SQLRouterList.txt"), rowsAsFile(4, 4));
    c->onRunThread(false); // Run Thread unticked: loading stops
    poll(*c);
    ASSERT_TRUE(c->waitForLoaders(DEADLINE));
    EXPECT_EQ(listed("Thread Started"), 1) << "loading is off: " << shownEntries();
    EXPECT_EQ(testsupport::countRows(database.connectionString(), "OSKA_TRAFFIC"), 3);

    EXPECT_TRUE(trayStates.empty());
    EXPECT_EQ(listed("Lines wait for the running loaders"), 0) << shownEntries();
}

} // namespace
