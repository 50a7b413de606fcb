#pragma once
// One ODBC connection over unixODBC. Every call goes through one place (OdbcCall.h), every
// failure becomes an OdbcError. Used on one thread at a time.

#include "platform/OdbcError.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

class OdbcStatement;

class OdbcConnection {
public:
    OdbcConnection();
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    // Seconds one login may wait for the server (default 15; 0 waits as long as the driver does).
    // Applies to the next open.
    void setLoginTimeout(int seconds);
    // Seconds each statement may run (SQL_ATTR_QUERY_TIMEOUT on every statement handle; on MariaDB,
    // whose driver ignores that, the session's max_statement_time). 0: no limit.
    void setQueryTimeout(int seconds);
    int queryTimeout() const { return m_queryTimeout; }

    // SQLDriverConnect with SQL_DRIVER_NOPROMPT (an open connection is closed first). Throws
    // OdbcError; kind NoData when the driver manager answered SQL_NO_DATA.
    void open(const std::string& connectionString);
    // SQLDriverConnect with SQL_DRIVER_COMPLETE; returns the completed connection string.
    // `parentWindow` is the native window handle for a driver prompt, 0 for none.
    std::string openComplete(const std::string& connectionString, std::uintptr_t parentWindow = 0);
    bool isOpen() const;
    // True when the driver reports the link lost (SQL_ATTR_CONNECTION_DEAD; no round trip), or
    // the connection is not open.
    bool isDead() const;
    // Frees the prepared statements' handles too; they throw (kind Connection) when used again.
    void close();

    // SQLExecDirect on a fresh statement; SQL_SUCCESS, _WITH_INFO and SQL_NO_DATA count as
    // executed, any result set is discarded. Throws OdbcError.
    void executeDirect(const std::string& sql);

    // A prepared statement on this connection (kept valid while the connection is open).
    std::unique_ptr<OdbcStatement> prepare(const std::string& sql);

    // Runs `sql` and reads its first column of the first row as text (NULL reads as empty,
    // at most `limit` bytes). std::nullopt when the result has no row. Throws OdbcError.
    std::optional<std::string> queryFirstText(const std::string& sql, std::size_t limit = 256);

    // The SQLHDBC, null while not open.
    void* handle() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_queryTimeout = 0;
};

// A prepared statement with bound parameters. Parameters are bound anew for each execution.
class OdbcStatement {
public:
    ~OdbcStatement();
    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;

    struct Timestamp {
        int year, month, day, hour, minute, second;
    };
    // Parameter values for one execution, in parameter order.
    using Value = std::variant<std::string, std::int64_t, Timestamp>;

    // Executes with the values; throws OdbcError.
    void execute(const std::vector<Value>& values);
    // Executes and reads the first column of the first row as text (NULL as empty, at most
    // `limit` bytes); std::nullopt when there is no row. The cursor is closed afterwards.
    std::optional<std::string> queryFirstText(const std::vector<Value>& values,
                                              std::size_t limit = 256);

private:
    friend class OdbcConnection;
    struct Impl;
    explicit OdbcStatement(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform
