#include "platform/OdbcError.h"

#include <optional>
#include <utility>

namespace platform {

namespace {

bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

bool contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

// SQLite's driver files every failure under HY000 and prefixes its texts with "[SQLite]"; only
// there does the native code carry an SQLite result code. Other drivers' native codes for HY000
// mean something else (psqlODBC numbers its own errors), so they stay unclassified.
OdbcErrorKind classifySqlite(long nativeCode, const std::string& message) {
    // Extended result codes keep the primary code in their low byte.
    switch (nativeCode & 0xff) {
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return OdbcErrorKind::Timeout;
    case 7: // SQLITE_NOMEM
        return OdbcErrorKind::OutOfMemory;
    case 9:  // SQLITE_INTERRUPT
    case 15: // SQLITE_PROTOCOL, a lock race between processes
        return OdbcErrorKind::Timeout;
    case 14: // SQLITE_CANTOPEN
        return OdbcErrorKind::Connection;
    case 3:  // SQLITE_PERM
    case 8:  // SQLITE_READONLY
    case 10: // SQLITE_IOERR
    case 11: // SQLITE_CORRUPT
    case 13: // SQLITE_FULL
    case 22: // SQLITE_NOLFS
    case 26: // SQLITE_NOTADB
        return OdbcErrorKind::Unavailable;
    case 19: // SQLITE_CONSTRAINT
        return OdbcErrorKind::Constraint;
    case 18: // SQLITE_TOOBIG
    case 20: // SQLITE_MISMATCH
    case 25: // SQLITE_RANGE
        return OdbcErrorKind::Data;
    case 1: // SQLITE_ERROR, also every prepare failure
        if (contains(message, "syntax error") || contains(message, "no such table") ||
            contains(message, "no such column"))
            return OdbcErrorKind::Syntax;
        return OdbcErrorKind::Other;
    default:
        return OdbcErrorKind::Other;
    }
}

// MariaDB's Connector/ODBC begins every text with "[ma-<version>]" and files most of the server's
// own troubles under HY000, told apart only by the server's error number. Numbers not listed
// here are classed by their SQLSTATE.
std::optional<OdbcErrorKind> classifyMariaDb(long nativeCode) {
    switch (nativeCode) {
    case 1040: // too many connections
    case 1053: // server shutdown in progress
    case 1152: // aborted connection
    case 1159: // timeout reading communication packets
    case 1161: // timeout writing communication packets
    case 1184: // aborted connection
    case 1203: // the user's max_user_connections reached
    case 1927: // connection was killed
    case 2002: // cannot connect (socket)
    case 2003: // cannot connect (TCP)
    case 2006: // server has gone away
    case 2013: // lost connection during query
    case 2055: // lost connection, with the system error
    case 4031: // a MySQL 8 server's disconnection for inactivity (MariaDB's own 4031 is DDL only)
        return OdbcErrorKind::Connection;
    case 1205: // lock wait timeout exceeded
    case 1317: // query execution was interrupted
    case 1969: // max_statement_time exceeded
        return OdbcErrorKind::Timeout;
    case 1213: // deadlock
        return OdbcErrorKind::Transaction;
    case 1037: // out of memory
    case 1038: // out of sort memory
    case 1041: // out of memory
    case 3015: // out of memory in the storage engine
        return OdbcErrorKind::OutOfMemory;
    case 1290: // running with the --read-only option (a replica, or after a failover)
    case 1836: // read-only mode
    case 1874: // InnoDB is in read-only mode
    case 1036: // table is read only (innodb_read_only)
    case 1021: // disk full
    case 1114: // the table is full (InnoDB's disk full)
    case 4139: // the index file is full
    case 1004: // cannot create file
    case 1015: // cannot lock file
    case 1016: // cannot open file
    case 1024: // error reading file
    case 1026: // error writing file
    case 1030: // error from the storage engine
    case 1034: // index corrupt
    case 1194: // table marked as crashed
    case 1195: // table marked as crashed, repair failed
    case 1812: // tablespace missing
    case 1814: // tablespace discarded
    case 1877: // table missing, corrupt or with bad data
    case 1135: // cannot create a thread
    case 1180: // error during COMMIT
    case 1206: // lock table full
    case 1226: // a user resource limit (max_updates and the like) reached
    case 1534: // writing a row to the binary log failed
    case 1598: // binary logging not possible
    case 1637: // too many concurrent transactions
        return OdbcErrorKind::Unavailable;
    default:
        return std::nullopt;
    }
}

} // namespace

OdbcError::OdbcError(std::string sqlState, long nativeCode, std::string message, OdbcErrorKind kind)
    : std::runtime_error(message), m_sqlState(std::move(sqlState)), m_nativeCode(nativeCode),
      m_message(std::move(message)), m_kind(kind) {}

OdbcErrorKind OdbcError::classify(const std::string& sqlState, long nativeCode,
                                  const std::string& message) {
    if ((sqlState == "HY000" || sqlState == "S1000") && contains(message, "[SQLite]"))
        return classifySqlite(nativeCode, message);
    if (startsWith(message, "[ma-"))
        if (const std::optional<OdbcErrorKind> kind = classifyMariaDb(nativeCode))
            return *kind;
    // PostgreSQL: 57P01 administrator shutdown, 57P02 crash shutdown, 57P03 cannot connect now,
    // 57P04 database dropped, 57P05 idle-session timeout.
    if (startsWith(sqlState, "08") || startsWith(sqlState, "57P"))
        return OdbcErrorKind::Connection;
    // PostgreSQL cancels a statement that ran past its query time-out with 57014, and one that
    // waited past lock_timeout with 55P03.
    if (sqlState == "HYT00" || sqlState == "HYT01" || sqlState == "57014" || sqlState == "55P03")
        return OdbcErrorKind::Timeout;
    if (sqlState == "HY001" || sqlState == "53200")
        return OdbcErrorKind::OutOfMemory;
    // Invalid transaction state (25006: a read-only database, as a standby is), insufficient
    // resources (disk full, too many connections), object not in prerequisite state, operator
    // intervention, system (I/O) errors and internal errors: no row could be stored.
    for (const char* serverClass : {"25", "53", "55", "57", "58", "XX"})
        if (startsWith(sqlState, serverClass))
            return OdbcErrorKind::Unavailable;
    if (startsWith(sqlState, "22"))
        return OdbcErrorKind::Data;
    if (startsWith(sqlState, "23"))
        return OdbcErrorKind::Constraint;
    if (startsWith(sqlState, "40"))
        return OdbcErrorKind::Transaction;
    if (startsWith(sqlState, "42"))
        return OdbcErrorKind::Syntax;
    if (startsWith(sqlState, "28"))
        return OdbcErrorKind::Authorization;
    return OdbcErrorKind::Other;
}

} // namespace platform
