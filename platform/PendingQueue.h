#pragma once
// The queue of captured lines that the UI thread fills and loader threads drain, with the one
// lock that guards it and the loader gate that loaders test between rows.

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

namespace platform {

struct PendingQueue {
    std::mutex m_queueMutex;
    std::deque<std::string> m_pendingLines;
    // >= 1: loaders insert; below 1: they stop after their current row. Changed only under
    // m_queueMutex, read without it.
    std::atomic<int> m_loaderGate{0};
};

} // namespace platform
