#include "loader/DnsLookup.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <utility>

namespace {

constexpr std::size_t HOST_BUFFER_SIZE = 1025; // NI_MAXHOST
constexpr std::size_t SERVICE_BUFFER_SIZE = 32;

// Lookups waiting for each worker before another is woken: a row's two. Waking a sleeping thread
// costs the waker a system call and the woken one tens of microseconds on a virtual machine,
// several times what a lookup that /etc/hosts answers costs; a worker that is in a call takes
// the next lookup when it comes back, without being woken.
constexpr std::size_t LOOKUPS_PER_WORKER = 2;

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
    // Sleeping: waits on its own condition variable; Woken: told to look for work and not yet
    // back; Awake: holds the mutex, or is about to, and looks for work before it sleeps; InCall:
    // inside a lookup, without the mutex.
    enum class WorkerState { Sleeping, Woken, Awake, InCall };
    struct Worker {
        WorkerState state = WorkerState::Awake;
        std::condition_variable wake;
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
    std::condition_variable answered; // callers wait here
    int awaiting = 0;                 // callers waiting
    bool closing = false;
    Ticket lastId = 0;
    // Oldest first; an entry whose answer is not wanted any more is gone from here, and a worker
    // that comes back with it drops it.
    std::deque<Entry> outstanding;
    // The first `started` are in use.
    std::array<Worker, MAX_WORKERS> workers;
    std::size_t started = 0;
};

DnsLookup::DnsLookup(std::chrono::milliseconds timeout, LookupFn lookup)
    : m_timeout(timeout), m_shared(std::make_shared<Shared>(std::move(lookup))) {
    m_workers.reserve(MAX_WORKERS);
}

DnsLookup::~DnsLookup() {
    std::array<bool, MAX_WORKERS> inCall{};
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->closing = true;
        m_shared->outstanding.clear();
        for (std::size_t i = 0; i < m_workers.size(); ++i) {
            inCall[i] = m_shared->workers[i].state == Shared::WorkerState::InCall;
            m_shared->workers[i].wake.notify_one();
        }
    }
    // Any other worker sees `closing` at once; one inside a call may be stuck for as long as the
    // resolver configuration allows and ends by itself when its call returns.
    for (std::size_t i = 0; i < m_workers.size(); ++i) {
        if (inCall[i])
            m_workers[i].detach();
        else
            m_workers[i].join();
    }
}

std::condition_variable* DnsLookup::dispatch(bool awaited) {
    Shared& s = *m_shared;
    const auto queued = static_cast<std::size_t>(
        std::count_if(s.outstanding.begin(), s.outstanding.end(),
                      [](const Shared::Entry& e) { return e.state == Shared::State::Queued; }));
    std::size_t coming = 0;
    std::size_t inCall = 0;
    for (std::size_t i = 0; i < s.started; ++i) {
        const Shared::WorkerState state = s.workers[i].state;
        coming += state == Shared::WorkerState::Woken || state == Shared::WorkerState::Awake;
        inCall += state == Shared::WorkerState::InCall;
    }
    // A lookup whose answer is awaited and that no worker has taken yet gets one of its own: the
    // workers in a call may be stuck in it.
    const bool enough =
        awaited ? queued <= coming
                : (queued + LOOKUPS_PER_WORKER - 1) / LOOKUPS_PER_WORKER <= coming + inCall;
    if (enough)
        return nullptr;
    for (std::size_t i = 0; i < s.started; ++i) {
        Shared::Worker& worker = s.workers[i];
        if (worker.state == Shared::WorkerState::Sleeping) {
            worker.state = Shared::WorkerState::Woken;
            return &worker.wake;
        }
    }
    // Every worker busy (in a call, or a stuck name service): one more while the bound allows.
    if (m_workers.size() >= MAX_WORKERS)
        return nullptr;
    try {
        s.workers[s.started].state = Shared::WorkerState::Awake;
        m_workers.emplace_back(&DnsLookup::work, m_shared, s.started);
        ++s.started;
    } catch (const std::system_error&) {
        // No new thread: the lookup waits for a busy worker to come back.
    }
    return nullptr;
}

std::optional<DnsLookup::Answer> DnsLookup::lookup(const std::string& address) {
    return answer(ask(address));
}

DnsLookup::Ticket DnsLookup::ask(const std::string& address) {
    Shared& s = *m_shared;
    std::unique_lock lock(s.mutex);
    if (s.outstanding.size() >= MAX_OUTSTANDING)
        s.outstanding.pop_front();
    const Ticket id = ++s.lastId;
    s.outstanding.push_back({id, address, Shared::State::Queued, {}});
    std::condition_variable* wake = dispatch(false);
    if (m_workers.empty()) {
        s.erase(id);
        return 0;
    }
    lock.unlock();
    if (wake)
        wake->notify_one();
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
        // Still waiting for a worker: it gets one of its own now. The deadline also covers
        // waiting for a worker, so a lookup that finds them all stuck still returns in time.
        std::condition_variable* wake = nullptr;
        if (const Shared::Entry* entry = s.find(ticket);
            entry && entry->state == Shared::State::Queued)
            wake = dispatch(true);
        if (wake) {
            lock.unlock();
            wake->notify_one();
            lock.lock();
        }
        ++s.awaiting;
        s.answered.wait_until(lock, deadline, done);
        --s.awaiting;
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
    Shared::Worker& me = s.workers[index];
    std::unique_lock lock(s.mutex);
    for (;;) {
        Shared::Entry* entry = nullptr;
        while (!s.closing && !(entry = s.firstQueued())) {
            me.state = Shared::WorkerState::Sleeping;
            me.wake.wait(lock, [&] { return s.closing || me.state == Shared::WorkerState::Woken; });
            me.state = Shared::WorkerState::Awake;
        }
        if (s.closing)
            return;
        entry->state = Shared::State::Running;
        const Ticket id = entry->id;
        const std::string address = entry->address;
        me.state = Shared::WorkerState::InCall;
        lock.unlock();

        Answer answer;
        try {
            answer.code = s.lookup(address, answer.host);
        } catch (...) {
            answer.code = EAI_MEMORY;
            answer.host.clear();
        }

        lock.lock();
        me.state = Shared::WorkerState::Awake;
        if (Shared::Entry* mine = s.find(id)) {
            mine->answer = std::move(answer);
            mine->state = Shared::State::Done;
            if (s.awaiting > 0) {
                lock.unlock();
                s.answered.notify_all();
                lock.lock();
            }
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
