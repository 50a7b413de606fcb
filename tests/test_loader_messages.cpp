// Each of the loader's error lines, produced by its cause: a step of a loader that fails, a spool
// file that cannot be read, a driver that ends a connect without a word or runs out of memory, a
// connection string that turns on a driver's own log.

#include "loader/CSqlThread.h"
#include "loader/LoaderDatabase.h"
#include "loader/LoaderPool.h"
#include "spool/SpoolFiles.h"
#include "tests/support/Ports.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestLoaderHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::TestLoaderHost;

constexpr std::chrono::seconds LOADER_WAIT{120};

// A queued line: time, source, destination, packets, bytes. The id goes into the packet count so
// that rows can be told apart, and both addresses are the same one. The line end is left out;
// callers that write a file add "\r\n".
std::string row(int id) {
    return "{ts '2009-03-02 10:15:30'} 127.0.0.1 127.0.0.1 " + std::to_string(id) + " 100";
}

// A file that cannot be opened reads as an empty string, so a missing spool file shows up as a
// failed comparison and not as an exception.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the content is written out before
// a loader is started on the file.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += "\n  " + l;
    return out;
}

// Counts whole lines only; the same words with anything before or after them do not match.
long countOf(const std::vector<std::string>& lines, const std::string& text) {
    return std::count(lines.begin(), lines.end(), text);
}

// ---------------------------------------------------------------------------------------------
// A loader whose own steps fail: the step's line, once, and the lines stay where they wait.

struct StepCase {
    const char* what;
    std::function<void(TestLoaderHost&)> breakIt;
    const char* logged;
};

TEST(LoaderSteps, AFailingStepLogsItsLineAndKeepsTheLines) {
    const StepCase cases[] = {
        {"the start", [](TestLoaderHost& w) { w.failConnectionSettings = true; },
         "Thread InitInstance() Error!"},
        {"the load", [](TestLoaderHost& w) { w.failRestLines = true; },
         "Thread updateSQL() Error!"},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir tmp;
        TestLoaderHost host(tmp.dir());
        host.queue.stopLoading(); // nothing is loaded: the lines must still be waiting afterwards
        host.capture({row(1), row(2)});
        c.breakIt(host);
        {
            LoaderPool pool(host);
            pool.startLoader();
            ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));
        }
        EXPECT_EQ(countOf(host.logs, c.logged), 1) << joined(host.logs);
        EXPECT_EQ(readFile(SpoolFiles(tmp.dir()).sharedPath()), row(1) + "\r\n" + row(2) + "\r\n");
        EXPECT_EQ(host.queue.activeLoaders(), 0);
        EXPECT_TRUE(host.queue.ownedJournals().empty());
    }
}

// A journal whose progress cannot be read: its lines are not loaded, and the file stays.
TEST(LoaderSteps, UnreadableJournalLogsGetLastData) {
    testsupport::TempDir tmp;
    testsupport::SqliteDatabase database;
    TestLoaderHost host(tmp.dir());
    host.settings.connectString = database.connectionString();
    const SpoolFiles spool(tmp.dir());
    writeFile(spool.journalPath(7), row(1) + "\r\n");
    fs::create_directory(spool.progressPath(7));
    {
        LoaderPool pool(host);
        pool.startLoader();
        ASSERT_TRUE(pool.waitForLoaders(LOADER_WAIT));
    }
    EXPECT_EQ(countOf(host.logs, "getLastData() Error!:" + spool.journalPath(7)), 1)
        << joined(host.logs);
    EXPECT_EQ(readFile(spool.journalPath(7)), row(1) + "\r\n");
    EXPECT_EQ(testsupport::countRows(database.connectionString(), "OSKA_TRAFFIC"), 0);
}

// ---------------------------------------------------------------------------------------------
// The connection's failures that no installed driver produces: a connect that ends with
// SQL_NO_DATA under SQL_DRIVER_NOPROMPT, memory running out in the driver or in the loader.

class FailingDatabase : public LoaderDatabase {
public:
    using LoaderDatabase::LoaderDatabase;
    // An empty function means normal work. One that throws stands for the failure and is run in
    // place of the driver's call.
    std::function<void()> openFails;
    std::function<void()> executeFails;

protected:
    // The hook runs first: when it throws, the real open is not reached and the exception goes to
    // LoaderDatabase's own handling, which is what the test looks at. Without a hook the real
    // connection is opened.
    void openConnection(platform::OdbcConnection& connection, const std::string& connect) override {
        if (openFails)
            openFails();
        LoaderDatabase::openConnection(connection, connect);
    }
    void executeDirect(platform::OdbcConnection& connection,
                       const std::string& statement) override {
        if (executeFails)
            executeFails();
        LoaderDatabase::executeDirect(connection, statement);
    }
};

// In each case one of the two hooks is set and the other is null, so the failure comes either from
// the connect or from the statement.
struct DriverCase {
    const char* what;
    std::function<void()> openFails;
    std::function<void()> executeFails;
    const char* logged;
};

TEST(LoaderConnection, FailuresWithoutTheDriversWordHaveTheirOwnLines) {
    using platform::OdbcError;
    using platform::OdbcErrorKind;
    const DriverCase cases[] = {
        {"connect ended without a connection and without an error",
         [] {
             throw OdbcError("", 0, "SQLDriverConnect returned SQL_NO_DATA", OdbcErrorKind::NoData);
         },
         nullptr, " Can not CDatabase.OpenEx()1"},
        {"the driver ran out of memory while connecting",
         [] { throw OdbcError("HY001", 0, "Memory allocation error", OdbcErrorKind::OutOfMemory); },
         nullptr, ">(Memory overflow)"},
        {"the loader ran out of memory while connecting", [] { throw std::bad_alloc(); }, nullptr,
         ">(Memory overflow)"},
        {"the statement failed in no way the driver reported", nullptr,
         [] { throw std::bad_alloc(); }, "'update OSKA_TRAFFIC set BYTES = 0'; Error!!!"},
    };
    for (const DriverCase& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::SqliteDatabase database;
        ConnectionSettings settings{database.connectionString(), "", "", ""};
        std::vector<std::string> logs;
        FailingDatabase db(settings, [&](const std::string& t) { logs.push_back(t); });
        db.openFails = c.openFails;
        db.executeFails = c.executeFails;
        const bool connected = db.connectDatabase();
        EXPECT_EQ(connected, c.openFails == nullptr);
        if (connected) {
            EXPECT_FALSE(db.executeSql("update OSKA_TRAFFIC set BYTES = 0"));
        }
        EXPECT_EQ(logs, std::vector<std::string>{c.logged});
        // Either way the connection is gone, and the next call tries again.
        EXPECT_EQ(db.connection(), nullptr);
        db.openFails = nullptr;
        db.executeFails = nullptr;
        EXPECT_TRUE(db.connectDatabase());
        EXPECT_EQ(logs.size(), 1u);
    }
}

// ---------------------------------------------------------------------------------------------
// A connection string that makes the driver keep its own log: said once per loader.

TEST(LoaderConnection, DriverLogOnInTheConnectionStringIsSaidOncePerLoader) {
    testsupport::TempDir tmp;
    const std::string trace = tmp.file("trace.log");
    const struct {
        std::string attributes;
        std::optional<std::string> setting; // as the line names it; none: nothing is said
    } cases[] = {
        {"CommLog=1;", "CommLog=1"},
        {"Debug=2;", "Debug=2"},
        {"debug = 1 ;", "debug=1"},
        {"B3=1;", "B3=1"},
        {"Trace=Yes;TraceFile=" + trace + ";", "Trace=Yes"},
        {"TraceFile={" + trace + "};", "TraceFile=" + trace},
        {"CommLog=0;Debug=0;Trace=No;", std::nullopt},
        {"CommLog=;Debug=x;", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        testsupport::SqliteDatabase database;
        ConnectionSettings settings{database.connectionString() + c.attributes, "", "", ""};
        std::vector<std::string> logs;
        LoaderDatabase db(settings, [&](const std::string& t) { logs.push_back(t); });
        ASSERT_TRUE(db.connectDatabase()) << joined(logs);
        // A dropped connection logs in again, without a second word about the driver's log.
        EXPECT_FALSE(db.executeSql("Exec splitDataFast"));
        ASSERT_TRUE(db.connectDatabase());
        std::vector<std::string> said;
        std::copy_if(logs.begin(), logs.end(), std::back_inserter(said), [](const auto& l) {
            return l.rfind("The connection string turns on", 0) == 0;
        });
        std::vector<std::string> expected;
        if (c.setting)
            expected.push_back("The connection string turns on the driver's own log (" +
                               *c.setting +
                               "): the driver may write the database password into its log files");
        EXPECT_EQ(said, expected);
    }
}

} // namespace
