#pragma once
// Reverse lookups that give up after a deadline. glibc's getnameinfo cannot be cancelled and,
// against a name server that never answers, returns only after timeout x attempts of the
// resolver configuration (5 s x 2 by default), so the call runs on a worker thread and the caller
// waits for it at most `timeout`. A worker still inside a call that was given up on is left to
// finish it and its answer is dropped; a new worker is started only while fewer than
// MAX_WORKERS exist, so a dead name service costs at most that many threads, never one per
// lookup. Destruction never waits for a call in progress.

#include <chrono>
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

    static constexpr std::size_t MAX_WORKERS = 2;

    explicit DnsLookup(std::chrono::milliseconds timeout, LookupFn lookup = systemLookup);
    ~DnsLookup();
    DnsLookup(const DnsLookup&) = delete;
    DnsLookup& operator=(const DnsLookup&) = delete;

    // The answer, or none when it did not come within the timeout. One caller at a time.
    std::optional<Answer> lookup(const std::string& address);

    // getnameinfo with NI_NUMERICSERV alone on the IPv4 address inet_addr makes of `address`
    // (anything that is not a dotted address becomes the all-ones address).
    static int systemLookup(const std::string& address, std::string& host);

private:
    struct Shared;
    static void work(std::shared_ptr<Shared> shared, std::size_t index);

    std::chrono::milliseconds m_timeout;
    // Touched by the workers too, and outlives this object while one of them is in a call.
    std::shared_ptr<Shared> m_shared;
    std::vector<std::thread> m_workers;
};
