/*
 * Allocates, moves and frees ODBC handles so that one object at a time owns each: a move empties
 * its source, and both the destructor and move assignment free through reset(), which does nothing
 * on an empty object.
 */
#include "platform/OdbcHandle.h"

#include <utility>

namespace platform::odbc {

OdbcHandle::OdbcHandle(SQLSMALLINT type, SQLHANDLE parent, SQLSMALLINT parentType) : m_type(type) {
    SQLHANDLE made = SQL_NULL_HANDLE;
    // A failed allocation leaves no new handle to ask, so the diagnostics come from the parent.
    const SQLRETURN rc = call("SQLAllocHandle", {parentType, parent},
                              [&] { return SQLAllocHandle(type, parent, &made); });
    if (rc == SQL_NO_DATA || made == SQL_NULL_HANDLE)
        throw OdbcError("HY001", 0, "SQLAllocHandle returned no handle",
                        OdbcErrorKind::OutOfMemory);
    m_handle = made;
}

OdbcHandle::OdbcHandle(OdbcHandle&& other) noexcept
    : m_type(other.m_type), m_handle(std::exchange(other.m_handle, nullptr)) {}

OdbcHandle& OdbcHandle::operator=(OdbcHandle&& other) noexcept {
    // Without this test, self-assignment would free the handle it is meant to keep.
    if (this != &other) {
        reset();
        m_type = other.m_type;
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

void OdbcHandle::reset() noexcept {
    if (m_handle == SQL_NULL_HANDLE)
        return;
    const SQLHANDLE handle = std::exchange(m_handle, nullptr);
    callQuietly("SQLFreeHandle", [&] { return SQLFreeHandle(m_type, handle); });
}

} // namespace platform::odbc
