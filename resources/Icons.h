#pragma once
// The program's icons: 128, the application (a white disc with a red cross on yellow), and 131,
// the tray's state after a loader started (a red 2 on white). Drawn by scripts/make-icons.

#include <QIcon>
#include <QPixmap>

inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDI_BUSY = 131;

// Icon 128 with its 32 x 32 and 16 x 16 images.
QIcon appIcon();
// Icon 131.
QIcon busyIcon();
// One image of icon `id` (128 or 131) at `size` x `size` pixels, scaled from the nearest drawn
// size when that size was not drawn; a null pixmap for an unknown id.
QPixmap iconPixmap(int id, int size);
