#include "loader/NameResolver.h"

#include "loader/CURLrs.h"
#include "loader/DnsLookup.h"
#include "loader/LoaderDatabase.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>
#include <netdb.h>
#include <utility>

namespace {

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
    : m_dnsOnly(dnsOnly), m_connection(std::move(connection)), m_log(std::move(log)),
      m_dns(std::make_unique<DnsLookup>(LOOKUP_TIMEOUT)) {}

NameResolver::~NameResolver() {
    releaseConnection();
}

void NameResolver::expectNext(const std::string& source, const std::string& destination) {
    for (const auto& [address, ticket] : m_asked)
        m_dns->forget(ticket);
    m_asked.clear();
    if (!m_dnsOnly || !mayAskNameService())
        return;
    for (const std::string* address : {&source, &destination})
        if (const DnsLookup::Ticket ticket = m_dns->ask(*address))
            m_asked.emplace_back(*address, ticket);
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
        m_log("'" + platform::loggedValue(address) +
              "'; Error:" + platform::loggedValue(e.message()));
        m_urlRecordset.reset();
        // Prepared afresh next time, in case the tables appear meanwhile.
        m_urlQuery.reset();
        m_urlQueryConnection = nullptr;
        return false;
    }
}

bool NameResolver::resolveByDns(const std::string& address, std::string& name) {
    name = address;
    // What glibc reports when no name server answers: a lookup given up on reads the same.
    int rc = EAI_AGAIN;
    bool timedOut = false;
    if (mayAskNameService()) {
        DnsLookup::Ticket ticket = 0;
        const auto asked = std::find_if(m_asked.begin(), m_asked.end(),
                                        [&](const auto& entry) { return entry.first == address; });
        if (asked != m_asked.end()) {
            ticket = asked->second;
            m_asked.erase(asked);
        } else {
            ticket = m_dns->ask(address);
        }
        std::optional<DnsLookup::Answer> answer = m_dns->answer(ticket);
        if (answer) {
            m_timeoutsInRow = 0;
            rc = answer->code;
            if (rc == 0)
                name = answer->host;
        } else {
            timedOut = true;
        }
    }
    if (rc != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "getnameinfo() failed:%ld", static_cast<long>(rc));
        m_log(text);
        name = address;
    }
    if (timedOut && ++m_timeoutsInRow >= TIMEOUTS_BEFORE_PAUSE) {
        m_timeoutsInRow = 0;
        m_pausedSince = platform::Clock::current().monotonicNow();
        static_assert(TIMEOUTS_BEFORE_PAUSE == 3 && PAUSE == std::chrono::seconds(30),
                      "the log line names these numbers");
        m_log("Name lookups stopped for 30 s: the name service did not answer 3 times in a row");
    }
    return rc == 0;
}

bool NameResolver::mayAskNameService() {
    if (!m_pausedSince)
        return true;
    // Monotonic: a wall clock set back or forward meanwhile neither stretches nor ends the pause.
    if (platform::monotonicSince(*m_pausedSince) < PAUSE)
        return false;
    m_pausedSince.reset();
    m_log("Name lookups resumed");
    return true;
}
