#include "loader/LoaderPool.h"

#include "platform/Clock.h"
#include "spool/SpoolFiles.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <optional>

namespace {

constexpr int LAST_SERIAL = 32766;
// A loader that ends at once is seen within a few milliseconds; a long wait polls less often.
constexpr std::chrono::milliseconds FIRST_WAIT_SLICE{1};
constexpr std::chrono::milliseconds LONGEST_WAIT_SLICE{50};

int followingSerial(int serial) {
    return serial >= LAST_SERIAL ? 1 : serial + 1;
}

} // namespace

LoaderPool::LoaderPool(LoaderHost& host) : m_host(host) {}

// Destroying a loader waits for its thread, so none outlives the pool (abandoned ones aside).
LoaderPool::~LoaderPool() = default;

int LoaderPool::runningLoaders() const {
    return static_cast<int>(
        std::count_if(m_loaders.begin(), m_loaders.end(),
                      [](const std::unique_ptr<CSqlThread>& l) { return !l->hasEnded(); }));
}

bool LoaderPool::startLoader() {
    if (runningLoaders() >= MAX_RUNNING_LOADERS) {
        m_host.addLogLine(platform::formatNow(platform::SCREEN_TIME_PATTERN) +
                          std::string(" Lines wait for the running loaders"));
        return true;
    }
    launchLoader();
    return true;
}

bool LoaderPool::startLoaderForWaitingLines() {
    return runningLoaders() == 0 && linesWait() && launchLoader();
}

bool LoaderPool::linesWait() {
    PendingQueue& queue = m_host.pendingQueue();
    // A loader started while loading is off would only hand everything back.
    if (queue.loadingStopped())
        return false;
    if (queue.linesInMemory())
        return true;
    const SpoolFiles spool(m_host.spoolDirectory());
    return spool.sharedHasLines() || !spool.journalsByAge().empty();
}

bool LoaderPool::launchLoader() {
    // A serial whose journal is still on disk or owned by a running loader is passed over. It
    // is owned from here, before the thread runs.
    PendingQueue& queue = m_host.pendingQueue();
    std::optional<int> serial;
    {
        const SpoolFiles spool(m_host.spoolDirectory());
        int candidate = m_loaderSerial;
        for (int tries = 0; tries < LAST_SERIAL && !serial; ++tries) {
            candidate = followingSerial(candidate);
            if (queue.ownNewJournal(candidate, spool))
                serial = candidate;
        }
    }

    auto loader = std::make_unique<CSqlThread>(m_host, serial.value_or(0), m_host.dnsOnly());
    if (!serial || !loader->create()) {
        if (serial)
            queue.releaseJournal(*serial);
        m_host.sendLog(platform::formatNow("%d.%m.%Y %H:%M:%S <") + " can not start the thread!");
        return false;
    }
    loader->start();
    m_loaderSerial = *serial;
    m_loaders.push_back(std::move(loader));
    m_host.addLogLine(platform::formatNow(platform::SCREEN_TIME_PATTERN) +
                      std::string(" Thread Started"));
    m_host.loaderStarted();
    return true;
}

void LoaderPool::reapLoaders() {
    m_loaders.remove_if(
        [](const std::unique_ptr<CSqlThread>& loader) { return loader->hasEnded(); });
    m_host.showThreadCount(static_cast<int>(m_loaders.size()));
}

bool LoaderPool::waitForLoaders(std::chrono::milliseconds limit) {
    using SteadyClock = std::chrono::steady_clock;
    const SteadyClock::time_point deadline = SteadyClock::now() + limit;
    std::chrono::milliseconds slice = FIRST_WAIT_SLICE;
    bool ended = true;
    // Loaders keep reporting until their end; what they report is handled meanwhile.
    while (runningLoaders() > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            ended = false;
            break;
        }
        QEventLoop loop;
        QTimer::singleShot(std::min(slice, left), &loop, &QEventLoop::quit);
        loop.exec();
        slice = std::min(slice * 2, LONGEST_WAIT_SLICE);
    }
    // What ended loaders reported before their end.
    QCoreApplication::sendPostedEvents();
    reapLoaders();
    return ended;
}

void LoaderPool::abandonRunningLoaders() {
    for (auto it = m_loaders.begin(); it != m_loaders.end();) {
        if ((*it)->hasEnded()) {
            ++it;
            continue;
        }
        m_abandoned.push_back(it->release());
        it = m_loaders.erase(it);
    }
    reapLoaders();
}
