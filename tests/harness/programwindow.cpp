// SPDX-License-Identifier: GPL-3.0-or-later
#include "programwindow.h"
#include "harness.h"
#include "x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <thread>
#include <vector>

namespace harness {

namespace {

// A window that goes away while it is looked at (its program ended) is an
// answer, not a reason to end this process, as Xlib's own handler would.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// Runs the program as a child process on a given X display, sends it key events and reads the
// playhead's position back from the window's pixels. start() must succeed first, because it opens
// the X connection and finds the window that key() and markerSeconds() use. quit() closes the
// window and kills the process only if that does not end it; the destructor calls it too, so a
// failed start leaves no process running.
bool isMapped(Display* d, unsigned long w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// The marker's colour (app/playhead.cpp), and the axes'.
constexpr unsigned long kMarker = 0xd62728;
constexpr unsigned long kAxis = 0x000000;
// The plot's time axis runs over the two seconds of the preview.
constexpr double kAxisSeconds = 2.0;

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
    XSetErrorHandler(ignoreXError);
    m_program.start(programPath(), QStringList());
    if (!m_program.waitForStarted(5000))
        return false;
    // The window exists (unmapped) before it is shown: found first, then
    // watched closely for its mapping.
    m_window = findProgramWindow(m_display, timeoutMs);
    if (!m_window)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!isMapped(m_x, m_window)) {
        if (Clock::now() > deadline || m_program.state() == QProcess::NotRunning) {
            m_err += m_program.readAllStandardError();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    m_mapped = Clock::now();
    XSetInputFocus(m_x, m_window, RevertToParent, CurrentTime);
    XSync(m_x, False);
    return true;
}

ProgramWindow::Clock::time_point ProgramWindow::key(unsigned long keysym, bool press)
{
    // Taken before the event is sent, so a delay measured from it includes the trip to the X
    // server.
    const auto t = Clock::now();
    XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, keysym), press, CurrentTime);
    XSync(m_x, False);
    return t;
}

double ProgramWindow::markerSeconds() const
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(m_x, m_window, &a))
        return -1;
    XImage* image
        = XGetImage(m_x, m_window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image)
        return -1;
    auto rgb = [&](int x, int y) { return XGetPixel(image, x, y) & 0xffffff; };
    // The base line is the row with the most black; the marker, its dot and
    // the curve cross it, but no white: its ends are the outermost black
    // pixels reached from its middle over anything but white.
    constexpr unsigned long kWhite = 0xffffff;
    // Stays -1 if no row has a black pixel; of equal rows the topmost wins.
    int row = -1, most = 0;
    for (int y = 0; y < a.height; y++) {
        int n = 0;
        for (int x = 0; x < a.width; x++)
            n += rgb(x, y) == kAxis;
        if (n > most) {
            most = n;
            row = y;
        }
    }
    if (row < 0)
        return -1;
    int axisLeft = -1, axisLength = 0;
    // Only white ends a run, and only black lengthens it. Black at 100 to 299, red at 300 and
    // black at 301 to 500 give axisLeft 100 and axisLength 401.
    for (int x = 0, first = -1; x < a.width; x++) {
        const unsigned long p = rgb(x, row);
        if (p == kWhite) {
            first = -1;
        } else if (p == kAxis) {
            if (first < 0)
                first = x;
            if (x - first + 1 > axisLength) {
                axisLength = x - first + 1;
                axisLeft = first;
            }
        }
    }
    std::vector<int> red(size_t(a.width), 0);
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++)
            if (rgb(x, y) == kMarker)
                red[size_t(x)]++;
    XDestroyImage(image);
    int column = -1;
    // More than 20 pixels are needed, so a few stray ones of the same red do not pass for the
    // marker.
    for (int x = 0; x < a.width; x++)
        if (red[size_t(x)] > 20 && (column < 0 || red[size_t(x)] > red[size_t(column)]))
            column = x;
    if (column < 0 || axisLength < 100)
        return -1;
    // With axisLeft 100 and axisLength 401, column 300 gives 2.0 * 200 / 400 = 1 second.
    return kAxisSeconds * (column - axisLeft) / (axisLength - 1);
}

void ProgramWindow::quit()
{
    if (m_program.state() == QProcess::NotRunning)
        return;
    if (m_window)
        requestClose(m_display, m_window);
    if (!m_program.waitForFinished(5000)) {
        m_killed = true;
        m_program.kill();
        m_program.waitForFinished();
    }
    m_err += m_program.readAllStandardError();
}

QByteArray ProgramWindow::errors()
{
    // Reading empties the process's buffer, so the text is gathered in m_err and repeated calls
    // return all of it.
    m_err += m_program.readAllStandardError();
    return m_err;
}

int ProgramWindow::exitCode() const
{
    if (m_killed || m_program.state() != QProcess::NotRunning
        || m_program.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_program.exitCode();
}

} // namespace harness
