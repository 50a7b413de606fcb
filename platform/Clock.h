#pragma once
// The two clocks: the wall clock, in whole seconds, for stamps and what is shown (the log, the
// table rows, the status), and a monotonic clock for every duration and deadline, which a step
// of the wall clock (by an operator, NTP, a virtual machine resumed) never moves. Both are
// replaceable, so that tests move time instead of sleeping.

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>

namespace platform {

using MonotonicClock = std::chrono::steady_clock;
using MonotonicTime = MonotonicClock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time: for stamps only, never for a duration.
    virtual std::time_t now() const = 0;
    // Monotonic time: for every wait, time-out and pause.
    virtual MonotonicTime monotonicNow() const = 0;

    // The clock in use; the system clocks unless a test installed another.
    static const Clock& current();
    // Installs `clock` (not owned) until reset with nullptr.
    static void install(const Clock* clock);
};

// Monotonic time passed since `since` on the clock in use.
inline MonotonicClock::duration monotonicSince(MonotonicTime since) {
    return Clock::current().monotonicNow() - since;
}

// A clock that tests move by hand; it may be read on one thread while another moves it.
class ManualClock : public Clock {
public:
    explicit ManualClock(std::time_t start = 0) : m_wall(start) {}
    std::time_t now() const override { return m_wall.load(); }
    MonotonicTime monotonicNow() const override {
        return MonotonicTime(MonotonicClock::duration(m_monotonic.load()));
    }
    // Time passes: both clocks move on.
    void advance(long seconds) {
        m_wall += seconds;
        m_monotonic +=
            std::chrono::duration_cast<MonotonicClock::duration>(std::chrono::seconds(seconds))
                .count();
    }
    // The wall clock is set, or stepped (negative: back); no time passes.
    void set(std::time_t t) { m_wall = t; }
    void stepWall(long seconds) { m_wall += seconds; }

private:
    std::atomic<std::time_t> m_wall;
    std::atomic<MonotonicClock::rep> m_monotonic{0};
};

// strftime of local time.
std::string formatLocalTime(const char* pattern, std::time_t t);
inline std::string formatNow(const char* pattern) {
    return formatLocalTime(pattern, Clock::current().now());
}

inline constexpr const char* SCREEN_TIME_PATTERN = "%d.%m.%Y %H:%M:%S";
inline constexpr const char* ODBC_TIME_PATTERN = "{ts '%Y-%m-%d %H:%M:%S'}";

} // namespace platform
