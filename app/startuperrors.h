// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef STARTUPERRORS_H
#define STARTUPERRORS_H

#include <QString>

class QWidget;

// Start-up errors as a launcher's user sees them. They are printed on the
// console in any case; with dialogs on (the --error-dialog option, which the
// desktop file passes) they are shown in a message box as well, since a
// program started from a menu has nobody reading its console.
class StartupErrors {
public:
    static void setDialogs(bool on);
    static bool dialogs();

    // The program cannot go on: the message box (with dialogs on), then the
    // end of the process with status 1.
    [[noreturn]] static void fatal(const QString& text);
    // The window works without sound: a message box over `window` once the
    // event loop runs, which does not hold the window up.
    static void warning(QWidget* window, const QString& text);
};

#endif // STARTUPERRORS_H
