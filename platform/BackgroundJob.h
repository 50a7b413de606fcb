#pragma once
// Work that waits (on a router, on a database driver) run on a thread of its own, so that the
// thread that starts it, the UI thread above all, never waits for it. The thread has an event
// loop of its own: sockets and timers made there work there. Its result comes back as a call on
// the starting context's thread; once the job object is gone the result is dropped, and the
// thread ends by itself when its work is done.

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace platform {

class BackgroundJob {
public:
    // Runs `work` on a new thread; the function it returns runs afterwards on `context`'s
    // thread, unless this object is gone by then. `context` outlives this object (it owns it).
    BackgroundJob(QObject* context, std::function<std::function<void()>()> work);
    // Drops the result; does not wait for the work.
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // The work has returned.
    bool finished() const;

    // Waits up to `limit` for the work of every job of the process to end; false when some
    // still runs (a driver that keeps its connect going): the process must then end without
    // running its destructors, which that work may still use.
    static bool waitForAll(std::chrono::milliseconds limit);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace platform
