// SPDX-License-Identifier: GPL-3.0-or-later
#include "programwindow.h"
#include "harness.h"
#include "x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <thread>

namespace harness {

namespace {

bool isMapped(Display* d, unsigned long w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

} // namespace

ProgramWindow::ProgramWindow(const QProcessEnvironment& env, const QString& display)
    : m_display(display)
{
    QProcessEnvironment e = env;
    e.insert("DISPLAY", display);
    e.insert("QT_QPA_PLATFORM", "xcb");
    m_program.setProcessEnvironment(e);
}

ProgramWindow::~ProgramWindow()
{
    quit();
    if (m_x)
        XCloseDisplay(m_x);
}

bool ProgramWindow::start(int timeoutMs)
{
    m_x = XOpenDisplay(m_display.toLocal8Bit().constData());
    if (!m_x)
        return false;
    m_program.start(programPath(), QStringList());
    if (!m_program.waitForStarted(5000))
        return false;
    // The window exists (unmapped) before it is shown: found first, then
    // watched closely for its mapping.
    m_window = findWindow(m_display, kProgramTitle, timeoutMs);
    if (!m_window)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!isMapped(m_x, m_window)) {
        if (Clock::now() > deadline || m_program.state() == QProcess::NotRunning)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    m_mapped = Clock::now();
    XSetInputFocus(m_x, m_window, RevertToParent, CurrentTime);
    XSync(m_x, False);
    return true;
}

ProgramWindow::Clock::time_point ProgramWindow::key(unsigned long keysym, bool press)
{
    const auto t = Clock::now();
    XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, keysym), press, CurrentTime);
    XSync(m_x, False);
    return t;
}

void ProgramWindow::quit()
{
    if (m_program.state() == QProcess::NotRunning)
        return;
    if (m_window)
        requestClose(m_display, m_window);
    if (!m_program.waitForFinished(5000)) {
        m_program.kill();
        m_program.waitForFinished();
    }
    m_err += m_program.readAllStandardError();
}

QByteArray ProgramWindow::errors()
{
    m_err += m_program.readAllStandardError();
    return m_err;
}

} // namespace harness
