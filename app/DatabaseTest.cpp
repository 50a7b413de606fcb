/*
 * Opens a connection only to learn the completed string, closes it at once and turns the outcome,
 * success or OdbcError, into a DatabaseTestResult.
 */
#include "app/DatabaseTest.h"

#include "app/ConnectStringCleaner.h"
#include "platform/OdbcConnection.h"
#include "platform/OdbcPromptWindow.h"

DatabaseTestResult testDatabase(const std::string& connectString, std::uintptr_t window) {
    DatabaseTestResult result;
    std::string completed;
    try {
        // unixODBC reads a window argument as its prompt record, never as a bare window.
        const platform::OdbcPromptWindow parent(window);
        platform::OdbcConnection connection;
        completed = connection.openComplete(connectString, window ? parent.handle() : 0);
        connection.close();
    } catch (const platform::OdbcError& e) {
        result.cancelled = e.kind() == platform::OdbcErrorKind::NoData;
        result.shown = result.cancelled ? "I Cannnot Open data Source" : e.message();
        return result;
    }
    result.connected = true;
    // Cleaning has to come first: keepEnteredDriver looks for "DSN=;" at the very start, where an
    // "ODBC;" prefix would hide it.
    result.shown = keepEnteredDriver(cleanConnectString(std::move(completed)), connectString);
    return result;
}
