#include "loader/LoaderPool.h"

#include "loader/SpoolFiles.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <mutex>
#include <optional>

namespace {

constexpr int LAST_SERIAL = 32766;
constexpr int WAIT_SLICE_MS = 50;

int followingSerial(int serial) {
    return serial >= LAST_SERIAL ? 1 : serial + 1;
}

} // namespace

LoaderPool::LoaderPool(LoaderHost& host) : m_host(host) {}

// Destroying a loader waits for its thread, so none outlives the pool.
LoaderPool::~LoaderPool() = default;

bool LoaderPool::startLoader() {
    // A serial whose journal is still on disk or owned by a running loader is passed over: the
    // new loader must never take over someone else's journal as its own.
    std::optional<int> serial;
    {
        const SpoolFiles spool(m_host.spoolDirectory());
        platform::PendingQueue& queue = m_host.pendingQueue();
        std::lock_guard lock(queue.m_queueMutex);
        int candidate = m_loaderSerial;
        for (int tries = 0; tries < LAST_SERIAL && !serial; ++tries) {
            candidate = followingSerial(candidate);
            if (queue.m_ownedJournals.count(candidate) == 0 && !spool.hasJournal(candidate))
                serial = candidate;
        }
    }

    auto loader = std::make_unique<CSqlThread>();
    loader->m_owner = &m_host;
    loader->m_dnsOnly = m_host.resolveDnsSetting() == 1;
    if (serial)
        loader->m_serial = *serial;
    if (!serial || !loader->create()) {
        m_host.sendLog(platform::formatNow("%d.%m.%Y %H:%M:%S <") + " can not start the thread!");
        return true;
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

void LoaderPool::waitForLoaders() {
    auto running = [this] {
        return std::any_of(m_loaders.begin(), m_loaders.end(),
                           [](const std::unique_ptr<CSqlThread>& l) { return !l->hasEnded(); });
    };
    // Loaders keep posting log lines until their end; they are handled meanwhile.
    while (running()) {
        QEventLoop loop;
        QTimer::singleShot(WAIT_SLICE_MS, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QCoreApplication::sendPostedEvents(m_host.loaderWindow());
    reapLoaders();
}

void LoaderPool::allowLoading(platform::PendingQueue& queue) {
    // Loaders stopped earlier still subtract 1 when they end; counting them keeps the gate from
    // ending up below 1 for the loaders that follow.
    queue.m_loaderGate = queue.m_activeLoaders;
}
