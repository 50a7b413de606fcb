#pragma once
// A failed ODBC call: SQLSTATE, native code and the driver's message text (every diagnostic
// record, joined), with the classification the loader acts on.

#include <stdexcept>
#include <string>

namespace platform {

enum class OdbcErrorKind {
    Connection,    // 08xxx, 57Pxx, SQLite "cannot open": the link to the database is gone
    Timeout,       // HYT00, HYT01, 57014, 55P03: the statement waited too long (a lock, say)
    Data,          // 22xxx: the row's own values
    Constraint,    // 23xxx: the row's own values
    Transaction,   // 40xxx
    Syntax,        // 42xxx
    Authorization, // 28xxx
    NoData,        // connect ended with SQL_NO_DATA, no diagnostic
    OutOfMemory,   // HY001, 53200 or an allocation failure
    Unavailable,   // 25xxx, 53xxx, 55xxx, 57xxx, 58xxx, XXxxx: the server takes no row now
                   // (read-only, disk full, an I/O or internal error), whatever the row holds
    Other
};

class OdbcError : public std::runtime_error {
public:
    OdbcError(std::string sqlState, long nativeCode, std::string message, OdbcErrorKind kind);

    const std::string& sqlState() const { return m_sqlState; }
    long nativeCode() const { return m_nativeCode; }
    // The driver's text, as logged after "Error:".
    const std::string& message() const { return m_message; }
    OdbcErrorKind kind() const { return m_kind; }
    // A failure caused by the row itself (data exception or integrity violation).
    bool isRowSpecific() const {
        return m_kind == OdbcErrorKind::Data || m_kind == OdbcErrorKind::Constraint;
    }

    // SQLSTATE class, or the native code for drivers (SQLite, MariaDB) that file what matters
    // here under the general HY000.
    static OdbcErrorKind classify(const std::string& sqlState, long nativeCode,
                                  const std::string& message);

private:
    std::string m_sqlState;
    long m_nativeCode;
    std::string m_message;
    OdbcErrorKind m_kind;
};

} // namespace platform
