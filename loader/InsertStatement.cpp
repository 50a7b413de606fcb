/*
 * Turns one parsed accounting record into two forms of the same insert: values to bind and a
 * literal statement for the log. Counts and timestamps arrive as digit text and are converted
 * without checking the digits again. Whether the timestamp names a real moment is a separate test,
 * which the caller runs on the converted value.
 */
#include "loader/InsertStatement.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace {

// Digits only (the parser made sure); nullopt when the value does not fit.
std::optional<std::int64_t> toInt64(const std::string& digits) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char c : digits) {
        const int d = c - '0';
        // Tested before multiplying, since signed overflow is undefined: for a last digit 8 the
        // limit is 922337203685477579, so 9223372036854775808 is refused while 9223372036854775807
        // still fits.
        if (value > (max - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

platform::OdbcStatement::Value countValue(const std::string& digits) {
    if (const auto n = toInt64(digits))
        return *n;
    return digits;
}

int number(const std::string& s, std::size_t pos, std::size_t len) {
    int value = 0;
    // The size check makes a short string yield the digits it has instead of a read past its end.
    for (std::size_t i = pos; i < pos + len && i < s.size(); ++i)
        value = value * 10 + (s[i] - '0');
    return value;
}

} // namespace

std::string doubleApostrophes(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 2);
    for (const char c : s) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

std::string literalInsertStatement(const AccountingRecord& record, const std::string& sourceName,
                                   const std::string& destinationName) {
    std::string sql = "insert into OSKA_TRAFFIC(IPS,IPD,PACKETS,BYTES,RDATE,SNAME,DNAME) VALUES(";
    sql += "'" + record.source + "',";
    sql += "'" + record.destination + "',";
    sql += record.packets + ",";
    sql += record.bytes + ",";
    // Goes in without added quotes because it is already a complete {ts '...'} escape.
    sql += record.timestamp + ",";
    sql += "'" + doubleApostrophes(sourceName) + "',";
    sql += "'" + doubleApostrophes(destinationName) + "'";
    sql += ")";
    return sql;
}

platform::OdbcStatement::Timestamp timestampOf(const std::string& escape) {
    // {ts 'YYYY-MM-DD hh:mm:ss'}
    //      5    10 13 16 19 22
    return {number(escape, 5, 4),  number(escape, 10, 2), number(escape, 13, 2),
            number(escape, 16, 2), number(escape, 19, 2), number(escape, 22, 2)};
}

bool isCalendarTime(const platform::OdbcStatement::Timestamp& t) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1)
        return false;
    // 2000 is a leap year through the 400 rule and 1900 is not, so 1900-02-29 fails below.
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    const int days = DAYS[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
    return t.day <= days && t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

std::vector<platform::OdbcStatement::Value> insertValues(const AccountingRecord& record,
                                                         const std::string& sourceName,
                                                         const std::string& destinationName) {
    // The order must match the question marks of INSERT_SQL; insertRow also reads the timestamp
    // back at index 4.
    return {record.source,
            record.destination,
            countValue(record.packets),
            countValue(record.bytes),
            timestampOf(record.timestamp),
            sourceName,
            destinationName};
}
