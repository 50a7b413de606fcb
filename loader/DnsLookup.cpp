#include "loader/DnsLookup.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <system_error>
#include <utility>

namespace {

constexpr std::size_t HOST_BUFFER_SIZE = 1025; // NI_MAXHOST
constexpr std::size_t SERVICE_BUFFER_SIZE = 32;

// Waking a sleeping thread costs 30-40 us on a virtual machine, several times what a lookup that
// /etc/hosts answers costs. So the caller watches for a quick answer, and a worker for the next
// request, before they sleep.
constexpr std::chrono::microseconds CALLER_SPIN{100};
constexpr std::chrono::microseconds WORKER_SPIN{300};

// On one CPU the other side cannot answer while we watch, and the watching takes its turns from
// the very threads it waits for.
bool watchingHelps() {
    static const bool severalCpus = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return ::sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
    }();
    return severalCpus;
}

template <typename Done> void spinFor(std::chrono::microseconds budget, Done done) {
    if (!watchingHelps())
        return;
    const auto until = std::chrono::steady_clock::now() + budget;
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

} // namespace

struct DnsLookup::Shared {
    explicit Shared(LookupFn fn) : lookup(std::move(fn)) {}

    enum class State { Queued, Running, Done };
    struct Entry {
        Ticket id = 0;
        std::string address;
        State state = State::Queued;
        Answer answer;
    };

    Entry* find(Ticket id) {
        const auto it = std::find_if(outstanding.begin(), outstanding.end(),
                                     [id](const Entry& e) { return e.id == id; });
        return it == outstanding.end() ? nullptr : &*it;
    }
    void erase(Ticket id) {
        outstanding.erase(std::remove_if(outstanding.begin(), outstanding.end(),
                                         [id](const Entry& e) { return e.id == id; }),
                          outstanding.end());
    }
    Entry* firstQueued() {
        const auto it = std::find_if(outstanding.begin(), outstanding.end(),
                                     [](const Entry& e) { return e.state == State::Queued; });
        return it == outstanding.end() ? nullptr : &*it;
    }

    const LookupFn lookup;
    std::mutex mutex;
    std::condition_variable workArrived; // workers wait here
    std::condition_variable answered;    // callers wait here
    bool closing = false;
    Ticket lastId = 0;
    // Oldest first; an entry whose answer is not wanted any more is gone from here, and a worker
    // that comes back with it drops it.
    std::deque<Entry> outstanding;
    std::array<bool, MAX_WORKERS> busy{};
    int sleeping = 0;
    // Hints for spinning without the mutex; what they hint at is read under it.
    std::atomic<Ticket> posted{0};
    std::atomic<std::uint64_t> answers{0};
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
        m_shared->outstanding.clear();
        busy = m_shared->busy;
    }
    m_shared->workArrived.notify_all();
    // An idle worker sees `closing` at once; a busy one may be stuck for as long as the resolver
    // configuration allows and ends by itself when its call returns.
    for (std::size_t i = 0; i < m_workers.size(); ++i) {
        if (busy[i])
            m_workers[i].detach();
        else
            m_workers[i].join();
    }
}

void DnsLookup::addWorkerIfAllBusy() {
    const Shared& s = *m_shared;
    for (std::size_t i = 0; i < m_workers.size(); ++i)
        if (!s.busy[i])
            return;
    // Every worker inside a call (a stuck name service, say): one more while the bound allows.
    if (m_workers.size() >= MAX_WORKERS)
        return;
    try {
        m_workers.emplace_back(&DnsLookup::work, m_shared, m_workers.size());
    } catch (const std::system_error&) {
        // No new thread: the request waits for a busy worker to come back.
    }
}

std::optional<DnsLookup::Answer> DnsLookup::lookup(const std::string& address) {
    return answer(ask(address));
}

DnsLookup::Ticket DnsLookup::ask(const std::string& address) {
    Shared& s = *m_shared;
    std::unique_lock lock(s.mutex);
    // One worker keeps up with a loader whose names /etc/hosts or a quick server gives; a
    // second, which would spin on a CPU of its own, comes only when a request is still waiting
    // for the first (answer).
    if (m_workers.empty())
        addWorkerIfAllBusy();
    if (m_workers.empty())
        return 0;
    if (s.outstanding.size() >= MAX_OUTSTANDING)
        s.outstanding.pop_front();
    const Ticket id = ++s.lastId;
    s.outstanding.push_back({id, address, Shared::State::Queued, {}});
    s.posted.store(id, std::memory_order_release);
    const bool wake = s.sleeping > 0;
    lock.unlock();
    if (wake)
        s.workArrived.notify_one();
    return id;
}

std::optional<DnsLookup::Answer> DnsLookup::answer(Ticket ticket) {
    if (ticket == 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    Shared& s = *m_shared;
    std::unique_lock lock(s.mutex);
    const auto done = [&] {
        const Shared::Entry* entry = s.find(ticket);
        return !entry || entry->state == Shared::State::Done;
    };
    if (!done()) {
        const std::uint64_t seen = s.answers.load(std::memory_order_acquire);
        lock.unlock();
        spinFor(CALLER_SPIN, [&] { return s.answers.load(std::memory_order_acquire) != seen; });
        lock.lock();
        // Still waiting for a worker: one may have gone to sleep before this request came, or
        // be stuck in an earlier call.
        if (const Shared::Entry* entry = s.find(ticket);
            entry && entry->state == Shared::State::Queued) {
            addWorkerIfAllBusy();
            if (s.sleeping > 0)
                s.workArrived.notify_all();
        }
        // The deadline also covers waiting for a worker, so a lookup that finds them all stuck
        // still returns in time.
        s.answered.wait_until(lock, deadline, done);
    }
    Shared::Entry* entry = s.find(ticket);
    std::optional<Answer> result;
    if (entry && entry->state == Shared::State::Done)
        result = std::move(entry->answer);
    s.erase(ticket);
    return result;
}

void DnsLookup::forget(Ticket ticket) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->erase(ticket);
}

void DnsLookup::work(std::shared_ptr<Shared> shared, std::size_t index) {
    Shared& s = *shared;
    std::unique_lock lock(s.mutex);
    Ticket seen = s.posted.load(std::memory_order_acquire);
    for (;;) {
        if (!s.closing && !s.firstQueued()) {
            lock.unlock();
            spinFor(WORKER_SPIN, [&] { return s.posted.load(std::memory_order_acquire) != seen; });
            lock.lock();
            ++s.sleeping;
            s.workArrived.wait(lock, [&] { return s.closing || s.firstQueued() != nullptr; });
            --s.sleeping;
        }
        if (s.closing)
            return;
        Shared::Entry* entry = s.firstQueued();
        entry->state = Shared::State::Running;
        const Ticket id = entry->id;
        const std::string address = entry->address;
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
        seen = s.posted.load(std::memory_order_acquire);
        if (Shared::Entry* mine = s.find(id)) {
            mine->answer = std::move(answer);
            mine->state = Shared::State::Done;
            s.answers.fetch_add(1, std::memory_order_release);
            s.answered.notify_all();
        }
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
