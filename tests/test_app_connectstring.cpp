// The connection string kept after Connect.

#include "app/ConnectStringCleaner.h"

#include <gtest/gtest.h>

namespace {

struct CleanCase {
    const char* completed;
    const char* kept;
};

const CleanCase CLEAN_CASES[] = {
    // Prefix, then user, password and server between other attributes: only DSN and DATABASE stay.
    {"ODBC;DSN=acct;UID=ops;PWD=s3cret;SERVER=db1;DATABASE=traffic", "DSN=acct;DATABASE=traffic"},
    {"DSN=acct;UID=ops;PWD=s3cret;DATABASE=traffic", "DSN=acct;DATABASE=traffic"},
    // The last attribute stays, unless it is the password: that never stays in the field.
    {"DSN=acct;UID=ops;PWD=s3cret", "DSN=acct"},
    {"DSN=acct;SERVER=db1", "DSN=acct;SERVER=db1"},
    {"DSN=acct;UID=ops", "DSN=acct;UID=ops"},
    // Without a data source the server attribute is the only one naming the server: it stays.
    {"DRIVER={PostgreSQL Unicode};DATABASE=t;SERVER=db1;PORT=5432;UID=u;PWD=p",
     "DRIVER={PostgreSQL Unicode};DATABASE=t;SERVER=db1;PORT=5432"},
    {"DSN=;Database=/x.db;SERVER=db1;Timeout=2", "DSN=;Database=/x.db;SERVER=db1;Timeout=2"},
    {"dsn=acct;SERVER=db1;Z=1", "dsn=acct;Z=1"},
    {"FILEDSN=/etc/acct.dsn;SERVER=db1;Z=1", "FILEDSN=/etc/acct.dsn;Z=1"},
    // Case-sensitive: another letter case is kept.
    {"DSN=acct;uid=ops;Pwd=x;Server=db1;PORT=5432", "DSN=acct;uid=ops;Pwd=x;Server=db1;PORT=5432"},
    // At the very start there is no leading ';': never found.
    {"UID=ops;DSN=acct;PORT=5432", "UID=ops;DSN=acct;PORT=5432"},
    // Only the first occurrence of each goes.
    {"DSN=a;UID=one;X=1;UID=two;Y=2", "DSN=a;X=1;UID=two;Y=2"},
    // The prefix test looks at four characters only and always drops five.
    {"ODBCX=1;DSN=a", "=1;DSN=a"},
    {"odbc;DSN=a", "odbc;DSN=a"},
    {"ODBC;", ""},
    {"ODBC", ""},
    {"", ""},
    // The order matters: after ";UID=" is cut, ";PWD=" is searched in what is left.
    {"DSN=a;PWD=p;UID=u;Z=1", "DSN=a;Z=1"},
    // A server attribute inside another value is still found as ";SERVER=".
    {"DSN=a;SERVERNAME=x;SERVER=y;Z=1", "DSN=a;SERVERNAME=x;Z=1"},
    // A braced password may hold ';': all of it goes, not just what precedes its first ';'.
    {"DSN=a;PWD={pa;ss};DATABASE=t", "DSN=a;DATABASE=t"},
    {"DSN=a;PWD={p}}a;ss};DATABASE=t", "DSN=a;DATABASE=t"},
    {"DSN=a;PWD={pa;ss}", "DSN=a"},
    // A value without its closing brace runs to the end, as a driver reads it: nothing of such a
    // password stays either.
    {"DSN=a;PWD={pa;ss;DATABASE=t", "DSN=a"},
    // Blanks before the brace do not end the password at its first ';'.
    {"DSN=a;PWD= {pa;ss};DATABASE=t", "DSN=a;DATABASE=t"},
};

TEST(ConnectStringCleaner, KeepsWhatTheLoaderMustNotAddItself) {
    for (const auto& c : CLEAN_CASES)
        EXPECT_EQ(cleanConnectString(c.completed), c.kept) << "completed: " << c.completed;
}

TEST(ConnectStringCleaner, EmptyDataSourceNameTakesTheEnteredDriver) {
    const struct {
        const char* cleaned;
        const char* entered;
        const char* kept;
    } cases[] = {
        {"DSN=;Database=/x.db;Timeout=2", "Driver=SQLite3;Database=/x.db;",
         "DRIVER=SQLite3;Database=/x.db;Timeout=2"},
        {"DSN=;Database=/x.db", "driver={SQLite 3};Database=/x.db",
         "DRIVER={SQLite 3};Database=/x.db"},
        // Named, or naming its driver already, or nothing to take: left alone.
        {"DSN=acct;Database=t", "DRIVER=x;Database=t", "DSN=acct;Database=t"},
        {"DSN=;Driver=SQLite3;Database=/x.db", "DRIVER=y", "DSN=;Driver=SQLite3;Database=/x.db"},
        {"DSN=;Database=/x.db", "DSN=;Database=/x.db", "DSN=;Database=/x.db"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keepEnteredDriver(c.cleaned, c.entered), c.kept) << c.cleaned;
}

} // namespace
