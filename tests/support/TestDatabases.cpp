/*
 * Gives tests a database to work on, either the PostgreSQL test cluster or a new SQLite file, and
 * small helpers that run SQL over ODBC. The cluster's address and credentials come from an info
 * file named by TOLVAR_PG_INFO, read through postgresInfo() and turned into connection strings.
 * Starting and stopping the server goes through the cluster script as a child process.
 * TestDatabase::open() hides the choice of database behind one interface. A setup step that fails
 * throws, with the output of the script or tool in the message when one was run.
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

const char* const PG_SCRIPT = TOLVAR_SOURCE_DIR "/scripts/pg-test-cluster";
const char* const SQLITE_SCHEMA = TOLVAR_SOURCE_DIR "/schema/sqlite.sql";

std::string unquoted(std::string value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return value.substr(1, value.size() - 2);
    return value;
}

std::map<std::string, std::string> readInfoFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error(
            "PostgreSQL test cluster not found: no info file '" + path +
            "'. Run the test through ctest (fixture 'pg', test pg_cluster_start), or start it by "
            "hand: TOLVAR_PG_INFO=" +
            path + " scripts/pg-test-cluster start DIR");
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        // The first '=' splits the line, so a connection string keeps its own:
        // PG_DSN_STRING='A=1;B=2' gives A=1;B=2. An empty line has no '=' and is skipped before
        // front() is asked of it.
        const auto eq = line.find('=');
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
    // A key that is missing and one that is empty fail alike, here and with the key's name, rather
    // than later when connecting.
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
    info.port = std::stoi(need("PG_PORT"));
    info.database = need("PG_DATABASE");
    info.user = need("PG_USER");
    info.password = need("PG_PASSWORD");
    info.dsnString = need("PG_DSN_STRING");
    info.bin = need("PG_BIN");
    info.data = need("PG_DATA");
    return info;
}

// args must not be empty: its first entry names the action in the error message. A timeout (-1), a
// signal and a non-zero exit all end in the exception.
void runClusterScript(const std::vector<std::string>& args) {
    ChildProcess script("/bin/bash",
                        [&] {
                            std::vector<std::string> all{PG_SCRIPT};
                            all.insert(all.end(), args.begin(), args.end());
                            return all;
                        }(),
                        {});
    const int status = script.wait(std::chrono::seconds(90));
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("scripts/pg-test-cluster " + args.front() +
                                 " failed: " + script.output());
}

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // In "/usr/bin:/bin" the first entry ends at 8 and the next begins at 9; min() turns the
    // missing colon into the end, 13, and pos = 14 then ends the loop.
    for (std::size_t pos = 0; pos <= dirs.size();) {
        const auto end = std::min(dirs.find(':', pos), dirs.size());
        const std::string candidate = dirs.substr(pos, end - pos) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        pos = end + 1;
    }
    throw std::runtime_error("'" + name + "' not found in PATH (Debian package " + name + ")");
}

class PostgresDatabase : public TestDatabase {
public:
    // The cluster outlives a single test, unlike the SQLite file, hence the reset() here. Virtual
    // calls made from it already reach this class's overrides.
    PostgresDatabase() { reset(); }
    TestDatabaseKind kind() const override { return TestDatabaseKind::PostgreSQL; }
    std::string connectionString() const override { return postgresConnectionString(); }
    std::string rollUpStatement() const override { return "CALL split_data_fast()"; }
};

class SqliteTestDatabase : public TestDatabase {
public:
    TestDatabaseKind kind() const override { return TestDatabaseKind::SQLite; }
    std::string connectionString() const override { return m_database.connectionString(); }
    std::string rollUpStatement() const override {
        // Marks the rows instead of calling a procedure; a second run finds no row left at 0 and
        // changes nothing.
        return "UPDATE OSKA_TRAFFIC SET ROLLED_UP = 1 WHERE ROLLED_UP = 0";
    }

private:
    SqliteDatabase m_database;
};

} // namespace

const PostgresInfo& postgresInfo() {
    // Read once per process. When loading throws, the static stays unset and the next call tries
    // again.
    static const PostgresInfo info = loadPostgresInfo();
    return info;
}

std::string postgresConnectionString() {
    const PostgresInfo& info = postgresInfo();
    // UID is joined on directly, so PG_DSN_STRING has to end with ';'.
    return info.dsnString + "UID=" + info.user + ";PWD=" + info.password + ";";
}

std::string postgresConnectionString(const std::string& user, const std::string& password,
                                     const std::string& database) {
    const PostgresInfo& info = postgresInfo();
    return "Driver={PostgreSQL Unicode};Server=" + info.host +
           ";Port=" + std::to_string(info.port) + ";Database=" + database + ";UID=" + user +
           ";PWD=" + password + ";";
}

void stopPostgresServer(const std::string& mode) {
    runClusterScript({"pg-stop-server", postgresInfo().directory, mode});
}

void startPostgresServer() {
    runClusterScript({"pg-start-server", postgresInfo().directory});
}

PostgresServerStop::PostgresServerStop(const std::string& mode) {
    stopPostgresServer(mode);
    // Set only after the stop worked. If that throws, the object was never built, so its
    // destructor does not run and the server is not started again.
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
    // Cleared after the start, so when that throws the destructor tries once more; after a success
    // further calls do nothing.
    m_stopped = false;
}

SqliteDatabase::SqliteDatabase() : m_path(m_dir.file("traffic.db")) {
    // -bail ends sqlite3 at the first error in the schema, which then shows as a non-zero status.
    ChildProcess sqlite(findProgram("sqlite3"),
                        {"-bail", m_path, std::string(".read ") + SQLITE_SCHEMA}, {});
    const int status = sqlite.wait(std::chrono::seconds(30));
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("sqlite3 could not load " + std::string(SQLITE_SCHEMA) + ": " +
                                 sqlite.output());
}

std::string SqliteDatabase::connectionString() const {
    // With WAL, a test can read while the program writes.
    return "Driver=SQLite3;Database=" + m_path + ";JournalMode=WAL;SyncPragma=NORMAL;Timeout=2000;";
}

void runSql(const std::string& connectionString, const std::string& statement) {
    runSql(connectionString, std::vector<std::string>{statement});
}

void runSql(const std::string& connectionString, const std::vector<std::string>& statements) {
    platform::OdbcConnection connection;
    connection.open(connectionString);
    for (const auto& statement : statements)
        connection.executeDirect(statement);
}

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
    std::string query = "SELECT count(*) FROM " + table;
    if (!where.empty())
        query += " WHERE " + where;
    // count(*) gives a row even for an empty table, so 0 comes back there instead of queryText()'s
    // exception.
    return std::stoll(queryText(connectionString, query));
}

void resetTrafficTables(const std::string& connectionString) {
    // ipurl refers to url through id_url, so it is emptied first.
    runSql(connectionString, {"DELETE FROM ipurl", "DELETE FROM url", "DELETE FROM OSKA_TRAFFIC",
                              "DELETE FROM TRAFFIC_DAILY"});
}

std::unique_ptr<TestDatabase> TestDatabase::open(TestDatabaseKind kind) {
    if (kind == TestDatabaseKind::PostgreSQL)
        return std::make_unique<PostgresDatabase>();
    return std::make_unique<SqliteTestDatabase>();
}

std::string kindName(TestDatabaseKind kind) {
    return kind == TestDatabaseKind::PostgreSQL ? "PostgreSQL" : "SQLite";
}

// gtest finds this by argument-dependent lookup and prints the name instead of a raw value.
void PrintTo(TestDatabaseKind kind, std::ostream* os) {
    *os << kindName(kind);
}

} // namespace testsupport
