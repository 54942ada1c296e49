// SPDX-License-Identifier: GPL-3.0-or-later
// The program's PulseAudio back end on a private server, through RtAudio's
// own calls: its devices are the server's sinks, its queue is the one the
// program asks for (or the user's PULSE_LATENCY_MSEC), and every way of
// stopping the stream takes effect at once and is never undone by a start.
#include "audio/pulsebackend.h"
#include "synth/constants.h"

#include "harness/harness.h"

#include <QtTest>

#include <atomic>
#include <memory>

namespace {

const char* const kStream = "adsr-synth test";

// What the callback hands back, and how often the library called it.
std::atomic<int> answer { 0 };
std::atomic<int> calls { 0 };

int writeSilence(void* out, void*, unsigned int frames, double, RtAudioStreamStatus, void*)
{
    std::fill_n(static_cast<double*>(out), frames, 0.0);
    calls.fetch_add(1);
    return answer.load();
}

// An RtAudio with the program's back end, its stream open on `device`.
std::unique_ptr<RtAudio> openOn(unsigned int device, RtAudioErrorCallback onError = nullptr)
{
    auto dac = std::make_unique<RtAudio>(RtAudio::LINUX_PULSE);
    PulseAudioOutput::install(*dac);
    RtAudio::StreamParameters params;
    params.nChannels = 1;
    RtAudio::StreamOptions options;
    options.streamName = kStream;
    options.flags = RTAUDIO_NONINTERLEAVED;
    unsigned int frames = kBufferFrames;
    try {
        params.deviceId = device;
        dac->openStream(&params, nullptr, RTAUDIO_FLOAT64, kSampleRate, &frames, writeSilence,
            nullptr, &options, onError);
    } catch (const RtAudioError& e) {
        qWarning("%s", e.what());
        return nullptr;
    }
    return dac;
}

double latencyMs(RtAudio& dac)
{
    return 1000.0 * double(dac.getStreamLatency()) / kSampleRate;
}

// Whether the callback is called again within `ms`.
bool calledWithin(int ms)
{
    const int before = calls.load();
    return harness::waitUntil([&] { return calls.load() > before; }, ms);
}

// What the error callback was last given.
RtAudioError::Type reportedType = RtAudioError::UNSPECIFIED;
std::string reportedText;

void noteReport(RtAudioError::Type type, const std::string& text)
{
    reportedType = type;
    reportedText = text;
}

} // namespace

class TestPulseBackend : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void devicesAreTheSinks();
    void queueAsked();
    void stopsAtOnce_data();
    void stopsAtOnce();
    void warnsAsTheLibrary_data();
    void warnsAsTheLibrary();

private:
    std::unique_ptr<harness::PulseServer> m_server;
};

void TestPulseBackend::init()
{
    answer = 0;
    m_server = std::make_unique<harness::PulseServer>();
    QVERIFY(m_server->start());
    QVERIFY(m_server->startSilentClient());
    m_server->applyToThisProcess();
}

void TestPulseBackend::cleanup()
{
    qunsetenv("PULSE_LATENCY_MSEC");
    m_server.reset();
}

// One device for each sink, named by its description, the default sink
// first; a stream opened on a device plays on that device's sink, and a
// server without a sink has no device (RtAudio's own probe crashes there).
void TestPulseBackend::devicesAreTheSinks()
{
    const QProcessEnvironment env = m_server->clientEnvironment();
    int code = -1;
    harness::runTool("pactl",
        { "load-module", "module-null-sink", "sink_name=other",
            "sink_properties=device.description=Other" },
        env, 10000, &code);
    QCOMPARE(code, 0);
    harness::runTool("pactl", { "set-default-sink", "other" }, env, 10000, &code);
    QCOMPARE(code, 0);

    RtAudio dac(RtAudio::LINUX_PULSE);
    PulseAudioOutput::install(dac);
    QCOMPARE(dac.getDeviceCount(), 2u);
    QCOMPARE(QString::fromStdString(dac.getDeviceInfo(0).name), QString("Other"));
    QVERIFY(dac.getDeviceInfo(0).isDefaultOutput);
    QCOMPARE(QString::fromStdString(dac.getDeviceInfo(1).name), QString("Null Output"));
    QVERIFY(!dac.getDeviceInfo(1).isDefaultOutput);
    QCOMPARE(dac.getDefaultOutputDevice(), 0u);

    std::unique_ptr<RtAudio> stream = openOn(1);
    QVERIFY(stream);
    QCOMPARE(m_server->sinkOfStream(kStream), m_server->sinkName());
    stream.reset();

    harness::PulseServer bare { QString() };
    QVERIFY(bare.start());
    bare.applyToThisProcess();
    QCOMPARE(dac.getDeviceCount(), 0u);
}

// The queue is the program's 29 ms, less the room a buffer is made for,
// and a PULSE_LATENCY_MSEC of the user's takes its place; the stream is fed
// at either.
void TestPulseBackend::queueAsked()
{
    std::unique_ptr<RtAudio> dac = openOn(0);
    QVERIFY(dac);
    const double own = latencyMs(*dac);
    dac.reset();
    qputenv("PULSE_LATENCY_MSEC", "15");
    dac = openOn(0);
    QVERIFY(dac);
    const double users = latencyMs(*dac);
    qInfo("latency %.1f ms, %.1f ms at the user's 15 ms", own, users);
    QVERIFY(own <= 1000.0 * kPulseQueueFrames / kSampleRate);
    QVERIFY(users > 0 && users < own);
    QVERIFY(users <= 15);
    dac->startStream();
    // Each request of the server's is met: a dozen buffers in 400 ms.
    calls = 0;
    QTest::qWait(400);
    QVERIFY2(calls.load() >= 12, qPrintable(QString::number(calls.load())));
}

void TestPulseBackend::stopsAtOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("stopStream") << "stop";
    QTest::newRow("abortStream") << "abort";
    QTest::newRow("the callback's 1") << "1";
    QTest::newRow("the callback's 2") << "2";
}

// Stopped, the stream is called no more; started again at once, it is
// called again, every time: no stop undoes the start that follows it.
void TestPulseBackend::stopsAtOnce()
{
    QFETCH(QString, how);
    std::unique_ptr<RtAudio> dac = openOn(0);
    QVERIFY(dac);
    for (int i = 0; i < 20; i++) {
        dac->startStream();
        QVERIFY(dac->isStreamRunning());
        QVERIFY2(calledWithin(1000), qPrintable(QString("start %1 not called").arg(i)));
        if (how == "stop") {
            dac->stopStream();
        } else if (how == "abort") {
            dac->abortStream();
        } else {
            answer = how.toInt();
            QVERIFY(harness::waitUntil([&] { return !dac->isStreamRunning(); }, 1000));
            answer = 0;
        }
        QVERIFY(!dac->isStreamRunning());
        // Mostly started again straight away; now and then left stopped.
        if (i % 4 == 0)
            QVERIFY2(!calledWithin(100), qPrintable(QString("called after stop %1").arg(i)));
    }
}

void TestPulseBackend::warnsAsTheLibrary_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("text");
    QTest::newRow("stop of a stopped stream")
        << "stop" << false << "RtApiPulse::stopStream(): the stream is already stopped!";
    QTest::newRow("abort of a stopped stream")
        << "abort" << false << "RtApiPulse::abortStream(): the stream is already stopped!";
    QTest::newRow("start of a running stream")
        << "start" << true << "RtApiPulse::startStream(): the stream is already running!";
}

// A call the stream's state makes pointless is a warning with RtAudio's own
// words, given to the error callback, and leaves the stream as it was.
void TestPulseBackend::warnsAsTheLibrary()
{
    QFETCH(QString, call);
    QFETCH(bool, running);
    QFETCH(QString, text);
    std::unique_ptr<RtAudio> dac = openOn(0, noteReport);
    QVERIFY(dac);
    if (running)
        dac->startStream();
    reportedText.clear();
    if (call == "stop")
        dac->stopStream();
    else if (call == "abort")
        dac->abortStream();
    else
        dac->startStream();
    QCOMPARE(reportedType, RtAudioError::WARNING);
    QCOMPARE(QString::fromStdString(reportedText), text);
    QCOMPARE(dac->isStreamRunning(), running);
}

QTEST_GUILESS_MAIN(TestPulseBackend)
#include "tst_pulsebackend.moc"
