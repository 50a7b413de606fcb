#pragma once
// The insert of one accounting row: the literal text that is logged when it fails, and the values
// bound to the prepared statement that actually runs.

#include "loader/RecordParser.h"
#include "platform/OdbcConnection.h"

#include <string>
#include <vector>

inline constexpr const char* INSERT_SQL =
    "insert into OSKA_TRAFFIC(IPS,IPD,PACKETS,BYTES,RDATE,SNAME,DNAME) VALUES(?,?,?,?,?,?,?)";

// The statement as text, names with apostrophes doubled.
std::string literalInsertStatement(const AccountingRecord& record, const std::string& sourceName,
                                   const std::string& destinationName);

// Parameter values for INSERT_SQL. Counts too large for 64 bits bind as text so that the database
// itself rejects them as out of range.
std::vector<platform::OdbcStatement::Value> insertValues(const AccountingRecord& record,
                                                         const std::string& sourceName,
                                                         const std::string& destinationName);

// "{ts 'YYYY-MM-DD hh:mm:ss'}" to its fields (digits only checked by the parser).
platform::OdbcStatement::Timestamp timestampOf(const std::string& escape);

// False for a time that names no real moment (2009-02-30, 24:00:00). The parser checks digits
// only, and SQLite would store such a value as given.
bool isCalendarTime(const platform::OdbcStatement::Timestamp& t);

// Every apostrophe doubled.
std::string doubleApostrophes(const std::string& s);
