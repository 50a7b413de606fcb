/*
 * Runs the caller's prepared query with the address bound; without a row m_url stays unchanged.
 */
#include "loader/CURLrs.h"

#include <utility>

CURLrs::CURLrs(std::string address, platform::OdbcStatement& query)
    : m_ip(std::move(address)), m_query(query) {}

bool CURLrs::open() {
    const auto url = m_query.queryFirstText({m_ip}, URL_LIMIT);
    if (!url)
        return false;
    m_url = *url;
    return true;
}
