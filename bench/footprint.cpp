// SPDX-License-Identifier: GPL-3.0-or-later
// The real program under Xvfb with a private PulseAudio server: start-up to
// window shown, CPU of the whole process idle, while a note sounds and while
// 16 voices sound (their notes sent over JACK MIDI from a private jackd with
// no audio ports), beside pacat at the stream's latency, and resident memory.
// Then on a private jackd with device ports: start-up with that server
// running, and CPU while a note sounds beside jackd2's example client
// playing its sine.
#include "harness/harness.h"
#include "harness/jackserver.h"
#include "harness/x11.h"
#include "rows.h"
#include "synth/constants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <RtMidi.h>
#include <X11/Xlib.h>

#include <chrono>
#include <unistd.h>
#include <utility>

using Clock = std::chrono::steady_clock;

namespace {

// CPU time of a process's threads, in seconds, from the scheduler's own
// count (nanoseconds; /proc's utime and stime count 10 ms ticks).
double cpuOf(qint64 pid)
{
    double ns = 0;
    const QDir tasks(QString("/proc/%1/task").arg(pid));
    for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(t + "/schedstat"));
        if (f.open(QIODevice::ReadOnly))
            ns += f.readAll().split(' ').first().toDouble();
    }
    return ns * 1e-9;
}

// CPU time, in seconds, of the threads of a process that are neither its
// GUI thread (the main one) nor Qt's X event reader: the sound's threads.
// Each thread is named by its /proc/PID/task/TID/stat; its time comes from
// its schedstat, in nanoseconds (stat's utime and stime count 10 ms ticks,
// too coarse for a fraction of a per cent over a few seconds).
double audioThreadsCpuOf(qint64 pid)
{
    double ns = 0;
    const QDir tasks(QString("/proc/%1/task").arg(pid));
    for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (t == QString::number(pid))
            continue;
        QFile stat(tasks.filePath(t + "/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open || line.mid(open + 1, close - open - 1) == "QXcbEventQueue")
            continue;
        QFile f(tasks.filePath(t + "/schedstat"));
        if (f.open(QIODevice::ReadOnly))
            ns += f.readAll().split(' ').first().toDouble();
    }
    return ns * 1e-9;
}

// A process's CPU over `windows` windows of 2 s, in per cent of a core.
Stats cpuOver(qint64 pid, int windows)
{
    std::vector<double> percent;
    for (int s = 0; s < windows; s++) {
        const double c0 = cpuOf(pid);
        const auto t0 = Clock::now();
        QThread::sleep(2);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        percent.push_back(100 * (cpuOf(pid) - c0) / wall);
    }
    return stats(percent);
}

// Two processes' CPU over the same `windows` windows of 2 s, side by side.
std::pair<Stats, Stats> cpuBeside(qint64 pid, qint64 peer, int windows)
{
    std::vector<double> own, theirs;
    for (int s = 0; s < windows; s++) {
        const double c0 = cpuOf(pid), p0 = cpuOf(peer);
        const auto t0 = Clock::now();
        QThread::sleep(2);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        own.push_back(100 * (cpuOf(pid) - c0) / wall);
        theirs.push_back(100 * (cpuOf(peer) - p0) / wall);
    }
    return { stats(own), stats(theirs) };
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
                    // WM_NAME is in the locale's encoding: the program's
                    // name, which is ASCII, is in it, with or without a
                    // preset's before it.
                    found = QByteArray(name).contains(harness::kProgramTitle.toLatin1());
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

    // Ten starts, each from the process's start until its window is mapped;
    // each window closed before the next start.
    auto startups = [&](const QProcessEnvironment& e) {
        std::vector<double> startup;
        for (int i = 0; i < 10; i++) {
            QProcess p;
            p.setProcessEnvironment(e);
            p.setStandardOutputFile(QProcess::nullDevice());
            p.setStandardErrorFile(QProcess::nullDevice());
            const auto t0 = Clock::now();
            p.start(harness::programPath(), QStringList());
            if (!waitForWindow(xvfb.display(), 10000))
                break;
            startup.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            const unsigned long w = harness::findProgramWindow(xvfb.display());
            harness::requestClose(xvfb.display(), w);
            p.waitForFinished(5000);
        }
        return stats(startup);
    };
    const Stats startup = startups(env);
    if (startup.none)
        return 3;
    row("start-up to window shown", startup, "ms", "<= 500 ms");

    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(harness::programPath(), QStringList());
    waitForWindow(xvfb.display(), 10000);
    const unsigned long w = harness::findProgramWindow(xvfb.display());
    QThread::sleep(1);
    row("CPU idle, whole process", cpuOver(p.processId(), 5), "% of a core", "<= 0.5 %");
    // Hold low C down: the note sustains.
    QProcessEnvironment x = QProcessEnvironment::systemEnvironment();
    x.insert("DISPLAY", xvfb.display());
    harness::runTool("xdotool",
        { "mousemove", "--window", QString::number(w), "265", "480", "mousedown", "1" }, x);
    QThread::sleep(1);
    // Beside it in the same windows, on the same sink: pacat at the queue
    // the program asks of the server (kPulseQueueFrames, 29 ms), which
    // writes what the server asks for from libpulse's main loop thread, as
    // the program's back end renders in it.
    QProcess pacat;
    pacat.setProcessEnvironment(server.clientEnvironment());
    pacat.setStandardOutputFile(QProcess::nullDevice());
    pacat.setStandardErrorFile(QProcess::nullDevice());
    const double queueMs = 1000.0 * kPulseQueueFrames / kSampleRate;
    pacat.start("pacat",
        { QString("--latency-msec=%1").arg(qRound(queueMs)), "--raw", "--format=float32le",
            "--channels=1", QString("--rate=%1").arg(kSampleRate), "/dev/zero" });
    pacat.waitForStarted(5000);
    QThread::sleep(1);
    std::vector<double> whole, audio, peer;
    for (int s = 0; s < 5; s++) {
        const double w0 = cpuOf(p.processId()), a0 = audioThreadsCpuOf(p.processId());
        const double c0 = cpuOf(pacat.processId());
        const auto t0 = Clock::now();
        QThread::sleep(2);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        whole.push_back(100 * (cpuOf(p.processId()) - w0) / wall);
        audio.push_back(100 * (audioThreadsCpuOf(p.processId()) - a0) / wall);
        peer.push_back(100 * (cpuOf(pacat.processId()) - c0) / wall);
    }
    pacat.kill();
    pacat.waitForFinished(5000);
    const Stats note = stats(whole), sound = stats(audio), pacatCpu = stats(peer);
    const double rss = rssMiB(p.processId());
    harness::runTool("xdotool", { "mouseup", "1" }, x);
    harness::requestClose(xvfb.display(), w);
    p.waitForFinished(5000);
    const std::string beside
        = fmt("pacat %.0f ms beside it: ", queueMs) + fmt("%.2f %%", pacatCpu.median);
    const auto ratio = [&](const Stats& s) {
        return pacatCpu.median > 0 ? fmt("%.2f x", s.median / pacatCpu.median)
                                   : std::string("pacat 0");
    };
    row("CPU while a note sounds on PulseAudio, audio threads (all but GUI and X)", sound,
        "% of a core", "<= 1.5 x pacat", beside, ratio(sound));
    row("CPU while a note sounds on PulseAudio, whole process", note, "% of a core",
        "<= 3 %, <= 2.5 x pacat", beside, ratio(note));
    row("resident memory while a note sounds", { rss, rss, rss }, "MiB", "<= 80 MB");

    // 16 voices: one note, then 16, each held, sent from a MIDI port of this
    // process on a jackd that carries MIDI only (the sound goes to PulseAudio).
    harness::JackServer jack(44100, 512, 0);
    if (!jack.start())
        return 0;
    QProcessEnvironment withJack = env;
    withJack.insert("JACK_DEFAULT_SERVER", jack.clientEnvironment().value("JACK_DEFAULT_SERVER"));
    withJack.remove("JACK_NO_START_SERVER");
    QProcess poly;
    poly.setProcessEnvironment(withJack);
    poly.setStandardOutputFile(QProcess::nullDevice());
    poly.setStandardErrorFile(QProcess::nullDevice());
    poly.start(harness::programPath(), { "--voices", "16" });
    waitForWindow(xvfb.display(), 10000);
    qputenv("JACK_DEFAULT_SERVER", withJack.value("JACK_DEFAULT_SERVER").toLocal8Bit());
    QThread::sleep(2);
    RtMidiOut controller(RtMidi::UNIX_JACK, "bench-controller");
    int own = -1;
    for (unsigned i = 0; i < controller.getPortCount(); i++)
        if (controller.getPortName(i) == harness::kProgramJackMidiPort)
            own = int(i);
    if (own < 0) {
        std::fprintf(stderr, "the program's MIDI port is not on the JACK server\n");
        return 0;
    }
    controller.openPort(unsigned(own), "out");
    QThread::msleep(300);
    auto noteOn = [&](int note) {
        std::vector<unsigned char> m { 0x90, static_cast<unsigned char>(note), 100 };
        controller.sendMessage(&m);
    };
    noteOn(48);
    QThread::sleep(2);
    const Stats one = cpuOver(poly.processId(), 5);
    for (int n = 1; n < 16; n++)
        noteOn(48 + n);
    QThread::sleep(2);
    const Stats sixteen = cpuOver(poly.processId(), 5);
    const unsigned long pw = harness::findProgramWindow(xvfb.display());
    harness::requestClose(xvfb.display(), pw);
    poly.waitForFinished(5000);
    row("CPU, 16 voices, 1 note held (sent over JACK MIDI)", one, "% of a core", "<= 1.5 x pacat",
        beside, ratio(one));
    row("CPU, 16 voices, 16 notes held (sent over JACK MIDI)", sixteen, "% of a core",
        "<= 1 % of a core above 1 note", fmt("1 note %.2f %%", one.median),
        fmt("+%.2f %% of a core", sixteen.median - one.median));

    // A jackd with two device ports on its dummy driver, at 44.1 kHz and 512
    // frames, that every client here plays to.
    harness::JackServer devices(44100, 512, 2);
    if (!devices.start())
        return 0;
    QProcessEnvironment besidePulse = env;
    besidePulse.insert("JACK_DEFAULT_SERVER", devices.name());
    row("start-up to window shown, jackd running beside PulseAudio", startups(besidePulse), "ms",
        "<= 200 ms", fmt("no JACK server %.1f ms", startup.median));
    QProcessEnvironment onJack = devices.clientEnvironment();
    onJack.insert("DISPLAY", xvfb.display());
    onJack.insert("QT_QPA_PLATFORM", "xcb");
    row("start-up to window shown, jackd alone (the sound through JACK)", startups(onJack), "ms",
        "<= 200 ms", fmt("no JACK server %.1f ms", startup.median));

    // Low C held with the mouse; beside it on the same server, in the same
    // windows, jack_simple_client, which plays a sine on two ports linked to
    // the device.
    QProcess synth;
    synth.setProcessEnvironment(onJack);
    synth.setStandardOutputFile(QProcess::nullDevice());
    synth.setStandardErrorFile(QProcess::nullDevice());
    synth.start(harness::programPath(), QStringList());
    if (!waitForWindow(xvfb.display(), 10000))
        return 3;
    const unsigned long sw = harness::findProgramWindow(xvfb.display());
    QProcess sine;
    sine.setProcessEnvironment(devices.clientEnvironment());
    sine.setStandardOutputFile(QProcess::nullDevice());
    sine.setStandardErrorFile(QProcess::nullDevice());
    sine.start("jack_simple_client", QStringList());
    const bool peerRuns = sine.waitForStarted(5000);
    QThread::sleep(1);
    harness::runTool("xdotool",
        { "mousemove", "--window", QString::number(sw), "265", "480", "mousedown", "1" }, x);
    QThread::sleep(1);
    const auto [onJackd, sinePeer]
        = cpuBeside(synth.processId(), peerRuns ? sine.processId() : synth.processId(), 5);
    harness::runTool("xdotool", { "mouseup", "1" }, x);
    harness::requestClose(xvfb.display(), sw);
    synth.waitForFinished(5000);
    sine.kill();
    sine.waitForFinished(5000);
    if (!peerRuns) {
        row("CPU while a note sounds, jackd (whole process)", onJackd, "% of a core",
            "<= 2 x jack_simple_client", "jack_simple_client not found");
        return 0;
    }
    row("CPU while a note sounds, jackd (whole process)", onJackd, "% of a core",
        "<= 2 x jack_simple_client", fmt("jack_simple_client beside it %.2f %%", sinePeer.median),
        sinePeer.median > 0 ? fmt("%.2f x", onJackd.median / sinePeer.median)
                            : std::string("jack_simple_client 0"));
    return 0;
}
