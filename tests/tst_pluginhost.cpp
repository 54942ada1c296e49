// SPDX-License-Identifier: GPL-3.0-or-later
// The LV2 bundle in a real host: jalv on a private JACK server, played by a
// MIDI client of the test's own. Its console host is heard on a recorder;
// its Qt 5 host, on the display the test runs on (tests/on-xvfb.sh), shows
// the plugin's UI with a marker that moves while the note sounds.
#include "app/markerstyle.h"
#include "harness/jackrecorder.h"
#include "harness/jackserver.h"
#include "harness/sound.h"
#include "harness/x11.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest>

#include <RtMidi.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr const char* kClient = "ADSR Synth";
constexpr double kA4 = 440.0;

void send(RtMidiOut& out, std::vector<unsigned char> message)
{
    out.sendMessage(&message);
}

// The columns of the image that a marker's line fills: a run of the
// marker's colour taller than the curve could draw.
QVector<int> markerColumns(const QImage& image)
{
    QVector<int> columns;
    for (int x = 0; x < image.width(); x++) {
        int run = 0, longest = 0;
        for (int y = 0; y < image.height(); y++) {
            run = image.pixel(x, y) == MarkerStyle::kRgb ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest >= 50)
            columns << x;
    }
    return columns;
}

} // namespace

class TestPluginHost : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void heardThroughJalv();
    void markerMovesInJalvQt5();

private:
    // Starts the host with these options and the plugin, and connects the
    // test's MIDI client to the plugin's MIDI input once it is there.
    bool startHost(const QString& program, const QStringList& options);

    harness::JackServer jack { 48000, 512, 0 };
    std::unique_ptr<harness::JackRecorder> recorder;
    std::unique_ptr<RtMidiOut> midi;
    QProcess host;
};

void TestPluginHost::initTestCase()
{
    if (QStandardPaths::findExecutable("jackd").isEmpty())
        QSKIP("jackd is not installed (Debian package jackd2)");
    if (QStandardPaths::findExecutable("jalv").isEmpty())
        QSKIP("jalv is not installed (Debian package jalv)");
    QVERIFY(jack.start());
    jack.applyToThisProcess();
}

void TestPluginHost::cleanup()
{
    midi.reset();
    if (host.state() != QProcess::NotRunning) {
        host.terminate();
        if (!host.waitForFinished(10000))
            host.kill();
        host.waitForFinished();
    }
    recorder.reset();
}

bool TestPluginHost::startHost(const QString& program, const QStringList& options)
{
    // The recorder stands in for the device and takes the plugin's output.
    recorder = std::make_unique<harness::JackRecorder>(jack, QString("^%1:out$").arg(kClient), 20);
    if (!recorder->open())
        return false;
    QProcessEnvironment env = jack.clientEnvironment();
    env.insert("LV2_PATH", ADSR_LV2_DIR);
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.setStandardOutputFile(QProcess::nullDevice());
    host.start(program, QStringList(options) << "urn:adsr-synth:lv2");
    if (!host.waitForStarted())
        return false;
    const QString input = QString("%1:midi_in").arg(kClient);
    for (int i = 0; i < 300 && !recorder->ports().contains(input); i++)
        QTest::qWait(100);
    if (!recorder->ports().contains(input))
        return false;
    midi = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "tst-keys");
    midi->openVirtualPort("out");
    return recorder->connect("tst-keys:out", input);
}

// A note through jalv is the plugin's sine at the note's pitch, and silence
// once its short envelope has ended.
void TestPluginHost::heardThroughJalv()
{
    // Controls set, and no commands read from the standard input.
    QVERIFY(startHost("jalv",
        { "-c", "attack=50", "-c", "decay=50", "-c", "sustain=0.5", "-c", "release=100", "-i" }));
    QTRY_VERIFY_WITH_TIMEOUT(
        !recorder->connections(QString("%1:out").arg(kClient)).isEmpty(), 10000);
    QVERIFY(recorder->start());
    QTest::qWait(100);
    send(*midi, { 0x90, 69, 100 });
    // Held well past the attack and decay (0.1 s), however late either
    // message comes on a busy machine.
    QTest::qWait(600);
    send(*midi, { 0x80, 69, 0 });
    // The release (0.1 s) and a silence far longer.
    QTest::qWait(1000);
    const std::vector<float> rec = recorder->stop().at(0);
    const double rate = jack.rate();
    const long start = harness::firstAbove(rec, 0, 0.01);
    QVERIFY2(start > 0, "nothing was heard");
    const long end = harness::lastAbove(rec, 0.01);
    // Attack, decay and some sustain; the release within its time.
    QVERIFY2(end - start > long(0.4 * rate), qPrintable(QString::number(end - start)));
    QVERIFY(long(rec.size()) - end > long(0.4 * rate));
    const long sustain = start + long(0.15 * rate);
    QVERIFY(
        std::abs(harness::frequency(rec, rate, sustain, sustain + long(0.1 * rate)) - kA4) < 0.5);
    // Sustain 0.5 at volume 0.5.
    QVERIFY(std::abs(harness::rms(rec, sustain, sustain + long(0.1 * rate)) - 0.25 / std::sqrt(2.0))
        < 0.01);
}

// jalv.qt5 shows the plugin's UI: a marker appears with the note, moves on
// through the attack and the decay, and goes once the note has ended.
void TestPluginHost::markerMovesInJalvQt5()
{
    if (QGuiApplication::platformName() != "xcb")
        QSKIP("needs an X display (run through tests/on-xvfb.sh)");
    if (QStandardPaths::findExecutable("jalv.qt5").isEmpty())
        QSKIP("jalv.qt5 is not installed (Debian package jalv)");
    // jalv.qt5 takes no options: the plugin's defaults, 0.5 s of attack and
    // as much decay.
    QVERIFY(startHost("jalv.qt5", {}));
    const QString display = qEnvironmentVariable("DISPLAY");
    const unsigned long window = harness::findWindow(display, kClient, 20000, true);
    QVERIFY2(window, "jalv.qt5 showed no window");
    QScreen* screen = QGuiApplication::primaryScreen();
    const auto shot
        = [screen, window] { return markerColumns(screen->grabWindow(WId(window)).toImage()); };
    QTest::qWait(300);
    QCOMPARE(shot(), QVector<int>());

    send(*midi, { 0x90, 60, 100 });
    QTRY_COMPARE_WITH_TIMEOUT(shot().size(), 1, 10000);
    const int first = shot().value(0, -1);
    // A second of attack and decay: a plot a few hundred pixels wide moves
    // it on by a hundred and more.
    QTRY_VERIFY_WITH_TIMEOUT(shot().size() == 1 && shot()[0] > first + 10, 10000);
    // The user guide's picture of the UI (tools/screenshot.sh).
    const QString picture = qEnvironmentVariable("ADSR_PLUGIN_UI_PNG");
    if (!picture.isEmpty())
        QVERIFY(screen->grabWindow(WId(window)).save(picture));
    send(*midi, { 0x80, 60, 0 });
    QTRY_VERIFY_WITH_TIMEOUT(shot().isEmpty(), 15000);

    // Closed as a window manager closes it, the host ends cleanly with the
    // UI in it.
    QVERIFY(harness::requestClose(display, window));
    QVERIFY(host.waitForFinished(20000));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
}

QTEST_MAIN(TestPluginHost)
#include "tst_pluginhost.moc"
