// SPDX-License-Identifier: GPL-3.0-or-later
// Saves a picture of the main window as it starts, on the offscreen
// platform, with a private PulseAudio server as its sound device.
//   adsr-screenshot OUTPUT.png
#include "app/mainwindow.h"
#include "harness/harness.h"

#include <QApplication>
#include <QPixmap>
#include <QTest>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    harness::PulseServer server("screenshot");
    if (!server.start())
        return 3;
    server.applyToThisProcess();
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 4;
    return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
