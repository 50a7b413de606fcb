#include "loader/NameResolver.h"

#include "loader/CURLrs.h"
#include "loader/DnsLookup.h"
#include "loader/LoaderDatabase.h"
#include "platform/Clock.h"
#include "platform/Trim.h"

#include <algorithm>
#include <cstdio>
#include <netdb.h>
#include <utility>

namespace {

// What glibc answers when no name server does, or when the one it asked fails: the name service
// is not answering, as when it is silent.
bool saysNotAnswering(int code) {
    return code == EAI_AGAIN || code == EAI_FAIL || code == EAI_SYSTEM;
}

} // namespace

NameResolver::NameResolver(bool dnsOnly, std::function<platform::OdbcConnection*()> connection,
                           LogFn log, DnsLookup::LookupFn lookup)
    : m_dnsOnly(dnsOnly), m_connection(std::move(connection)), m_log(std::move(log)),
      m_dns(std::make_unique<DnsLookup>(LOOKUP_TIMEOUT, std::move(lookup))) {}

NameResolver::~NameResolver() {
    releaseConnection();
}

void NameResolver::expectNext(const std::string& source, const std::string& destination) {
    expectAhead({source, destination});
}

void NameResolver::expectAhead(const std::vector<std::string>& addresses) {
    std::vector<std::pair<std::string, DnsLookup::Ticket>> kept;
    if (m_dnsOnly && mayAskNameService()) {
        const std::size_t count = std::min(addresses.size(), MAX_ASKED_AHEAD);
        for (std::size_t i = 0; i < count; ++i) {
            const auto asked = std::find_if(m_asked.begin(), m_asked.end(), [&](const auto& entry) {
                return entry.first == addresses[i];
            });
            if (asked != m_asked.end()) {
                kept.push_back(std::move(*asked));
                m_asked.erase(asked);
            } else if (const DnsLookup::Ticket ticket = m_dns->ask(addresses[i])) {
                kept.emplace_back(addresses[i], ticket);
            }
        }
    }
    for (const auto& [address, ticket] : m_asked)
        m_dns->forget(ticket);
    m_asked = std::move(kept);
}

void NameResolver::releaseConnection() {
    // The recordset was built on the query, so it goes first. Plain member destruction would
    // reverse this, as m_urlQuery is declared later.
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
            name = platform::trimWhite(m_urlRecordset->m_url);
            if (!name.empty())
                result = true;
            else
                name = address;
        }
        m_urlRecordset.reset();
        return result;
    } catch (const platform::OdbcError& e) {
        m_log("'" + platform::loggedValue(address) +
              "'; Error:" + platform::loggedMessage(e.message()));
        m_urlRecordset.reset();
        // Prepared afresh next time, in case the tables appear meanwhile.
        m_urlQuery.reset();
        m_urlQueryConnection = nullptr;
        return false;
    }
}

bool NameResolver::resolveByDns(const std::string& address, std::string& name) {
    name = address;
    // While lookups pause nothing is asked, and so nothing failed to log: a name service that is
    // down costs a few lines per pause, not two a row.
    if (!mayAskNameService())
        return false;
    DnsLookup::Ticket ticket = 0;
    const auto asked = std::find_if(m_asked.begin(), m_asked.end(),
                                    [&](const auto& entry) { return entry.first == address; });
    if (asked != m_asked.end()) {
        ticket = asked->second;
        m_asked.erase(asked);
    } else {
        ticket = m_dns->ask(address);
    }
    const std::optional<DnsLookup::Answer> answer = m_dns->answer(ticket);
    // What glibc reports when no name server answers: a lookup given up on reads the same.
    const int rc = answer ? answer->code : EAI_AGAIN;
    if (rc == 0) {
        name = answer->host;
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "getnameinfo() failed:%ld", static_cast<long>(rc));
        m_log(text);
    }
    if (!saysNotAnswering(rc)) {
        m_failuresInRow = 0;
    } else if (++m_failuresInRow >= FAILURES_BEFORE_PAUSE) {
        m_failuresInRow = 0;
        m_pausedSince = platform::Clock::current().monotonicNow();
        // Hints asked for meanwhile would only come back unanswered.
        for (const auto& [hinted, hintTicket] : m_asked)
            m_dns->forget(hintTicket);
        m_asked.clear();
        static_assert(FAILURES_BEFORE_PAUSE == 3 && PAUSE == std::chrono::seconds(30),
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
