#pragma once
// The inside of a prepared statement. Internal to the ODBC layer.

#include "platform/OdbcConnection.h"
#include "platform/OdbcSession.h"

#include <memory>

namespace platform {

struct OdbcStatement::Impl {
    Impl(std::shared_ptr<odbc::OdbcSession> session, odbc::OdbcHandle statement);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Binds the values and runs the statement; returns SQLExecute's result.
    SQLRETURN run(const std::vector<Value>& values);

    std::shared_ptr<odbc::OdbcSession> session;
    odbc::OdbcHandle statement;
    int appliedTimeout;
};

} // namespace platform
