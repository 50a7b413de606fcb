#pragma once
// The queue of captured lines that the UI thread fills and loader threads drain, with the one
// lock that guards it and the loader gate that loaders test between rows.

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <string>

namespace platform {

struct PendingQueue {
    std::mutex m_queueMutex;
    // Captured lines since the last hand-over to a loader. They are also on disk, in the shared
    // spool file, unless they are in m_unspooledLines.
    std::deque<std::string> m_pendingLines;
    // >= 1: loaders insert; below 1: they stop after their current row. Changed only under
    // m_queueMutex, read without it.
    std::atomic<int> m_loaderGate{0};

    // Everything below is guarded by m_queueMutex.
    // Lines that could not be written to the shared spool file (disk full, no permission): they
    // exist only here until a write succeeds or a loader takes them.
    std::deque<std::string> m_unspooledLines;
    // Serials of the journals that a running loader owns; every other journal on disk is an
    // orphan that the next loader adopts.
    std::set<int> m_ownedJournals;
    // Loaders between their start and their end (the gate counts them while loading is on).
    int m_activeLoaders = 0;
};

} // namespace platform
