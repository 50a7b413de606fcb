#pragma once
// A name for an IPv4 address: the database's URL assignment first (unless DNS only), reverse DNS
// as fallback, the address itself when neither answers. Never fails.

#include "platform/OdbcConnection.h"

#include <functional>
#include <memory>
#include <string>

class CURLrs;

class NameResolver {
public:
    using LogFn = std::function<void(const std::string&)>;
    // `connection` returns the loader's open connection (or nullptr); it is not owned.
    NameResolver(bool dnsOnly, std::function<platform::OdbcConnection*()> connection, LogFn log);
    ~NameResolver();

    void resolveName(const std::string& address, std::string& name);
    bool lookupUrl(const std::string& address, std::string& name);
    bool resolveByDns(const std::string& address, std::string& name);

    bool dnsOnly() const { return m_dnsOnly; }
    // Drops the URL query (its prepared statement belongs to the connection being closed).
    void releaseConnection();

private:
    bool m_dnsOnly;
    std::function<platform::OdbcConnection*()> m_connection;
    LogFn m_log;
    std::unique_ptr<CURLrs> m_urlRecordset;
    // The URL query, prepared once per connection; it must go before that connection closes
    // (LoaderDatabase::setBeforeClose -> releaseConnection).
    std::unique_ptr<platform::OdbcStatement> m_urlQuery;
    platform::OdbcConnection* m_urlQueryConnection = nullptr;
};
