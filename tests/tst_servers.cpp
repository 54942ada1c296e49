// SPDX-License-Identifier: GPL-3.0-or-later
// The sound servers the end-to-end tests run the program on, checked with
// other clients: each starts, answers, carries a known tone in both channels
// to its recorder, and dies when killed.
#include "harness/harness.h"
#include "harness/jackrecorder.h"
#include "harness/jackserver.h"
#include "harness/pipewirerecorder.h"
#include "harness/pipewireserver.h"
#include "harness/sound.h"
#include "harness/steadytone.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cmath>

using namespace harness;

class TestServers : public QObject {
    Q_OBJECT

private slots:
    void jackCarriesToneToRecorder_data();
    void jackCarriesToneToRecorder();
    void pipeWireCarriesToneToMonitor_data();
    void pipeWireCarriesToneToMonitor();
    void glitchScanner_data();
    void glitchScanner();
};

namespace {

QString frequencies(double left, double right)
{
    return QString("left %1 Hz, right %2 Hz").arg(left, 0, 'f', 4).arg(right, 0, 'f', 4);
}

} // namespace

void TestServers::jackCarriesToneToRecorder_data()
{
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<bool>("asDevice");
    // The recorder stands in for the device, or listens to a client's ports
    // beside the dummy device's.
    QTest::newRow("44100, recorder as device") << 44100u << true;
    QTest::newRow("48000, recorder on the client's ports") << 48000u << false;
}

// jack_simple_client plays a 200-sample sine table, one step per frame on the
// left and three on the right: rate / 200 and 3 * rate / 200.
void TestServers::jackCarriesToneToRecorder()
{
    QFETCH(unsigned, rate);
    QFETCH(bool, asDevice);
    JackServer server(rate, 512, asDevice ? 0 : 2);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(server.start());
    qInfo("jackd started in %lld ms", timer.elapsed());

    JackRecorder recorder(server, asDevice ? QString() : QStringLiteral("^jack_simple_client:"));
    QVERIFY(recorder.open());
    QCOMPARE(recorder.sampleRate(), rate);

    QProcess tone;
    tone.setProcessEnvironment(server.clientEnvironment());
    tone.setStandardOutputFile(QProcess::nullDevice());
    tone.start("jack_simple_client", QStringList());
    QVERIFY(tone.waitForStarted(5000));
    const QString in1 = recorder.clientName() + (asDevice ? ":playback_1" : ":in_1");
    const QString in2 = recorder.clientName() + (asDevice ? ":playback_2" : ":in_2");
    QVERIFY(waitUntil(
        [&] {
            return recorder.connections(in1) == QStringList { "jack_simple_client:output1" }
            && recorder.connections(in2) == QStringList { "jack_simple_client:output2" };
        },
        10000));
    QVERIFY(recorder.clients().contains("jack_simple_client"));
    // The graph events the recorder saw: the tone client and its two ports.
    QVERIFY(recorder.clientRegistrations() >= 1);
    QVERIFY(recorder.portRegistrations() >= 2);

    QVERIFY(recorder.start());
    QVERIFY(waitUntil([&] { return recorder.recordedFrames() >= long(rate); }, 20000));
    const std::vector<std::vector<float>> rec = recorder.stop();
    QCOMPARE(rec.size(), size_t(2));
    QVERIFY(!recorder.overflowed());
    const double left = frequency(rec[0], rate), right = frequency(rec[1], rate);
    qInfo("%d xruns while recording", recorder.xruns());
    QVERIFY2(std::fabs(left - rate / 200.0) < 0.01 && std::fabs(right - 3 * rate / 200.0) < 0.01,
        qPrintable(frequencies(left, right)));
    QVERIFY(rms(rec[0]) > 0.1);
    QVERIFY(rms(rec[1]) > 0.1);

    timer.restart();
    server.kill();
    QVERIFY(!server.isRunning());
    qInfo("jackd killed in %lld ms", timer.elapsed());
    QVERIFY(tone.waitForFinished(10000));
}

void TestServers::pipeWireCarriesToneToMonitor_data()
{
    QTest::addColumn<bool>("throughJack");
    QTest::newRow("pacat through pipewire-pulse") << false;
    QTest::newRow("jack_simple_client through PipeWire's libjack") << true;
}

// Both ways a program reaches PipeWire: its PulseAudio service, and its JACK
// library the way pw-jack loads it. The monitor's recording must have the
// client's two tones on the right channels, and pacat's tone no glitch.
void TestServers::pipeWireCarriesToneToMonitor()
{
    QFETCH(bool, throughJack);
    PipeWireServer server;
    QElapsedTimer timer;
    timer.start();
    QVERIFY2(server.start(), server.log().constData());
    qInfo("PipeWire, WirePlumber and pipewire-pulse started in %lld ms", timer.elapsed());

    PipeWireRecorder recorder(server);
    QVERIFY(recorder.start());
    SteadyTone::Options options;
    options.frequency = 1000;
    options.rightFrequency = 1500;
    SteadyTone tone(server.pulseEnvironment(), options);
    QProcess jackTone;
    double leftHz = 1000, rightHz = 1500;
    if (throughJack) {
        jackTone.setProcessEnvironment(server.jackEnvironment());
        jackTone.setStandardOutputFile(QProcess::nullDevice());
        jackTone.start("jack_simple_client", QStringList());
        QVERIFY(jackTone.waitForStarted(5000));
        leftHz = server.rate() / 200.0;
        rightHz = 3 * server.rate() / 200.0;
    } else {
        QVERIFY(tone.start());
    }
    QTest::qWait(1500);
    const std::vector<std::vector<float>> rec = recorder.stop();
    QCOMPARE(rec.size(), size_t(2));
    // The tone once it has settled: the graph may change its period as the
    // tone's client and the recorder join, which a JACK client's first
    // periods can show. Half a second before the end of the recording.
    const long begin = firstAbove(rec[0], 0, 0.05);
    QVERIFY(begin >= 0);
    const long end = long(rec[0].size()) - long(0.1 * server.rate());
    QVERIFY2(end - begin > long(0.6 * server.rate()),
        qPrintable(QString("%1 frames").arg(rec[0].size())));
    const long settled = end - long(0.5 * server.rate());
    const double left = frequency(rec[0], server.rate(), settled, end);
    const double right = frequency(rec[1], server.rate(), settled, end);
    QVERIFY2(std::fabs(left - leftHz) < 0.01 && std::fabs(right - rightHz) < 0.01,
        qPrintable(frequencies(left, right)));
    if (!throughJack) {
        const GlitchScan scan = findGlitches(rec[0], server.rate(), leftHz);
        QVERIFY(scan.to - scan.from >= long(server.rate()));
        QStringList at;
        for (long p : scan.positions)
            at << QString::number(p);
        QVERIFY2(scan.count == 0,
            qPrintable(QString("%1 glitches, at %2 of %3 samples, the tone from %4")
                           .arg(scan.count)
                           .arg(at.join(", "))
                           .arg(rec[0].size())
                           .arg(begin)));
        QVERIFY(std::fabs(scan.amplitude - options.amplitude) < 0.01);
    }

    timer.restart();
    server.kill();
    QVERIFY(!server.isRunning());
    qInfo("PipeWire killed in %lld ms", timer.elapsed());
    // Its clients see it gone.
    if (throughJack)
        QVERIFY(jackTone.waitForFinished(10000));
    else
        QVERIFY(waitUntil([&] { return !tone.isPlaying(); }, 10000));
}

void TestServers::glitchScanner_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("expected");
    QTest::newRow("clean") << "none" << 0;
    QTest::newRow("5 ms of silence") << "gap" << 1;
    QTest::newRow("quarter-turn phase jump") << "jump" << 1;
    QTest::newRow("18 % dip for 20 ms") << "dip" << 1;
    QTest::newRow("one-sample click") << "click" << 1;
}

// A second of silence, two of a 1 kHz sine at 48 kHz, a second of silence:
// the fault is planted at 1.5 s, well inside the tone.
void TestServers::glitchScanner()
{
    QFETCH(QString, fault);
    QFETCH(int, expected);
    const double rate = 48000, pi = std::acos(-1.0);
    const long at = 72000 + 17; // not on a block boundary
    std::vector<float> rec(4 * 48000, 0.0f);
    for (long j = 48000; j < 3 * 48000; j++) {
        double phase = 2 * pi * 1000 * double(j) / rate;
        double amplitude = 0.3;
        if (fault == "jump" && j >= at)
            phase += pi / 2;
        if (fault == "dip" && j >= at && j < at + 960)
            amplitude *= 0.82;
        if (fault == "gap" && j >= at && j < at + 240)
            amplitude = 0;
        rec[size_t(j)] = float(amplitude * std::sin(phase));
        if (fault == "click" && j == at)
            rec[size_t(j)] += 0.2f;
    }
    const GlitchScan scan = findGlitches(rec, rate, 1000);
    QCOMPARE(scan.count, expected);
    QVERIFY(std::fabs(scan.amplitude - 0.3) < 1e-3);
    QVERIFY(scan.from >= 48000 && scan.from < 48000 + 200);
    QVERIFY(scan.to <= 3 * 48000 && scan.to > 3 * 48000 - 200);
    if (expected) {
        const long position = scan.positions[0];
        QVERIFY2(position > at - 96 && position <= at, qPrintable(QString::number(position)));
    }
}

QTEST_GUILESS_MAIN(TestServers)
#include "tst_servers.moc"
