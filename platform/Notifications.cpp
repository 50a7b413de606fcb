/*
 * Delivers WindowMessage events through Qt, at once with sendEvent or through the event queue with
 * postEvent.
 */
#include "platform/Notifications.h"

#include <QThread>
#include <cassert>

namespace platform {

bool sendMessage(QObject* window, int message, std::intptr_t wParam, std::intptr_t lParam,
                 std::string text) {
    assert(window->thread() == QThread::currentThread());
    WindowMessage event(message, wParam, lParam, std::move(text));
    QCoreApplication::sendEvent(window, &event);
    // A QEvent starts out accepted, so this is true unless a handler ignores it.
    return event.isAccepted();
}

void postMessage(QObject* window, int message, std::intptr_t wParam, std::intptr_t lParam,
                 std::string text) {
    // The event must be on the heap: the queue owns it and deletes it after delivery.
    QCoreApplication::postEvent(window,
                                new WindowMessage(message, wParam, lParam, std::move(text)));
}

} // namespace platform
