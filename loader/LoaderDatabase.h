#pragma once
// One loader's connection to the traffic database: opened on demand, reused for every row,
// dropped after any failed statement. Failures become log lines through `log`.

#include "loader/LoaderHost.h"
#include "loader/RecordParser.h"
#include "platform/LoggedValue.h"
#include "platform/OdbcConnection.h"
#include "platform/OdbcError.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class LoaderDatabase {
public:
    using LogFn = std::function<void(const std::string&)>;

    LoaderDatabase(const ConnectionSettings& settings, LogFn log);
    virtual ~LoaderDatabase();
    LoaderDatabase(const LoaderDatabase&) = delete;
    LoaderDatabase& operator=(const LoaderDatabase&) = delete;

    static constexpr int QUERY_TIMEOUT_SECONDS = 300;
    static constexpr int LOGIN_TIMEOUT_SECONDS = 15;

    // True when the connection is open on return; logs the failure otherwise.
    bool connectDatabase();
    // Direct execution; on failure logs "'" + statement + "'; Error:" + driver text and drops the
    // connection. False without a word when there is no connection.
    bool executeSql(const std::string& statement);

    enum class InsertResult { Inserted, RowRejected, NotACalendarTime, Failed, NoConnection };
    // The prepared insert (prepared once per connection). A failure logs the literal statement
    // exactly as executeSql would and drops the connection; RowRejected when the database refused
    // the row's own values (SQLSTATE class 22 or 23), Failed for anything else.
    // NotACalendarTime: the time stamp names no moment (2009-02-30); logged as the statement and
    // "; not a calendar time", nothing is sent and the connection stays.
    InsertResult insertRow(const AccountingRecord& record, const std::string& sourceName,
                           const std::string& destinationName);

    // What the last failed insert said: its classification, or std::nullopt when it failed
    // without a word from the driver (or nothing has failed yet).
    std::optional<platform::OdbcErrorKind> lastInsertError() const { return m_lastInsertError; }
    // A trivial query on the open connection; a failure drops the connection without a log line.
    bool checkConnection();

    // The open connection, or nullptr.
    platform::OdbcConnection* connection() const;
    void close();
    // Runs before the connection is closed, whoever closes it (a failed statement, close(), the
    // destructor), so that statements others prepared on it are released first.
    void setBeforeClose(std::function<void()> hook);

    // The settings' connect string with their login (see withLogin).
    std::string connectionString() const;

protected:
    // The driver's steps. Apart, so that a test can make them fail in ways that no installed
    // driver does (a connect that ends with SQL_NO_DATA, memory running out).
    virtual void openConnection(platform::OdbcConnection& connection, const std::string& connect);
    virtual void executeDirect(platform::OdbcConnection& connection, const std::string& statement);

private:
    void drop();
    void warnAboutDriverLog();

    const ConnectionSettings& m_settings;
    LogFn m_log;
    std::unique_ptr<platform::OdbcConnection> m_database;
    std::unique_ptr<platform::OdbcStatement> m_insert;
    std::function<void()> m_beforeClose;
    std::optional<platform::OdbcErrorKind> m_lastInsertError;
    bool m_driverLogChecked = false;
};
