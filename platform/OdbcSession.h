#pragma once
// What a connection shares with the statements prepared on it, and the statement mechanics both
// use. Internal to the ODBC layer.

#include "platform/OdbcHandle.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform::odbc {

struct OdbcSession {
    OdbcHandle dbc;
    bool connected = false;
    int queryTimeout = 0;
    // MariaDB's driver takes SQL_ATTR_QUERY_TIMEOUT and ignores it: there the server's
    // max_statement_time holds the time-out, set for the session before the next statement
    // whenever it differs from queryTimeout.
    bool timeoutByServer = false;
    int serverTimeout = 0;
    // Handles of the prepared statements still alive. They are freed before the disconnect:
    // SQLDisconnect frees them itself, and a later SQLFreeHandle would hit a dead handle.
    std::vector<OdbcHandle*> statements;

    void forget(OdbcHandle* statement) {
        statements.erase(std::remove(statements.begin(), statements.end(), statement),
                         statements.end());
    }
};

// The error for work on a connection that is not open.
OdbcError notOpenError();

// A fresh statement handle on the open session, carrying its query time-out.
OdbcHandle newStatement(OdbcSession& session);
void applyQueryTimeout(const OdbcHandle& statement, int seconds);
// Sets the server's own time-out where the session needs it (see timeoutByServer); throws
// OdbcError.
void applyServerTimeout(OdbcSession& session);

// Goes through every remaining result (a later one may carry an error), then closes the cursor.
void discardResults(const OdbcHandle& statement);

// Column 1 of row 1 of an executed statement as text (NULL reads as empty, at most `limit`
// bytes); std::nullopt when there is no row. Always closes the cursor: psqlODBC refuses the next
// statement on the handle with HY010 "The cursor is open." otherwise.
std::optional<std::string> readFirstText(const OdbcHandle& statement, std::size_t limit);

SQLINTEGER textLength(const std::string& text);

} // namespace platform::odbc
