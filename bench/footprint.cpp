// SPDX-License-Identifier: GPL-3.0-or-later
// The real program under Xvfb with a private PulseAudio server: start-up to
// window shown, CPU of the whole process idle and while a note sounds, and
// resident memory.
#include "harness/harness.h"
#include "harness/x11.h"
#include "rows.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <X11/Xlib.h>

#include <chrono>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

// utime + stime of a process, in seconds.
double cpuOf(qint64 pid)
{
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    return (fields[11].toDouble() + fields[12].toDouble()) / sysconf(_SC_CLK_TCK);
}

double rssMiB(qint64 pid)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}

// Waits for the window with a tight poll; returns false on timeout.
bool waitForWindow(const QString& display, int timeoutMs)
{
    Display* d = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d)
        return false;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool found = false;
    while (!found && Clock::now() < end) {
        Window root, parent, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n && !found; i++) {
                XWindowAttributes a;
                char* name = nullptr;
                if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable
                    && XFetchName(d, children[i], &name) && name) {
                    // WM_NAME is in the locale's encoding, and in the C
                    // locale Qt leaves " — ADSR Synth" out of it; the form's
                    // title is enough on this private display.
                    found = QByteArray(name).startsWith("MainWindow");
                    XFree(name);
                }
            }
            if (children)
                XFree(children);
        }
        if (!found)
            usleep(1000);
    }
    XCloseDisplay(d);
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    harness::XvfbDisplay xvfb;
    harness::PulseServer server("footprint");
    if (!xvfb.start() || !server.start() || !server.startSilentClient())
        return 2;
    QProcessEnvironment env = server.clientEnvironment();
    env.insert("DISPLAY", xvfb.display());
    env.insert("QT_QPA_PLATFORM", "xcb");

    std::vector<double> startup;
    for (int i = 0; i < 10; i++) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        const auto t0 = Clock::now();
        p.start(harness::programPath(), QStringList());
        if (!waitForWindow(xvfb.display(), 10000))
            return 3;
        startup.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        const unsigned long w = harness::findWindow(xvfb.display(), harness::kProgramTitle);
        harness::requestClose(xvfb.display(), w);
        p.waitForFinished(5000);
    }
    row("start-up to window shown", stats(startup), "ms", "<= 500 ms");

    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(harness::programPath(), QStringList());
    waitForWindow(xvfb.display(), 10000);
    const unsigned long w = harness::findWindow(xvfb.display(), harness::kProgramTitle);
    QThread::sleep(1);
    // /proc counts CPU in 10 ms ticks: 2 s windows resolve 0.5 %.
    auto cpuOver = [&](int windows) {
        std::vector<double> percent;
        for (int s = 0; s < windows; s++) {
            const double c0 = cpuOf(p.processId());
            const auto t0 = Clock::now();
            QThread::sleep(2);
            const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
            percent.push_back(100 * (cpuOf(p.processId()) - c0) / wall);
        }
        return stats(percent);
    };
    row("CPU idle, whole process", cpuOver(5), "% of a core", "<= 0.5 %");
    // Hold low C down: the note sustains.
    QProcessEnvironment x = QProcessEnvironment::systemEnvironment();
    x.insert("DISPLAY", xvfb.display());
    harness::runTool("xdotool",
        { "mousemove", "--window", QString::number(w), "265", "480", "mousedown", "1" }, x);
    QThread::sleep(1);
    const Stats note = cpuOver(5);
    const double rss = rssMiB(p.processId());
    harness::runTool("xdotool", { "mouseup", "1" }, x);
    harness::requestClose(xvfb.display(), w);
    p.waitForFinished(5000);

    // The peer: pacat playing to the same sink at the latency of the
    // program's stream (three buffers of 512 frames), once the program is gone.
    QProcess pacat;
    pacat.setProcessEnvironment(server.clientEnvironment());
    pacat.setStandardOutputFile(QProcess::nullDevice());
    pacat.setStandardErrorFile(QProcess::nullDevice());
    pacat.start("pacat",
        { "--latency-msec=35", "--raw", "--format=float32le", "--channels=1", "--rate=44100",
            "/dev/zero" });
    pacat.waitForStarted(5000);
    QThread::sleep(1);
    const Stats peer = [&] {
        std::vector<double> percent;
        for (int s = 0; s < 5; s++) {
            const double c0 = cpuOf(pacat.processId());
            const auto t0 = Clock::now();
            QThread::sleep(2);
            const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
            percent.push_back(100 * (cpuOf(pacat.processId()) - c0) / wall);
        }
        return stats(percent);
    }();
    pacat.kill();
    pacat.waitForFinished(5000);
    row("CPU while a note sounds", note, "% of a core", "<= 3 %, <= 1.5 x pacat",
        fmt("pacat 35 ms: %.2f %%", peer.median),
        peer.median > 0 ? fmt("%.2f x", note.median / peer.median) : std::string("pacat 0"));
    row("resident memory while a note sounds", { rss, rss, rss }, "MiB", "<= 80 MB");
    return 0;
}
