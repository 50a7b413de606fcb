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
    // std::thread would terminate the program if a running thread were replaced.
    if (m_thread.joinable())
        return false;
    {
        std::lock_guard lock(m_startMutex);
        m_resumed = false;
        m_abandoned = false;
    }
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
    // An exception leaving a thread ends the whole program; and ExitInstance, which hands back
    // unfinished work, has to run whatever happened before it.
    bool initialised = false;
    try {
        initialised = InitInstance();
    } catch (...) {
    }
    if (initialised) {
        try {
            Run();
        } catch (...) {
        }
    }
    try {
        ExitInstance();
    } catch (...) {
    }
    m_ended = true;
}

} // namespace platform
