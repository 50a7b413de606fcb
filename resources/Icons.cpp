#include "resources/Icons.h"

#include <QGuiApplication>
#include <QString>

// The resources live in a static library: nothing references their registration code, so the
// linker would drop it unless it is called explicitly (from outside any namespace, as the
// registration function is declared in the global one).
static void registerIconResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)registered;
}

namespace {

QString baseName(int id) {
    switch (id) {
    case IDR_MAINFRAME:
        return QStringLiteral(":/icons/tolvar");
    case IDI_BUSY:
        return QStringLiteral(":/icons/tolvar-busy");
    default:
        return {};
    }
}

QIcon iconOf(int id) {
    registerIconResources();
    QIcon icon;
    const QString base = baseName(id);
    for (int size : ICON_SIZES)
        icon.addFile(base + QStringLiteral("-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

QIcon appIcon() {
    return iconOf(IDR_MAINFRAME);
}

QIcon busyIcon() {
    return iconOf(IDI_BUSY);
}

QPixmap iconPixmap(int id, int size) {
    if (baseName(id).isEmpty())
        return {};
    QPixmap pixmap = iconOf(id).pixmap(size, size);
    // Past the largest drawn size (a 32-pixel icon on a screen at 2x) the icon gives that one;
    // it is scaled here, once and smoothly, to the screen's pixels.
    const qreal scale = qApp ? qApp->devicePixelRatio() : 1.0;
    const int pixels = qRound(size * scale);
    if (!pixmap.isNull() && pixmap.width() < pixels) {
        pixmap = pixmap.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(scale);
    }
    return pixmap;
}
