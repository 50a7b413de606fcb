#include "platform/Clock.h"

#include <atomic>

namespace platform {
namespace {

class SystemClock : public Clock {
public:
    std::time_t now() const override { return std::time(nullptr); }
    MonotonicTime monotonicNow() const override { return MonotonicClock::now(); }
};

const SystemClock systemClock;
std::atomic<const Clock*> installed{nullptr};

} // namespace

const Clock& Clock::current() {
    const Clock* c = installed.load();
    return c ? *c : systemClock;
}

void Clock::install(const Clock* clock) {
    installed.store(clock);
}

std::string formatLocalTime(const char* pattern, std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[128];
    // strftime returns 0 when the text and its terminator exceed the buffer, giving an empty
    // string.
    const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

} // namespace platform
