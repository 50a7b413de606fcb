#pragma once
// The process's one ODBC environment (ODBC 3 behaviour), created on first use from any thread.

#include <sql.h>

namespace platform {

class OdbcEnvironment {
public:
    // Throws OdbcError when the driver manager cannot make the environment; the next call
    // tries again.
    static SQLHENV handle();
};

} // namespace platform
