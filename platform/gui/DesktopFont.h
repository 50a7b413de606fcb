#pragma once
// How large Tolvar's windows are drawn: at their templates' 8 pt while the desktop font is at
// the desktop's default size or smaller, and scaled by the same ratio as a desktop font set
// larger (14 pt where 10 pt is the default: 1.4, so 11.2 pt). The dialog units follow the font,
// so every window, its fields and its menus grow alike.
//
// The desktop's default size is the one the desktop ships with: 11 pt on GNOME (Cantarell 11),
// 10 pt on the others (KDE Plasma, Xfce, MATE, Cinnamon, LXQt, and GTK's own "Sans 10"; Qt's
// generic theme, plain X11 window managers included, gives 9 pt, below that). A headless run
// (offscreen, minimal) has no desktop: its default is the platform's own font, so that only a
// font set on purpose (a test's) scales anything.

#include <QFont>
#include <QString>

namespace platform::gui {

// The ratio by which the windows grow: desktop / default when the desktop font is larger, else 1.
qreal fontScale(qreal desktopPoints, qreal defaultPoints);

// The desktop's default size in points, for the Qt platform `platformName`, the desktop named by
// XDG_CURRENT_DESKTOP (`currentDesktop`, colon-separated) and the platform's own font size.
qreal desktopDefaultPoints(const QString& platformName, const QString& currentDesktop,
                           qreal platformPoints);

// The desktop font's size in points: the application's font, which Qt takes from the desktop
// (a size in pixels counts at the screen's logical dpi).
qreal desktopPoints();

// The scale for this desktop, as it is now.
qreal desktopFontScale();

// `points` of a template, at the desktop's scale.
qreal scaledPoints(int points);

} // namespace platform::gui
