// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef X11_H
#define X11_H

#include <QList>
#include <QSize>
#include <QString>

namespace harness {

// The title the window manager shows for the program's window, with no
// preset applied. Its message boxes, and the windows Qt keeps for itself
// (hidden, with no title of their own), show the same.
inline const QString kProgramTitle = QStringLiteral("ADSR Synth");
// The window types (_NET_WM_WINDOW_TYPE) of a main window and a dialog.
inline const char kNormalWindow[] = "_NET_WM_WINDOW_TYPE_NORMAL";
inline const char kDialogWindow[] = "_NET_WM_WINDOW_TYPE_DIALOG";

// Waits for a top-level window with this title on the display; 0 if none came.
// shownOnly: a window that is mapped, not one of the hidden ones Qt keeps
// for itself. type: one whose first window type is this.
unsigned long findWindow(const QString& display, const QString& title, int timeoutMs = 10000,
    bool shownOnly = false, const char* type = nullptr);
// The program's main window, mapped or not: a normal window of that title.
unsigned long findProgramWindow(
    const QString& display, int timeoutMs = 10000, const QString& title = kProgramTitle);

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
