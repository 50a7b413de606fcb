#pragma once
// The program's icons: 128, the application (a white disc with a red cross on yellow), and 131,
// the tray's state after a loader started (a red 2 on white). Drawn by scripts/make-icons.

#include <QIcon>
#include <QPixmap>

inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDI_BUSY = 131;

// The sizes, in pixels, at which both icons are drawn (scripts/make-icons): what trays and menus
// ask for, so that a tray of 22 or 24 pixels gets an image drawn for it rather than a scaled one.
inline constexpr int ICON_SIZES[] = {16, 22, 24, 32, 48};

// Icon 128 with an image at each of ICON_SIZES.
QIcon appIcon();
// Icon 131, likewise.
QIcon busyIcon();
// One image of icon `id` (128 or 131) at `size` x `size` pixels, scaled from the nearest drawn
// size when that size was not drawn; a null pixmap for an unknown id.
QPixmap iconPixmap(int id, int size);
