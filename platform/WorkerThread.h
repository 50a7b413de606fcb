#pragma once
// A thread object created without running: its three steps run only after resume(), and its end
// can be asked at any time. The object never deletes itself; destroying it waits for the thread.
// That wait comes after the derived part is gone: destroy a resumed object only once hasEnded()
// is true or join() has returned, or its steps may run on a half-destroyed object.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

class WorkerThread {
public:
    WorkerThread();
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts the thread suspended; false when the system refuses a new thread or this object
    // already has one.
    bool create();
    // Lets the suspended thread run InitInstance, Run (when InitInstance returned true) and
    // ExitInstance. An exception from a step counts as its end (InitInstance's as false).
    void resume();
    // True once the thread has finished its steps (or was never created).
    bool hasEnded() const { return m_ended.load(); }
    // Blocks until the thread has ended.
    void join();

protected:
    virtual bool InitInstance() { return true; }
    virtual int Run() { return 0; }
    virtual int ExitInstance() { return 0; }

private:
    void body();

    std::thread m_thread;
    std::mutex m_startMutex;
    std::condition_variable m_startCv;
    bool m_resumed = false;
    bool m_abandoned = false;
    std::atomic<bool> m_ended{true};
};

} // namespace platform
