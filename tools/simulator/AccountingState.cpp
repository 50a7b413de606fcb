/*
 * Stores each table as a traffic source, a serial and an age, not as rows, so a snapshot is a
 * small copy whose shared pointer keeps the source alive after the lock is released. One mutex
 * guards the state, and ageOf relies on its callers to hold it.
 */
#include "tools/simulator/AccountingState.h"

namespace sim {

AccountingState::AccountingState(std::shared_ptr<const TrafficGenerator> traffic)
    : m_traffic(std::move(traffic)), m_since(std::chrono::steady_clock::now()) {}

void AccountingState::setTraffic(std::shared_ptr<const TrafficGenerator> traffic) {
    std::lock_guard lock(m_mutex);
    m_traffic = std::move(traffic);
}

void AccountingState::setFixedAge(int minutes) {
    std::lock_guard lock(m_mutex);
    m_fixedAge = minutes;
}

// Whole minutes, rounded down: 119 seconds give 1. A fixed age of 0 counts as set; a negative one
// means real time.
long AccountingState::ageOf(std::chrono::steady_clock::time_point since) const {
    if (m_fixedAge >= 0)
        return m_fixedAge;
    auto age = std::chrono::steady_clock::now() - since;
    return static_cast<long>(std::chrono::duration_cast<std::chrono::minutes>(age).count());
}

TableSnapshot AccountingState::active() const {
    std::lock_guard lock(m_mutex);
    return {m_traffic, m_serial, ageOf(m_since)};
}

TableSnapshot AccountingState::checkpoint() const {
    std::lock_guard lock(m_mutex);
    // The stored age was taken at the clear and does not grow, but a fixed age set later still
    // replaces it. Before the first clear the snapshot has no traffic and serial 0.
    TableSnapshot snapshot = m_checkpoint;
    if (m_fixedAge >= 0)
        snapshot.ageMinutes = m_fixedAge;
    return snapshot;
}

void AccountingState::clear() {
    std::lock_guard lock(m_mutex);
    // The checkpoint has to take the serial and age before they are reset: the first clear leaves
    // checkpoint 1 and active table 2.
    m_checkpoint = {m_traffic, m_serial, ageOf(m_since)};
    ++m_serial;
    m_since = std::chrono::steady_clock::now();
}

} // namespace sim
