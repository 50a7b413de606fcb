#pragma once
// Owns one ODBC handle and frees it with SQLFreeHandle.

#include "platform/OdbcCall.h"

namespace platform::odbc {

class OdbcHandle {
public:
    OdbcHandle() = default;
    // Allocates a handle of `type` under `parent`; throws OdbcError.
    OdbcHandle(SQLSMALLINT type, SQLHANDLE parent, SQLSMALLINT parentType);
    ~OdbcHandle() { reset(); }
    OdbcHandle(OdbcHandle&& other) noexcept;
    OdbcHandle& operator=(OdbcHandle&& other) noexcept;
    OdbcHandle(const OdbcHandle&) = delete;
    OdbcHandle& operator=(const OdbcHandle&) = delete;

    SQLHANDLE get() const { return m_handle; }
    SQLSMALLINT type() const { return m_type; }
    explicit operator bool() const { return m_handle != SQL_NULL_HANDLE; }
    DiagnosticHandle diagnostics() const { return {m_type, m_handle}; }
    void reset() noexcept;

private:
    SQLSMALLINT m_type = 0;
    SQLHANDLE m_handle = SQL_NULL_HANDLE;
};

} // namespace platform::odbc
