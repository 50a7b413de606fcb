// The loader's connection, its row insert and its URL names, on PostgreSQL, MariaDB and SQLite.

#include "loader/CURLrs.h"
#include "loader/ConnectString.h"
#include "loader/InsertStatement.h"
#include "loader/LoaderDatabase.h"
#include "loader/NameResolver.h"
#include "loader/RecordParser.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestDatabases.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::TestDatabaseKind;

std::string withoutTrailingSemicolon(std::string s) {
    while (!s.empty() && s.back() == ';')
        s.pop_back();
    return s;
}

AccountingRecord row(const std::string& line) {
    auto record = parseQueuedLine(line);
    if (!record)
        throw std::runtime_error("test line not accepted: " + line);
    return *record;
}

std::string quoted(const std::string& s) {
    return "'" + doubleApostrophes(s) + "'";
}

class LoaderDatabaseTest : public ::testing::TestWithParam<TestDatabaseKind> {
protected:
    void SetUp() override {
        m_db = testsupport::TestDatabase::open(GetParam());
        // SQLite has no login: the loader's ";UID=;PWD=" goes along unused.
        m_settings = {withoutTrailingSemicolon(m_db->loaderConnectString()), m_db->loaderUser(),
                      m_db->loaderPassword(), ""};
        m_database = std::make_unique<LoaderDatabase>(
            m_settings, [this](const std::string& t) { m_logs.push_back(t); });
    }

    bool isPostgres() const { return GetParam() == TestDatabaseKind::PostgreSQL; }
    bool isMariaDb() const { return GetParam() == TestDatabaseKind::MariaDB; }
    std::string admin() const { return m_db->connectionString(); }
    void sql(const std::string& statement) const { testsupport::runSql(admin(), statement); }
    std::string text(const std::string& query) const {
        return testsupport::queryText(admin(), query);
    }
    long long count(const std::string& where = "") const {
        return testsupport::countRows(admin(), "OSKA_TRAFFIC", where);
    }

    // A resolver on the loader's connection, wired as the loader wires it.
    NameResolver& resolver(bool dnsOnly) {
        m_resolvers.push_back(std::make_unique<NameResolver>(
            dnsOnly, [this] { return m_database->connection(); },
            [this](const std::string& t) { m_logs.push_back(t); }));
        m_database->setBeforeClose([this] {
            for (const auto& r : m_resolvers)
                r->releaseConnection();
        });
        return *m_resolvers.back();
    }

    void assign(int id, const char* url, const std::string& ip, bool current = true) {
        sql("insert into url(id,URL) values(" + std::to_string(id) + "," +
            (url ? quoted(url) : std::string("NULL")) + ")");
        sql("insert into ipurl(ip,id_url,rdate2) values(" + quoted(ip) + "," + std::to_string(id) +
            "," + (current ? "NULL" : "{ts '2009-01-01 00:00:00'}") + ")");
    }

    // Moves the URL tables out of the way for one test; they come back even if it fails.
    class HiddenTables {
    public:
        HiddenTables(const LoaderDatabaseTest& t, std::vector<std::string> tables)
            : m_test(t), m_tables(std::move(tables)) {
            for (const auto& table : m_tables)
                m_test.sql("alter table " + table + " rename to hidden_" + table);
        }
        ~HiddenTables() {
            for (const auto& table : m_tables)
                m_test.sql("alter table hidden_" + table + " rename to " + table);
        }

    private:
        const LoaderDatabaseTest& m_test;
        std::vector<std::string> m_tables;
    };

    std::unique_ptr<testsupport::TestDatabase> m_db;
    ConnectionSettings m_settings;
    std::vector<std::string> m_logs;
    // Before the database: it releases their queries when it closes.
    std::vector<std::unique_ptr<NameResolver>> m_resolvers;
    std::unique_ptr<LoaderDatabase> m_database;
};

TEST_P(LoaderDatabaseTest, InsertsEachRowWithItsValues) {
    ASSERT_TRUE(m_database->connectDatabase());
    const struct {
        const char* line;
        const char* sourceName;
        const char* destinationName;
        const char* stored;     // IPS|IPD|PACKETS|BYTES|SNAME|DNAME
        const char* nextSecond; // RDATE lies in [escape, nextSecond)
    } cases[] = {
        {"{ts '2009-03-02 10:15:30'} 10.1.1.1   10.2.2.2   5   300", "alpha", "o'brien",
         "10.1.1.1|10.2.2.2|5|300|alpha|o'brien", "{ts '2009-03-02 10:15:31'}"},
        {"{ts '2009-03-02 10:15:31'} 010.1.1.2 10.2.2.3 007 0 extra", "a b", "''",
         "010.1.1.2|10.2.2.3|7|0|a b|''", "{ts '2009-03-02 10:15:32'}"},
        {"{ts '2008-02-29 23:59:59'} 10.1.1.3 10.2.2.4 9223372036854775807 1", "x", "y",
         "10.1.1.3|10.2.2.4|9223372036854775807|1|x|y", "{ts '2008-03-01 00:00:00'}"},
        // Outside input goes in as data: it can neither end the statement nor add one.
        {"{ts '2009-03-02 10:15:32'} 10.1.1.4 10.2.2.5 1 2", "x'); drop table OSKA_TRAFFIC; --",
         "y", "10.1.1.4|10.2.2.5|1|2|x'); drop table OSKA_TRAFFIC; --|y",
         "{ts '2009-03-02 10:15:33'}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto record = row(c.line);
        EXPECT_EQ(m_database->insertRow(record, c.sourceName, c.destinationName),
                  LoaderDatabase::InsertResult::Inserted);
        EXPECT_EQ(text("select IPS || '|' || IPD || '|' || PACKETS || '|' || BYTES || '|' || "
                       "SNAME || '|' || DNAME from OSKA_TRAFFIC where IPS = " +
                       quoted(record.source)),
                  c.stored);
        EXPECT_EQ(count("IPS = " + quoted(record.source) + " and RDATE >= " + record.timestamp +
                        " and RDATE < " + c.nextSecond),
                  1);
    }
    EXPECT_EQ(count(), 4);
    EXPECT_TRUE(m_logs.empty());
    EXPECT_NE(m_database->connection(), nullptr);
}

TEST_P(LoaderDatabaseTest, FailedStatementLogsOnceAndDropsTheConnection) {
    ASSERT_TRUE(m_database->connectDatabase());
    EXPECT_FALSE(m_database->executeSql("Exec splitDataFast"));
    ASSERT_EQ(m_logs.size(), 1u);
    const std::string prefix = "'Exec splitDataFast'; Error:";
    EXPECT_EQ(m_logs[0].rfind(prefix, 0), 0u) << m_logs[0];
    EXPECT_NE(m_logs[0].find(isMariaDb() ? "error in your SQL syntax" : "syntax error"),
              std::string::npos)
        << m_logs[0];
    EXPECT_EQ(m_database->connection(), nullptr);

    // Dropped: nothing runs until the next login, and nothing more is logged.
    EXPECT_FALSE(m_database->executeSql("select 1"));
    EXPECT_EQ(
        m_database->insertRow(row("{ts '2009-03-02 10:15:30'} 1.1.1.1 2.2.2.2 1 1"), "a", "b"),
        LoaderDatabase::InsertResult::NoConnection);
    EXPECT_EQ(m_logs.size(), 1u);

    ASSERT_TRUE(m_database->connectDatabase());
    EXPECT_NE(m_database->connection(), nullptr);
    EXPECT_TRUE(m_database->executeSql("select 1"));
    EXPECT_EQ(m_logs.size(), 1u);
}

TEST_P(LoaderDatabaseTest, StatementsWithRowsOrWithoutEffectCountAsExecuted) {
    EXPECT_FALSE(m_database->executeSql("select 1")) << "no connection yet";
    ASSERT_TRUE(m_database->connectDatabase());
    EXPECT_TRUE(m_database->executeSql("select 1"));
    EXPECT_TRUE(m_database->executeSql("update OSKA_TRAFFIC set BYTES = 0 where 1 = 0"));
    EXPECT_TRUE(m_database->executeSql("delete from OSKA_TRAFFIC where 1 = 0"));
    EXPECT_TRUE(m_logs.empty());
}

TEST_P(LoaderDatabaseTest, SecondConnectOnAnOpenConnectionLogsNothing) {
    ASSERT_TRUE(m_database->connectDatabase());
    platform::OdbcConnection* first = m_database->connection();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->queryTimeout(), LoaderDatabase::QUERY_TIMEOUT_SECONDS);
    first->setQueryTimeout(1);
    ASSERT_TRUE(m_database->connectDatabase());
    EXPECT_EQ(m_database->connection(), first);
    EXPECT_EQ(first->queryTimeout(), 300) << "set again on every call";
    EXPECT_TRUE(m_logs.empty());
}

TEST_P(LoaderDatabaseTest, RowsRefusedForTheirOwnValuesAreRejected) {
    const char* const lines[] = {
        // Longer than varchar(15).
        "{ts '2009-03-02 10:15:30'} 1234567890.123456 10.2.2.2 5 300",
        // Beyond bigint.
        "{ts '2009-03-02 10:15:30'} 10.1.1.1 10.2.2.2 99999999999999999999 300",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        m_logs.clear();
        ASSERT_TRUE(m_database->connectDatabase());
        const auto record = row(line);
        EXPECT_EQ(m_database->insertRow(record, "alpha", "o'brien"),
                  LoaderDatabase::InsertResult::RowRejected);
        ASSERT_EQ(m_logs.size(), 1u);
        const std::string prefix =
            "'" + literalInsertStatement(record, "alpha", "o'brien") + "'; Error:";
        EXPECT_EQ(m_logs[0].rfind(prefix, 0), 0u) << m_logs[0];
        EXPECT_GT(m_logs[0].size(), prefix.size()) << "the driver's text follows";
        EXPECT_EQ(m_database->connection(), nullptr);
    }
    EXPECT_EQ(count(), 0);

    // The next login prepares the insert anew.
    m_logs.clear();
    ASSERT_TRUE(m_database->connectDatabase());
    EXPECT_EQ(m_database->insertRow(row("{ts '2009-03-02 10:15:30'} 10.1.1.1 10.2.2.2 5 300"),
                                    "alpha", "beta"),
              LoaderDatabase::InsertResult::Inserted);
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(m_logs.empty());
}

// A name longer than its column is the row's own fault on every database, and no database
// stores it cut: on MariaDB not even where the server's own default is not strict, since the
// connection string makes Tolvar's session strict.
TEST_P(LoaderDatabaseTest, NameTooLongForItsColumnIsRefusedNotCut) {
    std::optional<testsupport::MariaDbGlobalSetting> lax;
    if (isMariaDb())
        lax.emplace("sql_mode", "''");
    ASSERT_TRUE(m_database->connectDatabase());
    const auto record = row("{ts '2009-03-02 10:15:30'} 10.1.1.1 10.2.2.2 5 300");
    EXPECT_EQ(m_database->insertRow(record, std::string(257, 'n'), "b"),
              LoaderDatabase::InsertResult::RowRejected);
    ASSERT_EQ(m_logs.size(), 1u);
    EXPECT_NE(m_logs[0].find("'; Error:"), std::string::npos) << m_logs[0];
    ASSERT_TRUE(m_database->connectDatabase());
    EXPECT_EQ(m_database->insertRow(record, std::string(256, 'n'), "b"),
              LoaderDatabase::InsertResult::Inserted);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(text("select SNAME from OSKA_TRAFFIC"), std::string(256, 'n'));
}

// A time stamp of the right form that names no moment is no row for any database (SQLite would
// even store it as given): nothing is sent, the line says so, and the connection stays.
TEST_P(LoaderDatabaseTest, TimeThatNamesNoMomentIsNeverSent) {
    ASSERT_TRUE(m_database->connectDatabase());
    platform::OdbcConnection* const connection = m_database->connection();
    for (const char* stamp :
         {"2009-02-30 10:15:30", "2009-01-01 24:00:00", "0000-01-01 10:15:30"}) {
        SCOPED_TRACE(stamp);
        m_logs.clear();
        const auto record = row(std::string("{ts '") + stamp + "'} 10.1.1.1 10.2.2.2 5 300");
        EXPECT_EQ(m_database->insertRow(record, "alpha", "o'brien"),
                  LoaderDatabase::InsertResult::NotACalendarTime);
        ASSERT_EQ(m_logs.size(), 1u);
        EXPECT_EQ(m_logs[0], "'" + literalInsertStatement(record, "alpha", "o'brien") +
                                 "'; not a calendar time");
        EXPECT_EQ(m_database->connection(), connection) << "no new login";
    }
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(m_database->insertRow(row("{ts '2009-03-02 10:15:30'} 10.1.1.1 10.2.2.2 5 300"),
                                    "alpha", "beta"),
              LoaderDatabase::InsertResult::Inserted);
    EXPECT_EQ(count(), 1);
}

TEST_P(LoaderDatabaseTest, InsertIntoAMissingTableFailsAsAWhole) {
    HiddenTables hidden(*this, {"OSKA_TRAFFIC"});
    ASSERT_TRUE(m_database->connectDatabase());
    const auto record = row("{ts '2009-03-02 10:15:30'} 10.1.1.1 10.2.2.2 5 300");
    EXPECT_EQ(m_database->insertRow(record, "a", "b"), LoaderDatabase::InsertResult::Failed);
    ASSERT_EQ(m_logs.size(), 1u);
    EXPECT_EQ(m_logs[0].rfind("'" + literalInsertStatement(record, "a", "b") + "'; Error:", 0), 0u)
        << m_logs[0];
    EXPECT_EQ(m_database->connection(), nullptr);
}

TEST_P(LoaderDatabaseTest, NamesFromTheUrlTables) {
    assign(1, "  www.example.test \t", "10.0.0.1");
    assign(2, " inner  blanks stay ", "10.0.0.2");
    assign(3, "retired.example.test", "10.0.0.3", false);
    assign(4, "   ", "10.0.0.4");
    assign(5, nullptr, "10.0.0.5");
    assign(6, "first.example.test", "10.0.0.6");
    assign(7, "second.example.test", "10.0.0.6");
    ASSERT_TRUE(m_database->connectDatabase());
    auto& names = resolver(false);

    const struct {
        const char* address;
        bool found;
        const char* name; // nullptr: left as it was
    } cases[] = {
        {"10.0.0.1", true, "www.example.test"},
        {"10.0.0.2", true, "inner  blanks stay"},
        {"10.0.0.3", false, nullptr},
        {"10.0.0.4", false, "10.0.0.4"},
        {"10.0.0.5", false, "10.0.0.5"},
        {"10.0.0.9", false, nullptr},
        // A bound value is compared as a whole; spliced into the text it would match every row.
        {"x' or 'a'='a", false, nullptr},
    };
    // Twice over: the query's cursor must be closed after every lookup (psqlODBC refuses the
    // next execution with HY010 otherwise).
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.address);
            std::string name = "before";
            EXPECT_EQ(names.lookupUrl(c.address, name), c.found);
            EXPECT_EQ(name, c.name ? c.name : "before");
        }
        std::string name;
        EXPECT_TRUE(names.lookupUrl("10.0.0.6", name));
        EXPECT_TRUE(name == "first.example.test" || name == "second.example.test") << name;
    }
    EXPECT_TRUE(m_logs.empty());

    // No URL: DNS (here /etc/hosts) gives the name.
    assign(8, "", "127.0.0.1");
    std::string name;
    names.resolveName("127.0.0.1", name);
    EXPECT_EQ(name, "localhost");
    names.resolveName("10.0.0.1", name);
    EXPECT_EQ(name, "www.example.test");
    EXPECT_TRUE(m_logs.empty());
    EXPECT_NE(m_database->connection(), nullptr);
}

TEST_P(LoaderDatabaseTest, UrlLookupsSurviveAReconnect) {
    assign(1, "www.example.test", "10.0.0.1");
    ASSERT_TRUE(m_database->connectDatabase());
    auto& names = resolver(false);
    std::string name;
    ASSERT_TRUE(names.lookupUrl("10.0.0.1", name));
    EXPECT_FALSE(m_database->executeSql("Exec splitDataFast"));
    ASSERT_TRUE(m_database->connectDatabase());
    name.clear();
    EXPECT_TRUE(names.lookupUrl("10.0.0.1", name));
    EXPECT_EQ(name, "www.example.test");
    EXPECT_EQ(m_logs.size(), 1u);
}

TEST_P(LoaderDatabaseTest, MissingUrlTablesLogEachAddressAndKeepTheConnection) {
    HiddenTables hidden(*this, {"ipurl", "url"});
    ASSERT_TRUE(m_database->connectDatabase());
    auto& names = resolver(false);

    std::string source;
    std::string destination;
    names.resolveName("127.0.0.1", source);
    names.resolveName("127.0.0.1", destination);
    EXPECT_EQ(source, "localhost");
    EXPECT_EQ(destination, "localhost");
    ASSERT_EQ(m_logs.size(), 2u);
    for (const auto& line : m_logs) {
        EXPECT_EQ(line.rfind("'127.0.0.1'; Error:", 0), 0u) << line;
        EXPECT_GT(line.size(), std::string("'127.0.0.1'; Error:").size());
    }

    ASSERT_NE(m_database->connection(), nullptr);
    EXPECT_EQ(m_database->insertRow(row("{ts '2009-03-02 10:15:30'} 127.0.0.1 127.0.0.1 5 300"),
                                    source, destination),
              LoaderDatabase::InsertResult::Inserted);
    EXPECT_EQ(m_logs.size(), 2u);
    EXPECT_EQ(count("SNAME = 'localhost'"), 1);
}

TEST_P(LoaderDatabaseTest, DnsOnlyMakesNoUrlQuery) {
    HiddenTables hidden(*this, {"url"});
    ASSERT_TRUE(m_database->connectDatabase());
    std::string name;
    resolver(true).resolveName("127.0.0.1", name);
    EXPECT_EQ(name, "localhost");
    EXPECT_TRUE(m_logs.empty()) << m_logs.front();

    // The same lookup through the URL tables would have failed.
    resolver(false).resolveName("127.0.0.1", name);
    EXPECT_EQ(m_logs.size(), 1u);
}

// The bound stamp is stored as the {ts ...} literal stores it: on SQLite the same text (which
// existing databases' queries compare with), on PostgreSQL and MariaDB the same moment, to the
// second.
TEST_P(LoaderDatabaseTest, BoundTimeStampIsStoredAsTheLiteralStoresIt) {
    ASSERT_TRUE(m_database->connectDatabase());
    const auto bound = row("{ts '2009-03-02 10:15:30'} 10.1.1.1 10.2.2.2 5 300");
    ASSERT_EQ(m_database->insertRow(bound, "a", "b"), LoaderDatabase::InsertResult::Inserted);
    ASSERT_TRUE(m_database->executeSql(literalInsertStatement(
        row("{ts '2009-03-02 10:15:30'} 10.1.1.2 10.2.2.2 5 300"), "a", "b")));
    const std::string stored =
        isPostgres()  ? "SELECT to_char(RDATE, 'YYYY-MM-DD HH24:MI:SS.US') FROM OSKA_TRAFFIC "
                        "WHERE IPS = "
        : isMariaDb() ? "SELECT DATE_FORMAT(RDATE, '%Y-%m-%d %H:%i:%s.%f') FROM OSKA_TRAFFIC "
                        "WHERE IPS = "
                      : "SELECT RDATE || '|' || typeof(RDATE) FROM OSKA_TRAFFIC WHERE IPS = ";
    const std::string expected =
        isPostgres() || isMariaDb() ? "2009-03-02 10:15:30.000000" : "2009-03-02 10:15:30|text";
    EXPECT_EQ(text(stored + "'10.1.1.2'"), expected) << "the literal statement";
    EXPECT_EQ(text(stored + "'10.1.1.1'"), expected) << "the bound statement";
    EXPECT_EQ(count("RDATE = '2009-03-02 10:15:30'"), 2);
    EXPECT_TRUE(m_logs.empty());
}

// Outside values in a log line are cut to their beginning and their length, however long the
// statement, the name or the driver's message is.
TEST_P(LoaderDatabaseTest, LongValuesAreLoggedInShort) {
    constexpr std::size_t BOUND = 2 * platform::LOGGED_PREFIX + 200;
    const std::string longStatement =
        "select '" + std::string(5242880, 's') + "' from nowhere_at_all";
    // MariaDB cuts its own messages to 512 bytes: there the statement is what is long.
    const std::string longMessage =
        isPostgres() ? "DO $$ BEGIN RAISE EXCEPTION '%', repeat('m', 100000); END $$"
                     : "select * from t" + std::string(100000, 'm');
    for (const std::string& statement : {longStatement, longMessage}) {
        m_logs.clear();
        ASSERT_TRUE(m_database->connectDatabase());
        EXPECT_FALSE(m_database->executeSql(statement));
        ASSERT_EQ(m_logs.size(), 1u);
        EXPECT_EQ(m_logs[0].rfind("'" + statement.substr(0, 100), 0), 0u);
        EXPECT_LT(m_logs[0].size(), BOUND) << m_logs[0].substr(0, 2000);
        EXPECT_NE(m_logs[0].find(" characters)"), std::string::npos) << m_logs[0].substr(0, 2000);
    }
    EXPECT_NE(m_logs[0].find("'; Error:"), std::string::npos);

    // A name from DNS or the URL tables may be long too; so may an address the URL query fails on.
    HiddenTables hidden(*this, {"ipurl", "url"});
    m_logs.clear();
    ASSERT_TRUE(m_database->connectDatabase());
    std::string name;
    resolver(false).lookupUrl(std::string(100000, '1'), name);
    ASSERT_EQ(m_logs.size(), 1u);
    EXPECT_EQ(m_logs[0].rfind("'" + std::string(platform::LOGGED_PREFIX, '1') +
                                  "... (100000 characters)'; "
                                  "Error:",
                              0),
              0u)
        << m_logs[0].substr(0, 2000);
    EXPECT_LT(m_logs[0].size(), BOUND);

    HiddenTables noTable(*this, {"OSKA_TRAFFIC"});
    m_logs.clear();
    ASSERT_TRUE(m_database->connectDatabase());
    const std::string longName(300000, 'n');
    const auto record = row("{ts '2009-03-02 10:15:30'} 10.1.1.1 10.2.2.2 5 300");
    EXPECT_EQ(m_database->insertRow(record, longName, "b"), LoaderDatabase::InsertResult::Failed);
    ASSERT_EQ(m_logs.size(), 1u);
    EXPECT_LT(m_logs[0].size(), BOUND);
    EXPECT_NE(m_logs[0].find("characters)'; Error:"), std::string::npos) << m_logs[0];
}

INSTANTIATE_TEST_SUITE_P(Databases, LoaderDatabaseTest,
                         ::testing::Values(TestDatabaseKind::PostgreSQL, TestDatabaseKind::SQLite,
                                           TestDatabaseKind::MariaDB),
                         [](const auto& info) { return testsupport::kindName(info.param); });

// Login failures log the connection string with every password masked, and nothing else.
TEST(LoaderDatabaseLogin, FailureLogsTheMaskedConnectString) {
    const auto& pg = testsupport::postgresInfo();
    const std::string base = withoutTrailingSemicolon(pg.dsnString);
    const struct {
        ConnectionSettings settings;
        std::vector<std::string> secrets;
        const char* errorPart; // in the driver's text
    } cases[] = {
        {{base, pg.user, "Wr0ng-Secret-42", ""},
         {"Wr0ng-Secret-42"},
         "password authentication failed"},
        {{base + ";Password=Other-S3cret-17", pg.user, "Wr0ng-Secret-43", ""},
         {"Other-S3cret-17", "Wr0ng-Secret-43"},
         ""},
        // The driver manager refuses a string that names no driver or data source.
        {{"", "loader", "Empty-Secret-44", ""}, {"Empty-Secret-44"}, ""},
        {{"", "loader", "", ""}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.connectString);
        std::vector<std::string> logs;
        LoaderDatabase database(c.settings, [&](const std::string& t) { logs.push_back(t); });
        EXPECT_FALSE(database.connectDatabase());
        EXPECT_EQ(database.connection(), nullptr);
        EXPECT_FALSE(database.executeSql("select 1"));
        ASSERT_EQ(logs.size(), 1u);
        const std::string prefix =
            "Connect string:'" + maskPassword(database.connectionString()) + "'; Error:";
        EXPECT_EQ(logs[0].rfind(prefix, 0), 0u) << logs[0];
        EXPECT_NE(logs[0].find(";PWD=****'"), std::string::npos) << logs[0];
        EXPECT_NE(logs[0].find(c.errorPart, prefix.size()), std::string::npos) << logs[0];
        for (const auto& secret : c.secrets)
            EXPECT_EQ(logs[0].find(secret), std::string::npos) << logs[0];

        // Every call tries again, and logs again.
        EXPECT_FALSE(database.connectDatabase());
        EXPECT_EQ(logs.size(), 2u);
    }
}

TEST(LoaderDatabaseLogin, EmptyConnectStringGivesOnlyTheLogin) {
    std::vector<std::string> logs;
    ConnectionSettings settings{"", "loader", "Empty-Secret-45", ""};
    LoaderDatabase database(settings, [&](const std::string& t) { logs.push_back(t); });
    EXPECT_FALSE(database.connectDatabase());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind("Connect string:';UID=loader;PWD=****'; Error:", 0), 0u) << logs[0];
}

// A role of the test cluster of its own, made and dropped by the cluster's superuser (through the
// socket in the cluster's folder, which only the cluster's owner reaches).
class OwnRole {
public:
    OwnRole(std::string name, const std::string& password) : m_name(std::move(name)) {
        superuser("DROP ROLE IF EXISTS " + m_name);
        std::string quoted;
        for (const char c : password)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        superuser("CREATE ROLE " + m_name + " LOGIN PASSWORD '" + quoted + "'");
    }
    ~OwnRole() {
        try {
            superuser("DROP ROLE IF EXISTS " + m_name);
        } catch (const std::exception&) {
            // The next run drops it first.
        }
    }
    OwnRole(const OwnRole&) = delete;
    OwnRole& operator=(const OwnRole&) = delete;

private:
    static void superuser(const std::string& statement) {
        const auto& pg = testsupport::postgresInfo();
        std::vector<std::string> args = {pg.bin + "/psql",
                                         "-X",
                                         "-q",
                                         "-v",
                                         "ON_ERROR_STOP=1",
                                         "-h",
                                         pg.directory,
                                         "-p",
                                         std::to_string(pg.port),
                                         "-d",
                                         "postgres",
                                         "-c",
                                         statement};
        std::string program = args.front();
        if (::geteuid() == 0) {
            program = "/usr/sbin/runuser";
            args.insert(args.begin(), {"-u", "postgres", "--"});
        } else {
            args.erase(args.begin());
        }
        testsupport::ChildProcess psql(program, args, {});
        const int status = psql.wait(std::chrono::seconds(60));
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("psql " + statement + " failed: " + psql.output());
    }

    std::string m_name;
};

// Whatever the password holds, it logs in, and nothing of it reaches a log line; no user name
// can add an attribute of its own to the string.
TEST(LoaderDatabaseLogin, AnyPasswordLogsInAndNoneReachesTheLog) {
    const auto& pg = testsupport::postgresInfo();
    const std::string base = withoutTrailingSemicolon(pg.dsnString);
    const std::string password = "a;b}=c{d;Port=1";
    OwnRole role("tolvar_odd_login", password);

    std::vector<std::string> logs;
    ConnectionSettings settings{base, "tolvar_odd_login", password, ""};
    LoaderDatabase database(settings, [&](const std::string& t) { logs.push_back(t); });
    ASSERT_TRUE(database.connectDatabase()) << (logs.empty() ? "" : logs.front());
    ASSERT_NE(database.connection(), nullptr);
    EXPECT_EQ(database.connection()->queryFirstText("select current_user || ' ' || "
                                                    "current_database()"),
              "tolvar_odd_login traffic");
    EXPECT_TRUE(logs.empty());

    const struct {
        std::string user;
        std::string password;
        std::vector<std::string> secrets; // none of them may be logged
    } refused[] = {
        {"tolvar_odd_login", "a;b}=c{d;Port=1x", {"b}=c", "c{d", "Port=1x"}},
        {"tolvar_odd_login", "first-part;second-part", {"first-part", "second-part"}},
        {"tolvar_odd_login", "x};tail-secret=1", {"tail-secret"}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.password);
        logs.clear();
        ConnectionSettings wrong{base, c.user, c.password, ""};
        LoaderDatabase failing(wrong, [&](const std::string& t) { logs.push_back(t); });
        EXPECT_FALSE(failing.connectDatabase());
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_NE(logs[0].find(";PWD=****'; Error:"), std::string::npos) << logs[0];
        EXPECT_NE(logs[0].find("password authentication failed"), std::string::npos) << logs[0];
        for (const auto& secret : c.secrets)
            EXPECT_EQ(logs[0].find(secret), std::string::npos) << logs[0];
    }

    // The right password behind a user that tries to pick another database: it is the name of
    // a user, and no other database is reached.
    logs.clear();
    ConnectionSettings other{base, pg.user + ";Database=postgres", pg.password, ""};
    LoaderDatabase elsewhere(other, [&](const std::string& t) { logs.push_back(t); });
    if (elsewhere.connectDatabase()) {
        EXPECT_EQ(elsewhere.connection()->queryFirstText("select current_database()"), "traffic");
    } else {
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].find("Database=postgres;PWD"), std::string::npos) << logs[0];
    }
}

// PostgreSQL's form of a name as an identifier.
std::string quotedIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (const char c : name)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Both login fields with the characters that need care ('=', braces, ';', a blank at either
// end), each pair on a role of its own: it logs in as that very role, and nothing is logged.
TEST(LoaderDatabaseLogin, AwkwardUserAndPasswordLogInAsThemselves) {
    const auto& pg = testsupport::postgresInfo();
    const std::string base = withoutTrailingSemicolon(pg.dsnString);
    const struct {
        const char* user;
        const char* password;
    } cases[] = {
        {"tolvar=odd", "p=w"},     {"tolvar}odd", "{p}w}"},   {"tolvar{odd}", "p;w}"},
        {" tolvar lead", " p w "}, {"tolvar trail ", "pw\t"}, {"tolvar=a}b{c d", "=;{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("[") + c.user + "]");
        OwnRole role(quotedIdentifier(c.user), c.password);
        std::vector<std::string> logs;
        ConnectionSettings settings{base, c.user, c.password, ""};
        LoaderDatabase database(settings, [&](const std::string& t) { logs.push_back(t); });
        ASSERT_TRUE(database.connectDatabase()) << (logs.empty() ? "" : logs.front());
        EXPECT_EQ(database.connection()->queryFirstText("select '[' || current_user || ']'"),
                  std::string("[") + c.user + "]");
        EXPECT_TRUE(logs.empty());
    }
}

// SQLite has no login: whatever the two fields hold, the string still opens the file it names,
// and neither field can name another.
TEST(LoaderDatabaseLogin, AwkwardUserAndPasswordLeaveSqlitesStringWhole) {
    testsupport::SqliteDatabase file;
    testsupport::SqliteDatabase other;
    const std::string base = withoutTrailingSemicolon(file.connectionString());
    const struct {
        std::string user;
        std::string password;
    } cases[] = {
        {"a=b", "p=w"},
        {"{x}", "{p}w}"},
        {" lead", " p w "},
        {"trail ", "pw "},
        {"x;Database=" + other.path(), "y;Database=" + other.path()},
        {"x};Database=" + other.path(), "y};Database=" + other.path()},
    };
    long long expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user + " / " + c.password);
        std::vector<std::string> logs;
        ConnectionSettings settings{base, c.user, c.password, ""};
        LoaderDatabase database(settings, [&](const std::string& t) { logs.push_back(t); });
        ASSERT_TRUE(database.connectDatabase()) << (logs.empty() ? "" : logs.front());
        EXPECT_EQ(
            database.insertRow(row("{ts '2009-03-02 10:15:30'} 10.1.1.1 10.2.2.2 5 300"), "a", "b"),
            LoaderDatabase::InsertResult::Inserted);
        EXPECT_TRUE(logs.empty()) << logs.front();
        EXPECT_EQ(testsupport::countRows(file.connectionString(), "OSKA_TRAFFIC"), ++expected);
    }
    EXPECT_EQ(testsupport::countRows(other.connectionString(), "OSKA_TRAFFIC"), 0);
}

// A user of the MariaDB test server of its own, made and dropped by its administrator.
class OwnMariaDbUser {
public:
    OwnMariaDbUser(const std::string& name, const std::string& password)
        : m_account(literal(name) + "@'127.0.0.1'") {
        drop();
        testsupport::runSql(testsupport::mariadbAdminConnectionString(),
                            std::vector<std::string>{"CREATE USER " + m_account +
                                                         " IDENTIFIED BY " + literal(password),
                                                     "GRANT ALL ON traffic.* TO " + m_account});
    }
    ~OwnMariaDbUser() {
        try {
            drop();
        } catch (const std::exception&) {
            // The next run drops it first.
        }
    }
    OwnMariaDbUser(const OwnMariaDbUser&) = delete;
    OwnMariaDbUser& operator=(const OwnMariaDbUser&) = delete;

private:
    // A MariaDB string literal: quotes doubled, backslashes escaped.
    static std::string literal(const std::string& value) {
        std::string out = "'";
        for (const char c : value) {
            if (c == '\'' || c == '\\')
                out += c;
            out += c;
        }
        return out + "'";
    }
    void drop() {
        testsupport::runSql(testsupport::mariadbAdminConnectionString(),
                            "DROP USER IF EXISTS " + m_account);
    }

    std::string m_account;
};

// Both login fields with the characters that need care, on MariaDB's driver: each pair logs in
// as that very user, except where a blank begins or ends a field. The driver trims every value
// of the string, braced or not, so such a user or password never logs in (the README says so).
TEST(LoaderDatabaseMariaDBLogin, AwkwardLoginsLogInUnlessABlankEndsAField) {
    const auto& info = testsupport::mariadbInfo();
    const std::string base = withoutTrailingSemicolon(info.dsnString);
    const struct {
        const char* user;
        const char* password;
        bool logsIn;
    } cases[] = {
        {"tolvar=odd", "p=w", true},
        {"tolvar}odd", "{p}w}", true},
        {"tolvar{odd}", "p;w}", true},
        {"tolvar=a}b{c d", "=;{}", true},
        {"tolvar_semi", "a;b}=c{d;Port=1", true},
        {"tolvar_lead_pw", " pw", false},
        {"tolvar_trail_pw", "pw ", false},
        {"tolvar_tab_pw", "pw\t", false},
        {" tolvar lead", "pw", false},
        {"tolvar trail ", "pw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("[") + c.user + "] [" + c.password + "]");
        OwnMariaDbUser user(c.user, c.password);
        std::vector<std::string> logs;
        ConnectionSettings settings{base, c.user, c.password, ""};
        LoaderDatabase database(settings, [&](const std::string& t) { logs.push_back(t); });
        if (!c.logsIn) {
            EXPECT_FALSE(database.connectDatabase());
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_NE(logs[0].find("Access denied for user"), std::string::npos) << logs[0];
            EXPECT_NE(logs[0].find(";PWD=****'; Error:"), std::string::npos) << logs[0];
            continue;
        }
        ASSERT_TRUE(database.connectDatabase()) << (logs.empty() ? "" : logs.front());
        EXPECT_EQ(database.connection()->queryFirstText(
                      "SELECT CONCAT('[', SUBSTRING_INDEX(CURRENT_USER(), '@', 1), ']')"),
                  std::string("[") + c.user + "]");
        EXPECT_EQ(
            database.insertRow(row("{ts '2009-03-02 10:15:30'} 10.1.1.1 10.2.2.2 5 300"), "a", "b"),
            LoaderDatabase::InsertResult::Inserted);
        EXPECT_TRUE(logs.empty()) << logs.front();
    }
}

// Tolvar's session on MariaDB: strict, whatever the server's default, and every statement under
// the loader's query time-out, which the driver itself would not keep.
TEST(LoaderDatabaseMariaDBSession, IsStrictAndKeepsTheQueryTimeout) {
    const auto db = testsupport::TestDatabase::open(TestDatabaseKind::MariaDB);
    testsupport::MariaDbGlobalSetting lax("sql_mode", "''");
    const auto& info = testsupport::mariadbInfo();
    ConnectionSettings settings{withoutTrailingSemicolon(info.dsnString), info.user, info.password,
                                ""};
    std::vector<std::string> logs;
    LoaderDatabase database(settings, [&](const std::string& t) { logs.push_back(t); });
    ASSERT_TRUE(database.connectDatabase());
    EXPECT_EQ(database.connection()->queryFirstText("SELECT @@SESSION.max_statement_time"),
              std::to_string(LoaderDatabase::QUERY_TIMEOUT_SECONDS) + ".000000");
    EXPECT_EQ(database.connection()->queryFirstText("SELECT @@SESSION.sql_mode"),
              "STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION");
    EXPECT_TRUE(logs.empty()) << logs.front();
}

} // namespace
