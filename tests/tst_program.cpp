// SPDX-License-Identifier: GPL-3.0-or-later
// The built program as a user runs it: a child process on a virtual display,
// with its own sound server, driven by real X input.
#include "harness/harness.h"
#include "harness/jackrecorder.h"
#include "harness/jackserver.h"
#include "harness/programwindow.h"
#include "harness/x11.h"

#include "app/preset.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace harness;

namespace {

// Points well inside controls, in window coordinates: the form's own moved
// down by the menu bar above it (22 px with the X11 platform's font).
const QPoint kQuit(726, 432);
const QPoint kStop(726, 398);
const QPoint kLowC(265, 480);

// A message box's title: the application's display name alone.
const QString kBoxTitle = kProgramTitle;

} // namespace

class TestProgram : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void commandLine_data();
    void commandLine();
    void noWindowSystem_data();
    void noWindowSystem();
    void windowTitleAndIcon_data();
    void windowTitleAndIcon();
    void endsWithZero_data();
    void endsWithZero();
    void playsOnEachServer_data();
    void playsOnEachServer();
    void noAudioDevice_data();
    void noAudioDevice();
    void stopWithNothingSounding();
    void endDuringNote_data();
    void endDuringNote();
    void withoutStream();
    void quitWithServerStopped_data();
    void quitWithServerStopped();
    void streamRefused_data();
    void streamRefused();
    void noLeakUnderValgrind();

private:
    QProcessEnvironment desktopEnvironment(const PulseServer& server) const;

    XvfbDisplay xvfb;
};

void TestProgram::initTestCase()
{
    QVERIFY2(xvfb.start(), "Xvfb did not start");
}

void TestProgram::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    const QByteArray version = "adsr-synth " ADSR_SYNTH_VERSION "\n";
    const QByteArray usage = "Usage: " + programPath().toLocal8Bit() + " [options]\n";
    QTest::newRow("--version") << QStringList { "--version" } << 0 << version << QByteArray();
    QTest::newRow("-v") << QStringList { "-v" } << 0 << version << QByteArray();
    // Qt's own options are known, not errors, and their values no arguments.
    QTest::newRow("Qt options, then -v")
        << QStringList { "-platform", "xcb", "-reverse", "-v" } << 0 << version << QByteArray();
    QTest::newRow("--help") << QStringList { "--help" } << 0 << usage << QByteArray();
    QTest::newRow("-h, before -v") << QStringList { "-h", "-v" } << 0 << usage << QByteArray();
    QTest::newRow("unknown long") << QStringList { "--loud" } << 2 << QByteArray()
                                  << "adsr-synth: Unknown option 'loud'.\n\n" + usage;
    QTest::newRow("unknown short, after --version") << QStringList { "--version",
        "-x" } << 2 << QByteArray() << "adsr-synth: Unknown option 'x'.\n\n" + usage;
    QTest::newRow("Qt option without its value")
        << QStringList { "-style" } << 2 << QByteArray()
        << "adsr-synth: Missing value after '-style'.\n\n" + usage;
    const QByteArray stray = "adsr-synth: Unexpected argument 'foo'.\n\n" + usage;
    QTest::newRow("stray argument") << QStringList { "foo" } << 2 << QByteArray() << stray;
    // The Qt option's value is its own; the word after it is not.
    QTest::newRow("stray argument after a Qt option")
        << QStringList { "-style", "fusion", "foo" } << 2 << QByteArray() << stray;
}

// No display and no sound server: what these print must not need either.
void TestProgram::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QTemporaryDir dir;
    QProcessEnvironment env = noSoundEnvironment(dir);
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        env.remove(name);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(programPath(), args);
    QVERIFY(p.waitForFinished(10000));
    const QByteArray gotOut = p.readAllStandardOutput();
    const QByteArray gotErr = p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    QVERIFY2(gotOut.startsWith(out), gotOut.constData());
    QVERIFY2(gotErr.startsWith(err), gotErr.constData());
    // Help and usage list the program's own options, not Qt's hidden ones.
    const QByteArray text = gotOut + gotErr;
    if (text.contains("Usage:")) {
        QVERIFY(text.contains("-h, --help"));
        QVERIFY(text.contains("-v, --version"));
        QVERIFY(text.contains("--error-dialog"));
        QVERIFY(!text.contains("-platform <"));
    }
}

void TestProgram::noWindowSystem_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("withDisplay"); // DISPLAY names the virtual display, else unset
    QTest::addColumn<QByteArray>("names"); // what the line must name
    QTest::newRow("DISPLAY unset") << QStringList() << false << QByteArray("DISPLAY");
    // No dialog can be shown: the line alone.
    QTest::newRow("DISPLAY unset, error dialogs on")
        << QStringList { "--error-dialog" } << false << QByteArray("DISPLAY");
    QTest::newRow("-platform nonsense")
        << QStringList { "-platform", "nonsense" } << true << QByteArray("\"nonsense\"");
    QTest::newRow("-display :999")
        << QStringList { "-display", ":999" } << true << QByteArray("display :999");
}

// Qt's own end for want of a window system is an abort and a hint to
// reinstall; the program says in one line what is missing instead.
void TestProgram::noWindowSystem()
{
    QFETCH(QStringList, args);
    QFETCH(bool, withDisplay);
    QFETCH(QByteArray, names);
    QTemporaryDir dir;
    QProcessEnvironment env = noSoundEnvironment(dir);
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE" })
        env.remove(name);
    if (withDisplay)
        env.insert("DISPLAY", xvfb.display());
    const ProgramResult r = runProgram(env, 10000, {}, args);
    QVERIFY(r.finished);
    QVERIFY2(!r.crashed, r.err.constData());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("adsr-synth: ") && r.err.count('\n') == 1 && r.err.endsWith('\n'),
        r.err.constData());
    QVERIFY2(r.err.contains(names), r.err.constData());
    QVERIFY(!r.err.contains("Reinstalling"));
    QCOMPARE(r.out, QByteArray());
}

void TestProgram::windowTitleAndIcon_data()
{
    QTest::addColumn<QString>("preset"); // a built-in's, written to a file of its name
    QTest::addColumn<QString>("title");
    QTest::newRow("no preset") << QString() << kProgramTitle;
    QTest::newRow("--preset Pad.preset") << "Pad"
                                         << "Pad — ADSR Synth";
}

// What the window manager shows: the program's name, after the preset's
// with one from the command line (and the name once: Qt appends it to a
// title without it), and the program's own icon, from its resource (this is
// the build tree).
void TestProgram::windowTitleAndIcon()
{
    QFETCH(QString, preset);
    QFETCH(QString, title);
    QTemporaryDir dir;
    QStringList args;
    for (const Preset::Named& builtIn : Preset::builtIns()) {
        if (builtIn.name != preset)
            continue;
        const QString path = dir.filePath(preset + ".preset");
        QString error;
        QVERIFY2(builtIn.preset.save(path, &error), qPrintable(error));
        args << "--preset" << path;
    }
    QCOMPARE(args.isEmpty(), preset.isEmpty());
    PulseServer server;
    QVERIFY(server.start());
    QList<QSize> sizes;
    const auto drive = [&](QProcess&) {
        const unsigned long w = findProgramWindow(xvfb.display(), 30000, title);
        if (!w)
            return;
        // Read until the icon is there: a loaded machine may show the
        // window's title a moment before its other properties.
        waitUntil(
            [&] {
                sizes = windowIconSizes(xvfb.display(), w);
                return !sizes.isEmpty();
            },
            10000);
        // As in the tests above: a click before the window takes input is lost.
        QTest::qWait(300);
        click(xvfb.display(), w, kQuit.x(), kQuit.y());
    };
    const ProgramResult r = runProgram(desktopEnvironment(server), 45000, drive, args);
    QVERIFY2(!sizes.isEmpty(), r.err.constData());
    QCOMPARE(r.exitCode, 0);
    for (int size : { 16, 32, 48, 256 })
        QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
}

QProcessEnvironment TestProgram::desktopEnvironment(const PulseServer& server) const
{
    QProcessEnvironment env = server.clientEnvironment();
    env.insert("DISPLAY", xvfb.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
}

void TestProgram::endsWithZero_data()
{
    QTest::addColumn<bool>("byCloseControl");
    QTest::newRow("Quit button") << false;
    QTest::newRow("close control") << true;
}

void TestProgram::endsWithZero()
{
    QFETCH(bool, byCloseControl);
    PulseServer server;
    QVERIFY(server.start());
    bool sawWindow = false;
    const ProgramResult r = runProgram(desktopEnvironment(server), 10000, [&](QProcess&) {
        const unsigned long w = findProgramWindow(xvfb.display());
        sawWindow = w != 0;
        if (!sawWindow)
            return;
        QTest::qWait(300);
        if (byCloseControl)
            requestClose(xvfb.display(), w);
        else
            click(xvfb.display(), w, kQuit.x(), kQuit.y());
    });
    QVERIFY2(sawWindow, r.err.constData());
    QVERIFY(r.finished);
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 0);
}

void TestProgram::playsOnEachServer_data()
{
    QTest::addColumn<bool>("jack");
    QTest::newRow("PulseAudio") << false;
    QTest::newRow("jackd") << true;
}

// A whole session on each kind of server: start, a letter held and let go
// (heard where a listener would hear it), the window closed, status 0.
// tools/sanitize.sh runs it with the program built with ThreadSanitizer,
// whose first report ends the program with a status of its own.
void TestProgram::playsOnEachServer()
{
    QFETCH(bool, jack);
    std::unique_ptr<PulseServer> pulse;
    std::unique_ptr<MonitorRecorder> monitor;
    std::unique_ptr<JackServer> jackd;
    std::unique_ptr<JackRecorder> device;
    QProcessEnvironment env;
    if (jack) {
        if (QStandardPaths::findExecutable("jackd").isEmpty())
            QSKIP("jackd is not installed (Debian package jackd2)");
        // No device ports: the recorder stands in for the device.
        jackd = std::make_unique<JackServer>(44100, 512, 0);
        QVERIFY(jackd->start());
        device = std::make_unique<JackRecorder>(*jackd);
        QVERIFY(device->open());
        QVERIFY(device->start());
        env = jackd->clientEnvironment();
    } else {
        pulse = std::make_unique<PulseServer>();
        QVERIFY(pulse->start());
        QVERIFY(pulse->startSilentClient());
        monitor = std::make_unique<MonitorRecorder>(*pulse);
        QVERIFY(monitor->start());
        env = pulse->clientEnvironment();
        env.insert("JACK_DEFAULT_SERVER", "no-jack-server-here");
    }
    ProgramWindow program(env, xvfb.display());
    QVERIFY2(program.start(60000), program.errors().constData());
    // As in the tests above: a key before the window takes input is lost.
    QTest::qWait(500);
    program.key(XK_a, true);
    QTest::qWait(700);
    program.key(XK_a, false);
    QTest::qWait(1000);
    program.quit();
    const std::vector<float> heard = jack ? device->stop().at(0) : monitor->stop();
    float peak = 0;
    for (float s : heard)
        peak = std::max(peak, std::fabs(s));
    // The note itself: its attack peaks at the start volume, 0.5.
    QVERIFY2(peak > 0.25f, qPrintable(QString::number(peak) + "\n" + program.errors()));
    QVERIFY2(program.exitCode() == 0, program.errors().constData());
}

void TestProgram::noAudioDevice_data()
{
    QTest::addColumn<bool>("dialog");
    QTest::newRow("printed") << false;
    QTest::newRow("printed and shown") << true;
}

// From a terminal the program prints and ends on its own; with the error
// dialog it also shows a message box, and ends once that is closed.
void TestProgram::noAudioDevice()
{
    QFETCH(bool, dialog);
    QTemporaryDir dir;
    QProcessEnvironment env = noSoundEnvironment(dir);
    env.insert("DISPLAY", xvfb.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    unsigned long w = 1;
    bool heldByBox = false;
    const auto drive = [&](QProcess& p) {
        if (dialog) {
            const unsigned long box
                = findWindow(xvfb.display(), kBoxTitle, 10000, true, kDialogWindow);
            QTest::qWait(300);
            heldByBox = box && p.state() == QProcess::Running;
            requestClose(xvfb.display(), box);
        }
        p.waitForFinished(10000);
        w = findProgramWindow(xvfb.display(), 200);
    };
    const ProgramResult r
        = runProgram(env, 10000, drive, dialog ? QStringList { "--error-dialog" } : QStringList());
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray("\nNo audio devices found!\n"));
    QCOMPARE(w, 0ul);
    QCOMPARE(heldByBox, dialog);
}

void TestProgram::stopWithNothingSounding()
{
    PulseServer server;
    QVERIFY(server.start());
    const ProgramResult r = runProgram(desktopEnvironment(server), 10000, [&](QProcess&) {
        const unsigned long w = findProgramWindow(xvfb.display());
        QTest::qWait(300);
        click(xvfb.display(), w, kStop.x(), kStop.y());
        QTest::qWait(300);
        click(xvfb.display(), w, kQuit.x(), kQuit.y());
    });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("in errorCallback\n"));
    QVERIFY2(r.err.contains("\nRtApiPulse::stopStream(): the stream is already stopped!\n\n"),
        r.err.constData());
}

void TestProgram::endDuringNote_data()
{
    endsWithZero_data();
}

// A tap on low C with the start settings sounds 1.5 s: attack, decay and
// release. Ended 700 ms in, the sound must stop at once, in the decay.
void TestProgram::endDuringNote()
{
    QFETCH(bool, byCloseControl);
    PulseServer server;
    QVERIFY(server.start());
    QVERIFY(server.startSilentClient());
    MonitorRecorder recorder(server);
    QVERIFY(recorder.start());
    const ProgramResult r = runProgram(desktopEnvironment(server), 10000, [&](QProcess&) {
        const unsigned long w = findProgramWindow(xvfb.display());
        QTest::qWait(300);
        click(xvfb.display(), w, kLowC.x(), kLowC.y());
        QTest::qWait(700);
        if (byCloseControl)
            requestClose(xvfb.display(), w);
        else
            click(xvfb.display(), w, kQuit.x(), kQuit.y());
    });
    QTest::qWait(300);
    const std::vector<float> rec = recorder.stop();
    QVERIFY2(!r.crashed, r.err.constData());
    QCOMPARE(r.exitCode, 0);

    auto first = std::find_if(rec.begin(), rec.end(), [](float s) { return s != 0.0f; });
    auto last = std::find_if(rec.rbegin(), rec.rend(), [](float s) { return s != 0.0f; });
    QVERIFY2(first != rec.end(), "nothing was heard");
    const long length = long(last.base() - first);
    // Sounded for about the 700 ms, far from the 1.5 s a release would give.
    QVERIFY2(length > 0.5 * 44100 && length < 1.0 * 44100, qPrintable(QString::number(length)));
    // The last 10 ms heard still carry the decay's amplitude: no fade.
    float peak = 0;
    for (auto it = last.base() - 441; it != last.base(); ++it)
        peak = std::max(peak, std::fabs(*it));
    QVERIFY2(peak > 0.25f * 0.5f, qPrintable(QString::number(peak)));
}

void TestProgram::quitWithServerStopped_data()
{
    endsWithZero_data();
}

// The sound server stopped (SIGSTOP) while a note sounds holds the library's
// thread in its write; closing the stream would wait for it. The program
// still ends at once, with 0, however the window is closed.
void TestProgram::quitWithServerStopped()
{
    QFETCH(bool, byCloseControl);
    PulseServer server;
    QVERIFY(server.start());
    QVERIFY(server.startSilentClient());
    qint64 endedAfter = -1;
    const ProgramResult r = runProgram(desktopEnvironment(server), 20000, [&](QProcess& p) {
        const unsigned long w = findProgramWindow(xvfb.display());
        QTest::qWait(300);
        click(xvfb.display(), w, kLowC.x(), kLowC.y());
        QTest::qWait(500);
        server.freeze();
        QTest::qWait(500);
        QElapsedTimer ended;
        ended.start();
        if (byCloseControl)
            requestClose(xvfb.display(), w);
        else
            click(xvfb.display(), w, kQuit.x(), kQuit.y());
        if (p.waitForFinished(5000))
            endedAfter = ended.elapsed();
        server.thaw();
    });
    server.thaw();
    qInfo("ended %lld ms after the request", endedAfter);
    QVERIFY2(endedAfter >= 0, "the program waited for the stopped server");
    QVERIFY2(!r.crashed, r.err.constData());
    QCOMPARE(r.exitCode, 0);
}

// The server goes away after start-up: keys and Stop are silent, Quit ends
// with 0, and nothing is thrown out of a slot.
void TestProgram::withoutStream()
{
    PulseServer server;
    QVERIFY(server.start());
    const ProgramResult r = runProgram(desktopEnvironment(server), 10000, [&](QProcess&) {
        const unsigned long w = findProgramWindow(xvfb.display());
        QTest::qWait(300);
        server.kill();
        click(xvfb.display(), w, kLowC.x(), kLowC.y());
        click(xvfb.display(), w, kStop.x(), kStop.y());
        click(xvfb.display(), w, kLowC.x(), kLowC.y());
        QTest::qWait(200);
        click(xvfb.display(), w, kQuit.x(), kQuit.y());
    });
    QVERIFY2(!r.crashed, r.err.constData());
    QCOMPARE(r.exitCode, 0);
    // The first press found the stream dead, closed it and looked for a
    // device at once, to play the press; the next press looked again. Each
    // time none could play.
    QVERIFY2(r.err.contains("The audio stream failed and has been closed"), r.err.constData());
    QCOMPARE(r.err.count("No audio device can play now"), 2);
}

void TestProgram::streamRefused_data()
{
    noAudioDevice_data();
}

// A server whose only sink takes no PCM: the stream cannot open at start-up.
// The window works; keys and Stop are silent and harmless; Quit ends with 0.
// With the error dialog a message box beside the window says so.
void TestProgram::streamRefused()
{
    QFETCH(bool, dialog);
    PulseServer server("refusing", "formats=ac3-iec61937");
    QVERIFY(server.start());
    bool sawWindow = false;
    unsigned long box = 0;
    const auto drive = [&](QProcess&) {
        const unsigned long w = findProgramWindow(xvfb.display());
        sawWindow = w != 0;
        box = findWindow(xvfb.display(), kBoxTitle, dialog ? 10000 : 500, true, kDialogWindow);
        QTest::qWait(200);
        if (box)
            requestClose(xvfb.display(), box);
        click(xvfb.display(), w, kLowC.x(), kLowC.y());
        click(xvfb.display(), w, kStop.x(), kStop.y());
        QTest::qWait(200);
        click(xvfb.display(), w, kQuit.x(), kQuit.y());
    };
    const ProgramResult r = runProgram(desktopEnvironment(server), 10000, drive,
        dialog ? QStringList { "--error-dialog" } : QStringList());
    QVERIFY(sawWindow);
    QCOMPARE(box != 0, dialog);
    QVERIFY2(!r.crashed, r.err.constData());
    QCOMPARE(r.exitCode, 0);
    // At start-up and at the key press; Stop found no stream and said nothing.
    QCOMPARE(r.err.count("\nRtApiPulse::probeDeviceOpen: error connecting output to PulseAudio "
                         "server.\n\n"),
        2);
    QCOMPARE(r.out, QByteArray());
}

// Start, play a note, stop it, quit, under memcheck: no block definitely
// lost that the program's own code allocated. The libraries' own losses
// (glib's thread contexts, what librtaudio's server probe leaves) are theirs.
void TestProgram::noLeakUnderValgrind()
{
    if (QStandardPaths::findExecutable("valgrind").isEmpty())
        QSKIP("valgrind is not installed");
    if (qEnvironmentVariableIsSet("ASAN_OPTIONS") || qEnvironmentVariableIsSet("TSAN_OPTIONS"))
        QSKIP("valgrind cannot run a sanitizer build");
    PulseServer server;
    QVERIFY(server.start());
    QTemporaryDir dir;
    const QString log = dir.filePath("memcheck.log");
    QProcess p;
    p.setProcessEnvironment(desktopEnvironment(server));
    p.start("valgrind",
        { "--leak-check=full", "--show-leak-kinds=definite", "--num-callers=40",
            "--log-file=" + log, programPath() });
    QVERIFY(p.waitForStarted());
    const unsigned long w = findProgramWindow(xvfb.display(), 120000);
    QVERIFY(w);
    QTest::qWait(1000);
    click(xvfb.display(), w, kLowC.x(), kLowC.y());
    QTest::qWait(1000);
    click(xvfb.display(), w, kStop.x(), kStop.y());
    QTest::qWait(500);
    // Under memcheck on a busy machine the window can be slow to take input,
    // and a click before it does is lost: Quit until it quits.
    QElapsedTimer quitting;
    quitting.start();
    do
        click(xvfb.display(), w, kQuit.x(), kQuit.y());
    while (!p.waitForFinished(10000) && quitting.elapsed() < 120000);
    QCOMPARE(p.state(), QProcess::NotRunning);
    QCOMPARE(p.exitCode(), 0);

    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // A process that the libraries fork writes to the same log: keep the
    // program's own lines.
    const QStringList all = QString::fromLocal8Bit(f.readAll()).split('\n');
    QVERIFY(!all.isEmpty());
    const QString pid = all.first().section("==", 1, 1);
    QStringList lines;
    for (const QString& line : all)
        if (line.startsWith("==" + pid + "=="))
            lines << line;
    QVERIFY2(lines.filter("HEAP SUMMARY").size() == 1, qPrintable(lines.join("\n")));
    // A loss is the program's when the program made the allocation: the
    // frame right under the allocator is in its own binary. Losses that
    // merely pass through it on the stack (RtAudio probing the server from
    // the window's constructor, say) belong to the library that allocated.
    QStringList ours;
    for (int i = 0; i + 2 < lines.size(); i++) {
        if (lines[i].contains("definitely lost in loss record")
            && lines[i + 2].contains("(in " + programPath() + ")"))
            ours << lines.mid(i, 4).join("\n");
    }
    QVERIFY2(ours.isEmpty(), qPrintable(ours.join("\n")));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
