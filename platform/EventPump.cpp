#include "platform/EventPump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>

namespace platform {
namespace {

std::atomic<bool> quitPending{false};

} // namespace

bool pumpEvents() {
    if (quitPending.load())
        return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return !quitPending.load();
}

void postQuitRequest() {
    quitPending.store(true);
    // The flag is set before the wake-up, so a pass that has not started blocking yet returns
    // at once instead of missing the request.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (QAbstractEventDispatcher* dispatcher =
                QAbstractEventDispatcher::instance(app->thread()))
            dispatcher->wakeUp();
    }
}

bool quitRequested() {
    return quitPending.load();
}

void clearQuitRequest() {
    quitPending.store(false);
}

} // namespace platform
