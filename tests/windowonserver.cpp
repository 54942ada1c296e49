// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowonserver.h"

#include "testaccess.h"

#include <QtTest>

// Starts the server, points this process at it, and only then builds the window; after a failure
// the caller's pointers still own whatever was made by then.
bool showWindowOnPrivateServer(const QString& name, std::unique_ptr<harness::PulseServer>& server,
    std::unique_ptr<MainWindow>& window)
{
    server = std::make_unique<harness::PulseServer>(name);
    if (!server->start() || !server->startSilentClient())
        return false;
    server->applyToThisProcess();
    window = std::make_unique<MainWindow>();
    window->show();
    return QTest::qWaitForWindowExposed(window.get())
        && MainWindowTestAccess::dac(*window).isStreamOpen();
}
