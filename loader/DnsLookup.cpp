#include "loader/DnsLookup.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <utility>

namespace {

constexpr std::size_t HOST_BUFFER_SIZE = 1025; // NI_MAXHOST
constexpr std::size_t SERVICE_BUFFER_SIZE = 32;

// Waking a sleeping thread costs 30-40 us on a virtual machine, several times what a lookup that
// /etc/hosts answers costs. A loader asks for two names and then inserts (about 200 us on a local
// PostgreSQL), so the caller watches for a quick answer, and the worker for the next request,
// before they sleep; the worker's watch outlasts the insert between two rows on such a database.
constexpr std::chrono::microseconds CALLER_SPIN{100};
constexpr std::chrono::microseconds WORKER_SPIN{300};

template <typename Done> void spinFor(std::chrono::microseconds budget, Done done) {
    const auto until = std::chrono::steady_clock::now() + budget;
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

} // namespace

struct DnsLookup::Shared {
    explicit Shared(LookupFn fn) : lookup(std::move(fn)) {}

    const LookupFn lookup;
    std::mutex mutex;
    std::condition_variable changed;
    bool closing = false;
    std::uint64_t lastId = 0;
    // A request no worker has taken yet; a newer one replaces it.
    std::optional<std::pair<std::uint64_t, std::string>> request;
    // The request whose caller is still waiting; answers to any other are dropped.
    std::uint64_t wanted = 0;
    std::optional<Answer> answer;
    std::array<bool, MAX_WORKERS> busy{};
    // Hints for spinning without the mutex; what they hint at is read under it.
    std::atomic<std::uint64_t> posted{0};
    std::atomic<std::uint64_t> answered{0};
};

DnsLookup::DnsLookup(std::chrono::milliseconds timeout, LookupFn lookup)
    : m_timeout(timeout), m_shared(std::make_shared<Shared>(std::move(lookup))) {
    m_workers.reserve(MAX_WORKERS);
}

DnsLookup::~DnsLookup() {
    std::array<bool, MAX_WORKERS> busy{};
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->closing = true;
        m_shared->request.reset();
        m_shared->wanted = 0;
        busy = m_shared->busy;
    }
    m_shared->changed.notify_all();
    // An idle worker sees `closing` at once; a busy one may be stuck for as long as the resolver
    // configuration allows and ends by itself when its call returns.
    for (std::size_t i = 0; i < m_workers.size(); ++i) {
        if (busy[i])
            m_workers[i].detach();
        else
            m_workers[i].join();
    }
}

std::optional<DnsLookup::Answer> DnsLookup::lookup(const std::string& address) {
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    Shared& s = *m_shared;
    std::unique_lock lock(s.mutex);
    const std::uint64_t id = ++s.lastId;
    s.wanted = id;
    s.answer.reset();
    s.request.emplace(id, address);
    s.posted.store(id, std::memory_order_release);

    std::size_t idle = 0;
    for (std::size_t i = 0; i < m_workers.size(); ++i)
        idle += s.busy[i] ? 0 : 1;
    if (idle == 0 && m_workers.size() < MAX_WORKERS) {
        try {
            m_workers.emplace_back(&DnsLookup::work, m_shared, m_workers.size());
        } catch (const std::system_error&) {
            // No new thread: the request waits for a busy worker to come back.
        }
    }
    if (m_workers.empty()) {
        s.request.reset();
        s.wanted = 0;
        return std::nullopt;
    }
    s.changed.notify_all();
    lock.unlock();
    spinFor(CALLER_SPIN, [&] { return s.answered.load(std::memory_order_acquire) == id; });
    lock.lock();

    // The deadline also covers waiting for a worker, so a lookup that finds them all stuck
    // still returns in time.
    s.changed.wait_until(lock, deadline, [&] { return s.answer.has_value(); });
    s.wanted = 0;
    if (!s.answer) {
        if (s.request && s.request->first == id)
            s.request.reset();
        return std::nullopt;
    }
    std::optional<Answer> answer = std::move(s.answer);
    s.answer.reset();
    return answer;
}

void DnsLookup::work(std::shared_ptr<Shared> shared, std::size_t index) {
    Shared& s = *shared;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&] { return s.closing || s.request.has_value(); });
        if (s.closing)
            return;
        const auto [id, address] = std::move(*s.request);
        s.request.reset();
        s.busy[index] = true;
        lock.unlock();

        Answer answer;
        try {
            answer.code = s.lookup(address, answer.host);
        } catch (...) {
            answer.code = EAI_MEMORY;
            answer.host.clear();
        }

        lock.lock();
        s.busy[index] = false;
        if (id == s.wanted) {
            s.answer = std::move(answer);
            s.answered.store(id, std::memory_order_release);
            s.changed.notify_all();
        }
        lock.unlock();
        spinFor(WORKER_SPIN, [&] { return s.posted.load(std::memory_order_acquire) > id; });
        lock.lock();
    }
}

int DnsLookup::systemLookup(const std::string& address, std::string& host) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = inet_addr(address.c_str());
    char hostBuffer[HOST_BUFFER_SIZE] = {};
    char service[SERVICE_BUFFER_SIZE] = {};
    const int rc =
        getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress,
                    hostBuffer, sizeof hostBuffer, service, sizeof service, NI_NUMERICSERV);
    if (rc == 0)
        host = hostBuffer;
    return rc;
}
