#include "platform/OdbcError.h"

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
    case 14: // SQLITE_CANTOPEN
        return OdbcErrorKind::Connection;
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

} // namespace

OdbcError::OdbcError(std::string sqlState, long nativeCode, std::string message, OdbcErrorKind kind)
    : std::runtime_error(message), m_sqlState(std::move(sqlState)), m_nativeCode(nativeCode),
      m_message(std::move(message)), m_kind(kind) {}

OdbcErrorKind OdbcError::classify(const std::string& sqlState, long nativeCode,
                                  const std::string& message) {
    if ((sqlState == "HY000" || sqlState == "S1000") && contains(message, "[SQLite]"))
        return classifySqlite(nativeCode, message);
    // PostgreSQL: 57P01 administrator shutdown, 57P02 crash shutdown, 57P03 cannot connect now.
    if (startsWith(sqlState, "08") || sqlState == "57P01" || sqlState == "57P02" ||
        sqlState == "57P03")
        return OdbcErrorKind::Connection;
    // PostgreSQL cancels a statement that ran past its query time-out with 57014.
    if (sqlState == "HYT00" || sqlState == "HYT01" || sqlState == "57014")
        return OdbcErrorKind::Timeout;
    if (sqlState == "HY001")
        return OdbcErrorKind::OutOfMemory;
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
