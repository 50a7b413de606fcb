// The ODBC layer against the real drivers: psqlODBC on the private PostgreSQL cluster, MariaDB's
// Connector/ODBC on the private MariaDB server and the SQLite ODBC driver on a fresh file. The
// same suite runs on all three; what only some of them can show (server shutdown, login
// time-out, lock wait, the query time-out) has a fixture of its own.

#include "platform/OdbcConnection.h"
#include "platform/OdbcError.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using platform::OdbcConnection;
using platform::OdbcError;
using platform::OdbcErrorKind;
using platform::OdbcStatement;
using testsupport::TestDatabase;
using testsupport::TestDatabaseKind;

namespace platform {
// Readable kinds in failure messages.
void PrintTo(OdbcErrorKind kind, std::ostream* os) {
    // The enumerator's value is the index, so the names must stand in the order of OdbcErrorKind.
    // A kind added there needs its name at the same place here, or the lookup gives a wrong name
    // or runs past the array.
    static const char* const NAMES[] = {"Connection",  "Timeout",     "Data",          "Constraint",
                                        "Transaction", "Syntax",      "Authorization", "NoData",
                                        "OutOfMemory", "Unavailable", "Other"};
    *os << NAMES[static_cast<int>(kind)];
}
} // namespace platform

namespace {

// The seven markers are filled by position from the vector that row() builds, so the column order
// here and the value order there must change together.
constexpr const char* INSERT_SQL =
    "insert into OSKA_TRAFFIC(IPS,IPD,PACKETS,BYTES,RDATE,SNAME,DNAME) VALUES(?,?,?,?,?,?,?)";

// Runs `work`; returns the OdbcError it throws, and fails the test when it throws none.
template <typename Work> OdbcError errorOf(Work&& work) {
    // Only OdbcError is caught. An exception of another type passes through to the caller, so it
    // is not mistaken for the expected failure.
    try {
        work();
    } catch (const OdbcError& e) {
        // The error is returned by value, so callers can go on checking it after the handler has
        // ended and the statement or connection is gone.
        return e;
    }
    ADD_FAILURE() << "expected an OdbcError";
    // ADD_FAILURE does not leave the function, so a value is still needed. The placeholder has an
    // empty text and the kind Other, which lets the caller's further checks run and fail in their
    // own words.
    return OdbcError("", 0, "", OdbcErrorKind::Other);
}

// Both texts are lowered before the search, so keywords such as PORT and Port match. An empty part
// is found in any text, which makes a table entry with "" pass this check.
bool containsNoCase(const std::string& text, const std::string& part) {
    auto lower = [](std::string s) {
        // The parameter is unsigned char because std::tolower is undefined for negative values,
        // which a plain char above 127 can have.
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    return lower(text).find(lower(part)) != std::string::npos;
}

// Builds the parameters for INSERT_SQL in its column order. The packet count is a Value and not a
// number, so that a test can bind it as text too, for example a count that does not fit in 64
// bits. The defaults serve the tests that do not look at the time or the names.
std::vector<OdbcStatement::Value> row(const std::string& ips, const std::string& ipd,
                                      OdbcStatement::Value packets, std::int64_t bytes,
                                      OdbcStatement::Timestamp rdate = {2009, 3, 2, 10, 15, 30},
                                      const std::string& sname = "s",
                                      const std::string& dname = "d") {
    return {ips, ipd, std::move(packets), bytes, rdate, sname, dname};
}

// A loopback port that accepts TCP connections (the kernel completes them) and never answers.
class SilentListener {
public:
    // Port 0 in the zeroed address asks the kernel for a free port. Nothing in the class calls
    // accept, so a client's TCP connect succeeds through the backlog and the client then waits for
    // a first answer that does not come.
    SilentListener() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The || chain stops at the first call that fails and keeps the order socket, bind,
        // listen, getsockname. The port can be read only after bind has assigned it.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    // The object owns the descriptor and closes it in its destructor; a copy would close the same
    // number a second time, perhaps after it had been given to another file.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

// A loopback port on which nothing listens.
int closedPort() {
    // The destructor closes the listening socket after the port has been read, so a connect to
    // that number is refused at once instead of waiting as it would with a live SilentListener.
    SilentListener listener;
    return listener.port();
}

// Same login and database as the test cluster but a port of the caller's choice: a closed one to
// be refused, a silent one to test the login time-out.
std::string postgresStringForPort(int port) {
    return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(port) +
           ";Database=traffic;UID=tolvar;PWD=tolvar-test;";
}

// The MariaDB test server's database on another port, with its login. CONN_TIMEOUT is the
// driver's own login time-out: it ignores SQL_ATTR_LOGIN_TIMEOUT.
std::string mariadbStringForPort(int port, int loginSeconds = 15) {
    // The limit is given in seconds. Tests that expect a refusal keep the default of 15; the test
    // of the limit itself passes 2 to end sooner.
    return "Driver={MariaDB Unicode};Server=127.0.0.1;Port=" + std::to_string(port) +
           ";Database=traffic;CONN_TIMEOUT=" + std::to_string(loginSeconds) +
           ";UID=tolvar;PWD=tolvar-test;";
}

// ---------------------------------------------------------------------------------------------
// Classification, as the loader reads it.

struct ClassifyCase {
    // The three inputs are what classify() sees of a diagnostic record. None is enough by itself:
    // HY000 stands for many failures, and a native code means something only once the text shows
    // whose driver sent it.
    const char* sqlState;
    long nativeCode;
    const char* message;
    OdbcErrorKind kind;
};

TEST(OdbcErrorClassify, MapsSqlStatesAndSqliteResultCodes) {
    // Class 57 alone gives three kinds: 57P01 is Connection, 57014 Timeout and 57000 Unavailable.
    // For SQLite the low byte of the native code counts: 517 = 2 * 256 + 5 is judged like 5, 266 =
    // 256 + 10 like 10, and 2067 = 8 * 256 + 19 like 19. Code 1 is too general, so there the text
    // decides between Syntax and Other.
    const ClassifyCase cases[] = {
        {"08001", 101, "connection to server failed: Connection refused",
         OdbcErrorKind::Connection},
        {"08S01", 35, "connection lost", OdbcErrorKind::Connection},
        {"57P01", 1, "terminating connection due to administrator command",
         OdbcErrorKind::Connection},
        {"57P04", 1, "terminating connection because database was dropped",
         OdbcErrorKind::Connection},
        {"HYT00", 0, "Timeout expired", OdbcErrorKind::Timeout},
        {"HYT01", 0, "Connection timeout expired", OdbcErrorKind::Timeout},
        {"57014", 1, "canceling statement due to statement timeout", OdbcErrorKind::Timeout},
        {"22003", 1, "out of range", OdbcErrorKind::Data},
        {"22008", 1, "date/time field value out of range", OdbcErrorKind::Data},
        {"23505", 1, "duplicate key", OdbcErrorKind::Constraint},
        {"40001", 1, "could not serialize", OdbcErrorKind::Transaction},
        {"42601", 1, "syntax error", OdbcErrorKind::Syntax},
        {"28P01", 1, "password authentication failed", OdbcErrorKind::Authorization},
        {"HY001", 0, "Memory allocation error", OdbcErrorKind::OutOfMemory},
        {"53200", 1, "out of memory", OdbcErrorKind::OutOfMemory},
        {"53300", 1, "sorry, too many clients already", OdbcErrorKind::Unavailable},
        {"53000", 1, "insufficient resources", OdbcErrorKind::Unavailable},
        {"55006", 1, "object in use", OdbcErrorKind::Unavailable},
        {"57000", 1, "operator intervention", OdbcErrorKind::Unavailable},
        {"58030", 1, "could not read block 0", OdbcErrorKind::Unavailable},
        {"XX001", 1, "invalid page in block 0", OdbcErrorKind::Unavailable},
        {"25P02", 1, "current transaction is aborted", OdbcErrorKind::Unavailable},
        // A row whose name is too long for an index is the row's own trouble.
        {"54000", 1, "index row size exceeds btree maximum", OdbcErrorKind::Other},
        {"HY000", 1021,
         "[ma-3.1.15]Disk full (./traffic/x.MAD); waiting for someone to free "
         "some space...",
         OdbcErrorKind::Unavailable},
        {"HY000", 1041, "[ma-3.1.15]Out of memory.", OdbcErrorKind::OutOfMemory},
        {"08S01", 1053, "[ma-3.1.15]Server shutdown in progress", OdbcErrorKind::Connection},
        {"70100", 1927, "[ma-3.1.15]Connection was killed", OdbcErrorKind::Connection},
        {"HY000", 2006, "[ma-3.1.15]Server has gone away", OdbcErrorKind::Connection},
        {"HY000", 4031,
         "[ma-3.1.15]The client was disconnected by the server because of "
         "inactivity.",
         OdbcErrorKind::Connection},
        {"IM002", 0, "Data source name not found", OdbcErrorKind::Other},
        {"", 0, "", OdbcErrorKind::Other},
        {"HY000", 5, "[SQLite]database is locked (5)", OdbcErrorKind::Timeout},
        {"HY000", 517, "[SQLite]database is locked (517)", OdbcErrorKind::Timeout},
        {"HY000", 6, "[SQLite]database table is locked (6)", OdbcErrorKind::Timeout},
        {"HY000", 14, "[SQLite]connect failed", OdbcErrorKind::Connection},
        {"HY000", 10, "[SQLite]disk I/O error (10)", OdbcErrorKind::Unavailable},
        {"HY000", 266, "[SQLite]disk I/O error (266)", OdbcErrorKind::Unavailable},
        {"HY000", 11, "[SQLite]database disk image is malformed (11)", OdbcErrorKind::Unavailable},
        {"HY000", 26, "[SQLite]file is not a database (26)", OdbcErrorKind::Unavailable},
        {"HY000", 19, "[SQLite]UNIQUE constraint failed: url.id (19)", OdbcErrorKind::Constraint},
        {"HY000", 2067, "[SQLite]UNIQUE constraint failed (2067)", OdbcErrorKind::Constraint},
        {"HY000", 18, "[SQLite]string or blob too big (18)", OdbcErrorKind::Data},
        {"HY000", 20, "[SQLite]datatype mismatch (20)", OdbcErrorKind::Data},
        {"HY000", 25, "[SQLite]column index out of range (25)", OdbcErrorKind::Data},
        {"HY000", 1, "[SQLite]near \"Exec\": syntax error (1)", OdbcErrorKind::Syntax},
        {"HY000", 1, "[SQLite]no such table: url (1)", OdbcErrorKind::Syntax},
        {"HY000", 1, "[SQLite]integer overflow (1)", OdbcErrorKind::Other},
        {"HY000", -1, "[SQLite]only one SQL statement allowed", OdbcErrorKind::Other},
        // Another driver's native code under HY000 is not an SQLite result code.
        {"HY000", 19, "could not send query to backend", OdbcErrorKind::Other},
        {"HY000", 5, "general error", OdbcErrorKind::Other},
    };
    // EXPECT and not ASSERT, so one wrong mapping does not hide those after it; the streamed
    // state, code and text say which entry failed.
    for (const auto& c : cases)
        EXPECT_EQ(OdbcError::classify(c.sqlState, c.nativeCode, c.message), c.kind)
            << c.sqlState << " " << c.nativeCode << " " << c.message;
}

// The kinds are handed to the constructor, so this checks isRowSpecific() apart from classify(). A
// lost connection or a time-out must give false, because the same row may well be accepted later.
TEST(OdbcErrorClassify, OnlyDataAndConstraintFailuresAreTheRowsOwn) {
    EXPECT_TRUE(OdbcError("22001", 1, "", OdbcErrorKind::Data).isRowSpecific());
    EXPECT_TRUE(OdbcError("23514", 1, "", OdbcErrorKind::Constraint).isRowSpecific());
    EXPECT_FALSE(OdbcError("08S01", 1, "", OdbcErrorKind::Connection).isRowSpecific());
    EXPECT_FALSE(OdbcError("57014", 1, "", OdbcErrorKind::Timeout).isRowSpecific());
}

// The first diagnostic record of failures seen from the real drivers, as they gave it: psqlODBC
// 13.02 with PostgreSQL 15.18, MariaDB Connector/ODBC 3.1.15 (odbc-mariadb) with MariaDB 10.11.19
// and the SQLite3 ODBC driver 0.9998. A healthy-looking server that takes no row now (read-only,
// disk full, a lock held, an I/O or internal error) must not pass for a row the table refuses,
// or every row of a poll would be set aside.
TEST(OdbcErrorClassify, DriversTextsTellTheDatabasesFaultsFromTheRows) {
    // Errors of an established session carry the driver's and the server's version in front; the
    // failed logins below carry the driver's part alone. Both forms have to be recognised as
    // MariaDB's, so the table uses both.
    const std::string ma = "[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]";
    // psqlODBC adds this line to the server's text when a statement fails. It is part of the input
    // here, so that classify() is tried on the text as it really arrives.
    const std::string pgTail = ";\nError while executing the query";
    // The messages are std::string because many are joined from a prefix or a tail at run time;
    // ClassifyCase can do with plain literals.
    const struct {
        // Says how the failure was brought about. It is not an input of classify(), just the trace
        // shown when the entry fails.
        const char* what;
        std::string sqlState;
        long nativeCode;
        std::string message;
        // MariaDB's number can outrank the state: 42000 comes with 1226 as Unavailable and with
        // 1064 as Syntax, and HY000 with 1290 as Unavailable but with 1205 as Timeout. Errors
        // raised by a trigger (45000 and P0001) stay Other, since neither state says whether the
        // row or the server is to blame.
        OdbcErrorKind kind;
    } cases[] = {
        // MariaDB: the server's own state, mostly under the general HY000.
        {"SET GLOBAL read_only=1, as a replica or after a failover", "HY000", 1290,
         ma + "The MariaDB server is running with the --read-only option so it cannot execute this "
              "statement",
         OdbcErrorKind::Unavailable},
        {"a server started with --innodb-read-only", "HY000", 1036,
         ma + "Table 'OSKA_TRAFFIC' is read only", OdbcErrorKind::Unavailable},
        {"SET SESSION TRANSACTION READ ONLY", "25006", 1792,
         ma + "Cannot execute statement in a READ ONLY transaction", OdbcErrorKind::Unavailable},
        {"an InnoDB table on a full disk", "HY000", 1114, ma + "The table 'OSKA_TRAFFIC' is full",
         OdbcErrorKind::Unavailable},
        {"a row lock held past innodb_lock_wait_timeout", "HY000", 1205,
         ma + "Lock wait timeout exceeded; try restarting transaction", OdbcErrorKind::Timeout},
        {"a deadlock", "40001", 1213,
         ma + "Deadlock found when trying to get lock; try restarting transaction",
         OdbcErrorKind::Transaction},
        {"max_statement_time", "HY018", 1969,
         ma + "Query execution was interrupted (max_statement_time exceeded)",
         OdbcErrorKind::Timeout},
        {"KILL QUERY", "HY018", 1317, ma + "Query execution was interrupted",
         OdbcErrorKind::Timeout},
        {"KILL CONNECTION, or the server shut down", "08S01", 2013,
         ma + "Lost connection to server during query", OdbcErrorKind::Connection},
        {"max_connections reached", "08004", 1040, "[ma-3.1.15]Too many connections",
         OdbcErrorKind::Connection},
        {"the user's max_user_connections reached", "42000", 1226,
         "[ma-3.1.15]User 'tolvar' has exceeded the 'max_user_connections' resource (current "
         "value: 1)",
         OdbcErrorKind::Unavailable},
        {"nothing listens on the port", "HY000", 2002,
         "[ma-3.1.15]Can't connect to server on '127.0.0.1' (115)", OdbcErrorKind::Connection},
        {"a wrong password", "28000", 1045,
         "[ma-3.1.15]Access denied for user 'tolvar'@'localhost' (using password: YES)",
         OdbcErrorKind::Authorization},
        {"the stored procedure call", "42000", 1064,
         ma + "You have an error in your SQL syntax; check the manual that corresponds to your "
              "MariaDB server version for the right syntax to use near 'Exec splitDataFast' at "
              "line 1",
         OdbcErrorKind::Syntax},
        {"a missing table", "42S02", 1146, ma + "Table 'traffic.no_such_table' doesn't exist",
         OdbcErrorKind::Syntax},
        // MariaDB: the row's own values.
        {"an address too long for its column", "22001", 1406,
         ma + "Data too long for column 'IPS' at row 1", OdbcErrorKind::Data},
        {"a count beyond bigint", "22003", 1264,
         ma + "Out of range value for column 'PACKETS' at row 1", OdbcErrorKind::Data},
        {"a day that does not exist", "22007", 1292,
         ma + "Incorrect datetime value: '2009-02-30 10:15:30' for column "
              "`traffic`.`OSKA_TRAFFIC`.`RDATE` at row 1",
         OdbcErrorKind::Data},
        {"a negative count", "23000", 4025,
         ma + "CONSTRAINT `OSKA_TRAFFIC.PACKETS` failed for `traffic`.`OSKA_TRAFFIC`",
         OdbcErrorKind::Constraint},
        {"a trigger's SIGNAL SQLSTATE '45000'", "45000", 1644, ma + "refused 7",
         OdbcErrorKind::Other},

        // PostgreSQL: the server's own state.
        {"ALTER DATABASE ... SET default_transaction_read_only = on, as a standby is", "25006", 1,
         "ERROR: cannot execute INSERT in a read-only transaction" + pgTail,
         OdbcErrorKind::Unavailable},
        {"a table lock held past lock_timeout", "55P03", 1,
         "ERROR: canceling statement due to lock timeout" + pgTail, OdbcErrorKind::Timeout},
        {"a tablespace on a full disk", "53100", 1,
         "ERROR: could not extend file \"pg_tblspc/16429/PG_15_202209061/16385/16431\": No space "
         "left on device" +
             pgTail,
         OdbcErrorKind::Unavailable},
        {"a file the server cannot open (a trigger's pg_read_file)", "58P01", 1,
         "ERROR: could not open file \"/nonexistent/tolvar\" for reading: No such file or "
         "directory" +
             pgTail,
         OdbcErrorKind::Unavailable},
        // No statement makes a sound server fail so; the text is what a trigger that raises it
        // gets through the driver.
        {"an internal error", "XX000", 1, "ERROR: cache lookup failed for relation 16431" + pgTail,
         OdbcErrorKind::Unavailable},
        {"idle_session_timeout", "57P05", 35,
         "FATAL: terminating connection due to idle-session timeout;\nThe connection has been "
         "lost",
         OdbcErrorKind::Connection},
        {"the query time-out", "57014", 1,
         "ERROR: canceling statement due to statement timeout" + pgTail, OdbcErrorKind::Timeout},
        // psqlODBC files every refused login under 08001.
        {"the role's connection limit", "08001", 101,
         "connection to server at \"127.0.0.1\", port 42432 failed: FATAL:  too many connections "
         "for role \"tolvar\"\n",
         OdbcErrorKind::Connection},
        // PostgreSQL: the row's own values.
        {"a trigger's RAISE EXCEPTION", "P0001", 1, "ERROR: refused 3" + pgTail,
         OdbcErrorKind::Other},
        {"a day that does not exist", "22008", 1,
         "ERROR: date/time field value out of range: \"2009-02-30 10:15:30\"" + pgTail,
         OdbcErrorKind::Data},
        {"an address too long for its column", "22001", 1,
         "ERROR: value too long for type character varying(15)" + pgTail, OdbcErrorKind::Data},

        // SQLite: the file, not the row.
        {"a database file on a read-only mount", "HY000", 8,
         "[SQLite]attempt to write a readonly database (8)", OdbcErrorKind::Unavailable},
        {"a database file on a full disk", "HY000", 13, "[SQLite]database or disk is full (13)",
         OdbcErrorKind::Unavailable},
    };
    for (const auto& c : cases) {
        // Puts the entry's description into the failure output, as several entries share a state
        // and would be hard to tell apart by that.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OdbcError::classify(c.sqlState, c.nativeCode, c.message), c.kind)
            << c.sqlState << " " << c.nativeCode << " " << c.message;
    }
}

// Another driver's numbers under HY000 mean something else: only MariaDB's own are read so.
TEST(OdbcErrorClassify, MariaDbNumbersAreReadOnlyFromMariaDbsDriver) {
    // The same number as the entry for a read-only server, but without the "[ma-" prefix; it must
    // therefore fall back to the general HY000 and give Other.
    EXPECT_EQ(OdbcError::classify("HY000", 1290, "ERROR: something else"), OdbcErrorKind::Other);
    // The text does not decide by itself either: "no such table" is Syntax with code 1 in the
    // first table but Other here, where the low byte of 1205 is 181.
    EXPECT_EQ(OdbcError::classify("HY000", 1205, "[SQLite]no such table (1205)"),
              OdbcErrorKind::Other);
    EXPECT_EQ(OdbcError::classify("HY000", 1290,
                                  "[ma-3.1.15]The MariaDB server is running with the "
                                  "--read-only option"),
              OdbcErrorKind::Unavailable);
    // A number not in MariaDB's list goes by its SQLSTATE.
    EXPECT_EQ(OdbcError::classify("HY000", 1644, "[ma-3.1.15]refused"), OdbcErrorKind::Other);
    EXPECT_EQ(OdbcError::classify("22001", 1406, "[ma-3.1.15]Data too long"), OdbcErrorKind::Data);
}

// ---------------------------------------------------------------------------------------------
// Connecting without a database behind the string.

struct DriverManagerCase {
    // These strings fail in the driver manager before a driver is loaded, so the test needs no
    // database.
    const char* connectionString;
    const char* sqlState;
    // Compared as a whole, not as a part, so the manager's own prefix in brackets has to be kept
    // too.
    const char* text;
};

TEST(OdbcConnect, DriverManagerFailuresCarryItsText) {
    // State 01000 belongs to the class of warnings, yet the open has failed. The error must follow
    // the failed call and not the class of the state, or the first case would pass for a success.
    const DriverManagerCase cases[] = {
        // unixODBC files this one under a warning state.
        {"Driver={No Such Driver};Database=x;", "01000",
         "[unixODBC][Driver Manager]Can't open lib 'No Such Driver' : file not found"},
        // What the loader sends with an empty ConnectString.
        {";UID=;PWD=", "IM002",
         "[unixODBC][Driver Manager]Data source name not found and no default driver specified"},
        {"", "IM002",
         "[unixODBC][Driver Manager]Data source name not found and no default driver specified"},
    };
    for (const auto& c : cases) {
        // A new object for each string, so that what one failed open leaves behind cannot
        // influence the next.
        OdbcConnection connection;
        const OdbcError e = errorOf([&] { connection.open(c.connectionString); });
        EXPECT_EQ(e.sqlState(), c.sqlState) << c.connectionString;
        EXPECT_EQ(e.message(), c.text);
        // Other, not Connection: a missing driver or data source is told apart from a server that
        // cannot be reached.
        EXPECT_EQ(e.kind(), OdbcErrorKind::Other);
        EXPECT_FALSE(connection.isOpen());
    }
}

// ---------------------------------------------------------------------------------------------
// The same behaviour on both databases.

class OdbcDatabaseTest : public ::testing::TestWithParam<TestDatabaseKind> {
protected:
    // Runs before each test and once for each kind of database. The database has to exist first,
    // because the connection string is asked from it; a failure to open throws and the test body
    // is not run.
    void SetUp() override {
        m_database = TestDatabase::open(GetParam());
        m_connection.open(m_database->connectionString());
    }
    // Together with onMariaDb() this splits the three kinds. Where both are false the test runs on
    // SQLite, which is what the last else branches below rely on.
    bool onPostgres() const { return GetParam() == TestDatabaseKind::PostgreSQL; }
    bool onMariaDb() const { return GetParam() == TestDatabaseKind::MariaDB; }
    // Returns the first column of the first row as text for whatever query it is given, not just
    // for counts. A query without rows gives "<no row>", which cannot be taken for a number and
    // reads clearly in a failure message.
    std::string count(const std::string& query) {
        return m_connection.queryFirstText(query).value_or("<no row>");
    }

    // Declared before the connection, and members are destroyed in reverse order: the connection
    // is closed before the database object it points to goes away.
    std::unique_ptr<TestDatabase> m_database;
    OdbcConnection m_connection;
};

TEST_P(OdbcDatabaseTest, RowProducingStatementCountsAsExecuted) {
    // The {ts '...'} form is ODBC's escape for a timestamp. The driver turns it into what its
    // database understands, so one text serves the three databases.
    m_connection.executeDirect("insert into OSKA_TRAFFIC(IPS,IPD,PACKETS,BYTES,RDATE) "
                               "VALUES('10.0.0.1','10.0.0.2',1,2,{ts '2009-03-02 10:15:30'})");
    m_connection.executeDirect("insert into OSKA_TRAFFIC(IPS,IPD,PACKETS,BYTES,RDATE) "
                               "VALUES('10.0.0.1','10.0.0.3',1,2,{ts '2009-03-02 10:15:30'})");
    // Its rows are discarded unread; the connection takes the next statement at once.
    m_connection.executeDirect("SELECT * FROM OSKA_TRAFFIC");
    // A second query right after the first one, with no call between them that closes a cursor:
    // executeDirect() itself must have dropped the pending rows.
    m_connection.executeDirect("SELECT IPS FROM OSKA_TRAFFIC");
    EXPECT_EQ(count("SELECT count(*) FROM OSKA_TRAFFIC"), "2");
}

TEST_P(OdbcDatabaseTest, StatementMatchingNoRowCountsAsExecuted) {
    // ODBC drivers may answer an UPDATE or DELETE that touches no row with SQL_NO_DATA instead of
    // success. That must not become an OdbcError; a throw here would fail the test.
    m_connection.executeDirect("UPDATE OSKA_TRAFFIC SET PACKETS = 1 WHERE IPS = 'nobody'");
    m_connection.executeDirect("DELETE FROM url WHERE id = 12345");
    // The same rule on the prepared path, which goes through execute() and so needs its own check.
    auto update = m_connection.prepare("UPDATE url SET URL = ? WHERE id = ?");
    update->execute({std::string("x"), std::int64_t{12345}});
    EXPECT_TRUE(m_connection.isOpen());
}

TEST_P(OdbcDatabaseTest, PreparedInsertRoundTripsEveryValueType) {
    struct Row {
        std::string ips;
        std::int64_t bytes;
        OdbcStatement::Timestamp rdate;
        std::string sname;
        std::string dname;
        // The time as the database should print it, to the second. It is written out and not
        // computed from rdate, so a swapped month and day would be noticed.
        const char* rdateText;
    };
    // The values sit at the edges: the largest 64-bit integer, 9223372036854775807, and 0; single
    // and double quotes, which must arrive unescaped because they are bound; a name of 256
    // characters beside an empty one; the last second of a year; and 29 February 2000 at midnight,
    // a leap day.
    const Row rows[] = {
        {"10.1.1.1",
         std::numeric_limits<std::int64_t>::max(),
         {2009, 3, 2, 10, 15, 30},
         "host.example",
         "O'Brien's \"box\"",
         "2009-03-02 10:15:30"},
        {"192.168.100.200",
         0,
         {2024, 12, 31, 23, 59, 59},
         std::string(256, 'n'),
         "",
         "2024-12-31 23:59:59"},
        {"1.2.3.4", 300, {2000, 2, 29, 0, 0, 0}, "a b", "c", "2000-02-29 00:00:00"},
    };
    // One statement takes the three rows in turn. The texts change length from row to row, 12
    // characters, then 256, then 3, so a length kept from the row before would spoil the next.
    auto insert = m_connection.prepare(INSERT_SQL);
    for (const auto& r : rows)
        insert->execute(
            row(r.ips, "10.9.9.9", std::int64_t{7}, r.bytes, r.rdate, r.sname, r.dname));

    // Five prepared statements live on the connection side by side and are used in turn. Each must
    // leave its cursor closed, or the next could be refused.
    auto bytes = m_connection.prepare("SELECT BYTES FROM OSKA_TRAFFIC WHERE IPS = ?");
    auto sname = m_connection.prepare("SELECT SNAME FROM OSKA_TRAFFIC WHERE IPS = ?");
    auto dname = m_connection.prepare("SELECT DNAME FROM OSKA_TRAFFIC WHERE IPS = ?");
    auto rdate = m_connection.prepare("SELECT RDATE FROM OSKA_TRAFFIC WHERE IPS = ?");
    auto byDate = m_connection.prepare("SELECT count(*) FROM OSKA_TRAFFIC WHERE RDATE = ?");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.ips);
        EXPECT_EQ(bytes->queryFirstText({r.ips}), std::to_string(r.bytes));
        // The limit of 300 is above the 256 characters of the longest name, so a shorter result
        // would mean that the value was cut while being stored or read.
        EXPECT_EQ(sname->queryFirstText({r.ips}, 300), r.sname);
        EXPECT_EQ(dname->queryFirstText({r.ips}), r.dname);
        // Drivers may add fractions of a second. The first 19 characters are "YYYY-MM-DD
        // HH:MM:SS"; value_or keeps the expression valid when there is no row, and the comparison
        // then fails with an empty text.
        EXPECT_EQ(rdate->queryFirstText({r.ips}).value_or("").substr(0, 19), r.rdateText);
        // Binds the time as a parameter of a comparison, not of an insert. A count of 1 means that
        // the stored value equals the bound one and that the other two rows do not.
        EXPECT_EQ(byDate->queryFirstText({r.rdate}), "1");
    }
    // An empty text is stored as empty, not as NULL.
    EXPECT_EQ(count("SELECT count(*) FROM OSKA_TRAFFIC WHERE DNAME = ''"), "1");
}

TEST_P(OdbcDatabaseTest, CountBeyondSixtyFourBitsIsTheRowsOwnFault) {
    auto insert = m_connection.prepare(INSERT_SQL);
    // The loader binds such a count as text and leaves the verdict to the database.
    const OdbcError e = errorOf([&] {
        // Twenty nines exceed the largest signed 64-bit value, which has 19 digits. The value
        // could not be bound as an integer without being changed first.
        insert->execute(row("10.0.0.1", "10.0.0.2", std::string("99999999999999999999"), 1));
    });
    // The kinds may differ between the databases: for the same number as a literal,
    // ClassifiesTheDriversFailures expects Data from the two servers and Constraint from SQLite.
    // Both are row-specific, so that is what is checked on all three.
    EXPECT_TRUE(e.isRowSpecific()) << e.sqlState() << " " << e.message();
    if (onPostgres()) {
        EXPECT_EQ(e.sqlState(), "22003");
    }
    // The same statement goes on with the next row.
    insert->execute(row("10.0.0.1", "10.0.0.2", std::string("12"), 1));
    // The refused row must have left nothing behind, and the text "12" must have become the number
    // 12.
    EXPECT_EQ(count("SELECT PACKETS FROM OSKA_TRAFFIC"), "12");
}

TEST_P(OdbcDatabaseTest, QueryFirstTextReadsOneColumnOfTheFirstRow) {
    // The five rows differ in what a reader could confuse: an ordinary text, NULL, an empty text
    // and one as long as 256 characters. Id 99 is not inserted and stands for the missing row.
    m_connection.executeDirect("INSERT INTO url(id, URL) VALUES (1, 'plain')");
    m_connection.executeDirect("INSERT INTO url(id, URL) VALUES (2, NULL)");
    m_connection.executeDirect("INSERT INTO url(id, URL) VALUES (3, 'abcdefghij')");
    m_connection.executeDirect("INSERT INTO url(id, URL) VALUES (4, '')");
    m_connection.executeDirect("INSERT INTO url(id, URL) VALUES (5, '" + std::string(256, 'u') +
                               "')");
    struct Case {
        std::int64_t id;
        std::size_t limit;
        // std::nullopt means that there was no row. NULL and an empty text both come back as "",
        // so the caller cannot tell these two apart.
        std::optional<std::string> expected;
    };
    // The limit counts characters of the value: "abcdefghij" gives "abcd" at 4 and is whole at
    // exactly 10. With 0 the row is still found, so the result is "" and not nullopt. The pair 256
    // and 255 checks the border at which the long value is first cut.
    const Case cases[] = {
        {1, 256, "plain"},
        {2, 256, ""}, // NULL
        {3, 4, "abcd"},
        {3, 10, "abcdefghij"},
        {3, 0, ""},
        {4, 256, ""},
        {5, 256, std::string(256, 'u')},
        {5, 255, std::string(255, 'u')},
        {99, 256, std::nullopt},
    };
    // One prepared statement for all cases: a cursor left open by a cut value or a missing row
    // would stop the next case.
    auto byId = m_connection.prepare("SELECT URL FROM url WHERE id = ?");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " limit " << c.limit);
        // Each case runs twice, first through the prepared statement and then as direct text,
        // because the two have separate entry points and must agree on limits, NULL and missing
        // rows.
        EXPECT_EQ(byId->queryFirstText({c.id}, c.limit), c.expected);
        EXPECT_EQ(m_connection.queryFirstText(
                      "SELECT URL FROM url WHERE id = " + std::to_string(c.id), c.limit),
                  c.expected);
    }
    // An UPDATE has no result set to fetch from. Asking for its first value must give nullopt and
    // not an error.
    EXPECT_EQ(m_connection.queryFirstText("UPDATE url SET URL = 'x' WHERE id = 99"), std::nullopt);
}

// psqlODBC refuses the next statement on a handle whose cursor is still open with HY010
// "The cursor is open."; SQLite does not mind, so PostgreSQL is where this fails.
TEST_P(OdbcDatabaseTest, CursorIsClosedAfterEveryQuery) {
    m_connection.executeDirect("INSERT INTO url(id, URL) VALUES (1, 'one')");
    m_connection.executeDirect("INSERT INTO url(id, URL) VALUES (2, 'two')");
    m_connection.executeDirect("INSERT INTO ipurl(ip, id_url) VALUES ('10.0.0.1', 1)");
    m_connection.executeDirect("INSERT INTO ipurl(ip, id_url) VALUES ('10.0.0.1', 2)");
    auto urlQuery = m_connection.prepare("select URL from url ,ipurl where ipurl.rdate2 IS NULL "
                                         "and url.id=ipurl.id_url and ipurl.ip=?");
    auto insert = m_connection.prepare(INSERT_SQL);
    // Three rounds, so that each statement is also run again after the others have used the
    // connection; a cursor left open in one round would be met in the next.
    for (int i = 0; i < 3; ++i) {
        // Two rows match; only the first is read, the second stays behind in the cursor.
        const auto url = urlQuery->queryFirstText({std::string("10.0.0.1")}, 2);
        ASSERT_TRUE(url.has_value());
        // The query has no ORDER BY, so either row may come first. The limit of 2 cuts "one" to
        // "on" and "two" to "tw", which leaves an unread rest of the value as well as an unread
        // row.
        EXPECT_TRUE(*url == "on" || *url == "tw") << *url;
        // The same handle at once, now with no row to fetch: the cursor has to be closed on this
        // path as well, or the next round's query would fail.
        EXPECT_EQ(urlQuery->queryFirstText({std::string("10.0.0.9")}), std::nullopt);
        insert->execute(row("10.0.0.1", "10.0.0.2", std::int64_t{i}, 1));
        m_connection.executeDirect("SELECT * FROM url");
    }
    EXPECT_EQ(count("SELECT count(*) FROM OSKA_TRAFFIC"), "3");
}

// One statement and what each database should say to it. The drivers differ in state and wording,
// and at times even in kind, so each has its own columns; SQLite has no state column because its
// driver is expected to say HY000 each time.
struct FailureCase {
    const char* what;
    const char* postgresSql;
    const char* sqliteSql; // nullptr: the same; "": nothing to show on SQLite
    OdbcErrorKind postgresKind;
    // The state is compared exactly, while the text beside it need only occur somewhere in the
    // message, in either case.
    const char* postgresState;
    const char* postgresText;
    OdbcErrorKind sqliteKind; // under HY000, told apart by the native code
    const char* sqliteText;
    // MariaDB runs postgresSql.
    OdbcErrorKind mariadbKind;
    const char* mariadbState;
    const char* mariadbText;
};

TEST_P(OdbcDatabaseTest, ClassifiesTheDriversFailures) {
    // This row makes the duplicate key possible, and it is the one row that the count after each
    // case must still find. A failed insert that left something behind would make it 2.
    m_connection.executeDirect("INSERT INTO url(id, URL) VALUES (1, 'one')");
    // The address has 16 characters where the column takes 15: the servers report the length as
    // Data, SQLite a failed CHECK as Constraint. With two statements in one text, PostgreSQL
    // reaches the second and misses its table, MariaDB finds a syntax error where the second
    // begins, and the SQLite driver refuses the text as a whole.
    const FailureCase cases[] = {
        {"the stored procedure call", "Exec splitDataFast", nullptr, OdbcErrorKind::Syntax, "42601",
         "syntax error at or near \"Exec\"", OdbcErrorKind::Syntax, "near \"Exec\": syntax error",
         OdbcErrorKind::Syntax, "42000", "error in your SQL syntax"},
        {"an unknown table", "SELECT * FROM no_such_table", nullptr, OdbcErrorKind::Syntax, "42P01",
         "relation \"no_such_table\" does not exist", OdbcErrorKind::Syntax,
         "no such table: no_such_table", OdbcErrorKind::Syntax, "42S02",
         "Table 'traffic.no_such_table' doesn't exist"},
        {"a negative count",
         "insert into OSKA_TRAFFIC(IPS,IPD,PACKETS,BYTES,RDATE) "
         "VALUES('1.1.1.1','2.2.2.2',-1,2,{ts '2009-03-02 10:15:30'})",
         nullptr, OdbcErrorKind::Constraint, "23514", "violates check constraint",
         OdbcErrorKind::Constraint, "CHECK constraint failed", OdbcErrorKind::Constraint, "23000",
         "CONSTRAINT `OSKA_TRAFFIC.PACKETS` failed"},
        {"a duplicate key", "INSERT INTO url(id, URL) VALUES (1, 'again')", nullptr,
         OdbcErrorKind::Constraint, "23505", "duplicate key", OdbcErrorKind::Constraint,
         "UNIQUE constraint failed: url.id", OdbcErrorKind::Constraint, "23000",
         "Duplicate entry '1' for key 'PRIMARY'"},
        {"an address too long for its column",
         "insert into OSKA_TRAFFIC(IPS,IPD,PACKETS,BYTES,RDATE) "
         "VALUES('1234567890123456','2.2.2.2',1,2,{ts '2009-03-02 10:15:30'})",
         nullptr, OdbcErrorKind::Data, "22001", "value too long for type character varying(15)",
         OdbcErrorKind::Constraint, "CHECK constraint failed", OdbcErrorKind::Data, "22001",
         "Data too long for column 'IPS'"},
        {"a count out of range",
         "insert into OSKA_TRAFFIC(IPS,IPD,PACKETS,BYTES,RDATE) "
         "VALUES('1.1.1.1','2.2.2.2',99999999999999999999,2,{ts '2009-03-02 10:15:30'})",
         nullptr, OdbcErrorKind::Data, "22003", "bigint out of range", OdbcErrorKind::Constraint,
         "CHECK constraint failed", OdbcErrorKind::Data, "22003",
         "Out of range value for column 'PACKETS'"},
        {"a day that does not exist",
         "insert into OSKA_TRAFFIC(IPS,IPD,PACKETS,BYTES,RDATE) "
         "VALUES('1.1.1.1','2.2.2.2',1,2,{ts '2009-02-30 10:15:30'})",
         "", OdbcErrorKind::Data, "22008", "out of range", OdbcErrorKind::Other, "",
         OdbcErrorKind::Data, "22007", "Incorrect datetime value: '2009-02-30 10:15:30'"},
        {"two statements in one text", "SELECT 1; SELECT * FROM no_such_table",
         "SELECT 1; SELECT 2", OdbcErrorKind::Syntax, "42P01", "no_such_table",
         OdbcErrorKind::Other, "only one SQL statement allowed", OdbcErrorKind::Syntax, "42000",
         "near 'SELECT * FROM no_such_table'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The || terms together form the condition of the ?:. The servers take postgresSql, and so
        // does SQLite when its own entry is null; a null pointer therefore does not reach the test
        // for an empty text below.
        const char* sql = onPostgres() || onMariaDb() || !c.sqliteSql ? c.postgresSql : c.sqliteSql;
        // An empty text marks a case that SQLite cannot show, such as the day that does not exist,
        // for which the table holds "". It is passed over without a failure.
        if (!*sql)
            continue;
        const OdbcError e = errorOf([&] { m_connection.executeDirect(sql); });
        if (onMariaDb()) {
            EXPECT_EQ(e.kind(), c.mariadbKind) << e.message();
            EXPECT_EQ(e.sqlState(), c.mariadbState) << e.message();
            EXPECT_TRUE(containsNoCase(e.message(), c.mariadbText)) << e.message();
        } else if (onPostgres()) {
            EXPECT_EQ(e.kind(), c.postgresKind) << e.message();
            EXPECT_EQ(e.sqlState(), c.postgresState) << e.message();
            EXPECT_TRUE(containsNoCase(e.message(), c.postgresText)) << e.message();
        } else {
            EXPECT_EQ(e.kind(), c.sqliteKind) << e.message();
            // The state says nothing about the cause here. The kind expected above can come only
            // from the native code and the text.
            EXPECT_EQ(e.sqlState(), "HY000") << e.message();
            EXPECT_TRUE(containsNoCase(e.message(), c.sqliteText)) << e.message();
        }
        // what() and message() must hold the same text, so code that catches std::exception logs
        // the driver's words too.
        EXPECT_EQ(e.what(), e.message());
        // Autocommit: a failed statement leaves the connection fit for the next one.
        EXPECT_EQ(count("SELECT count(*) FROM url"), "1");
    }
}

TEST_P(OdbcDatabaseTest, DriverTextIsKeptAsTheDriverWroteIt) {
    const OdbcError e = errorOf([&] { m_connection.executeDirect("Exec splitDataFast"); });
    if (onMariaDb()) {
        // The driver's and the server's versions, then the server's own text.
        EXPECT_EQ(e.message().rfind("[ma-", 0), 0u) << e.message();
        // Searched for from the closing bracket on, because the version numbers in front of it
        // depend on the installed driver and server.
        EXPECT_NE(e.message().find("]You have an error in your SQL syntax; check the manual that "
                                   "corresponds to your MariaDB server version for the right "
                                   "syntax to use near 'Exec splitDataFast' at line 1"),
                  std::string::npos)
            << e.message();
        EXPECT_EQ(e.nativeCode(), 1064);
    } else if (onPostgres()) {
        EXPECT_EQ(e.message(),
                  "ERROR: syntax error at or near \"Exec\";\nError while executing the query");
        // psqlODBC gives 1 here whatever the SQLSTATE of a failed statement is in these tests, so
        // on PostgreSQL the state has to tell errors apart. On MariaDB the number above names the
        // exact error.
        EXPECT_EQ(e.nativeCode(), 1);
    } else {
        // The driver puts SQLite's result code at the end of the text in brackets, the same 1 that
        // it reports as the native code.
        EXPECT_EQ(e.message(), "[SQLite]near \"Exec\": syntax error (1)");
        EXPECT_EQ(e.nativeCode(), 1);
    }
}

TEST_P(OdbcDatabaseTest, RollUpCountsEveryRowOnce) {
    auto insert = m_connection.prepare(INSERT_SQL);
    // Two rows fall on 2 March, the second in its last second, and the third on 3 March at
    // midnight. They check that the day is cut at the right place: 300 + 40 = 340 bytes belong to
    // the first day and 10 to the next.
    insert->execute(row("10.0.0.1", "10.0.0.2", std::int64_t{5}, 300, {2009, 3, 2, 10, 15, 30}));
    insert->execute(row("10.0.0.1", "10.0.0.2", std::int64_t{1}, 40, {2009, 3, 2, 23, 59, 59}));
    insert->execute(row("10.0.0.1", "10.0.0.2", std::int64_t{2}, 10, {2009, 3, 3, 0, 0, 0}));
    const std::string rollUp = m_database->rollUpStatement();
    m_connection.executeDirect(rollUp);
    // Run again with no new rows in between: the second run must add nothing, or the first day
    // would show 680 instead of 340.
    m_connection.executeDirect(rollUp);
    // {d '...'} is ODBC's escape for a date, which the drivers translate as they do {ts '...'}.
    const std::string firstDay =
        "SELECT BYTES FROM traffic_daily WHERE IPS = '10.0.0.1' AND DAY = {d '2009-03-02'}";
    EXPECT_EQ(count(firstDay), "340");
    EXPECT_EQ(count("SELECT count(*) FROM traffic_daily"), "2");

    // A late row for a day that was already rolled up. It has to be added to the existing daily
    // row, 340 + 1 = 341, neither replacing it nor counting the earlier rows again.
    insert->execute(row("10.0.0.1", "10.0.0.2", std::int64_t{1}, 1, {2009, 3, 2, 12, 0, 0}));
    m_connection.executeDirect(rollUp);
    EXPECT_EQ(count(firstDay), "341");
    // The packets of the four rows, 5 + 1 + 2 + 1 = 9, summed over both days: nothing is lost and
    // nothing is counted twice.
    EXPECT_EQ(count("SELECT sum(PACKETS) FROM traffic_daily"), "9");
}

TEST_P(OdbcDatabaseTest, OpenCompleteReturnsTheCompletedString) {
    // A second connection, because the fixture's own was opened with open() and openComplete()
    // needs one that is not yet open.
    OdbcConnection connection;
    const std::string completed = connection.openComplete(m_database->connectionString());
    ASSERT_TRUE(connection.isOpen());
    if (onPostgres() || onMariaDb()) {
        const int port =
            onPostgres() ? testsupport::postgresInfo().port : testsupport::mariadbInfo().port;
        // The search ignores case because the driver writes the keywords in its own way. The
        // closing semicolon belongs to the part, so a longer port that begins with the same digits
        // does not match.
        EXPECT_TRUE(containsNoCase(completed, "DATABASE=traffic;")) << completed;
        EXPECT_TRUE(containsNoCase(completed, "PORT=" + std::to_string(port) + ";")) << completed;
    } else {
        EXPECT_TRUE(containsNoCase(completed, "Timeout=2000;")) << completed;
        EXPECT_TRUE(containsNoCase(completed, "JournalMode=WAL;")) << completed;
    }
    // A std::string can hold NUL characters. One in here would mean that unused bytes of the
    // driver's output buffer had been taken into the result.
    EXPECT_EQ(completed.find('\0'), std::string::npos);
    // A returned string alone does not prove a login; the query shows that the session is usable
    // and the database fresh.
    EXPECT_EQ(connection.queryFirstText("SELECT count(*) FROM url"), "0");
}

TEST_P(OdbcDatabaseTest, ConnectFailureCarriesTheDriversText) {
    testsupport::TempDir dir;
    // Each kind gets a string whose driver loads but finds nothing behind it: a closed port for
    // the servers, and for SQLite a file in a directory that was not made, with NoCreat=1 so that
    // the driver does not create the database.
    const std::string unreachable =
        onPostgres()  ? postgresStringForPort(closedPort())
        : onMariaDb() ? mariadbStringForPort(closedPort())
                      : "Driver=SQLite3;Database=" + dir.file("missing/traffic.db") + ";NoCreat=1;";
    OdbcConnection connection;
    const OdbcError e = errorOf([&] { connection.open(unreachable); });
    // The same kind from three different records: HY000 with 2002 from MariaDB, 08001 with 101
    // from PostgreSQL and native code 14 from SQLite. Callers can go by the kind without knowing
    // the driver.
    EXPECT_EQ(e.kind(), OdbcErrorKind::Connection) << e.message();
    if (onMariaDb()) {
        EXPECT_EQ(e.sqlState(), "HY000");
        EXPECT_EQ(e.nativeCode(), 2002);
        EXPECT_TRUE(containsNoCase(e.message(), "Can't connect to server on '127.0.0.1'"))
            << e.message();
    } else if (onPostgres()) {
        EXPECT_EQ(e.sqlState(), "08001");
        EXPECT_EQ(e.nativeCode(), 101);
        EXPECT_TRUE(containsNoCase(e.message(), "Connection refused")) << e.message();
    } else {
        EXPECT_EQ(e.nativeCode(), 14);
        EXPECT_EQ(e.message(), "[SQLite]connect failed");
    }
    EXPECT_FALSE(connection.isOpen());
    // The same object connects once the string is right.
    connection.open(m_database->connectionString());
    // The failed attempt must not leave the object half open: a caller may try again on the same
    // one, as after a server's restart.
    EXPECT_TRUE(connection.isOpen());
}

TEST_P(OdbcDatabaseTest, ClosedConnectionRefusesWork) {
    // Prepared before the close, so it belongs to the first session; the checks below follow it
    // through the close and the new login.
    auto before = m_connection.prepare("SELECT count(*) FROM url");
    EXPECT_FALSE(m_connection.isDead());
    m_connection.close();
    EXPECT_FALSE(m_connection.isOpen());
    // A closed connection counts as dead, just like one whose server has gone. A caller that tests
    // isDead() alone will therefore open it again in both cases.
    EXPECT_TRUE(m_connection.isDead());
    EXPECT_EQ(errorOf([&] { m_connection.executeDirect("SELECT 1"); }).kind(),
              OdbcErrorKind::Connection);
    // Using the old statement must give an OdbcError and not touch a handle that was freed with
    // the session. An empty parameter list fits, as the query has no markers.
    EXPECT_EQ(errorOf([&] { before->queryFirstText({}); }).kind(), OdbcErrorKind::Connection);

    m_connection.open(m_database->connectionString());
    // A statement prepared on the old session stays dead; new ones work.
    EXPECT_EQ(errorOf([&] { before->execute({}); }).kind(), OdbcErrorKind::Connection);
    // The object itself is as good as new after the second open; a caller has to prepare its
    // statements again after each login.
    auto after = m_connection.prepare("SELECT count(*) FROM url");
    EXPECT_EQ(after->queryFirstText({}), "0");
    // Destroying the connection first leaves the statement safe to destroy.
    auto connection = std::make_unique<OdbcConnection>();
    connection->open(m_database->connectionString());
    auto orphan = connection->prepare("SELECT 1");
    // The statement outlives its connection here. It must notice that when used, and its own
    // destruction at the end of the test must not reach into the destroyed object.
    connection.reset();
    EXPECT_EQ(errorOf([&] { orphan->execute({}); }).kind(), OdbcErrorKind::Connection);
}

TEST_P(OdbcDatabaseTest, ConnectionsWorkConcurrentlyFromSeveralThreads) {
    constexpr int THREADS = 4;
    constexpr int ROWS = 100;
    // Written by several threads, hence atomic; it is read after the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop changes it while the threads are starting. The
        // rest is captured by reference, which holds since the threads are joined before these
        // locals go.
        threads.emplace_back([&, t] {
            // An exception that left a thread's function would end the whole program through
            // std::terminate, so the error is caught here and turned into a test failure.
            try {
                OdbcConnection connection;
                // Set before open(), so that it has to be kept by the object and applied to the
                // session opened next.
                connection.setQueryTimeout(300);
                // Each thread has a connection and statements of its own; what they share is the
                // database. No connection is used by two threads at once.
                connection.open(m_database->connectionString());
                auto insert = connection.prepare(INSERT_SQL);
                auto check = connection.prepare("SELECT URL FROM url WHERE id = ?");
                for (int i = 0; i < ROWS; ++i) {
                    // The url table is empty, so the query finds no row each time. It has to close
                    // its cursor before the insert that follows on the same connection.
                    check->queryFirstText({std::int64_t{i}});
                    insert->execute(
                        row("10.0.0." + std::to_string(t), "10.1.0.1", std::int64_t{i}, i));
                }
            } catch (const OdbcError& e) {
                ++failures;
                ADD_FAILURE() << "thread " << t << ": " << e.sqlState() << " " << e.message();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // 4 threads with 100 rows each make 400. The count runs on the fixture's connection, which
    // sees the rows because each insert was committed by itself.
    EXPECT_EQ(count("SELECT count(*) FROM OSKA_TRAFFIC"), std::to_string(THREADS * ROWS));
}

// Runs each TEST_P above once for each of the three databases. The generator's text becomes part
// of the test's name, so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Databases, OdbcDatabaseTest,
                         ::testing::Values(TestDatabaseKind::PostgreSQL, TestDatabaseKind::SQLite,
                                           TestDatabaseKind::MariaDB),
                         [](const auto& info) { return testsupport::kindName(info.param); });

// ---------------------------------------------------------------------------------------------
// What only a server can show.

class OdbcPostgresTest : public ::testing::Test {
protected:
    // Opens no connection: the tests set time-outs before the login, use wrong logins or stop the
    // server, so they make their own.
    void SetUp() override { m_database = TestDatabase::open(TestDatabaseKind::PostgreSQL); }
    std::unique_ptr<TestDatabase> m_database;
};

struct LoginCase {
    const char* user;
    const char* password;
    const char* database;
    // The part of the server's text that shows the reason. State, code and kind are the same for
    // the four cases, so without this check a wrong password could not be told from a missing
    // database.
    const char* textPart;
};

TEST_F(OdbcPostgresTest, RefusedLoginIsAConnectionErrorWithTheServersText) {
    const LoginCase cases[] = {
        {"tolvar", "wrong", "traffic", "password authentication failed for user \"tolvar\""},
        {"tolvar", "", "traffic", "password"},
        {"nobody", "tolvar-test", "traffic", "password authentication failed"},
        {"tolvar", "tolvar-test", "nosuch", "database \"nosuch\" does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.user << "/" << c.database);
        OdbcConnection connection;
        const OdbcError e = errorOf([&] {
            connection.open(testsupport::postgresConnectionString(c.user, c.password, c.database));
        });
        // psqlODBC files every failed login under 08001/101; only the text tells them apart.
        EXPECT_EQ(e.sqlState(), "08001");
        EXPECT_EQ(e.nativeCode(), 101);
        EXPECT_EQ(e.kind(), OdbcErrorKind::Connection);
        EXPECT_TRUE(containsNoCase(e.message(), c.textPart)) << e.message();
        // A refused login must leave the connection closed, with no handle that later calls could
        // take for a session.
        EXPECT_FALSE(connection.isOpen());
    }
}

TEST_F(OdbcPostgresTest, LoginTimeoutEndsTheWaitForAServerThatNeverAnswers) {
    // The TCP connect succeeds at once, so what the limit has to end is the wait for the server's
    // first answer after it.
    SilentListener silent;
    OdbcConnection connection;
    // Has to come before open(), as the limit concerns the login itself.
    connection.setLoginTimeout(2);
    const auto start = std::chrono::steady_clock::now();
    const OdbcError e = errorOf([&] { connection.open(postgresStringForPort(silent.port())); });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(e.kind(), OdbcErrorKind::Connection) << e.sqlState() << " " << e.message();
    EXPECT_FALSE(e.message().empty());
    // A wide bound over the 2 s set above, so that a slow machine does not fail the test; it shows
    // that the wait ends, not how exactly it is timed.
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_FALSE(connection.isOpen());
}

TEST_F(OdbcPostgresTest, HangingLoginDoesNotHoldOtherConnections) {
    SilentListener silent;
    std::atomic<bool> loginEnded{false};
    // Holds one login open in a second thread. Its failure is expected and swallowed, and the flag
    // is set after the handler, so it tells that the attempt is over whichever way it ended.
    std::thread hanging([&] {
        OdbcConnection connection;
        connection.setLoginTimeout(3);
        try {
            connection.open(postgresStringForPort(silent.port()));
        } catch (const OdbcError&) {
        }
        loginEnded = true;
    });
    // Gives the thread time to get into open(). Without the pause the second connection could be
    // finished before the hanging login had begun, and the test would show nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    OdbcConnection connection;
    connection.open(m_database->connectionString());
    for (int i = 0; i < 20; ++i)
        connection.executeDirect("SELECT 1");
    // The open and the 20 statements must be done while the login still waits under its 3 s limit.
    // EXPECT and not ASSERT: leaving here would destroy a thread that is not joined, which ends
    // the program.
    EXPECT_FALSE(loginEnded.load()) << "the driver manager serialised the connections";
    hanging.join();
}

TEST_F(OdbcPostgresTest, StoppedServerIsAConnectionError) {
    OdbcConnection connection;
    connection.open(m_database->connectionString());
    auto insert = connection.prepare(INSERT_SQL);
    // Committed by itself before the server stops, so it is the one row that must be there after
    // the restart.
    insert->execute(row("10.0.0.1", "10.0.0.2", std::int64_t{1}, 1));
    {
        // The block bounds the time without a server. The calls in it are expected to fail, and
        // restart() at its end must come before the connection is opened again.
        testsupport::PostgresServerStop stop("fast");
        // The first call hears 57P01 "terminating connection due to administrator command",
        // later ones 08S01 from psqlODBC itself.
        const OdbcError first = errorOf([&] { connection.executeDirect("SELECT 1"); });
        EXPECT_EQ(first.kind(), OdbcErrorKind::Connection)
            << first.sqlState() << " " << first.message();
        // The prepared statement is tried after the direct one: a session already known to be lost
        // must give the same kind on this path too.
        const OdbcError second =
            errorOf([&] { insert->execute(row("10.0.0.1", "10.0.0.2", std::int64_t{2}, 1)); });
        EXPECT_EQ(second.kind(), OdbcErrorKind::Connection)
            << second.sqlState() << " " << second.message();
        // After the failures the connection must know by itself that its session is lost; close()
        // has not been called yet, so the answer cannot come from that.
        EXPECT_TRUE(connection.isDead());
        connection.close();

        // A new login while the server is down fails with the same kind as a session that broke,
        // so a caller can treat both alike and try again later.
        const OdbcError down = errorOf([&] { connection.open(m_database->connectionString()); });
        EXPECT_EQ(down.kind(), OdbcErrorKind::Connection) << down.message();
        EXPECT_EQ(down.sqlState(), "08001");
        stop.restart();
    }
    connection.open(m_database->connectionString());
    EXPECT_FALSE(connection.isDead());
    // The first row survived the stop, and the one sent while the server was down was neither
    // stored nor sent again.
    EXPECT_EQ(connection.queryFirstText("SELECT count(*) FROM OSKA_TRAFFIC"), "1");
}

// A server that takes no row now is the database's fault, not the row's: a read-only session (as
// on a standby) and a lock held past lock_timeout. The statement works again once they are gone.
TEST_F(OdbcPostgresTest, ServerThatTakesNoRowIsNotTheRowsFault) {
    OdbcConnection connection;
    connection.open(m_database->connectionString());
    auto insert = connection.prepare(INSERT_SQL);

    // The setting applies to transactions that begin after it. Under autocommit the next insert is
    // a transaction of its own, so it is the first to be refused.
    connection.executeDirect("SET default_transaction_read_only = on");
    const OdbcError readOnly =
        errorOf([&] { insert->execute(row("10.0.0.1", "10.0.0.2", std::int64_t{1}, 1)); });
    EXPECT_EQ(readOnly.sqlState(), "25006") << readOnly.message();
    EXPECT_EQ(readOnly.kind(), OdbcErrorKind::Unavailable) << readOnly.message();
    // If this were true, a loader would set aside good rows for as long as the server stays
    // read-only.
    EXPECT_FALSE(readOnly.isRowSpecific());
    EXPECT_TRUE(containsNoCase(readOnly.message(), "read-only transaction")) << readOnly.message();
    connection.executeDirect("SET default_transaction_read_only = off");

    // A second session is needed, because a session is not blocked by a lock that it holds itself.
    OdbcConnection holder;
    holder.open(m_database->connectionString());
    // The lock lasts until the end of its transaction, so BEGIN keeps it through the failed insert
    // until COMMIT. EXCLUSIVE mode conflicts with the lock that an insert takes.
    holder.executeDirect("BEGIN");
    holder.executeDirect("LOCK TABLE oska_traffic IN EXCLUSIVE MODE");
    // In milliseconds. Without it the insert would wait for the holder, which commits only after
    // this insert has returned, and the test would hang.
    connection.executeDirect("SET lock_timeout = 200");
    const OdbcError locked =
        errorOf([&] { insert->execute(row("10.0.0.1", "10.0.0.2", std::int64_t{2}, 1)); });
    EXPECT_EQ(locked.sqlState(), "55P03") << locked.message();
    EXPECT_EQ(locked.kind(), OdbcErrorKind::Timeout) << locked.message();
    holder.executeDirect("COMMIT");

    // The statement prepared before the two failures is used again, which shows that neither of
    // them spoiled it.
    insert->execute(row("10.0.0.1", "10.0.0.2", std::int64_t{3}, 1));
    // Joins the packet counts of the rows in the table. The result "3" shows that the attempts
    // numbered 1 and 2 left no row.
    EXPECT_EQ(connection.queryFirstText("SELECT string_agg(packets::text, ',') FROM oska_traffic"),
              "3");
}

TEST_F(OdbcPostgresTest, QueryTimeoutCancelsEveryKindOfStatement) {
    OdbcConnection connection;
    connection.open(m_database->connectionString());
    // Prepared before the time-out is set: it must still get it.
    auto sleep = connection.prepare("SELECT pg_sleep(?)");
    // In seconds. It is set on the open connection and has to reach both the statements made later
    // and the one already prepared.
    connection.setQueryTimeout(1);
    const auto start = std::chrono::steady_clock::now();
    const OdbcError direct = errorOf([&] { connection.executeDirect("SELECT pg_sleep(10)"); });
    EXPECT_EQ(direct.kind(), OdbcErrorKind::Timeout)
        << direct.sqlState() << " " << direct.message();
    // A cancelled direct statement must not use up the limit: the prepared one after it has to be
    // cancelled by it as well.
    const OdbcError prepared = errorOf([&] { sleep->execute({std::int64_t{10}}); });
    EXPECT_EQ(prepared.kind(), OdbcErrorKind::Timeout)
        << prepared.sqlState() << " " << prepared.message();
    // Two sleeps of 10 s would take 20 s if they ran to their end. Two limits of 1 s leave a wide
    // margin below 15 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    // A time-out ends the statement and not the session, so no new login is needed.
    EXPECT_EQ(connection.queryFirstText("SELECT 'still open'"), "still open");
}

TEST_F(OdbcPostgresTest, OpenCompleteReturnsACompletedStringLongerThanItsFirstBuffer) {
    // psqlODBC echoes ConnSettings (statements it runs after the login, %-encoded) in full.
    const std::string name(1200, 'n');
    // In this encoding + is a space, %3D an equals sign and %27 a single quote, so the server is
    // sent SET application_name='nnn...'. The encoding keeps the equals sign and the quotes from
    // being read as part of the connection string.
    const std::string settings = "SET+application_name%3D%27" + name + "%27";
    OdbcConnection connection;
    const std::string completed =
        connection.openComplete(m_database->connectionString() + "ConnSettings=" + settings + ";");
    // The settings text has 26 + 1200 + 3 = 1229 characters, so a result above 1300 must hold more
    // of the string than that.
    EXPECT_GT(completed.size(), 1300u);
    // The name must come back in one piece: a result cut at the end of a buffer, or put together
    // with a gap, would not contain its 1200 characters in a row.
    EXPECT_NE(completed.find(name), std::string::npos) << completed;
    EXPECT_TRUE(containsNoCase(completed, "DATABASE=traffic;")) << completed;
    EXPECT_EQ(completed.find('\0'), std::string::npos);
    EXPECT_EQ(connection.queryFirstText("SELECT count(*) FROM url"), "0");
}

// ---------------------------------------------------------------------------------------------
// On both servers: the roll-up procedure of the schema counts every row once while loaders insert
// and several of them roll up at the same time.

class OdbcServerTest : public ::testing::TestWithParam<TestDatabaseKind> {
protected:
    void SetUp() override { m_database = TestDatabase::open(GetParam()); }
    std::unique_ptr<TestDatabase> m_database;
};

TEST_P(OdbcServerTest, RollUpCountsEveryRowOnceWhileRowsArrive) {
    constexpr int LOADERS = 3;
    constexpr int ROWS = 600;
    const std::string db = m_database->connectionString();
    // Tells the roll-up threads when to stop. It starts at the full number before any thread runs,
    // so they cannot see 0 too early.
    std::atomic<int> loadersLeft{LOADERS};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < LOADERS; ++t)
        threads.emplace_back([&, t] {
            try {
                OdbcConnection connection;
                connection.open(db);
                auto insert = connection.prepare(INSERT_SQL);
                for (int i = 0; i < ROWS; ++i)
                    insert->execute(row("10.0.0." + std::to_string(t),
                                        "10.1.0." + std::to_string(i % 3), std::int64_t{i + 1}, 100,
                                        {2009, 3, 2 + i % 2, 10, 15, 30}));
            } catch (const OdbcError& e) {
                ++failures;
                ADD_FAILURE() << "loader " << t << ": " << e.sqlState() << " " << e.message();
            }
            // Stands after the handler, so a loader that failed with an OdbcError is counted down
            // as well; otherwise the roll-up threads would loop for ever and the joins would not
            // return.
            --loadersLeft;
        });
    // Two threads roll up at once, so the procedure has to hold against itself as well as against
    // the arriving rows.
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&, r] {
            try {
                OdbcConnection connection;
                connection.open(db);
                // Runs back to back while a loader is still at work, so that many roll-ups fall
                // between inserts. The loop may end before the last rows have been counted.
                while (loadersLeft.load() > 0)
                    connection.executeDirect(m_database->rollUpStatement());
            } catch (const OdbcError& e) {
                ++failures;
                ADD_FAILURE() << "roll-up " << r << ": " << e.sqlState() << " " << e.message();
            }
        });
    for (auto& thread : threads)
        thread.join();
    // ASSERT, because after a failed thread the expected sums no longer hold and the checks below
    // would only add noise.
    ASSERT_EQ(failures.load(), 0);
    OdbcConnection connection;
    connection.open(db);
    // Takes in the rows that arrived after the last roll-up of the threads. With the loaders
    // finished, nothing can be added behind it.
    connection.executeDirect(m_database->rollUpStatement());
    // Each loader inserts the packet counts 1 to 600, which add up to 600 * 601 / 2 = 180300;
    // three loaders make 540900. Because the counts differ, a missing row and a row counted twice
    // would hardly cancel out.
    const std::string perRow = std::to_string(LOADERS * ROWS * (ROWS + 1) / 2);
    // Checks the raw table first: if this holds and the next line fails, the roll-up is at fault
    // and not the inserts.
    EXPECT_EQ(connection.queryFirstText("SELECT sum(PACKETS) FROM OSKA_TRAFFIC"), perRow);
    EXPECT_EQ(connection.queryFirstText("SELECT sum(packets) FROM traffic_daily"), perRow);
    EXPECT_EQ(connection.queryFirstText("SELECT sum(bytes) FROM traffic_daily"),
              std::to_string(LOADERS * ROWS * 100));
    // One daily row for each source, target and day: 3 loaders' addresses, 3 values of i % 3 and 2
    // of i % 2 give 18. More would mean that two roll-ups had each made a row for the same key.
    EXPECT_EQ(connection.queryFirstText("SELECT count(*) FROM traffic_daily"),
              std::to_string(LOADERS * 3 * 2));
}

INSTANTIATE_TEST_SUITE_P(Servers, OdbcServerTest,
                         ::testing::Values(TestDatabaseKind::PostgreSQL, TestDatabaseKind::MariaDB),
                         [](const auto& info) { return testsupport::kindName(info.param); });

// ---------------------------------------------------------------------------------------------
// What only MariaDB shows.

class OdbcMariaDBTest : public ::testing::Test {
protected:
    // As in the PostgreSQL fixture, the tests open their own connections, since they change
    // session settings and time-outs or stop the server.
    void SetUp() override { m_database = TestDatabase::open(TestDatabaseKind::MariaDB); }
    std::unique_ptr<TestDatabase> m_database;
};

// Its driver takes SQL_ATTR_QUERY_TIMEOUT and ignores it; the session's max_statement_time, set
// by the connection, holds it instead: for direct and prepared statements, for a wait for a
// lock, set before or after the statement was prepared, again after a new login.
TEST_F(OdbcMariaDBTest, QueryTimeoutEndsEveryKindOfStatement) {
    OdbcConnection connection;
    connection.open(m_database->connectionString());
    // Both statements are prepared before the limit is set, so they show that it holds for
    // existing statements too.
    auto sleep = connection.prepare("SELECT SLEEP(?)");
    auto insert = connection.prepare(INSERT_SQL);
    connection.setQueryTimeout(1);
    const OdbcError direct = errorOf([&] { connection.executeDirect("SELECT SLEEP(10)"); });
    EXPECT_EQ(direct.kind(), OdbcErrorKind::Timeout)
        << direct.sqlState() << " " << direct.message();
    // The number 1969 says that max_statement_time ended the statement. The kind alone would also
    // be Timeout for a lock wait or a killed query.
    EXPECT_EQ(direct.nativeCode(), 1969) << direct.message();
    const OdbcError prepared = errorOf([&] { sleep->execute({std::int64_t{10}}); });
    EXPECT_EQ(prepared.kind(), OdbcErrorKind::Timeout)
        << prepared.sqlState() << " " << prepared.message();

    // Table locks belong to a session, so another connection has to hold this one. A READ lock
    // lets others read but makes their inserts wait.
    OdbcConnection holder;
    holder.open(m_database->connectionString());
    holder.executeDirect("LOCK TABLES OSKA_TRAFFIC READ");
    // Where the time-out does not hold, the insert fails after this instead of a day.
    connection.executeDirect("SET SESSION lock_wait_timeout = 20");
    const OdbcError locked =
        errorOf([&] { insert->execute(row("10.0.0.1", "10.0.0.2", std::int64_t{1}, 1)); });
    // 1969 and not 1205: the 1 s limit of the statement came first, not the 20 s of the lock wait
    // set above.
    EXPECT_EQ(locked.nativeCode(), 1969) << locked.message();
    holder.executeDirect("UNLOCK TABLES");
    EXPECT_EQ(connection.queryFirstText("SELECT 'still open'"), "still open");

    // 0 switches the limit off, and it has to be sent to the open session: merely leaving it unset
    // would keep the 1 s from before.
    connection.setQueryTimeout(0);
    EXPECT_EQ(connection.queryFirstText("SELECT @@SESSION.max_statement_time"), "0.000000");
    // The value is read back after a close and a new open. A session variable is gone with its
    // session, so the connection must remember the limit and set it again at each login.
    connection.setQueryTimeout(300);
    connection.close();
    connection.open(m_database->connectionString());
    EXPECT_EQ(connection.queryFirstText("SELECT @@SESSION.max_statement_time"), "300.000000");
    // The other servers' drivers keep the time-out themselves: nothing is set there.
}

// The driver's own CONN_TIMEOUT of the connection string bounds a login to a server that never
// answers (the README's MariaDB string has one: SQL_ATTR_LOGIN_TIMEOUT is ignored).
TEST_F(OdbcMariaDBTest, ConnTimeoutEndsTheWaitForAServerThatNeverAnswers) {
    SilentListener silent;
    OdbcConnection connection;
    const auto start = std::chrono::steady_clock::now();
    // The 2 goes into CONN_TIMEOUT of the string. setLoginTimeout() is left alone, so the limit
    // that ends the wait is the driver's own.
    const OdbcError e = errorOf([&] { connection.open(mariadbStringForPort(silent.port(), 2)); });
    EXPECT_EQ(e.kind(), OdbcErrorKind::Connection) << e.sqlState() << " " << e.message();
    // 2013 is a lost connection, as the TCP connect itself had succeeded; with a closed port the
    // number would be 2002, as in ConnectFailureCarriesTheDriversText.
    EXPECT_EQ(e.nativeCode(), 2013) << e.message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(connection.isOpen());
}

TEST_F(OdbcMariaDBTest, StoppedServerIsAConnectionError) {
    OdbcConnection connection;
    connection.open(m_database->connectionString());
    auto insert = connection.prepare(INSERT_SQL);
    insert->execute(row("10.0.0.1", "10.0.0.2", std::int64_t{1}, 1));
    {
        // The same course as on PostgreSQL: the session breaks, a new login is refused, and
        // restart() has to come before the last open().
        testsupport::DatabaseServerStop stop(TestDatabaseKind::MariaDB, "fast");
        const OdbcError first = errorOf([&] { connection.executeDirect("SELECT 1"); });
        EXPECT_EQ(first.kind(), OdbcErrorKind::Connection)
            << first.sqlState() << " " << first.nativeCode() << " " << first.message();
        // The prepared statement belongs to the broken session. Its failure must be Connection
        // too, not a fault of the row that it carried.
        const OdbcError second =
            errorOf([&] { insert->execute(row("10.0.0.1", "10.0.0.2", std::int64_t{2}, 1)); });
        EXPECT_EQ(second.kind(), OdbcErrorKind::Connection)
            << second.sqlState() << " " << second.nativeCode() << " " << second.message();
        connection.close();

        const OdbcError down = errorOf([&] { connection.open(m_database->connectionString()); });
        EXPECT_EQ(down.kind(), OdbcErrorKind::Connection) << down.message();
        EXPECT_EQ(down.nativeCode(), 2002) << down.message();
        stop.restart();
    }
    connection.open(m_database->connectionString());
    // The row stored before the stop is still there, and the second, refused one is not.
    EXPECT_EQ(connection.queryFirstText("SELECT count(*) FROM OSKA_TRAFFIC"), "1");
}

// A server that takes no row now is the database's fault, not the row's: a read-only session, a
// read-only server (a replica, or after a failover) and a lock waited for past
// lock_wait_timeout. The statement works again once they are gone.
TEST_F(OdbcMariaDBTest, ServerThatTakesNoRowIsNotTheRowsFault) {
    OdbcConnection connection;
    connection.open(m_database->connectionString());
    auto insert = connection.prepare(INSERT_SQL);
    struct Case {
        const char* what;
        // hold brings about the state in which the server takes no row, and release ends it. Each
        // case needs both, because the same connection and statement go on to the next case.
        std::function<void()> hold;
        std::function<void()> release;
        const char* state;
        long nativeCode;
        OdbcErrorKind kind;
    };
    // Empty until the read-only case fills it. The case relies on reset() to lift the server's
    // setting by destroying the object. It stands before the table because the functions there
    // refer to it.
    std::optional<testsupport::MariaDbGlobalSetting> readOnly;
    OdbcConnection holder;
    holder.open(m_database->connectionString());
    const Case cases[] = {
        {"read-only session",
         [&] { connection.executeDirect("SET SESSION TRANSACTION READ ONLY"); },
         [&] { connection.executeDirect("SET SESSION TRANSACTION READ WRITE"); }, "25006", 1792,
         OdbcErrorKind::Unavailable},
        {"read-only server", [&] { readOnly.emplace("read_only", "1"); }, [&] { readOnly.reset(); },
         "HY000", 1290, OdbcErrorKind::Unavailable},
        {"a lock held past lock_wait_timeout",
         [&] {
             holder.executeDirect("LOCK TABLES OSKA_TRAFFIC READ");
             // In seconds, and set on the waiting session, not on the holder. The kind is Timeout
             // and not Unavailable, since the server is fit and another session is in the way.
             connection.executeDirect("SET SESSION lock_wait_timeout = 1");
         },
         [&] { holder.executeDirect("UNLOCK TABLES"); }, "HY000", 1205, OdbcErrorKind::Timeout},
    };
    // Counts the attempts, not the stored rows, so that the numbers in the table show at the end
    // which of them went through.
    std::int64_t packets = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.hold();
        const OdbcError e =
            errorOf([&] { insert->execute(row("10.0.0.1", "10.0.0.2", ++packets, 1)); });
        // Before the checks and the second insert: that insert must find the server ready again,
        // or it would be refused or wait as the first one did.
        c.release();
        EXPECT_EQ(e.sqlState(), c.state) << e.message();
        EXPECT_EQ(e.nativeCode(), c.nativeCode) << e.message();
        EXPECT_EQ(e.kind(), c.kind) << e.message();
        EXPECT_FALSE(e.isRowSpecific());
        // The same prepared statement again. An error here is not caught and ends the test, so
        // going on to the next case already proves that the insert worked.
        insert->execute(row("10.0.0.1", "10.0.0.2", ++packets, 1));
    }
    // Each case used two numbers, the first refused and the second stored. Over three cases 1, 3
    // and 5 are missing and 2, 4 and 6 remain; the sorting inside group_concat makes the text
    // predictable.
    EXPECT_EQ(connection.queryFirstText(
                  "SELECT group_concat(PACKETS ORDER BY PACKETS SEPARATOR ',') FROM OSKA_TRAFFIC"),
              "2,4,6");
}

// ---------------------------------------------------------------------------------------------
// What only SQLite shows.

TEST(OdbcSqliteTest, LockedDatabaseIsATimeout) {
    testsupport::SqliteDatabase database;
    // The driver's Timeout is in milliseconds, so the waiter gives up after about 0.1 s.
    const std::string shortWait =
        "Driver=SQLite3;Database=" + database.path() + ";JournalMode=WAL;Timeout=100;";
    OdbcConnection holder;
    holder.open(shortWait);
    // Takes the write lock at once, where a plain BEGIN would wait for the first write. In WAL
    // mode readers may go on, but a second writer must wait.
    holder.executeDirect("BEGIN IMMEDIATE");
    holder.executeDirect("INSERT INTO url(id, URL) VALUES (1, 'held')");

    OdbcConnection waiter;
    waiter.open(shortWait);
    const OdbcError e =
        errorOf([&] { waiter.executeDirect("INSERT INTO url(id, URL) VALUES (2, 'waits')"); });
    EXPECT_EQ(e.kind(), OdbcErrorKind::Timeout) << e.nativeCode() << " " << e.message();
    // The low byte is the primary result code, and 5 stands for a busy database. An extended code
    // such as 517 gives 5 as well, so the check does not depend on which form the driver reports.
    EXPECT_EQ(e.nativeCode() & 0xff, 5);
    holder.executeDirect("COMMIT");
    // The very statement that timed out succeeds once the holder has committed, on the same
    // connection: the time-out was the file's state and not the row's fault.
    waiter.executeDirect("INSERT INTO url(id, URL) VALUES (2, 'waits')");
    // The held row and the waiter's row. The attempt that timed out stored nothing, or the
    // repeated id 2 would have broken the key.
    EXPECT_EQ(waiter.queryFirstText("SELECT count(*) FROM url"), "2");
}

} // namespace
