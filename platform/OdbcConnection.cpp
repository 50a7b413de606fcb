/*
 * Manages one ODBC connection whose handle and state live in a session object shared with the
 * statements prepared on it. Opening first closes whatever was open, then makes one or more
 * attempts, each on a fresh connection handle, and records the outcome in the session. Running or
 * preparing SQL takes a new statement handle from that session. Closing releases the listed
 * statements first, then the connection. Failures of the main calls are thrown as OdbcError, while
 * clean-up and probing calls only trace theirs.
 */
#include "platform/OdbcConnection.h"

#include "platform/OdbcEnvironment.h"
#include "platform/OdbcStatementImpl.h"

#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace platform {

namespace {

constexpr int DEFAULT_LOGIN_TIMEOUT_SECONDS = 15;
// The least that ODBC asks applications to offer for a completed connection string.
constexpr SQLSMALLINT COMPLETED_STRING_START = 1024;

// The server product the driver reports ("PostgreSQL", "MariaDB", "SQLite"), "" when it cannot.
std::string dbmsName(SQLHDBC dbc) {
    // Zero-filled, so a driver that writes nothing still leaves a valid empty string. A failure
    // here does not throw: the connection is already up, and an empty name simply matches no
    // product.
    char name[64] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = odbc::callQuietly("SQLGetInfo", [&] {
        return SQLGetInfo(dbc, SQL_DBMS_NAME, name, static_cast<SQLSMALLINT>(sizeof name), &length);
    });
    return SQL_SUCCEEDED(rc) ? std::string(name) : std::string();
}

} // namespace

struct OdbcConnection::Impl {
    // Shared because each prepared statement holds it too: a statement that outlives the
    // connection object still finds a valid session, only a closed one.
    std::shared_ptr<odbc::OdbcSession> session = std::make_shared<odbc::OdbcSession>();
    int loginTimeout = DEFAULT_LOGIN_TIMEOUT_SECONDS;

    void connect(const std::string& connectionString, SQLUSMALLINT completion,
                 std::uintptr_t parentWindow, std::string* completed);
    SQLRETURN driverConnect(const std::string& connectionString, SQLUSMALLINT completion,
                            std::uintptr_t parentWindow, std::string* completed,
                            SQLSMALLINT bufferSize, SQLSMALLINT& completedLength);
    void disconnect() noexcept;
};

SQLRETURN OdbcConnection::Impl::driverConnect(const std::string& connectionString,
                                              SQLUSMALLINT completion, std::uintptr_t parentWindow,
                                              std::string* completed, SQLSMALLINT bufferSize,
                                              SQLSMALLINT& completedLength) {
    odbc::OdbcSession& s = *session;
    // Each attempt starts on a new handle, and the login timeout has to be set on it before
    // SQLDriverConnect to have an effect. With a timeout of 0 or less the attribute is left at the
    // driver's default.
    s.dbc = odbc::OdbcHandle(SQL_HANDLE_DBC, OdbcEnvironment::handle(), SQL_HANDLE_ENV);
    // Without it psqlODBC waits for ever on a server that accepts TCP and never answers.
    if (loginTimeout > 0) {
        odbc::call("SQLSetConnectAttr", s.dbc.diagnostics(), [&] {
            return SQLSetConnectAttr(
                s.dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeout)), SQL_IS_UINTEGER);
        });
    }
    // A private copy, because the ODBC signature wants a non-const pointer.
    std::string in = connectionString;
    if (completed)
        completed->assign(static_cast<std::size_t>(bufferSize), '\0');
    completedLength = 0;
    return odbc::call("SQLDriverConnect", s.dbc.diagnostics(), [&] {
        return SQLDriverConnect(
            s.dbc.get(), reinterpret_cast<SQLHWND>(parentWindow),
            reinterpret_cast<SQLCHAR*>(in.data()), static_cast<SQLSMALLINT>(in.size()),
            completed ? reinterpret_cast<SQLCHAR*>(completed->data()) : nullptr,
            completed ? bufferSize : 0, completed ? &completedLength : nullptr, completion);
    });
}

void OdbcConnection::Impl::connect(const std::string& connectionString, SQLUSMALLINT completion,
                                   std::uintptr_t parentWindow, std::string* completed) {
    // Comes before the length check, so even a rejected string leaves the previous connection
    // closed.
    disconnect();
    // The length is passed on as an SQLSMALLINT, so more than 32767 bytes would be narrowed to a
    // wrong value.
    if (connectionString.size() > static_cast<std::size_t>(std::numeric_limits<SQLSMALLINT>::max()))
        throw OdbcError("HY090", 0, "Connection string too long", OdbcErrorKind::Other);

    odbc::OdbcSession& s = *session;
    SQLSMALLINT bufferSize = COMPLETED_STRING_START;
    for (;;) {
        SQLSMALLINT completedLength = 0;
        SQLRETURN rc = SQL_ERROR;
        try {
            rc = driverConnect(connectionString, completion, parentWindow, completed, bufferSize,
                               completedLength);
        } catch (...) {
            // The session is not marked connected yet, so the handle is just freed, without
            // SQLDisconnect.
            s.dbc.reset();
            throw;
        }
        if (rc == SQL_NO_DATA) {
            // The driver manager's way of saying the user cancelled its prompt.
            s.dbc.reset();
            throw OdbcError("", 0, "SQLDriverConnect returned SQL_NO_DATA", OdbcErrorKind::NoData);
        }
        s.connected = true;
        // Asked anew after each successful connect, since the next connection string may lead to
        // another product.
        s.timeoutByServer = dbmsName(s.dbc.get()) == "MariaDB";
        s.serverTimeout = 0;
        if (!completed)
            return;
        // The buffer was zero-filled and std::string keeps a NUL after its last character, so the
        // count stops within bufferSize even if the driver filled every byte.
        const std::size_t written = std::strlen(completed->c_str());
        // psqlODBC reports the full length of a string it had to cut; the SQLite driver reports
        // only what it wrote, so a buffer filled to the last byte may have been too small too.
        const bool cut =
            completedLength >= bufferSize || written + 1 >= static_cast<std::size_t>(bufferSize);
        // At the largest size the string is accepted as it is, which also guarantees that the loop
        // ends.
        if (!cut || bufferSize == std::numeric_limits<SQLSMALLINT>::max()) {
            completed->resize(written);
            return;
        }
        // The completed string cannot be asked for again on this connection: connect once more
        // with room for all of it.
        disconnect();
        // At least doubles: a driver that wrote and reported 1023 bytes into 1024 gets max(1024,
        // 2048) = 2048 next time. The arithmetic is done in int, so 2 * 16384 = 32768 is clamped
        // to 32767 instead of overflowing.
        bufferSize = static_cast<SQLSMALLINT>(
            std::min<int>(std::max<int>(completedLength + 1, 2 * bufferSize),
                          std::numeric_limits<SQLSMALLINT>::max()));
    }
}

void OdbcConnection::Impl::disconnect() noexcept {
    odbc::OdbcSession& s = *session;
    // Statement handles must go before the connection they belong to. The statement objects live
    // on, but with their handles released.
    for (odbc::OdbcHandle* statement : s.statements)
        statement->reset();
    if (s.connected) {
        SQLHDBC dbc = s.dbc.get();
        if (odbc::callQuietly("SQLDisconnect", [&] { return SQLDisconnect(dbc); }) == SQL_ERROR) {
            // An open transaction (25000) blocks the disconnect; nothing of it is wanted.
            odbc::callQuietly("SQLEndTran",
                              [&] { return SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK); });
            odbc::callQuietly("SQLDisconnect", [&] { return SQLDisconnect(dbc); });
        }
        // Cleared even when the second SQLDisconnect fails too, so a repeated call does not try
        // again and is harmless.
        s.connected = false;
    }
    s.timeoutByServer = false;
    s.dbc.reset();
}

OdbcConnection::OdbcConnection() : m_impl(std::make_unique<Impl>()) {}

OdbcConnection::~OdbcConnection() {
    // Needed explicitly: a surviving statement keeps the session alive, so destroying this object
    // alone would not close the connection.
    m_impl->disconnect();
}

void OdbcConnection::setLoginTimeout(int seconds) {
    // Read only while connecting, so a change affects the next open, not the current connection.
    m_impl->loginTimeout = seconds;
}

void OdbcConnection::setQueryTimeout(int seconds) {
    m_queryTimeout = seconds;
    // Neither connecting nor disconnecting resets this value, so it carries over to later
    // connections.
    m_impl->session->queryTimeout = seconds;
}

void OdbcConnection::open(const std::string& connectionString) {
    m_impl->connect(connectionString, SQL_DRIVER_NOPROMPT, 0, nullptr);
}

std::string OdbcConnection::openComplete(const std::string& connectionString,
                                         std::uintptr_t parentWindow) {
    std::string completed;
    m_impl->connect(connectionString, SQL_DRIVER_COMPLETE, parentWindow, &completed);
    return completed;
}

bool OdbcConnection::isOpen() const {
    return m_impl->session->connected;
}

bool OdbcConnection::isDead() const {
    const odbc::OdbcSession& s = *m_impl->session;
    // A connection never opened, or already closed, counts as dead without asking the driver.
    if (!s.connected)
        return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN rc = odbc::callQuietly("SQLGetConnectAttr", [&] {
        return SQLGetConnectAttr(s.dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER,
                                 nullptr);
    });
    // A driver that cannot tell is taken at its word that the connection is open.
    return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

void OdbcConnection::close() {
    m_impl->disconnect();
}

void OdbcConnection::executeDirect(const std::string& sql) {
    odbc::OdbcHandle statement = odbc::newStatement(*m_impl->session);
    std::string text = sql;
    const SQLINTEGER length = odbc::textLength(text);
    const SQLRETURN rc = odbc::call("SQLExecDirect", statement.diagnostics(), [&] {
        return SQLExecDirect(statement.get(), reinterpret_cast<SQLCHAR*>(text.data()), length);
    });
    // SQL_NO_DATA is how ODBC 3 reports an UPDATE or DELETE that touched no row; it is no error,
    // and there are no results to discard.
    if (rc != SQL_NO_DATA)
        odbc::discardResults(statement);
}

std::unique_ptr<OdbcStatement> OdbcConnection::prepare(const std::string& sql) {
    odbc::OdbcHandle statement = odbc::newStatement(*m_impl->session);
    std::string text = sql;
    const SQLINTEGER length = odbc::textLength(text);
    odbc::call("SQLPrepare", statement.diagnostics(), [&] {
        return SQLPrepare(statement.get(), reinterpret_cast<SQLCHAR*>(text.data()), length);
    });
    // The statement takes over the handle and a share of the session, so both stay valid after
    // this call returns.
    auto impl = std::make_unique<OdbcStatement::Impl>(m_impl->session, std::move(statement));
    // The constructor is private to the connection.
    return std::unique_ptr<OdbcStatement>(new OdbcStatement(std::move(impl)));
}

std::optional<std::string> OdbcConnection::queryFirstText(const std::string& sql,
                                                          std::size_t limit) {
    odbc::OdbcHandle statement = odbc::newStatement(*m_impl->session);
    std::string text = sql;
    const SQLINTEGER length = odbc::textLength(text);
    if (odbc::call("SQLExecDirect", statement.diagnostics(), [&] {
            return SQLExecDirect(statement.get(), reinterpret_cast<SQLCHAR*>(text.data()), length);
        }) == SQL_NO_DATA)
        return std::nullopt;
    return odbc::readFirstText(statement, limit);
}

void* OdbcConnection::handle() const {
    // Belongs to the session and is replaced on every reconnect, so callers must not keep it
    // across an open or close.
    return m_impl->session->dbc.get();
}

} // namespace platform
