#pragma once
// What the desktop's notification area tells about clicks on an icon.

namespace platform::gui {

// True when the notification area reports double-clicks on an icon. Hosts of the
// StatusNotifierItem kind (KDE, GNOME's extension, most Wayland desktops) report one activation
// per click and never a double-click; the XEmbed trays of plain X11 report both.
bool trayReportsDoubleClick();

} // namespace platform::gui
