#include "platform/BackgroundJob.h"

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

std::mutex runningMutex;
std::condition_variable runningEnded;
int running = 0;

} // namespace

struct BackgroundJob::Shared {
    std::mutex mutex;
    // Reset when the job object goes: nothing is delivered after that. The job object goes
    // before its context does (the context owns it), so a context set here is alive.
    QObject* context = nullptr;
    std::atomic<bool> finished{false};
};

BackgroundJob::BackgroundJob(QObject* context, std::function<std::function<void()>()> work)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->context = context;
    {
        std::lock_guard lock(runningMutex);
        ++running;
    }
    QThread* thread = QThread::create([shared = m_shared, work = std::move(work)] {
        std::function<void()> deliver;
        try {
            deliver = work();
        } catch (...) {
        }
        {
            std::lock_guard lock(shared->mutex);
            // Posted while the context lives; an event for a context destroyed later is
            // dropped with it.
            if (deliver && shared->context)
                QMetaObject::invokeMethod(shared->context, std::move(deliver),
                                          Qt::QueuedConnection);
        }
        shared->finished = true;
        std::lock_guard lock(runningMutex);
        --running;
        runningEnded.notify_all();
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

BackgroundJob::~BackgroundJob() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->context = nullptr;
}

bool BackgroundJob::finished() const {
    return m_shared->finished;
}

bool BackgroundJob::waitForAll(std::chrono::milliseconds limit) {
    std::unique_lock lock(runningMutex);
    return runningEnded.wait_for(lock, limit, [] { return running == 0; });
}

} // namespace platform
