#pragma once
// A name for an IPv4 address: the database's URL assignment first (unless DNS only), reverse DNS
// as fallback, the address itself when neither answers. Never fails, and never waits more than
// LOOKUP_TIMEOUT for the name service; one that stopped answering (no answer in time, or a
// failure that says it cannot answer) is left alone for a while, so a load goes on at database
// speed while the name service is down, and the log gets a few lines per pause, not two a row.

#include "loader/DnsLookup.h"
#include "platform/Clock.h"
#include "platform/OdbcConnection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CURLrs;

class NameResolver {
public:
    static constexpr std::chrono::milliseconds LOOKUP_TIMEOUT{1000};
    // Lookups in a row that the name service did not answer (a time-out, EAI_AGAIN, EAI_FAIL or
    // EAI_SYSTEM) after which lookups pause, and for how long (monotonic time on
    // platform::Clock). An address the name service knows no name for is an answer.
    static constexpr int FAILURES_BEFORE_PAUSE = 3;
    static constexpr std::chrono::seconds PAUSE{30};
    // Addresses asked ahead of their rows at most, with room beside them for a row's own two.
    static constexpr std::size_t MAX_ASKED_AHEAD = DnsLookup::MAX_OUTSTANDING - 2;

    using LogFn = std::function<void(const std::string&)>;
    // `connection` returns the loader's open connection (or nullptr); it is not owned.
    NameResolver(bool dnsOnly, std::function<platform::OdbcConnection*()> connection, LogFn log,
                 DnsLookup::LookupFn lookup = DnsLookup::systemLookup);
    // Never waits for a lookup still in progress.
    ~NameResolver();
    NameResolver(const NameResolver&) = delete;
    NameResolver& operator=(const NameResolver&) = delete;

    void resolveName(const std::string& address, std::string& name);
    // The next row's addresses, asked of the name service now (DNS only) so that their answers
    // are in by the time resolveName wants them. A hint: nothing else changes.
    void expectNext(const std::string& source, const std::string& destination);
    // The same for the addresses of the rows ahead, in the order they will be resolved: the first
    // MAX_ASKED_AHEAD are asked now, those asked for by an earlier hint kept; hints for addresses
    // not among them are dropped.
    void expectAhead(const std::vector<std::string>& addresses);
    bool lookupUrl(const std::string& address, std::string& name);
    bool resolveByDns(const std::string& address, std::string& name);

    bool dnsOnly() const { return m_dnsOnly; }
    // Drops the URL query (its prepared statement belongs to the connection being closed).
    void releaseConnection();

private:
    // False while lookups pause; logs when a pause ends.
    bool mayAskNameService();

    bool m_dnsOnly;
    std::function<platform::OdbcConnection*()> m_connection;
    LogFn m_log;
    std::unique_ptr<CURLrs> m_urlRecordset;
    // The URL query, prepared once per connection; it must go before that connection closes
    // (LoaderDatabase::setBeforeClose -> releaseConnection).
    std::unique_ptr<platform::OdbcStatement> m_urlQuery;
    platform::OdbcConnection* m_urlQueryConnection = nullptr;
    std::unique_ptr<DnsLookup> m_dns;
    // Lookups asked for ahead, by address, in the order they were hinted.
    std::vector<std::pair<std::string, DnsLookup::Ticket>> m_asked;
    int m_failuresInRow = 0;
    std::optional<platform::MonotonicTime> m_pausedSince;
};
