#pragma once
// The test databases: the private PostgreSQL cluster of the ctest fixture `pg`
// (scripts/pg-test-cluster, described by the file $TOLVAR_PG_INFO), the private MariaDB server of
// the fixture `mariadb` (scripts/mariadb-test-cluster, $TOLVAR_MARIADB_INFO) and fresh SQLite
// files made from schema/sqlite.sql. Every helper throws std::runtime_error with a plain message
// when a database is missing, which fails the calling test: none of them skips.

#include "tests/support/TempDir.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// What scripts/pg-test-cluster wrote into $TOLVAR_PG_INFO.
struct PostgresInfo {
    std::string directory; // the cluster's folder (PG_DIR)
    std::string host;      // 127.0.0.1
    int port = 0;
    std::string database; // traffic
    std::string user;     // tolvar
    std::string password; // tolvar-test
    // "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=N;Database=traffic;" (no login)
    std::string dsnString;
    std::string bin;  // PostgreSQL's programs
    std::string data; // the data folder
};

// Read once per process.
const PostgresInfo& postgresInfo();
// dsnString plus "UID=tolvar;PWD=tolvar-test;".
std::string postgresConnectionString();
// The same server with another login or database (for failure tests).
std::string postgresConnectionString(const std::string& user, const std::string& password,
                                     const std::string& database = "traffic");

// Stops the server process (pg_ctl stop -m mode: "fast", "immediate" or "smart"); the data
// stays. Starting waits until the server takes connections again, on the same port.
void stopPostgresServer(const std::string& mode = "fast");
void startPostgresServer();

// Stops the server for a scope and starts it again when the scope ends, also when the test
// fails half-way, so the next test finds it running.
class PostgresServerStop {
public:
    explicit PostgresServerStop(const std::string& mode = "fast");
    ~PostgresServerStop();
    PostgresServerStop(const PostgresServerStop&) = delete;
    PostgresServerStop& operator=(const PostgresServerStop&) = delete;

    // Starts it before the scope ends.
    void restart();

private:
    bool m_stopped = false;
};

// What scripts/mariadb-test-cluster wrote into $TOLVAR_MARIADB_INFO.
struct MariaDbInfo {
    std::string directory; // the server's folder (MARIADB_DIR)
    std::string host;      // 127.0.0.1
    int port = 0;
    std::string database;      // traffic
    std::string user;          // tolvar
    std::string password;      // tolvar-test
    std::string adminUser;     // tolvar_admin: every right, on loopback TCP
    std::string adminPassword; // tolvar-admin-test
    // "Driver={MariaDB Unicode};Server=127.0.0.1;Port=N;Database=traffic;CONN_TIMEOUT=15;
    // InitStmt={...};", the README's string: no login, the strict session Tolvar needs.
    std::string dsnString;
};

const MariaDbInfo& mariadbInfo();
// For the tests' own statements: dsnString's server with the tolvar login, in a session that
// also takes || as concatenation, as the other databases do.
std::string mariadbConnectionString();
// The same server as tolvar_admin, for what only an administrator may do (users, read-only).
std::string mariadbAdminConnectionString();

// Runs the one statement `sql` through the mariadb client as the administrator: for a
// CREATE TRIGGER with a BEGIN ... END body, after which the ODBC driver (3.1.15) crashes in
// SQLMoreResults.
void runMariaDbClient(const std::string& sql);

// Stops the server process ("fast": SIGTERM, a clean shutdown; "immediate": SIGKILL); the data
// stays. Starting waits until the server takes connections again, on the same port.
void stopMariaDbServer(const std::string& mode = "fast");
void startMariaDbServer();

// A server variable of the MariaDB test server set globally for a scope (as a server's
// administrator would have set it), and put back when the scope ends.
class MariaDbGlobalSetting {
public:
    // `value` as SQL: "''", "1", "'ANSI'".
    MariaDbGlobalSetting(std::string name, const std::string& value);
    ~MariaDbGlobalSetting();
    MariaDbGlobalSetting(const MariaDbGlobalSetting&) = delete;
    MariaDbGlobalSetting& operator=(const MariaDbGlobalSetting&) = delete;

private:
    std::string m_name;
    std::string m_before;
};

// A fresh SQLite database file from schema/sqlite.sql in its own temporary folder, removed
// with the object.
class SqliteDatabase {
public:
    SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    const std::string& path() const { return m_path; }
    // "Driver=SQLite3;Database=FILE;JournalMode=WAL;SyncPragma=NORMAL;Timeout=2000;"
    std::string connectionString() const;

private:
    TempDir m_dir;
    std::string m_path;
};

// Statements run through the project's own ODBC layer, each on a connection of its own.
void runSql(const std::string& connectionString, const std::string& statement);
void runSql(const std::string& connectionString, const std::vector<std::string>& statements);
// Column 1 of row 1 as text; "" for NULL; throws when there is no row.
std::string queryText(const std::string& connectionString, const std::string& query);
// SELECT count(*) FROM table [WHERE where].
long long countRows(const std::string& connectionString, const std::string& table,
                    const std::string& where = "");
// Empties OSKA_TRAFFIC, traffic_daily, ipurl, url and TOLVAR_LOAD_LEDGER (the schema's tables).
void resetTrafficTables(const std::string& connectionString);

// Any test database behind one face, for suites that run the same tests on each.
enum class TestDatabaseKind { PostgreSQL, SQLite, MariaDB };

class TestDatabase {
public:
    // PostgreSQL, MariaDB: the fixture's server with its tables emptied. SQLite: a new file.
    static std::unique_ptr<TestDatabase> open(TestDatabaseKind kind);
    virtual ~TestDatabase() = default;

    virtual TestDatabaseKind kind() const = 0;
    virtual std::string connectionString() const = 0;
    // The statement that rolls loaded rows up into traffic_daily on this database.
    virtual std::string rollUpStatement() const = 0;
    // The loader's own settings for this database: the connection string without the login
    // (for SQLite the whole string) and the login.
    virtual std::string loaderConnectString() const = 0;
    virtual std::string loaderUser() const { return ""; }
    virtual std::string loaderPassword() const { return ""; }
    // A query that lists `column` of `table`, ordered by `orderBy`, as "a,b,c" ("" for none).
    virtual std::string listQuery(const std::string& column, const std::string& table,
                                  const std::string& orderBy) const = 0;
    void reset() const { resetTrafficTables(connectionString()); }
};

// Stops a database server for a scope (PostgreSQL's or MariaDB's, as PostgresServerStop does);
// for SQLite, which has no server, it does nothing.
class DatabaseServerStop {
public:
    DatabaseServerStop(TestDatabaseKind kind, const std::string& mode = "fast");
    ~DatabaseServerStop();
    DatabaseServerStop(const DatabaseServerStop&) = delete;
    DatabaseServerStop& operator=(const DatabaseServerStop&) = delete;

    void restart();

private:
    TestDatabaseKind m_kind;
    bool m_stopped = false;
};

// Which test database a connection string of these helpers reaches, by its driver.
TestDatabaseKind kindOf(const std::string& connectionString);

// "PostgreSQL" / "SQLite" / "MariaDB", usable as a gtest parameter name.
std::string kindName(TestDatabaseKind kind);
// For gtest's messages.
void PrintTo(TestDatabaseKind kind, std::ostream* os);

} // namespace testsupport
