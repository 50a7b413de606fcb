#include "platform/gui/DesktopFont.h"

#include <QApplication>
#include <QFontDatabase>
#include <QScreen>

namespace platform::gui {

namespace {

qreal pointsOf(const QFont& font) {
    if (font.pointSizeF() > 0)
        return font.pointSizeF();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return font.pixelSize() > 0 ? font.pixelSize() * 72.0 / dpi : 0.0;
}

} // namespace

qreal fontScale(qreal desktopPoints, qreal defaultPoints) {
    if (defaultPoints <= 0 || desktopPoints <= defaultPoints)
        return 1.0;
    return desktopPoints / defaultPoints;
}

qreal desktopDefaultPoints(const QString& platformName, const QString& currentDesktop,
                           qreal platformPoints) {
    if (platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal"))
        return platformPoints;
    for (const QString& name : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (name.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return 11.0;
    return 10.0;
}

qreal desktopPoints() {
    return pointsOf(QApplication::font());
}

qreal desktopFontScale() {
    const qreal platformPoints = pointsOf(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    return fontScale(desktopPoints(), desktopDefaultPoints(QGuiApplication::platformName(), desktop,
                                                           platformPoints));
}

qreal scaledPoints(int points) {
    return points * desktopFontScale();
}

} // namespace platform::gui
