#pragma once
// The lock the poll and the loaders share, what it guards, and the loader gate that loaders test
// between rows. The captured lines themselves live on disk, in the shared spool file: memory holds
// only their count and whatever a full disk would not take.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>

namespace platform {

struct PendingQueue {
    std::mutex m_queueMutex;
    // Lines captured since the last hand-over to a loader (what Read Lines shows): those in the
    // shared spool file and those in m_unspooledLines.
    std::size_t m_pendingCount = 0;
    // >= 1: loaders insert; below 1: they stop after their current row. Changed only under
    // m_queueMutex, read without it.
    std::atomic<int> m_loaderGate{0};

    // Everything below is guarded by m_queueMutex.
    // Lines that could not be written to the shared spool file (disk full, no permission): they
    // exist only here until a write succeeds or a loader takes them. Bounded by the writer.
    std::deque<std::string> m_unspooledLines;
    std::size_t m_unspooledBytes = 0;
    // Serials of the journals that a running loader owns; every other journal on disk is an
    // orphan that the next loader adopts.
    std::set<int> m_ownedJournals;
    // Loaders between their start and their end (the gate counts them while loading is on).
    int m_activeLoaders = 0;
    // A poll (or a resume) is journalling into the shared spool file: no loader takes it over
    // until it ends, which m_pollEnded tells.
    bool m_pollUnderWay = false;
    std::condition_variable m_pollEnded;
};

} // namespace platform
