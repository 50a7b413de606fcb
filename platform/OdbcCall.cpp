/*
 * Turns ODBC return codes into results, trace lines or OdbcError exceptions. check() traces a
 * code, lets the non-failures through and otherwise throws what errorFrom() builds from the
 * handle's diagnostic records. Those records last only until the next ordinary call on that
 * handle, so they must be read before anything else uses or frees it.
 */
#include "platform/OdbcCall.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::odbc {

namespace {

// A broken driver could report records for ever.
constexpr SQLSMALLINT MAX_RECORDS = 64;
// The buffer length argument is a SQLSMALLINT.
constexpr std::size_t MAX_TEXT_BUFFER = 32767;

const char* returnCodeName(SQLRETURN rc) {
    switch (rc) {
    case SQL_SUCCESS:
        return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO:
        return "SQL_SUCCESS_WITH_INFO";
    case SQL_NO_DATA:
        return "SQL_NO_DATA";
    case SQL_ERROR:
        return "SQL_ERROR";
    case SQL_INVALID_HANDLE:
        return "SQL_INVALID_HANDLE";
    case SQL_NEED_DATA:
        return "SQL_NEED_DATA";
    case SQL_STILL_EXECUTING:
        return "SQL_STILL_EXECUTING";
    default:
        return "?";
    }
}

struct Record {
    std::string sqlState;
    SQLINTEGER nativeCode = 0;
    std::string text;
};

// Reads one record, growing the text buffer when the driver's text does not fit.
bool readRecord(DiagnosticHandle source, SQLSMALLINT number, Record& record) {
    SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
    std::string text(SQL_MAX_MESSAGE_LENGTH, '\0');
    for (;;) {
        SQLSMALLINT length = 0;
        // callQuietly, not call: a failed read has to end the loop in errorFrom(), not enter
        // check() and errorFrom() again.
        const SQLRETURN rc = callQuietly("SQLGetDiagRec", [&] {
            return SQLGetDiagRec(source.type, source.handle, number, state, &record.nativeCode,
                                 reinterpret_cast<SQLCHAR*>(text.data()),
                                 static_cast<SQLSMALLINT>(text.size()), &length);
        });
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            return false;
        // `length` leaves out the terminating NUL, so a text of 512 bytes does not fit a buffer of
        // 512.
        if (length >= 0 && static_cast<std::size_t>(length) >= text.size() &&
            text.size() < MAX_TEXT_BUFFER) {
            // A 700-byte text is cut in the first buffer and fits the second, which has 701 bytes.
            // Once the buffer has MAX_TEXT_BUFFER bytes, the text is taken as it came.
            text.assign(std::min(static_cast<std::size_t>(length) + 1, MAX_TEXT_BUFFER), '\0');
            continue;
        }
        // Drops the NUL fill behind the text, which would otherwise end up inside the joined
        // message.
        text.resize(std::strlen(text.c_str()));
        record.text = std::move(text);
        record.sqlState = reinterpret_cast<const char*>(state);
        return true;
    }
}

} // namespace

bool traceEnabled() {
    // Read once, on the first call; changing the variable later has no effect in this process.
    static const bool enabled = [] {
        const char* value = std::getenv("TOLVAR_ODBC_TRACE");
        return value && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

void trace(const char* function, SQLRETURN rc) {
    std::fprintf(stderr, "odbc: %s -> %d %s\n", function, static_cast<int>(rc), returnCodeName(rc));
}

SQLRETURN check(const char* function, SQLRETURN rc, DiagnosticHandle source) {
    if (traceEnabled())
        trace(function, rc);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA)
        return rc;
    throw errorFrom(function, rc, source);
}

OdbcError errorFrom(const char* function, SQLRETURN rc, DiagnosticHandle source) {
    std::string sqlState;
    long nativeCode = 0;
    std::string message;
    // An invalid handle has no records to read, so the message falls back to function and code, as
    // in "SQLPrepare failed (SQL_INVALID_HANDLE)".
    if (rc != SQL_INVALID_HANDLE && source.handle != SQL_NULL_HANDLE) {
        Record record;
        for (SQLSMALLINT number = 1; number <= MAX_RECORDS && readRecord(source, number, record);
             ++number) {
            if (number == 1) {
                sqlState = record.sqlState;
                nativeCode = record.nativeCode;
            } else {
                message += '\n';
            }
            message += record.text;
        }
    }
    if (message.empty())
        message = std::string(function) + " failed (" + returnCodeName(rc) + ")";
    // Classified first, since the return statement moves the strings away.
    const OdbcErrorKind kind = OdbcError::classify(sqlState, nativeCode, message);
    return OdbcError(std::move(sqlState), nativeCode, std::move(message), kind);
}

} // namespace platform::odbc
