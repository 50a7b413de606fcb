#include "platform/WorkerThread.h"

#include <system_error>

namespace platform {

WorkerThread::WorkerThread() = default;

WorkerThread::~WorkerThread() {
    {
        std::lock_guard lock(m_startMutex);
        // A thread that was never resumed leaves without running any step.
        if (!m_resumed)
            m_abandoned = true;
    }
    m_startCv.notify_all();
    join();
}

bool WorkerThread::create() {
    try {
        m_ended = false;
        m_thread = std::thread([this] { body(); });
        return true;
    } catch (const std::system_error&) {
        m_ended = true;
        return false;
    }
}

void WorkerThread::resume() {
    {
        std::lock_guard lock(m_startMutex);
        m_resumed = true;
    }
    m_startCv.notify_all();
}

void WorkerThread::join() {
    if (m_thread.joinable())
        m_thread.join();
}

void WorkerThread::body() {
    {
        std::unique_lock lock(m_startMutex);
        m_startCv.wait(lock, [this] { return m_resumed || m_abandoned; });
        if (m_abandoned) {
            m_ended = true;
            return;
        }
    }
    if (InitInstance())
        Run();
    ExitInstance();
    m_ended = true;
}

} // namespace platform
