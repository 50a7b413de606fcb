/*
 * Logs in to the database when a caller asks for it and then runs statements and row inserts over
 * that one connection. connectDatabase() has to come before executeSql() and insertRow(), which
 * never log in themselves and report failure while no connection object exists. A driver failure
 * in any of them ends in drop(), which also discards the prepared insert, so the next row needs
 * connectDatabase() again and prepares afresh. Exceptions from the driver calls are caught here
 * and come back as return values.
 */
#include "loader/LoaderDatabase.h"

#include "loader/ConnectString.h"
#include "loader/InsertStatement.h"

#include <new>
#include <utility>

using platform::OdbcConnection;
using platform::OdbcError;
using platform::OdbcErrorKind;

// The settings are held by reference and read again at each login, so they must outlive this
// object.
LoaderDatabase::LoaderDatabase(const ConnectionSettings& settings, LogFn log)
    : m_settings(settings), m_log(std::move(log)) {}

LoaderDatabase::~LoaderDatabase() {
    drop();
}

// The result carries the password in plain text; connectDatabase() passes it through
// maskPassword() before logging it.
std::string LoaderDatabase::connectionString() const {
    return withLogin(m_settings.connectString, m_settings.dbUser, m_settings.dbUserPassword);
}

void LoaderDatabase::warnAboutDriverLog() {
    if (m_driverLogChecked)
        return;
    // Set before the look at the string, so the check runs once per object whether or not it finds
    // a setting.
    m_driverLogChecked = true;
    if (const auto setting = driverLogSetting(m_settings.connectString))
        m_log("The connection string turns on the driver's own log (" + *setting +
              "): the driver may write the database password into its log files");
}

void LoaderDatabase::openConnection(OdbcConnection& connection, const std::string& connect) {
    connection.open(connect);
}

void LoaderDatabase::executeDirect(OdbcConnection& connection, const std::string& statement) {
    connection.executeDirect(statement);
}

void LoaderDatabase::setBeforeClose(std::function<void()> hook) {
    m_beforeClose = std::move(hook);
}

bool LoaderDatabase::connectDatabase() {
    // Called before every row: the string (with the password) is built only for a login.
    if (m_database && m_database->isOpen()) {
        // connection() hands the same object to others, so the timeout is set again on each reuse.
        m_database->setQueryTimeout(QUERY_TIMEOUT_SECONDS);
        return true;
    }
    warnAboutDriverLog();
    const std::string connect = connectionString();
    try {
        if (!m_database)
            m_database = std::make_unique<OdbcConnection>();
        m_database->setQueryTimeout(QUERY_TIMEOUT_SECONDS);
        // Without it a server that accepts TCP and never answers holds the loader for ever.
        m_database->setLoginTimeout(LOGIN_TIMEOUT_SECONDS);
        openConnection(*m_database, connect);
        if (m_database->isOpen())
            return true;
        m_log(" Can not CDatabase.OpenEx()1");
    } catch (const OdbcError& e) {
        if (e.kind() == OdbcErrorKind::NoData)
            m_log(" Can not CDatabase.OpenEx()1");
        else if (e.kind() == OdbcErrorKind::OutOfMemory)
            m_log(">(Memory overflow)");
        else
            m_log("Connect string:'" + platform::loggedValue(maskPassword(connect)) +
                  "'; Error:" + platform::loggedMessage(e.message()));
    } catch (const std::bad_alloc&) {
        // This handler must stay ahead of the std::exception one, which would otherwise catch
        // bad_alloc too.
        m_log(">(Memory overflow)");
    } catch (const std::exception& e) {
        m_log("Connect string:'" + platform::loggedValue(maskPassword(connect)) +
              "'; Error:" + platform::loggedMessage(e.what()));
    }
    drop();
    return false;
}

bool LoaderDatabase::executeSql(const std::string& statement) {
    if (!m_database)
        return false;
    try {
        executeDirect(*m_database, statement);
        return true;
    } catch (const OdbcError& e) {
        m_log("'" + platform::loggedValue(statement) +
              "'; Error:" + platform::loggedMessage(e.message()));
    } catch (const std::exception&) {
        m_log("'" + platform::loggedValue(statement) + "'; Error!!!");
    }
    drop();
    return false;
}

LoaderDatabase::InsertResult LoaderDatabase::insertRow(const AccountingRecord& record,
                                                       const std::string& sourceName,
                                                       const std::string& destinationName) {
    if (!m_database)
        return InsertResult::NoConnection;
    try {
        const auto values = insertValues(record, sourceName, destinationName);
        // Element 4 of insertValues() must stay the time stamp: with another type there std::get
        // throws, and the row ends as Failed with the connection dropped.
        const auto& rdate = std::get<platform::OdbcStatement::Timestamp>(values[4]);
        if (!isCalendarTime(rdate)) {
            // No database saw it, so the connection is as good as before.
            m_log(
                "'" +
                platform::loggedValue(literalInsertStatement(record, sourceName, destinationName)) +
                "'; not a calendar time");
            // Cleared so that lastInsertError() does not go on reporting an earlier row's failure.
            m_lastInsertError.reset();
            return InsertResult::NotACalendarTime;
        }
        if (!m_insert)
            m_insert = m_database->prepare(INSERT_SQL);
        m_insert->execute(values);
        return InsertResult::Inserted;
    } catch (const OdbcError& e) {
        // The log shows the row as the literal statement would have carried it.
        m_log("'" +
              platform::loggedValue(literalInsertStatement(record, sourceName, destinationName)) +
              "'; Error:" + platform::loggedMessage(e.message()));
        m_lastInsertError = e.kind();
        drop();
        // A refused row costs the connection too. For example, SQLSTATE 23505 (duplicate key) is
        // class 23 and gives RowRejected, while 08S01 (link lost) gives Failed; both have already
        // been through drop().
        return e.isRowSpecific() ? InsertResult::RowRejected : InsertResult::Failed;
    } catch (const std::exception&) {
        m_log("'" +
              platform::loggedValue(literalInsertStatement(record, sourceName, destinationName)) +
              "'; Error!!!");
        m_lastInsertError.reset();
        drop();
        return InsertResult::Failed;
    }
}

bool LoaderDatabase::checkConnection() {
    if (!m_database)
        return false;
    try {
        // Answered by PostgreSQL, SQLite and SQL Server alike.
        executeDirect(*m_database, "SELECT 1");
        return true;
    } catch (const std::exception&) {
        drop();
        return false;
    }
}

// The pointer holds only until the next drop(), so callers should ask again instead of keeping it.
platform::OdbcConnection* LoaderDatabase::connection() const {
    return m_database && m_database->isOpen() ? m_database.get() : nullptr;
}

void LoaderDatabase::close() {
    drop();
}

// The hook runs on every call, even when no connection exists or the login just failed, so it must
// bear being called repeatedly. It also runs from the destructor, so whatever it uses must still
// be alive then.
void LoaderDatabase::drop() {
    // Statements prepared on the connection go first: their handles die with it.
    m_insert.reset();
    if (m_beforeClose)
        m_beforeClose();
    if (m_database) {
        try {
            if (m_database->isOpen())
                m_database->close();
        } catch (const std::exception&) {
            // The connection is being thrown away; a failed disconnect changes nothing.
        }
        // Reached even when close() threw, so the next connectDatabase() starts with a new
        // connection object.
        m_database.reset();
    }
}
