// SPDX-License-Identifier: GPL-3.0-or-later
#include "x11.h"
#include "harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace harness {

namespace {

// The title as window managers show it: _NET_WM_NAME, in UTF-8. WM_NAME is
// only the fallback: it is in the locale's encoding, and in the C locale it
// may lack the " — ADSR Synth" that Qt appends to a preset's name.
QByteArray windowTitle(Display* d, Window w)
{
    Atom type;
    int format;
    unsigned long n, rest;
    unsigned char* data = nullptr;
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    // The length counts 32-bit units, so up to 4096 bytes of title are read. A property of another
    // type still gives Success, with its real type and no items, so the type is checked before the
    // title is returned.
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &n, &rest, &data)
            == Success
        && data) {
        const QByteArray title(reinterpret_cast<const char*>(data), int(n));
        XFree(data);
        if (type == utf8)
            return title;
    }
    char* name = nullptr;
    QByteArray title;
    if (XFetchName(d, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// The window's first (preferred) _NET_WM_WINDOW_TYPE.
bool hasType(Display* d, Window w, const char* type)
{
    Atom actual;
    int format;
    unsigned long n, rest;
    unsigned char* data = nullptr;
    bool is = false;
    // A length of 1 asks for the first atom alone. A window without the property gives no data and
    // so matches no type.
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), 0, 1, False, XA_ATOM,
            &actual, &format, &n, &rest, &data)
            == Success
        && data) {
        is = n >= 1 && *reinterpret_cast<const Atom*>(data) == XInternAtom(d, type, False);
        XFree(data);
    }
    return is;
}

// IsViewable asks that the ancestors are mapped too: a mapped window inside an unmapped one does
// not count.
bool isViewable(Display* d, Window w)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable;
}

// Depth first: the window itself, then each child's subtree, until the first match; 0, which is no
// window's id, means none. XQueryTree lists siblings from the bottom of the stack up, so of two
// that match the lower one is found.
unsigned long searchTree(
    Display* d, Window w, const QByteArray& title, bool shownOnly, const char* type)
{
    if (windowTitle(d, w) == title && (!shownOnly || isViewable(d, w))
        && (!type || hasType(d, w, type)))
        return w;
    Window root, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    unsigned long found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !found; i++)
            found = searchTree(d, children[i], title, shownOnly, type);
        if (children)
            XFree(children);
    }
    return found;
}

} // namespace

unsigned long findWindow(
    const QString& display, const QString& title, int timeoutMs, bool shownOnly, const char* type)
{
    unsigned long found = 0;
    // Each try opens a connection of its own, so a server that is not up yet counts as a window
    // not there yet, and the wait goes on.
    waitUntil(
        [&] {
            Display* d = XOpenDisplay(display.toLocal8Bit().constData());
            if (!d)
                return false;
            found = searchTree(d, DefaultRootWindow(d), title.toUtf8(), shownOnly, type);
            XCloseDisplay(d);
            return found != 0;
        },
        timeoutMs);
    return found;
}

unsigned long findProgramWindow(const QString& display, int timeoutMs, const QString& title)
{
    return findWindow(display, title, timeoutMs, false, kNormalWindow);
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
    // Without propagation and with an empty mask the event goes to the client that created the
    // window, whatever events it selected. The status tells only that the event could be encoded
    // for sending, not that the window closes.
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
    // xdotool moves the real pointer and presses there, so the click lands on whatever window is
    // on top at that point.
    runTool("xdotool",
        { "mousemove", "--window", QString::number(window), QString::number(x), QString::number(y),
            "click", "1" },
        env, 10000, &code);
    return code == 0;
}

QList<QSize> windowIconSizes(const QString& display, unsigned long window)
{
    QList<QSize> sizes;
    Display* d = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d)
        return sizes;
    Atom type;
    int format;
    unsigned long n, rest;
    unsigned char* data = nullptr;
    // Width, height and the pixels of each image, one after the other, as
    // 32-bit items that Xlib hands over as longs.
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 22, False,
            XA_CARDINAL, &type, &format, &n, &rest, &data)
            == Success
        && data) {
        const long* item = reinterpret_cast<const long*>(data);
        // i stands at an image's width, and both size items must lie within n. An image takes 2 +
        // w * h items: after a 16 x 16 one at 0 the next starts at 258, and if that is 32 x 32 the
        // walk ends at 1284.
        for (unsigned long i = 0; i + 2 <= n;) {
            const long w = item[i], h = item[i + 1];
            if (w <= 0 || h <= 0)
                break;
            sizes << QSize(int(w), int(h));
            i += 2 + static_cast<unsigned long>(w * h);
        }
        XFree(data);
    }
    XCloseDisplay(d);
    return sizes;
}

} // namespace harness
