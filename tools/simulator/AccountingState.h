#pragma once
// The router's two accounting tables, shared by all connections: the active one collecting the
// current interval's traffic and the checkpoint that "clear ip accounting" made of the previous.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "tools/simulator/TrafficGenerator.h"

namespace sim {

// One table as it is to be printed.
struct TableSnapshot {
    std::shared_ptr<const TrafficGenerator> traffic; // none: the table is empty
    uint64_t serial = 0;
    long ageMinutes = 0;
};

class AccountingState {
public:
    explicit AccountingState(std::shared_ptr<const TrafficGenerator> traffic);

    // The source of intervals that start from now on (and of the running one, which has not
    // been looked at as a whole yet).
    void setTraffic(std::shared_ptr<const TrafficGenerator> traffic);
    void setFixedAge(int minutes);

    TableSnapshot active() const;
    TableSnapshot checkpoint() const;
    // The active table becomes the checkpoint, replacing the old one; a new interval begins.
    void clear();

private:
    long ageOf(std::chrono::steady_clock::time_point since) const;

    mutable std::mutex m_mutex;
    std::shared_ptr<const TrafficGenerator> m_traffic;
    uint64_t m_serial = 1;
    std::chrono::steady_clock::time_point m_since;
    TableSnapshot m_checkpoint;
    int m_fixedAge = -1;
};

} // namespace sim
