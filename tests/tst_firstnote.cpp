// SPDX-License-Identifier: GPL-3.0-or-later
// The first note of a session, pressed right after the window appears: the
// real program on a private PulseAudio server that has just started, under
// Xvfb, the letter pressed with XTest, the sink's monitor recorded.
#include "harness/harness.h"
#include "harness/programwindow.h"

#include <QTest>

#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace harness;
using Clock = std::chrono::steady_clock;

class FirstNote : public QObject {
    Q_OBJECT

private slots:
    void heardAtOnce_data();
    void heardAtOnce();
};

void FirstNote::heardAtOnce_data()
{
    QTest::addColumn<int>("afterMapMs");
    QTest::addColumn<bool>("besideNewClient");
    // A new null sink renders its first two seconds of silence at once; a
    // stream that comes meanwhile was mixed only once they had run out.
    QTest::newRow("0.1 s after the map") << 100 << false;
    QTest::newRow("0.4 s after the map") << 400 << false;
    // Another client woke the sink just before: the same wait, for both.
    QTest::newRow("0.1 s, another client new on the sink") << 100 << true;
}

void FirstNote::heardAtOnce()
{
    QFETCH(int, afterMapMs);
    QFETCH(bool, besideNewClient);
    XvfbDisplay x;
    QVERIFY(x.start());
    // As at a login, the program comes right after its server has started,
    // and finds the sink in its first idle block.
    PulseServer server("first");
    QVERIFY(server.start());
    const auto serverUp = Clock::now();
    MonitorRecorder recorder(server);
    QVERIFY(recorder.start(false));
    QProcess other;
    if (besideNewClient) {
        other.setProcessEnvironment(server.clientEnvironment());
        other.setStandardInputFile("/dev/zero");
        other.start("pacat",
            { "--latency-msec=10", "--raw", "--format=float32le", "--channels=1", "--rate=44100" });
        QVERIFY(other.waitForStarted(5000));
    }
    QProcessEnvironment env = server.clientEnvironment();
    env.insert("JACK_DEFAULT_SERVER", "adsr-synth-no-server-here");
    ProgramWindow program(env, x.display());
    QVERIFY2(program.start(), program.errors().constData());

    std::this_thread::sleep_until(program.mappedAt() + std::chrono::milliseconds(afterMapMs));
    const long before = recorder.received();
    const Clock::time_point pressed = program.key(XK_a, true);
    // When the note's first sample reaches the monitor's reader; the fresh
    // sink hands its silence on ahead of time, so the sample's index in the
    // recording tells nothing, its arrival does.
    long scanned = before;
    Clock::time_point heard {};
    while (heard == Clock::time_point {} && Clock::now() - pressed < std::chrono::seconds(3)) {
        QTest::qWait(2);
        const long now = recorder.received();
        for (; scanned < now; scanned++)
            if (std::fabs(recorder.sample(scanned)) > 1e-4f) {
                heard = Clock::now();
                break;
            }
    }
    program.key(XK_a, false);
    program.quit();
    other.kill();
    other.waitForFinished();
    QVERIFY2(heard != Clock::time_point {}, "the note was not heard within 3 s");
    const double lateMs = std::chrono::duration<double, std::milli>(heard - pressed).count();
    qInfo("heard %.1f ms after the press, mapped %.0f ms after the server", lateMs,
        std::chrono::duration<double, std::milli>(program.mappedAt() - serverUp).count());
    // About 5 ms on an idle machine, 300-700 ms when the sink held the note
    // back; the margin is a busy machine's.
    QVERIFY2(lateMs < 150, qPrintable(QString("heard %1 ms after the press").arg(lateMs)));
}

QTEST_GUILESS_MAIN(FirstNote)
#include "tst_firstnote.moc"
