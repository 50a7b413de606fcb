#include "loader/NameResolver.h"

#include "loader/CURLrs.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <utility>

namespace {

constexpr std::size_t HOST_BUFFER_SIZE = 1025; // NI_MAXHOST
constexpr std::size_t SERVICE_BUFFER_SIZE = 32;

std::string trimmed(const std::string& s) {
    static constexpr const char* BLANKS = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(BLANKS);
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(BLANKS) - first + 1);
}

} // namespace

NameResolver::NameResolver(bool dnsOnly, std::function<platform::OdbcConnection*()> connection,
                           LogFn log)
    : m_dnsOnly(dnsOnly), m_connection(std::move(connection)), m_log(std::move(log)) {}

NameResolver::~NameResolver() {
    releaseConnection();
}

void NameResolver::releaseConnection() {
    m_urlRecordset.reset();
    m_urlQuery.reset();
    m_urlQueryConnection = nullptr;
}

void NameResolver::resolveName(const std::string& address, std::string& name) {
    if (m_dnsOnly) {
        resolveByDns(address, name);
        return;
    }
    if (lookupUrl(address, name))
        return;
    resolveByDns(address, name);
}

bool NameResolver::lookupUrl(const std::string& address, std::string& name) {
    bool result = false;
    m_urlRecordset.reset();
    platform::OdbcConnection* connection = m_connection ? m_connection() : nullptr;
    if (!connection)
        return false;
    try {
        if (!m_urlQuery || m_urlQueryConnection != connection) {
            m_urlQuery.reset();
            m_urlQuery = connection->prepare(CURLrs::QUERY_SQL);
            m_urlQueryConnection = connection;
        }
        m_urlRecordset = std::make_unique<CURLrs>(address, *m_urlQuery);
        if (m_urlRecordset->open()) {
            name = trimmed(m_urlRecordset->m_url);
            if (!name.empty())
                result = true;
            else
                name = address;
        }
        m_urlRecordset.reset();
        return result;
    } catch (const platform::OdbcError& e) {
        m_log("'" + address + "'; Error:" + e.message());
        m_urlRecordset.reset();
        // Prepared afresh next time, in case the tables appear meanwhile.
        m_urlQuery.reset();
        m_urlQueryConnection = nullptr;
        return false;
    }
}

bool NameResolver::resolveByDns(const std::string& address, std::string& name) {
    name = address;
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = inet_addr(address.c_str());
    char host[HOST_BUFFER_SIZE] = {};
    char service[SERVICE_BUFFER_SIZE] = {};
    const int rc =
        getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host,
                    sizeof host, service, sizeof service, NI_NUMERICSERV);
    if (rc != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "getnameinfo() failed:%ld", static_cast<long>(rc));
        m_log(text);
        name = address;
        return false;
    }
    name = host;
    return true;
}
