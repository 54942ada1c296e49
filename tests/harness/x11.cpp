// SPDX-License-Identifier: GPL-3.0-or-later
#include "x11.h"
#include "harness.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace harness {

namespace {

unsigned long searchTree(Display* d, Window w, const QByteArray& title)
{
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        const bool match = title == name;
        XFree(name);
        if (match)
            return w;
    }
    Window root, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    unsigned long found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !found; i++)
            found = searchTree(d, children[i], title);
        if (children)
            XFree(children);
    }
    return found;
}

} // namespace

unsigned long findWindow(const QString& display, const QString& title, int timeoutMs)
{
    unsigned long found = 0;
    waitUntil(
        [&] {
            Display* d = XOpenDisplay(display.toLocal8Bit().constData());
            if (!d)
                return false;
            found = searchTree(d, DefaultRootWindow(d), title.toUtf8());
            XCloseDisplay(d);
            return found != 0;
        },
        timeoutMs);
    return found;
}

bool requestClose(const QString& display, unsigned long window)
{
    Display* d = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d)
        return false;
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    const Status ok = XSendEvent(d, window, False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
    return ok != 0;
}

bool click(const QString& display, unsigned long window, int x, int y)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    int code = -1;
    runTool("xdotool",
        { "mousemove", "--window", QString::number(window), QString::number(x), QString::number(y),
            "click", "1" },
        env, 10000, &code);
    return code == 0;
}

} // namespace harness
