// The sound servers the end-to-end tests run the program on, checked with
// other clients: each starts, answers, carries a known tone in both channels
// to its recorder, and dies when killed.
#include "harness/harness.h"
#include "harness/jackrecorder.h"
#include "harness/jackserver.h"
#include "harness/sound.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace harness;

class TestServers : public QObject {
    Q_OBJECT

private slots:
    void jackCarriesToneToRecorder_data();
    void jackCarriesToneToRecorder();
};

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

    QVERIFY(recorder.start());
    QVERIFY(waitUntil([&] { return recorder.recordedFrames() >= long(rate); }, 20000));
    const std::vector<std::vector<float>> rec = recorder.stop();
    QCOMPARE(rec.size(), size_t(2));
    QVERIFY(!recorder.overflowed());
    const double left = frequency(rec[0], rate), right = frequency(rec[1], rate);
    QVERIFY2(std::fabs(left - rate / 200.0) < 0.01 && std::fabs(right - 3 * rate / 200.0) < 0.01,
        qPrintable(QString("left %1 Hz, right %2 Hz").arg(left, 0, 'f', 4).arg(right, 0, 'f', 4)));
    QVERIFY(rms(rec[0]) > 0.1);
    QVERIFY(rms(rec[1]) > 0.1);

    timer.restart();
    server.kill();
    QVERIFY(!server.isRunning());
    qInfo("jackd killed in %lld ms", timer.elapsed());
    QVERIFY(tone.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestServers)
#include "tst_servers.moc"
