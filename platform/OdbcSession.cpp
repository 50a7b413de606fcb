/*
 * Prepares statement handles and finishes executed ones. A new handle is made only on an open
 * session, after the server's time-out has been brought up to date, and then gets the driver's
 * time-out. Once a statement has run, its results are either drained or reduced to one text, and
 * both ways close the cursor on every exit.
 */
#include "platform/OdbcSession.h"

#include <limits>
#include <string>

namespace platform::odbc {

namespace {

// A driver that reports results for ever must not hold the loader.
constexpr int MAX_RESULTS = 10000;

// Closes the cursor on early returns and exceptions too. SQL_CLOSE keeps the handle and its
// prepared statement, so it can be executed again.
class CursorCloser {
public:
    explicit CursorCloser(SQLHSTMT statement) : m_statement(statement) {}
    ~CursorCloser() {
        callQuietly("SQLFreeStmt", [&] { return SQLFreeStmt(m_statement, SQL_CLOSE); });
    }
    CursorCloser(const CursorCloser&) = delete;
    CursorCloser& operator=(const CursorCloser&) = delete;

private:
    SQLHSTMT m_statement;
};

} // namespace

OdbcError notOpenError() {
    return OdbcError("08003", 0, "Connection not open", OdbcErrorKind::Connection);
}

OdbcHandle newStatement(OdbcSession& session) {
    if (!session.connected || !session.dbc)
        throw notOpenError();
    applyServerTimeout(session);
    OdbcHandle statement(SQL_HANDLE_STMT, session.dbc.get(), SQL_HANDLE_DBC);
    applyQueryTimeout(statement, session.queryTimeout);
    return statement;
}

void applyQueryTimeout(const OdbcHandle& statement, int seconds) {
    // A negative time-out becomes 0, no limit. The attribute takes the number itself in the
    // pointer argument, not an address.
    const auto value = static_cast<SQLULEN>(std::max(seconds, 0));
    try {
        call("SQLSetStmtAttr", statement.diagnostics(), [&] {
            return SQLSetStmtAttr(statement.get(), SQL_ATTR_QUERY_TIMEOUT,
                                  reinterpret_cast<SQLPOINTER>(value), SQL_IS_UINTEGER);
        });
    } catch (const OdbcError& e) {
        // A driver without time-outs still runs statements; refusing them all would stop every
        // load on such a database.
        if (e.sqlState() != "HYC00")
            throw;
    }
}

void applyServerTimeout(OdbcSession& session) {
    // With queryTimeout 30 and serverTimeout 0 the SET is sent once, and later calls return here
    // until queryTimeout changes.
    if (!session.timeoutByServer || session.serverTimeout == session.queryTimeout)
        return;
    const int seconds = std::max(session.queryTimeout, 0);
    OdbcHandle statement(SQL_HANDLE_STMT, session.dbc.get(), SQL_HANDLE_DBC);
    // 0 is no limit, as for SQL_ATTR_QUERY_TIMEOUT.
    std::string text = "SET SESSION max_statement_time=" + std::to_string(seconds);
    call("SQLExecDirect", statement.diagnostics(), [&] {
        return SQLExecDirect(statement.get(), reinterpret_cast<SQLCHAR*>(text.data()),
                             static_cast<SQLINTEGER>(text.size()));
    });
    // Recorded only after success, so a failed SET is tried again before the next statement. The
    // unclamped value is stored because the check above compares unclamped values.
    session.serverTimeout = session.queryTimeout;
}

void discardResults(const OdbcHandle& statement) {
    CursorCloser closer(statement.get());
    // Reaching the cap is no error: the remaining results are dropped with the cursor.
    for (int i = 0; i < MAX_RESULTS; ++i) {
        const SQLRETURN rc = call("SQLMoreResults", statement.diagnostics(),
                                  [&] { return SQLMoreResults(statement.get()); });
        if (rc == SQL_NO_DATA)
            break;
    }
}

std::optional<std::string> readFirstText(const OdbcHandle& statement, std::size_t limit) {
    CursorCloser closer(statement.get());
    SQLSMALLINT columns = 0;
    call("SQLNumResultCols", statement.diagnostics(),
         [&] { return SQLNumResultCols(statement.get(), &columns); });
    // A statement without a result set, such as an UPDATE, has no columns and must not be fetched
    // from.
    if (columns < 1)
        return std::nullopt;
    if (call("SQLFetch", statement.diagnostics(), [&] { return SQLFetch(statement.get()); }) ==
        SQL_NO_DATA)
        return std::nullopt;

    // Keeps limit + 1 from wrapping to 0 and the buffer size within SQLLEN.
    limit = std::min<std::size_t>(limit, std::numeric_limits<SQLLEN>::max() - 1);
    std::string text(limit + 1, '\0');
    SQLLEN indicator = 0;
    const SQLRETURN rc = call("SQLGetData", statement.diagnostics(), [&] {
        return SQLGetData(statement.get(), 1, SQL_C_CHAR, text.data(),
                          static_cast<SQLLEN>(text.size()), &indicator);
    });
    if (rc == SQL_NO_DATA || indicator == SQL_NULL_DATA)
        return std::string();
    // A longer value arrives cut to the buffer, which keeps one byte for the terminating zero.
    std::size_t length = limit;
    // With limit 256, an indicator of 10 gives 10 bytes and one of 300 gives 256. A negative one
    // (SQL_NO_TOTAL) means the length is unknown, so the full limit is kept.
    if (indicator >= 0 && static_cast<std::size_t>(indicator) < limit)
        length = static_cast<std::size_t>(indicator);
    text.resize(length);
    return text;
}

// Throws rather than narrow a size that SQLINTEGER cannot hold, which could turn negative.
SQLINTEGER textLength(const std::string& text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<SQLINTEGER>::max()))
        throw OdbcError("HY090", 0, "Statement text too long", OdbcErrorKind::Other);
    return static_cast<SQLINTEGER>(text.size());
}

} // namespace platform::odbc
