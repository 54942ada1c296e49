// SPDX-License-Identifier: GPL-3.0-or-later
// The program's JACK back end inside RtAudio and its one client, on a
// private jackd whose device is a recorder: every question and every stream
// goes through the one client, whose ports never change; the server's period
// changes under a stream that goes on frame for frame at its own buffer
// size; and after the server is killed and started again a new client comes
// by itself and the next stream gets the lost one's links.
#include "audio/jackbackend.h"
#include "audio/jackclient.h"
#include "audio/outputchoice.h"

#include "harness/harness.h"
#include "harness/jackrecorder.h"
#include "harness/jackserver.h"

#include <QtTest>

#include <jack/jack.h>

#include <atomic>
#include <memory>

using namespace harness;

namespace {

constexpr unsigned kBuffer = 512;
// The stream's ramp: integers over a power of two, exact in a float.
constexpr unsigned kRampSteps = 4096;

std::atomic<unsigned> rampAt { 0 };
std::atomic<unsigned> otherSizes { 0 };

int writeRamp(void* out, void*, unsigned int frames, double, RtAudioStreamStatus, void*)
{
    if (frames != kBuffer)
        otherSizes.fetch_add(1, std::memory_order_relaxed);
    auto* samples = static_cast<double*>(out);
    unsigned at = rampAt.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < frames; i++, at++) {
        samples[i] = double(at % kRampSteps) / kRampSteps;
        samples[frames + i] = -samples[i];
    }
    rampAt.store(at, std::memory_order_relaxed);
    return 0;
}

// The places where a recorded ramp does not go up by one step.
int breaksIn(const std::vector<float>& rec, float sign)
{
    int breaks = 0;
    for (size_t j = 1; j < rec.size(); j++) {
        const unsigned before = unsigned(std::lround(sign * rec[j - 1] * kRampSteps));
        const unsigned now = unsigned(std::lround(sign * rec[j] * kRampSteps));
        breaks += now != (before + 1) % kRampSteps;
    }
    return breaks;
}

} // namespace

class TestJackBackend : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void oneClientForEverything();
    void periodChangedUnderTheStream_data();
    void periodChangedUnderTheStream();
    void serverRestarted();

private:
    // Opens the ramp's stream on the recorder, in stereo, and starts it.
    bool openRamp(RtAudio& dac);
    QStringList ourPorts() const;

    std::unique_ptr<JackServer> m_jack;
    std::unique_ptr<JackRecorder> m_device;
};

void TestJackBackend::initTestCase()
{
    m_jack = std::make_unique<JackServer>(44100, kBuffer, 0);
    QVERIFY(m_jack->start());
    m_jack->applyToThisProcess();
    m_device = std::make_unique<JackRecorder>(*m_jack);
    QVERIFY(m_device->open());
}

void TestJackBackend::cleanupTestCase()
{
    m_device.reset();
    m_jack.reset();
}

bool TestJackBackend::openRamp(RtAudio& dac)
{
    const unsigned count = dac.getDeviceCount();
    int device = -1;
    for (unsigned i = 0; i < count; i++)
        if (dac.getDeviceInfo(i).name == m_device->clientName().toStdString())
            device = int(i);
    if (device < 0)
        return false;
    RtAudio::StreamParameters params;
    params.deviceId = unsigned(device);
    params.nChannels = 2;
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_NONINTERLEAVED;
    unsigned int frames = kBuffer;
    try {
        dac.openStream(
            &params, nullptr, RTAUDIO_FLOAT64, 44100, &frames, writeRamp, nullptr, &options);
        dac.startStream();
    } catch (const RtAudioError& e) {
        qWarning("%s", e.what());
        return false;
    }
    return frames == kBuffer && dac.isStreamRunning();
}

QStringList TestJackBackend::ourPorts() const
{
    QStringList ports = m_device->ports().filter(QRegularExpression("^adsr-synth:"));
    ports.sort();
    return ports;
}

// The back-end choice, RtAudio's device questions, streams opened, stopped
// and closed again, a second RtAudio: one client, its ports as they were
// registered. A client per question or per stream changed the server's
// graph each time, and libjack's faults lay in those changes.
void TestJackBackend::oneClientForEverything()
{
    QVERIFY(!outputCandidates().empty());
    const QStringList ports { "adsr-synth:adsr-synth", "adsr-synth:outport 0",
        "adsr-synth:outport 1" };
    QVERIFY(waitUntil([&] { return ourPorts() == ports; }, 5000));
    // The server tells the recorder of registrations on a thread of its
    // own, a while after the ports are listed (on a loaded machine, after
    // the counts were first read): counted once they hold still.
    int clients = -1, registered = -1;
    for (int look = 0; look < 20; look++) {
        if (m_device->clientRegistrations() == clients
            && m_device->portRegistrations() == registered)
            break;
        clients = m_device->clientRegistrations();
        registered = m_device->portRegistrations();
        QTest::qWait(300);
    }

    for (int round = 0; round < 3; round++) {
        QVERIFY(!outputCandidates().empty());
        RtAudio dac(RtAudio::UNIX_JACK);
        JackAudio::install(dac);
        QVERIFY(openRamp(dac));
        QTest::qWait(50);
        dac.stopStream();
        dac.startStream();
        const QString ours = "adsr-synth:outport 0";
        QVERIFY(waitUntil(
            [&] { return m_device->connections(ours) == QStringList { m_device->inputs()[0] }; },
            2000));
        dac.closeStream();
        QVERIFY(waitUntil([&] { return m_device->connections(ours).isEmpty(); }, 2000));
    }
    QTest::qWait(200);
    QCOMPARE(m_device->clientRegistrations(), clients);
    QCOMPARE(m_device->portRegistrations(), registered);
    QCOMPARE(ourPorts(), ports);
}

void TestJackBackend::periodChangedUnderTheStream_data()
{
    QTest::addColumn<unsigned>("period");
    QTest::newRow("64") << 64u;
    QTest::newRow("256") << 256u;
    QTest::newRow("1024") << 1024u;
    QTest::newRow("4096") << 4096u;
}

// The ramp goes on up by one step at every frame, in both channels, across
// the change and at the new period; the callback is called with the
// stream's 512 frames all through.
void TestJackBackend::periodChangedUnderTheStream()
{
    QFETCH(unsigned, period);
    RtAudio dac(RtAudio::UNIX_JACK);
    JackAudio::install(dac);
    QVERIFY(openRamp(dac));
    const auto restore = qScopeGuard([&] {
        m_device->setBufferSize(kBuffer);
        waitUntil([&] { return m_device->runningPeriod() == kBuffer; }, 5000);
    });
    otherSizes = 0;
    const int xruns = m_device->xruns();
    QVERIFY(m_device->start());
    QTest::qWait(300);
    QVERIFY(m_device->setBufferSize(period));
    QVERIFY(waitUntil([&] { return m_device->runningPeriod() == period; }, 5000));
    QTest::qWait(500);
    const std::vector<std::vector<float>> rec = m_device->stop();
    dac.closeStream();
    QCOMPARE(otherSizes.load(), 0u);
    QVERIFY(rec[0].size() > 44100 / 2);
    // A cycle the server skipped (a busy machine) skips a period of the ramp.
    const int skipped = m_device->xruns() - xruns;
    const int left = breaksIn(rec[0], 1), right = breaksIn(rec[1], -1);
    qInfo("%zu frames, %d and %d breaks, %d xruns", rec[0].size(), left, right, skipped);
    QVERIFY2(left <= skipped && right <= skipped, "the ramp broke off");
}

// jackd killed under an open stream whose ports were routed by hand, and
// started again: the stream is closed, the dead client left alone, a new
// client joins the new server by itself, and the next stream's ports are
// linked as the lost ones were.
void TestJackBackend::serverRestarted()
{
    auto router = std::make_unique<JackRecorder>(*m_jack, "^no port is called this$", 5, "router");
    QVERIFY(router->open());
    RtAudio dac(RtAudio::UNIX_JACK);
    JackAudio::install(dac);
    QVERIFY(openRamp(dac));
    JackClient& client = JackClient::process();
    for (unsigned c = 0; c < 2; c++) {
        const QString ours = QString::fromStdString(client.outputName(c));
        QVERIFY(m_device->disconnect(ours, m_device->inputs()[int(c)]));
        QVERIFY(m_device->connect(ours, router->inputs()[int(c)]));
    }
    QTest::qWait(300);

    // The test's own clients go first, the way a patchbay would be closed,
    // and the program hears of its ports left unlinked before the server
    // goes: the links it keeps are still the user's.
    router.reset();
    m_device.reset();
    QTest::qWait(300);
    m_jack->kill();
    QVERIFY(waitUntil([&] { return !dac.isStreamOpen(); }, 5000));
    QVERIFY(!client.handle());
    QVERIFY(m_jack->start());
    router = std::make_unique<JackRecorder>(*m_jack, "^no port is called this$", 5, "router");
    QVERIFY(router->open());
    m_device = std::make_unique<JackRecorder>(*m_jack);
    QVERIFY(m_device->open());
    QVERIFY2(waitUntil([&] { return client.handle() != nullptr; }, 5000),
        "no client joined the new server");

    // Linked to the router alone, not to the device as well.
    QVERIFY(openRamp(dac));
    for (unsigned c = 0; c < 2; c++)
        QCOMPARE(router->connections(QString::fromStdString(client.outputName(c))),
            QStringList { router->inputs()[int(c)] });
    dac.closeStream();
    // The stream after it links to its device again.
    QVERIFY(openRamp(dac));
    QCOMPARE(m_device->connections(QString::fromStdString(client.outputName(0))),
        QStringList { m_device->inputs()[0] });
    dac.closeStream();
}

QTEST_GUILESS_MAIN(TestJackBackend)
#include "tst_jackbackend.moc"
