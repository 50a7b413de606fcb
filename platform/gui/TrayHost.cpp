#include "platform/gui/TrayHost.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>

namespace platform::gui {

bool trayReportsDoubleClick() {
    // Wayland has no XEmbed trays.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    // Qt itself takes the StatusNotifierItem route whenever a watcher is on the session bus.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return true;
    return !bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

} // namespace platform::gui
