#pragma once
// The one place every ODBC call goes through: it checks the return code, turns a failure into an
// OdbcError carrying every diagnostic record of the handle, and traces each call to stderr when
// TOLVAR_ODBC_TRACE=1 (names and return codes only, never arguments: they hold passwords).

#include "platform/OdbcError.h"

#include <sql.h>
#include <sqlext.h>

#include <utility>

namespace platform::odbc {

// The handle whose diagnostic records describe a call's failure. For SQLAllocHandle that is the
// input handle, not the one being allocated.
struct DiagnosticHandle {
    SQLSMALLINT type;
    SQLHANDLE handle;
};

bool traceEnabled();
void trace(const char* function, SQLRETURN rc);

// SQL_SUCCESS, SQL_SUCCESS_WITH_INFO and SQL_NO_DATA come back to the caller; everything else
// throws the handle's diagnostics as an OdbcError.
SQLRETURN check(const char* function, SQLRETURN rc, DiagnosticHandle source);

// The OdbcError for a failed call: SQLSTATE and native code of the first record, the texts of
// all records joined by a newline.
OdbcError errorFrom(const char* function, SQLRETURN rc, DiagnosticHandle source);

// Runs `call` (a callable returning SQLRETURN) and checks its result.
template <typename Call>
SQLRETURN call(const char* function, DiagnosticHandle source, Call&& call) {
    const SQLRETURN rc = std::forward<Call>(call)();
    return check(function, rc, source);
}

// For clean-up paths that must not throw: the result is only traced.
template <typename Call> SQLRETURN callQuietly(const char* function, Call&& call) noexcept {
    const SQLRETURN rc = std::forward<Call>(call)();
    if (traceEnabled())
        trace(function, rc);
    return rc;
}

} // namespace platform::odbc
