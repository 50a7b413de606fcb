// The queued-line grammar, the insert text and its bound values, the login joined to the
// connection string, and the logged form of a value.

#include "loader/InsertStatement.h"
#include "loader/LoaderDatabase.h"
#include "loader/RecordParser.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace {

// 26 characters: 5 for "{ts '", 19 for date and time, 2 for "'}". It has to stay above LINE_CASES,
// which is built from it, because objects of one file are initialised in the order of their
// definition.
const std::string TS = "{ts '2009-03-02 10:15:30'}";

struct LineCase {
    const char* what;
    std::string line;
    bool accepted;
    // This and the fields below are compared for accepted lines only, so the rejected cases leave
    // them empty.
    const char* source = "";
    const char* destination = "";
    const char* packets = "";
    const char* bytes = "";
};

// The parts are expected as text, exactly as written: 007 stays 007. White space is optional after
// the escape but needed between the four columns, and whatever follows the digits of the byte
// count is ignored. The shortest accepted line is thus the 26 characters of the escape plus "1 2 3
// 4", 33 in all. Several rejected lines are shorter than an escape and check that the parser does
// not read past their end.
const LineCase LINE_CASES[] = {
    {"worked example", TS + " 10.1.1.1   10.2.2.2   5   300", true, "10.1.1.1", "10.2.2.2", "5",
     "300"},
    {"no blank after the escape", TS + "10.1.1.1 10.2.2.2 5 300", true, "10.1.1.1", "10.2.2.2", "5",
     "300"},
    {"tab, vertical tab and form feed separate", TS + "\t10.1.1.1\v10.2.2.2\f5 \t300", true,
     "10.1.1.1", "10.2.2.2", "5", "300"},
    {"extra column ignored", TS + " 10.1.1.1 10.2.2.2 5 300 7", true, "10.1.1.1", "10.2.2.2", "5",
     "300"},
    {"text glued to the byte count ignored", TS + " 1.2.3.4 5.6.7.8 5 300abc", true, "1.2.3.4",
     "5.6.7.8", "5", "300"},
    {"leading zeros stay", TS + " 010.1.1.1 10.2.2.2 007 0300", true, "010.1.1.1", "10.2.2.2",
     "007", "0300"},
    {"any mix of digits and dots is an address", TS + " ... 1.2.3.4.5.6 1 2", true, "...",
     "1.2.3.4.5.6", "1", "2"},
    {"digits are not range checked", "{ts '9999-99-99 99:99:99'} 1 2 3 4", true, "1", "2", "3",
     "4"},
    {"shortest accepted line", TS + "1 2 3 4", true, "1", "2", "3", "4"},

    {"empty line", "", false},
    {"20 characters with a brace", "{ts '2009-03-02 10:1", false},
    {"21 characters with a brace but no escape", "{ts '2009-03-02 10:15", false},
    {"25 characters", "{ts '2009-03-02 10:15:30'", false},
    {"command echo", "Router#show ip accounting checkpoint", false},
    {"column header", "   Source           Destination              Packets               Bytes",
     false},
    {"data age line", "Accounting data age is 3", false},
    {"table row without escape", "10.1.1.1         10.2.2.2                     5       300",
     false},
    {"blank before the escape", " " + TS + " 10.1.1.1 10.2.2.2 5 300", false},
    {"text before the escape", "x" + TS + " 10.1.1.1 10.2.2.2 5 300", false},
    {"letter in the escape's digits", "{ts '2009-03-0x 10:15:30'} 10.1.1.1 10.2.2.2 5 300", false},
    {"wrong separator in the escape", "{ts '2009/03/02 10:15:30'} 10.1.1.1 10.2.2.2 5 300", false},
    {"escape without closing brace", "{ts '2009-03-02 10:15:30'x 10.1.1.1 10.2.2.2 5 300", false},
    {"escape only", TS, false},
    {"escape and blanks only", TS + "    ", false},
    {"ends after the source", TS + " 10.1.1.1", false},
    {"ends after the destination", TS + " 10.1.1.1 10.2.2.2", false},
    {"ends right after the packet count", TS + " 10.1.1.1 10.2.2.2 5", false},
    {"byte count missing after a blank", TS + " 10.1.1.1 10.2.2.2 5 ", false},
    {"byte count not a number", TS + " 10.1.1.1 10.2.2.2 5 x300", false},
    {"comma instead of white space", TS + " 10.1.1.1,10.2.2.2,5,300", false},
    {"letter glued to the source", TS + " 10.1.1.1x 10.2.2.2 5 300", false},
    {"dot in the packet count", TS + " 10.1.1.1 10.2.2.2 5.0 300", false},
    {"source not digits", TS + " host 10.2.2.2 5 300", false},
    {"CR is not white space", TS + "\r10.1.1.1 10.2.2.2 5 300", false},
};

TEST(RecordParser, AcceptsExactlyTheQueuedRowForm) {
    for (const auto& c : LINE_CASES) {
        SCOPED_TRACE(c.what);
        const auto record = parseQueuedLine(c.line);
        ASSERT_EQ(record.has_value(), c.accepted);
        if (!record)
            continue;
        // The timestamp keeps the whole escape with braces and quotes, since
        // literalInsertStatement() puts it into the statement as it is.
        EXPECT_EQ(record->timestamp, c.line.substr(0, 26));
        EXPECT_EQ(record->source, c.source);
        EXPECT_EQ(record->destination, c.destination);
        EXPECT_EQ(record->packets, c.packets);
        EXPECT_EQ(record->bytes, c.bytes);
    }
}

TEST(InsertStatement, WorkedExampleByteForByte) {
    const auto record = parseQueuedLine(TS + " 10.1.1.1   10.2.2.2   5   300");
    ASSERT_TRUE(record);
    // The counts and the time escape stand without quotes and the addresses and names within them;
    // only the apostrophe inside o'brien is doubled.
    EXPECT_EQ(literalInsertStatement(*record, "alpha", "o'brien"),
              "insert into OSKA_TRAFFIC(IPS,IPD,PACKETS,BYTES,RDATE,SNAME,DNAME) "
              "VALUES('10.1.1.1','10.2.2.2',5,300,{ts '2009-03-02 10:15:30'},'alpha','o''brien')");
}

TEST(InsertStatement, DoublesEveryApostrophe) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},
                 {"plain", "plain"},
                 {"o'brien", "o''brien"},
                 {"'", "''"},
                 {"''", "''''"},
                 {"a'b'c'", "a''b''c''"},
                 {"x'); drop table OSKA_TRAFFIC; --", "x''); drop table OSKA_TRAFFIC; --"}};
    for (const auto& c : cases)
        EXPECT_EQ(doubleApostrophes(c.in), c.out) << c.in;
}

TEST(InsertStatement, BindsNamesUnchangedAndCountsAsNumbers) {
    const auto record = parseQueuedLine(TS + " 10.1.1.1 10.2.2.2 007 300");
    ASSERT_TRUE(record);
    // The values follow the column order of the insert text: IPS, IPD, PACKETS, BYTES, RDATE,
    // SNAME, DNAME. The record still holds 007 as text; it becomes the number 7 here.
    const auto values = insertValues(*record, "alpha", "o'brien");
    ASSERT_EQ(values.size(), 7u);
    EXPECT_EQ(std::get<std::string>(values[0]), "10.1.1.1");
    EXPECT_EQ(std::get<std::string>(values[1]), "10.2.2.2");
    EXPECT_EQ(std::get<std::int64_t>(values[2]), 7);
    EXPECT_EQ(std::get<std::int64_t>(values[3]), 300);
    const auto& ts = std::get<platform::OdbcStatement::Timestamp>(values[4]);
    EXPECT_EQ((std::array{ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second}),
              (std::array{2009, 3, 2, 10, 15, 30}));
    // Bound, so the apostrophe is not doubled.
    EXPECT_EQ(std::get<std::string>(values[5]), "alpha");
    EXPECT_EQ(std::get<std::string>(values[6]), "o'brien");
}

TEST(InsertStatement, CountsBeyondSixtyFourBitsStayText) {
    const struct {
        const char* digits;
        bool fits;
    } cases[] = {{"9223372036854775807", true},
                 {"9223372036854775808", false},
                 {"00000000000000000000000000001", true},
                 {"99999999999999999999", false}};
    for (const auto& c : cases) {
        const auto record = parseQueuedLine(TS + " 1.1.1.1 2.2.2.2 " + c.digits + " " + c.digits);
        ASSERT_TRUE(record);
        const auto values = insertValues(*record, "a", "b");
        EXPECT_EQ(std::holds_alternative<std::int64_t>(values[2]), c.fits) << c.digits;
        EXPECT_EQ(std::holds_alternative<std::int64_t>(values[3]), c.fits) << c.digits;
        // A count that is too large is bound as its own digits, so it is neither cut short nor
        // wrapped round to another number.
        if (!c.fits) {
            EXPECT_EQ(std::get<std::string>(values[3]), c.digits);
        }
    }
}

TEST(InsertStatement, RejectsTimesThatNameNoMoment) {
    const struct {
        const char* escape;
        bool valid;
    } cases[] = {{"{ts '2009-03-02 10:15:30'}", true},  {"{ts '2008-02-29 00:00:00'}", true},
                 {"{ts '2000-02-29 23:59:59'}", true},  {"{ts '2009-02-29 10:15:30'}", false},
                 {"{ts '1900-02-29 10:15:30'}", false}, {"{ts '2009-02-30 10:15:30'}", false},
                 {"{ts '2009-04-31 10:15:30'}", false}, {"{ts '2009-13-01 10:15:30'}", false},
                 {"{ts '2009-00-01 10:15:30'}", false}, {"{ts '2009-01-00 10:15:30'}", false},
                 {"{ts '2009-01-01 24:00:00'}", false}, {"{ts '2009-01-01 10:60:00'}", false},
                 {"{ts '2009-01-01 10:15:60'}", false}, {"{ts '0000-01-01 10:15:30'}", false}};
    for (const auto& c : cases)
        EXPECT_EQ(isCalendarTime(timestampOf(c.escape)), c.valid) << c.escape;
}

TEST(ConnectionString, JoinsLoginEveryTime) {
    ConnectionSettings settings{"DSN=traffic", "loader", "", ""};
    LoaderDatabase db(settings, [](const std::string&) {});
    EXPECT_EQ(db.connectionString(), "DSN=traffic;UID=loader;PWD=");
    settings.dbUserPassword = "s3cret";
    EXPECT_EQ(db.connectionString(), "DSN=traffic;UID=loader;PWD=s3cret");
}

TEST(LoggedValue, LongValuesShowTheirBeginningAndTheirLength) {
    // Exactly the limit: 1000 characters are shown whole, and one more brings the cut and the note
    // with the full length.
    const std::string thousand(1000, 'a');
    EXPECT_EQ(platform::loggedValue(""), "");
    EXPECT_EQ(platform::loggedValue("short"), "short");
    EXPECT_EQ(platform::loggedValue(thousand), thousand);
    EXPECT_EQ(platform::loggedValue(thousand + "b"), thousand + "... (1001 characters)");
    EXPECT_EQ(platform::loggedValue(std::string(5242880, 'x')),
              std::string(1000, 'x') + "... (5242880 characters)");
    // A line that was never held whole: what was kept, and how long it was.
    EXPECT_EQ(platform::loggedValue(thousand, 70000), thousand + "... (70000 characters)");
}

TEST(LoggedValue, DriverMessagesStayOnOneLine) {
    // psqlODBC ends its texts with ";\nError while executing the query".
    EXPECT_EQ(platform::loggedMessage("ERROR: refused 3;\nError while executing the query"),
              "ERROR: refused 3;\\nError while executing the query");
    EXPECT_EQ(platform::loggedMessage("a\r\n\tb\x1b[2J"), "a\\r\\n\\tb\\x1B[2J");
    const std::string message = platform::loggedMessage(std::string(1200, '\n'));
    EXPECT_EQ(message.find('\n'), std::string::npos);
    EXPECT_NE(message.find("... (1200 characters)"), std::string::npos);
}

} // namespace
