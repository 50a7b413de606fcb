/*
 * Gives the tests their databases: it finds the running PostgreSQL and MariaDB servers through
 * info files, builds connection strings for them and creates SQLite files on the spot. An
 * environment variable names each info file, which is read at first use and then kept for the life
 * of the process. TestDatabase::open() wraps a kind in a class that supplies its SQL dialect and
 * the loader's login, while runSql(), queryText() and countRows() work on a connection string
 * alone and connect anew on each call. Server stops and starts go through the cluster scripts,
 * with guard objects that bring the server back when a test ends early.
 */
#include "tests/support/TestDatabases.h"

#include "platform/OdbcConnection.h"
#include "tests/support/ChildProcess.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

// TOLVAR_SOURCE_DIR has to be a string literal set by the build: the compiler joins it with the
// path that follows.
const char* const PG_SCRIPT = TOLVAR_SOURCE_DIR "/scripts/pg-test-cluster";
const char* const MARIADB_SCRIPT = TOLVAR_SOURCE_DIR "/scripts/mariadb-test-cluster";
const char* const SQLITE_SCHEMA = TOLVAR_SOURCE_DIR "/schema/sqlite.sql";

// Takes off one matching pair: 'a b' in either kind of quotes becomes a b. A single quote
// character on its own or two different ones stay, and nothing inside is unescaped.
std::string unquoted(std::string value) {
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// What the fixture of one server is called, for the messages.
struct ServerNames {
    const char* server;   // "PostgreSQL test cluster"
    const char* fixture;  // "pg"
    const char* variable; // "TOLVAR_PG_INFO"
    const char* script;   // "pg-test-cluster"
};
const ServerNames PG_NAMES{"PostgreSQL test cluster", "pg", "TOLVAR_PG_INFO", "pg-test-cluster"};
const ServerNames MARIADB_NAMES{"MariaDB test server", "mariadb", "TOLVAR_MARIADB_INFO",
                                "mariadb-test-cluster"};

// Reads KEY=value lines into a map; when a key comes twice, the later line wins. Lines without '='
// and those starting with '#' are passed over. A missing file throws with the way to start the
// server, as that is the usual reason.
std::map<std::string, std::string> readInfoFile(const std::string& path,
                                                const ServerNames& names = PG_NAMES) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error(std::string(names.server) + " not found: no info file '" + path +
                                 "'. Run the test through ctest (fixture '" + names.fixture +
                                 "', test " + names.fixture +
                                 "_cluster_start), or start it by hand: " + names.variable + "=" +
                                 path + " scripts/" + names.script + " start DIR");
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        // The first '=' ends the key, so a value may hold more of them: X='Driver=A;Port=1' gives
        // the key X and the value Driver=A;Port=1.
        const auto eq = line.find('=');
        // The '=' test also catches an empty line, on which front() must not be called.
        if (eq == std::string::npos || line.front() == '#')
            continue;
        values[line.substr(0, eq)] = unquoted(line.substr(eq + 1));
    }
    return values;
}

PostgresInfo loadPostgresInfo() {
    const char* path = std::getenv("TOLVAR_PG_INFO");
    if (!path || !*path)
        throw std::runtime_error("TOLVAR_PG_INFO is not set: run the test through ctest, which "
                                 "sets it and starts the PostgreSQL test cluster (fixture 'pg')");
    auto values = readInfoFile(path);
    // An empty value counts as missing, so that a half-written info file fails here with the key's
    // name and not later as a refused connection.
    auto need = [&](const char* key) {
        const auto it = values.find(key);
        if (it == values.end() || it->second.empty())
            throw std::runtime_error(std::string("PostgreSQL info file '") + path + "' has no " +
                                     key);
        return it->second;
    };
    PostgresInfo info;
    info.directory = need("PG_DIR");
    info.host = need("PG_HOST");
    // std::stoi throws when the port does not start with a number.
    info.port = std::stoi(need("PG_PORT"));
    info.database = need("PG_DATABASE");
    info.user = need("PG_USER");
    info.password = need("PG_PASSWORD");
    info.dsnString = need("PG_DSN_STRING");
    info.bin = need("PG_BIN");
    info.data = need("PG_DATA");
    return info;
}

MariaDbInfo loadMariaDbInfo() {
    const char* path = std::getenv("TOLVAR_MARIADB_INFO");
    if (!path || !*path)
        throw std::runtime_error("TOLVAR_MARIADB_INFO is not set: run the test through ctest, "
                                 "which sets it and starts the MariaDB test server (fixture "
                                 "'mariadb')");
    auto values = readInfoFile(path, MARIADB_NAMES);
    // The same rule as for PostgreSQL, and the administrator's login is required as well, since
    // changing global settings and running the client depend on it.
    auto need = [&](const char* key) {
        const auto it = values.find(key);
        if (it == values.end() || it->second.empty())
            throw std::runtime_error(std::string("MariaDB info file '") + path + "' has no " + key);
        return it->second;
    };
    MariaDbInfo info;
    info.directory = need("MARIADB_DIR");
    info.host = need("MARIADB_HOST");
    info.port = std::stoi(need("MARIADB_PORT"));
    info.database = need("MARIADB_DATABASE");
    info.user = need("MARIADB_USER");
    info.password = need("MARIADB_PASSWORD");
    info.adminUser = need("MARIADB_ADMIN_USER");
    info.adminPassword = need("MARIADB_ADMIN_PASSWORD");
    info.dsnString = need("MARIADB_DSN_STRING");
    return info;
}

// `args` must not be empty: its first entry is the script's command and is named in the error. The
// call blocks until the script ends, for 90 seconds at most, and a failure carries the script's
// output.
void runClusterScript(const std::vector<std::string>& args, const char* path = PG_SCRIPT) {
    ChildProcess script("/bin/bash",
                        [&] {
                            // The script is bash's first argument, so its file does not need the
                            // execute permission.
                            std::vector<std::string> all{path};
                            all.insert(all.end(), args.begin(), args.end());
                            return all;
                        }(),
                        {});
    const int status = script.wait(std::chrono::seconds(90));
    // -1 comes first because it is not a wait status that the macros could take apart.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string(path) + " " + args.front() +
                                 " failed: " + script.output());
}

// The first match in PATH order wins, as in a shell. Without a PATH, /usr/bin and /bin are
// searched.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t pos = 0; pos <= dirs.size();) {
        // The last entry has no ':' after it; std::min turns npos into the end of the text. For
        // "/a:/b" the entries end at 2 and 5, and pos = 6 then ends the loop.
        const auto end = std::min(dirs.find(':', pos), dirs.size());
        const std::string candidate = dirs.substr(pos, end - pos) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        pos = end + 1;
    }
    throw std::runtime_error("'" + name + "' not found in PATH (Debian package " + name + ")");
}

// The server outlives the tests and keeps their rows, so each opening starts with reset(). The
// call stands in this constructor because the overrides below are not yet in force while a base
// class is being constructed.
class PostgresDatabase : public TestDatabase {
public:
    PostgresDatabase() { reset(); }
    TestDatabaseKind kind() const override { return TestDatabaseKind::PostgreSQL; }
    std::string connectionString() const override { return postgresConnectionString(); }
    std::string rollUpStatement() const override { return "CALL split_data_fast()"; }
    std::string loaderConnectString() const override { return postgresInfo().dsnString; }
    std::string loaderUser() const override { return postgresInfo().user; }
    std::string loaderPassword() const override { return postgresInfo().password; }
    std::string listQuery(const std::string& column, const std::string& table,
                          const std::string& orderBy) const override {
        // string_agg() takes text, hence the cast, and gives NULL over no rows, which coalesce()
        // turns into an empty text. Rows 1, 2 and 3 come back as "1,2,3", so a test can compare a
        // whole column with one string.
        return "SELECT coalesce(string_agg(" + column + "::text, ',' ORDER BY " + orderBy +
               "), '') FROM " + table;
    }
};

// Needs no reset: each object owns a database file of its own, newly made from the schema. There
// is no login either, so the loader's user and password are left to the base class.
class SqliteTestDatabase : public TestDatabase {
public:
    TestDatabaseKind kind() const override { return TestDatabaseKind::SQLite; }
    std::string connectionString() const override { return m_database.connectionString(); }
    std::string rollUpStatement() const override {
        // SQLite has no stored procedures, so a plain update stands in for the roll-up. It touches
        // only rows not yet marked, and a second run changes nothing.
        return "UPDATE OSKA_TRAFFIC SET ROLLED_UP = 1 WHERE ROLLED_UP = 0";
    }
    std::string loaderConnectString() const override { return connectionString(); }
    std::string listQuery(const std::string& column, const std::string& table,
                          const std::string& orderBy) const override {
        // The order is set in the inner SELECT, and group_concat() joins the rows as they arrive
        // from it. The result has the same form as on the other servers.
        return "SELECT coalesce(group_concat(" + column + ", ','), '') FROM (SELECT " + column +
               " FROM " + table + " ORDER BY " + orderBy + ")";
    }

private:
    SqliteDatabase m_database;
};

// Shares one server between tests as the PostgreSQL class does, and so also empties the tables
// when opened.
class MariaDbDatabase : public TestDatabase {
public:
    MariaDbDatabase() { reset(); }
    TestDatabaseKind kind() const override { return TestDatabaseKind::MariaDB; }
    std::string connectionString() const override { return mariadbConnectionString(); }
    std::string rollUpStatement() const override { return "CALL split_data_fast()"; }
    std::string loaderConnectString() const override { return mariadbInfo().dsnString; }
    std::string loaderUser() const override { return mariadbInfo().user; }
    std::string loaderPassword() const override { return mariadbInfo().password; }
    std::string listQuery(const std::string& column, const std::string& table,
                          const std::string& orderBy) const override {
        // The connection string's session settings matter here: group_concat() cuts off its result
        // at group_concat_max_len.
        return "SELECT coalesce(group_concat(" + column + " ORDER BY " + orderBy +
               " SEPARATOR ','), '') FROM " + table;
    }
};

// The driver runs InitStmt on connecting, so each connection made from this string has the session
// settings. The braces keep the statement together as one value although it contains '='; it must
// not contain a '}' itself.
std::string mariadbString(const std::string& user, const std::string& password,
                          const std::string& initStatement) {
    const MariaDbInfo& info = mariadbInfo();
    return "Driver={MariaDB Unicode};Server=" + info.host + ";Port=" + std::to_string(info.port) +
           ";Database=" + info.database + ";UID=" + user + ";PWD=" + password + ";InitStmt={" +
           initStatement + "};";
}

// The tests' session: strict as Tolvar's, || joins texts, and group_concat() takes all the rows
// a check reads at once.
const char* const TEST_SESSION =
    "SET SESSION sql_mode='STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION,PIPES_AS_CONCAT', "
    "group_concat_max_len=16777216";

} // namespace

// Loaded on the first call and then shared; the reference stays valid until the program exits.
// When loading throws, nothing is kept and the next call tries again, so each test that needs the
// server gets the message.
const PostgresInfo& postgresInfo() {
    static const PostgresInfo info = loadPostgresInfo();
    return info;
}

std::string postgresConnectionString() {
    const PostgresInfo& info = postgresInfo();
    // UID follows without a separator, so the dsnString of the info file has to end in ';'.
    return info.dsnString + "UID=" + info.user + ";PWD=" + info.password + ";";
}

// Names the driver and server itself and leaves dsnString out, because the database and the login
// are the caller's choice here.
std::string postgresConnectionString(const std::string& user, const std::string& password,
                                     const std::string& database) {
    const PostgresInfo& info = postgresInfo();
    return "Driver={PostgreSQL Unicode};Server=" + info.host +
           ";Port=" + std::to_string(info.port) + ";Database=" + database + ";UID=" + user +
           ";PWD=" + password + ";";
}

const MariaDbInfo& mariadbInfo() {
    static const MariaDbInfo info = loadMariaDbInfo();
    return info;
}

std::string mariadbConnectionString() {
    const MariaDbInfo& info = mariadbInfo();
    return mariadbString(info.user, info.password, TEST_SESSION);
}

std::string mariadbAdminConnectionString() {
    const MariaDbInfo& info = mariadbInfo();
    return mariadbString(info.adminUser, info.adminPassword, TEST_SESSION);
}

// Runs `sql` through the command-line client as the administrator. With the delimiter set to "//",
// a procedure body full of ';' reaches the server as one statement; the text itself must therefore
// not contain "//".
void runMariaDbClient(const std::string& sql) {
    const MariaDbInfo& info = mariadbInfo();
    // --no-defaults has to be the first option to be accepted. The password is joined to -p: as a
    // separate word it would be taken for the database name.
    ChildProcess client(findProgram("mariadb"),
                        {"--no-defaults", "-h", info.host, "-P", std::to_string(info.port), "-u",
                         info.adminUser, "-p" + info.adminPassword, info.database, "-e",
                         "DELIMITER //\n" + sql + "//"},
                        {});
    const int status = client.wait(std::chrono::seconds(60));
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("mariadb -e '" + sql + "' failed: " + client.output());
}

void stopMariaDbServer(const std::string& mode) {
    runClusterScript({"stop-server", mariadbInfo().directory, mode}, MARIADB_SCRIPT);
}

void startMariaDbServer() {
    runClusterScript({"start-server", mariadbInfo().directory}, MARIADB_SCRIPT);
}

// `value` goes into the statement as written, so a text needs its own SQL quotes. The setting
// holds for the whole server and for other tests using it, until the destructor puts it back.
MariaDbGlobalSetting::MariaDbGlobalSetting(std::string name, const std::string& value)
    : m_name(std::move(name)) {
    const std::string admin = mariadbAdminConnectionString();
    // Read before the change. QUOTE() returns the old value as an SQL literal with quotes and
    // escapes, which the destructor can paste straight into its SET.
    m_before = queryText(admin, "SELECT QUOTE(@@GLOBAL." + m_name + ")");
    runSql(admin, "SET GLOBAL " + m_name + " = " + value);
}

// Connects anew, as the server may have been restarted meanwhile. An exception must not leave a
// destructor, or the whole test program would end.
MariaDbGlobalSetting::~MariaDbGlobalSetting() {
    try {
        runSql(mariadbAdminConnectionString(), "SET GLOBAL " + m_name + " = " + m_before);
    } catch (const std::exception&) {
        // The server is gone; it starts again with its own defaults.
    }
}

// SQLite has no server to stop; m_stopped then stays false and restart() does nothing. For the
// others it is set only after the stop has succeeded.
DatabaseServerStop::DatabaseServerStop(TestDatabaseKind kind, const std::string& mode)
    : m_kind(kind) {
    if (kind == TestDatabaseKind::PostgreSQL)
        stopPostgresServer(mode);
    else if (kind == TestDatabaseKind::MariaDB)
        stopMariaDbServer(mode);
    else
        return;
    m_stopped = true;
}

// Brings the server back even when a failed check leaves the test early, since later tests share
// it.
DatabaseServerStop::~DatabaseServerStop() {
    try {
        restart();
    } catch (const std::exception&) {
        // The next test that needs the server fails with its own message.
    }
}

// May be called by the test and again by the destructor; the second call finds m_stopped false and
// returns.
void DatabaseServerStop::restart() {
    if (!m_stopped)
        return;
    // m_stopped is set for the two servers only, so what is not PostgreSQL here is MariaDB.
    if (m_kind == TestDatabaseKind::PostgreSQL)
        startPostgresServer();
    else
        startMariaDbServer();
    // Cleared last: when a start throws, the destructor still tries once more.
    m_stopped = false;
}

void stopPostgresServer(const std::string& mode) {
    runClusterScript({"pg-stop-server", postgresInfo().directory, mode});
}

void startPostgresServer() {
    runClusterScript({"pg-start-server", postgresInfo().directory});
}

// The same guard as DatabaseServerStop for tests that deal with PostgreSQL alone; the object has
// to live as long as the server is to stay down.
PostgresServerStop::PostgresServerStop(const std::string& mode) {
    stopPostgresServer(mode);
    m_stopped = true;
}

PostgresServerStop::~PostgresServerStop() {
    try {
        restart();
    } catch (const std::exception&) {
        // The next test that needs the server fails with its own message.
    }
}

void PostgresServerStop::restart() {
    if (!m_stopped)
        return;
    startPostgresServer();
    m_stopped = false;
}

// The path is made from m_dir, so the directory must be constructed before m_path. The sqlite3
// program creates the file while it reads the schema.
SqliteDatabase::SqliteDatabase() : m_path(m_dir.file("traffic.db")) {
    // -bail stops at the first failing statement with an error status; without it the shell would
    // carry on and could leave a partial schema behind.
    ChildProcess sqlite(findProgram("sqlite3"),
                        {"-bail", m_path, std::string(".read ") + SQLITE_SCHEMA}, {});
    const int status = sqlite.wait(std::chrono::seconds(30));
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("sqlite3 could not load " + std::string(SQLITE_SCHEMA) + ": " +
                                 sqlite.output());
}

std::string SqliteDatabase::connectionString() const {
    // With the write-ahead log a test can read while a loader writes. Timeout is in milliseconds:
    // a locked database is retried for two seconds before the statement fails.
    return "Driver=SQLite3;Database=" + m_path + ";JournalMode=WAL;SyncPragma=NORMAL;Timeout=2000;";
}

void runSql(const std::string& connectionString, const std::string& statement) {
    // The vector type is spelled out because a bare {statement} would fit the std::string overload
    // too.
    runSql(connectionString, std::vector<std::string>{statement});
}

// The statements run in order on one connection, so a session setting made by one holds for those
// after it.
void runSql(const std::string& connectionString, const std::vector<std::string>& statements) {
    platform::OdbcConnection connection;
    connection.open(connectionString);
    for (const auto& statement : statements)
        connection.executeDirect(statement);
}

// A query without rows throws. Aggregates such as count(*) without GROUP BY give one row even for
// an empty table, so countRows() and the listQuery() texts do not run into this.
std::string queryText(const std::string& connectionString, const std::string& query) {
    platform::OdbcConnection connection;
    connection.open(connectionString);
    const auto text = connection.queryFirstText(query, 4096);
    if (!text)
        throw std::runtime_error("no row from: " + query);
    return *text;
}

long long countRows(const std::string& connectionString, const std::string& table,
                    const std::string& where) {
    // `table` and `where` become part of the SQL as they are; an empty `where` counts all rows.
    std::string query = "SELECT count(*) FROM " + table;
    if (!where.empty())
        query += " WHERE " + where;
    return std::stoll(queryText(connectionString, query));
}

void resetTrafficTables(const std::string& connectionString) {
    // ipurl goes before url because its rows refer to url ids, the reverse of the order in which
    // names are inserted.
    runSql(connectionString, {"DELETE FROM ipurl", "DELETE FROM url", "DELETE FROM OSKA_TRAFFIC",
                              "DELETE FROM traffic_daily", "DELETE FROM TOLVAR_LOAD_LEDGER"});
}

// Opening a server kind throws when its info file cannot be found. The switch has no default, so
// the compiler can warn when a new kind is not handled; SQLite leaves it by break, which gives the
// function a return on every path.
std::unique_ptr<TestDatabase> TestDatabase::open(TestDatabaseKind kind) {
    switch (kind) {
    case TestDatabaseKind::PostgreSQL:
        return std::make_unique<PostgresDatabase>();
    case TestDatabaseKind::MariaDB:
        return std::make_unique<MariaDbDatabase>();
    case TestDatabaseKind::SQLite:
        break;
    }
    return std::make_unique<SqliteTestDatabase>();
}

// Goes by the driver names as this code's own connection strings spell them, so a change there has
// to be made here too. A text with neither of the two names counts as PostgreSQL.
TestDatabaseKind kindOf(const std::string& connectionString) {
    if (connectionString.find("Driver={MariaDB Unicode}") != std::string::npos)
        return TestDatabaseKind::MariaDB;
    if (connectionString.find("Driver=SQLite3") != std::string::npos)
        return TestDatabaseKind::SQLite;
    return TestDatabaseKind::PostgreSQL;
}

std::string kindName(TestDatabaseKind kind) {
    switch (kind) {
    case TestDatabaseKind::PostgreSQL:
        return "PostgreSQL";
    case TestDatabaseKind::MariaDB:
        return "MariaDB";
    case TestDatabaseKind::SQLite:
        break;
    }
    return "SQLite";
}

// GoogleTest finds this by its name and the argument's namespace, and so prints "MariaDB" in
// messages and test parameters where it would otherwise show a bare value.
void PrintTo(TestDatabaseKind kind, std::ostream* os) {
    *os << kindName(kind);
}

} // namespace testsupport
