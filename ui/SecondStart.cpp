#include "ui/SecondStart.h"

#include "app/SpoolLock.h"
#include "platform/ShowRequests.h"
#include "ui/CTolvarDlg.h"

#include <QGuiApplication>

bool runsHeadless() {
    const QString name = QGuiApplication::platformName();
    return name == QStringLiteral("offscreen") || name == QStringLiteral("minimal");
}

bool showTheRunningTolvar(const SpoolLock& lock, const std::string& spoolDir, bool headless) {
    return !headless && lock.heldElsewhere() &&
           platform::requestShow(spoolDir, SHOW_REQUEST_TIMEOUT);
}

std::unique_ptr<platform::ShowRequestListener> listenForSecondStarts(CTolvarDlg& window,
                                                                     const SpoolLock& lock,
                                                                     const std::string& spoolDir,
                                                                     bool headless) {
    if (headless || lock.folderFd() < 0)
        return nullptr;
    auto listener = std::make_unique<platform::ShowRequestListener>(lock.folderFd(), spoolDir);
    QObject::connect(listener.get(), &platform::ShowRequestListener::showRequested, &window,
                     [&window] {
                         if (!window.isDestroyed())
                             window.showFromTray();
                     });
    if (!listener->listening())
        window.collector().log().send(listener->problem());
    return listener;
}
