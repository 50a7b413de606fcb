#pragma once
// The URL assignment of one address: the current (rdate2 IS NULL) url row of its ipurl rows.
// One object per lookup, run on a statement prepared once per connection; the address is a
// bound parameter, never part of the query text.

#include "platform/OdbcConnection.h"

#include <cstddef>
#include <string>

class CURLrs {
public:
    static constexpr const char* QUERY_SQL =
        "select URL from url ,ipurl where ipurl.rdate2 IS NULL and url.id=ipurl.id_url and "
        "ipurl.ip=?";
    static constexpr std::size_t URL_LIMIT = 256;

    // `query` is QUERY_SQL prepared on the loader's open connection.
    CURLrs(std::string address, platform::OdbcStatement& query);
    CURLrs(const CURLrs&) = delete;
    CURLrs& operator=(const CURLrs&) = delete;

    // Runs the query; true when it has a first row, whose URL (NULL as empty) is then in m_url.
    // The cursor is closed again before it returns. Throws platform::OdbcError.
    bool open();

    std::string m_ip;
    std::string m_url;

private:
    platform::OdbcStatement& m_query;
};
