#pragma once
// The collector's loaders: started after each poll that reached the router, and after one that
// did not when lines wait and no loader runs; at most a few at a time, reaped once their threads
// have ended.

#include "loader/CSqlThread.h"
#include "loader/LoaderHost.h"

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <vector>

class LoaderPool {
public:
    explicit LoaderPool(LoaderHost& host);
    ~LoaderPool();
    LoaderPool(const LoaderPool&) = delete;
    LoaderPool& operator=(const LoaderPool&) = delete;

    // Loaders running at once, and so connections to the database. Each running loader goes on
    // with every journal that waits and with what the shared spool file receives meanwhile, so
    // more of them would only add logins.
    static constexpr int MAX_RUNNING_LOADERS = 2;

    // After a poll that reached the router: starts a loader unless MAX_RUNNING_LOADERS run; then
    // the poll's lines wait on disk for the running ones, and the list says so. Always true.
    bool startLoader();
    // After a poll that did not reach the router: starts a loader only when none runs, loading is
    // on and lines wait (in the spool files or in memory), so that rows a database outage held
    // back do not wait for the router as well. True when one was started.
    bool startLoaderForWaitingLines();
    void reapLoaders();
    // Pumps events until every loader has ended (true) or `limit` has passed (false), then reaps
    // the ended ones.
    bool waitForLoaders(std::chrono::milliseconds limit);
    // For a process about to exit: the loaders still running are let go without waiting for
    // them. They keep using the host until the process ends; what they have not finished is in
    // their journals, counted row by row, as after a kill.
    void abandonRunningLoaders();

    // Loaders started and not yet reaped, oldest first.
    const std::list<std::unique_ptr<CSqlThread>>& loaders() const { return m_loaders; }
    std::size_t loaderCount() const { return m_loaders.size(); }
    // Of them, those whose threads have not ended.
    int runningLoaders() const;
    // The serial given to the most recently started loader (0: none yet).
    int lastSerial() const { return m_loaderSerial; }
    // The next loader gets the first free serial after `serial`, as if a loader of that serial
    // had been the last one started.
    void continueSerialsAfter(int serial) { m_loaderSerial = serial; }

private:
    bool linesWait();
    // Creates, registers and resumes one loader; false (and logged) when none could be started.
    bool launchLoader();

    LoaderHost& m_host;
    std::list<std::unique_ptr<CSqlThread>> m_loaders;
    int m_loaderSerial = 0;
    // Let go by abandonRunningLoaders: never destroyed, since that would wait for them.
    std::vector<CSqlThread*> m_abandoned;
};
