// The real program, headless, against the router simulator and the test PostgreSQL or MariaDB:
// three polls, then SIGTERM. Every row the router printed is in OSKA_TRAFFIC once, with its names.

#include "router/StoredScript.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestDatabases.h"
#include "tools/simulator/RouterSimulator.h"

#include <ctime>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

std::string urlOf(const std::string& address) {
    return "host-" + address + ".example";
}

// Names for every address of the simulator's ranges, so that no name is asked of DNS.
void assignNames(const std::string& db) {
    std::vector<std::string> sql;
    int id = 0;
    for (const char* net : {"10.0.0.", "10.1.0."})
        for (int host = 0; host < 16; ++host) {
            const std::string address = net + std::to_string(host);
            ++id;
            sql.push_back("insert into url(id, URL) values(" + std::to_string(id) + ", '" +
                          urlOf(address) + "')");
            sql.push_back("insert into ipurl(ip, id_url) values('" + address + "', " +
                          std::to_string(id) + ")");
        }
    runSql(db, sql);
}

class EndToEnd : public ::testing::TestWithParam<TestDatabaseKind> {};

// A moment of the wall clock as the database's own time stamp, in local time as RDATE is.
std::string localTimestamp(TestDatabaseKind kind, std::time_t t) {
    if (kind == TestDatabaseKind::MariaDB)
        return "FROM_UNIXTIME(" + std::to_string(t) + ")";
    return "to_timestamp(" + std::to_string(t) + ")::timestamp(0) without time zone";
}

TEST_P(EndToEnd, ThreePollsLoadEveryPrintedRowOnce) {
    const auto database = TestDatabase::open(GetParam());
    const std::string db = database->connectionString();
    assignNames(db);

    sim::SimulatorOptions options;
    options.sourceRange = "10.0.0.0/28";
    options.destinationRange = "10.1.0.0/28";
    options.rowsPerCheckpoint = 25;
    sim::RouterSimulator router(options);
    ASSERT_TRUE(router.start());

    ProgramRun run;
    run.setting("Database", "ConnectString", database->loaderConnectString());
    run.setting("Database", "AfterLoadSql", database->rollUpStatement());
    run.setting("Global", "DbUser", database->loaderUser());
    run.setting("Global", "DbUserPassword", database->loaderPassword());
    run.setting("Global", "IProuter", "127.0.0.1:" + std::to_string(router.port()));
    run.setting("Global", "RouterAskTime", "4");
    run.setting("Global", "IPresolveDNS", "0");
    run.setting("Global", "CmdWaitAnswer", storedFormOf(sim::loginScript(options)));
    const std::time_t began = std::time(nullptr);
    run.start();

    ASSERT_TRUE(router.waitForPrinted(3, 60s)) << run.process().output();
    // Wait until the third poll's rows are in, then stop at once, well before the fourth poll.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (countRows(db, "OSKA_TRAFFIC") < 75 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    const int status = run.terminate();
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.process().output();
    const std::time_t ended = std::time(nullptr);

    std::size_t expected = 0;
    for (const sim::PrintedCheckpoint& table : router.printed()) {
        ASSERT_TRUE(table.complete);
        for (const sim::PrintedRow& row : table.rows) {
            ++expected;
            const std::string where = "ips='" + row.source + "' and ipd='" + row.destination +
                                      "' and packets=" + std::to_string(row.packets) +
                                      " and bytes=" + std::to_string(row.bytes) + " and sname='" +
                                      urlOf(row.source) + "' and dname='" + urlOf(row.destination) +
                                      "'";
            EXPECT_EQ(countRows(db, "OSKA_TRAFFIC", where), 1) << where;
        }
    }
    EXPECT_GE(expected, 75u);
    EXPECT_EQ(countRows(db, "OSKA_TRAFFIC"), static_cast<long long>(expected));
    // Time stamps are the capture times of this run.
    EXPECT_EQ(countRows(db, "OSKA_TRAFFIC",
                        "rdate < " + localTimestamp(GetParam(), began - 1) + " or rdate > " +
                            localTimestamp(GetParam(), ended + 1)),
              0);
    // The after-load statement ran: the daily roll-up holds every row.
    EXPECT_EQ(queryText(db, "select coalesce(sum(packets),0) from traffic_daily"),
              queryText(db, "select coalesce(sum(packets),0) from OSKA_TRAFFIC"));

    const std::string log = run.logText();
    EXPECT_NE(log.find(" Start CALL split_data_fast()\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Finish CALL split_data_fast()\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    EXPECT_EQ(log.find(database->loaderPassword()), std::string::npos)
        << "the password reached the log";
    EXPECT_TRUE(run.spoolFiles().empty()) << run.spoolFiles().front();
}

INSTANTIATE_TEST_SUITE_P(Databases, EndToEnd,
                         ::testing::Values(TestDatabaseKind::PostgreSQL, TestDatabaseKind::MariaDB),
                         [](const auto& info) { return kindName(info.param); });

} // namespace
