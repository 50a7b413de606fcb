#pragma once
// The main window's loaders: started after each poll that reached the router, reaped once their
// threads have ended.

#include "loader/CSqlThread.h"
#include "loader/LoaderHost.h"

#include <list>
#include <memory>

class LoaderPool {
public:
    explicit LoaderPool(LoaderHost& host);
    ~LoaderPool();

    bool startLoader();
    void reapLoaders();
    // Blocks (pumping events) until every loader has ended, then reaps them.
    void waitForLoaders();
    // Loading re-allowed: the gate becomes the number of loaders still active, so the loaders
    // that follow insert. Call with m_queueMutex held.
    static void allowLoading(platform::PendingQueue& queue);

    std::list<std::unique_ptr<CSqlThread>> m_loaders;
    int m_loaderSerial = 0;

private:
    LoaderHost& m_host;
};
