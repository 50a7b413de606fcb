#pragma once
// Wall-clock time in whole seconds, replaceable so that tests set the time instead of sleeping.

#include <ctime>
#include <string>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::time_t now() const = 0;

    // The clock in use; the system clock unless a test installed another.
    static const Clock& current();
    // Installs `clock` (not owned) until reset with nullptr.
    static void install(const Clock* clock);
};

// A clock that tests move by hand.
class ManualClock : public Clock {
public:
    explicit ManualClock(std::time_t start = 0) : m_now(start) {}
    std::time_t now() const override { return m_now; }
    void set(std::time_t t) { m_now = t; }
    void advance(long seconds) { m_now += seconds; }

private:
    std::time_t m_now;
};

// strftime of local time.
std::string formatLocalTime(const char* pattern, std::time_t t);
inline std::string formatNow(const char* pattern) {
    return formatLocalTime(pattern, Clock::current().now());
}

inline constexpr const char* SCREEN_TIME_PATTERN = "%d.%m.%Y %H:%M:%S";
inline constexpr const char* ODBC_TIME_PATTERN = "{ts '%Y-%m-%d %H:%M:%S'}";

} // namespace platform
