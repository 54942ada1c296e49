// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Nothing here draws with OpenGL, yet on X11 Qt loads the system's GL
    // driver at start-up, which with Mesa brings about 50 MB of libraries.
    // Whoever sets the variable keeps their choice.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    QApplication a(argc, argv);
    MainWindow w;
    w.show();
    return a.exec();
}
