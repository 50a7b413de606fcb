#include "platform/OdbcEnvironment.h"

#include "platform/OdbcHandle.h"

namespace platform {

namespace {

odbc::OdbcHandle makeEnvironment() {
    odbc::OdbcHandle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE, SQL_HANDLE_ENV);
    odbc::call("SQLSetEnvAttr", env.diagnostics(), [&] {
        return SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION,
                             reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    });
    return env;
}

} // namespace

SQLHENV OdbcEnvironment::handle() {
    // A function-local static is initialised once even when threads race here; a throwing
    // initialisation is retried by the next caller.
    static const odbc::OdbcHandle env = makeEnvironment();
    return env.get();
}

} // namespace platform
