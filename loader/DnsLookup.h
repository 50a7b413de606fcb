#pragma once
// Reverse lookups that give up after a deadline. glibc's getnameinfo cannot be cancelled and,
// against a name server that never answers, returns only after timeout x attempts of the
// resolver configuration (5 s x 2 by default), so the calls run on worker threads and the caller
// waits for an answer at most `timeout`. A worker still inside a call that was given up on is
// left to finish it and its answer is dropped. Workers are started as lookups wait for one, up
// to MAX_WORKERS, so a dead name service costs at most that many threads, never one per lookup.
// Destruction never waits for a call in progress.
//
// A lookup can be asked for ahead of its answer (ask, then answer): a loader asks for the names
// of the rows ahead before it inserts the current one, and up to MAX_WORKERS of them are looked
// up side by side meanwhile. A worker waiting for work and a caller waiting for an answer sleep.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class DnsLookup {
public:
    struct Answer {
        int code = 0;     // getnameinfo's return code
        std::string host; // its host text when code is 0
    };
    // A reverse lookup of a dotted IPv4 text: getnameinfo's code, the host into `host`.
    using LookupFn = std::function<int(const std::string& address, std::string& host)>;
    // Names one lookup asked for; 0 is none.
    using Ticket = std::uint64_t;

    static constexpr std::size_t MAX_WORKERS = 4;
    // Lookups asked for and not yet answered or given up; asking for more drops the oldest.
    static constexpr std::size_t MAX_OUTSTANDING = 10;

    explicit DnsLookup(std::chrono::milliseconds timeout, LookupFn lookup = systemLookup);
    ~DnsLookup();
    DnsLookup(const DnsLookup&) = delete;
    DnsLookup& operator=(const DnsLookup&) = delete;

    // The answer, or none when it did not come within the timeout.
    std::optional<Answer> lookup(const std::string& address);

    // Starts a lookup and returns at once; 0 when no worker thread can be had.
    Ticket ask(const std::string& address);
    // The answer to what `ticket` asked for, waiting at most the timeout from now; none when it
    // does not come in time, was dropped or was answered already.
    std::optional<Answer> answer(Ticket ticket);
    // The answer to `ticket` is no longer wanted.
    void forget(Ticket ticket);

    // getnameinfo with NI_NUMERICSERV alone on the IPv4 address inet_addr makes of `address`
    // (anything that is not a dotted address becomes the all-ones address).
    static int systemLookup(const std::string& address, std::string& host);

private:
    struct Shared;
    static void work(std::shared_ptr<Shared> shared, std::size_t index);
    // Wakes or starts a worker when more lookups wait than the workers awake or in a call are to
    // take (`awaited`: than the workers awake, for a lookup whose answer is awaited). Called with
    // the mutex held; the condition variable returned is to be notified once it is released, so
    // that the worker woken does not wait for it.
    std::condition_variable* dispatch(bool awaited);

    std::chrono::milliseconds m_timeout;
    // Touched by the workers too, and outlives this object while one of them is in a call.
    std::shared_ptr<Shared> m_shared;
    std::vector<std::thread> m_workers;
};
