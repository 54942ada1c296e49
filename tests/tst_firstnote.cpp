// SPDX-License-Identifier: GPL-3.0-or-later
// The first note of a session, pressed right after the window appears: the
// real program on a private PulseAudio server that has just started, under
// Xvfb, the letter pressed with XTest, the sink's monitor recorded.
#include "harness/harness.h"
#include "harness/programwindow.h"

#include <QTest>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace harness;
using Clock = std::chrono::steady_clock;

class FirstNote : public QObject {
    Q_OBJECT

private slots:
    void heardAtOnce_data();
    void heardAtOnce();
    void markerFollows_data();
    void markerFollows();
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

void FirstNote::markerFollows_data()
{
    // Recorded, the marker is held against the sound; with nothing on the
    // monitor (the sound then unchecked, heard at the press as the test
    // above shows) against the press.
    QTest::addColumn<bool>("recorded");
    QTest::newRow("monitor recorded") << true;
    QTest::newRow("nothing on the monitor") << false;
}

void FirstNote::markerFollows()
{
    QFETCH(bool, recorded);
    XvfbDisplay x;
    QVERIFY(x.start());
    PulseServer server("first");
    QVERIFY(server.start());
    MonitorRecorder recorder(server);
    if (recorded)
        QVERIFY(recorder.start(false));
    QProcessEnvironment env = server.clientEnvironment();
    env.insert("JACK_DEFAULT_SERVER", "adsr-synth-no-server-here");
    ProgramWindow program(env, x.display());
    QVERIFY2(program.start(), program.errors().constData());
    std::this_thread::sleep_until(program.mappedAt() + std::chrono::milliseconds(100));
    long scanned = recorded ? recorder.received() : 0;
    const Clock::time_point pressed = program.key(XK_a, true);
    Clock::time_point heard = recorded ? Clock::time_point {} : pressed;
    // The marker read off the screen while the attack and the decay run
    // (both move it at one sample a sample), from 0.1 s to 0.9 s into the
    // sound.
    std::vector<std::pair<Clock::time_point, double>> shown;
    auto since = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    while (Clock::now() - pressed < std::chrono::seconds(4)
        && (heard == Clock::time_point {} || since(heard, Clock::now()) < 0.9)) {
        QTest::qWait(10);
        const Clock::time_point t = Clock::now();
        shown.emplace_back(t, program.markerSeconds());
        if (heard != Clock::time_point {})
            continue;
        for (const long now = recorder.received(); scanned < now; scanned++)
            if (std::fabs(recorder.sample(scanned)) > 1e-4f) {
                heard = t;
                break;
            }
    }
    program.key(XK_a, false);
    program.quit();
    QVERIFY2(heard != Clock::time_point {}, "the note was not heard within 4 s");
    std::vector<double> off;
    for (const auto& [t, marker] : shown)
        if (since(heard, t) >= 0.1 && since(heard, t) <= 0.9)
            off.push_back(marker < 0 ? 1e9 : marker - since(heard, t));
    QVERIFY(off.size() > 10);
    std::sort(off.begin(), off.end());
    const double median = off[off.size() / 2];
    qInfo("marker %.1f ms from the sound (median of %zu readings)", median * 1e3, off.size());
    // A frame of the display and a pixel of the plot apart at most on an
    // idle machine; before, the marker waited at 0.03 s while the sink held
    // the sound back for up to two seconds.
    QVERIFY2(std::fabs(median) < 0.04, qPrintable(QString("%1 ms").arg(median * 1e3)));
}

QTEST_GUILESS_MAIN(FirstNote)
#include "tst_firstnote.moc"
