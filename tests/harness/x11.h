// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef X11_H
#define X11_H

#include <QList>
#include <QSize>
#include <QString>

namespace harness {

// The title the window manager shows for the program's window.
inline const QString kProgramTitle = QStringLiteral("MainWindow — ADSR Synth");

// Waits for a top-level window with this title on the display; 0 if none came.
// shownOnly: a window that is mapped, not one of the hidden ones Qt keeps
// for itself (its client leader has the application's display name as title).
unsigned long findWindow(
    const QString& display, const QString& title, int timeoutMs = 10000, bool shownOnly = false);

// Asks the window to close, as a window manager does for its close control:
// a WM_DELETE_WINDOW client message.
bool requestClose(const QString& display, unsigned long window);

// A left click at window coordinates (xdotool).
bool click(const QString& display, unsigned long window, int x, int y);

// The sizes of the images in the window's _NET_WM_ICON, which Qt fills from
// the window icon.
QList<QSize> windowIconSizes(const QString& display, unsigned long window);

} // namespace harness

#endif // X11_H
