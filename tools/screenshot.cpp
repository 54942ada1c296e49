// SPDX-License-Identifier: GPL-3.0-or-later
// Saves a picture of the main window as it starts, on the offscreen
// platform, with a private PulseAudio server as its sound device. With a
// time, the A key is held that many milliseconds first: the playhead shows.
//   adsr-screenshot OUTPUT.png [MS]
#include "app/mainwindow.h"
#include "harness/harness.h"

#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <QToolButton>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    harness::PulseServer server("screenshot");
    // The silent client holds the null sink at a low latency, as a desktop
    // sound server would be: a note then plays from its first buffer.
    if (!server.start() || !server.startSilentClient())
        return 3;
    server.applyToThisProcess();
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 4;
    if (argc == 3) {
        auto* key = window.findChild<QToolButton*>("toolButton_A");
        QTest::mousePress(key, Qt::LeftButton);
        QTest::qWait(QString::fromLocal8Bit(argv[2]).toInt());
    }
    return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
