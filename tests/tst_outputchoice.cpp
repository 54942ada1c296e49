// SPDX-License-Identifier: GPL-3.0-or-later
// The back-end choice against real servers: PulseAudio with no sink, with
// one, with two of the same description, and JACK at 44100 and 48000.
#include "audio/jackbackend.h"
#include "audio/outputchoice.h"
#include "audio/pulsebackend.h"
#include "audio/pulsesink.h"
#include "synth/constants.h"

#include "harness/harness.h"
#include "harness/jackserver.h"

#include <QtTest>

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <unistd.h>

#include <memory>

Q_DECLARE_METATYPE(RtAudio::Api)

namespace {

const char* const kStream = "adsr-synth test";

// A machine with a sound card adds ALSA to every list; these cases are about
// the servers.
std::vector<OutputChoice> serverCandidates()
{
    std::vector<OutputChoice> all = outputCandidates(), servers;
    for (const OutputChoice& c : all)
        if (c.api != RtAudio::LINUX_ALSA)
            servers.push_back(c);
    return servers;
}

bool offers(const std::vector<OutputChoice>& choices, RtAudio::Api api)
{
    for (const OutputChoice& c : choices)
        if (c.api == api)
            return true;
    return false;
}

// RtAudio's own PulseAudio probe, run in a fresh process: this test binary
// again, which does only that when told so (libpulse refuses to work in a
// mere fork of a process that has used it).
const bool probeChild = [] {
    if (!qEnvironmentVariableIsSet("ADSR_RTAUDIO_PROBE_CHILD"))
        return false;
    RtAudio dac(RtAudio::LINUX_PULSE);
    dac.showWarnings(false);
    _exit(dac.getDeviceCount() > 0 ? 0 : 3);
}();

bool rtAudioProbeCrashes()
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ADSR_RTAUDIO_PROBE_CHILD", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    return child.waitForFinished(10000) && child.exitStatus() == QProcess::CrashExit;
}

int writeSilence(void* out, void*, unsigned int frames, double, RtAudioStreamStatus, void*)
{
    std::fill_n(static_cast<double*>(out), frames, 0.0);
    return 0;
}

// Opens and starts a stream the way the program does, for this choice;
// buffers as the program's queue (0: the library's default).
bool openStream(RtAudio& dac, const OutputChoice& choice, int device, unsigned buffers = 0)
{
    RtAudio::StreamParameters params;
    params.deviceId = unsigned(device);
    params.nChannels = choice.channels;
    RtAudio::StreamOptions options;
    options.streamName = kStream;
    options.numberOfBuffers = buffers;
    unsigned int frames = 512;
    try {
        dac.openStream(&params, nullptr, RTAUDIO_FLOAT64, choice.deviceRate, &frames, writeSilence,
            nullptr, &options);
        dac.startStream();
    } catch (const RtAudioError& e) {
        qWarning("%s", e.what());
        return false;
    }
    return dac.isStreamRunning();
}

void usePulseServer(const harness::PulseServer* server)
{
    if (server)
        server->applyToThisProcess();
    else
        qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
}

// A JACK server answers before its driver's playback ports can be seen.
bool jackPlaybackPorts()
{
    jack_client_t* c = jack_client_open("adsr-synth test probe", JackNoStartServer, nullptr);
    if (!c)
        return false;
    const char** ports
        = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    const bool any = ports && ports[0];
    jack_free(ports);
    jack_client_close(c);
    return any;
}

} // namespace

class TestOutputChoice : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pulseOnlyWithASink();
    void defaultSinkOfTwoAlike_data();
    void defaultSinkOfTwoAlike();
    void idleSinkRestart_data();
    void idleSinkRestart();
    void jack_data();
    void jack();
};

static void quiet(const char*) { }

void TestOutputChoice::initTestCase()
{
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    qputenv("JACK_NO_START_SERVER", "1");
    qputenv("JACK_DEFAULT_SERVER", "adsr-test-none");
}

// A server with no sink is no back end, and is never offered (RtAudio's own
// probe, which the program's back end does without, crashes on it: shown in
// a child). A sink makes it one, and removing the last sink unmakes it.
void TestOutputChoice::pulseOnlyWithASink()
{
    harness::PulseServer server { QString() };
    QVERIFY(server.start());
    usePulseServer(&server);
    const QProcessEnvironment env = server.clientEnvironment();

    int code = -1;
    harness::runTool("pactl", { "info" }, env, 10000, &code);
    QCOMPARE(code, 0);
    QVERIFY(listPulseSinks().empty());
    QVERIFY(!offers(outputCandidates(), RtAudio::LINUX_PULSE));
    // Nor through ALSA, whose "default" is PulseAudio's plugin while the
    // server runs: without a card nothing at all can play.
    int card = -1;
    if (snd_card_next(&card) < 0 || card < 0)
        QVERIFY(outputCandidates().empty());
    QVERIFY2(rtAudioProbeCrashes(), "RtAudio's probe no longer crashes on a server without a sink");

    const QString module = QString::fromLocal8Bit(
        harness::runTool(
            "pactl", { "load-module", "module-null-sink", "sink_name=late" }, env, 10000, &code))
                               .trimmed();
    QCOMPARE(code, 0);
    const std::vector<OutputChoice> one = serverCandidates();
    QCOMPARE(int(one.size()), 1);
    QCOMPARE(one[0].api, RtAudio::LINUX_PULSE);
    QCOMPARE(one[0].deviceRate, 44100u);
    QVERIFY(!one[0].resample);
    RtAudio dac(one[0].api);
    PulseAudioOutput::install(dac);
    const int device = outputDevice(dac, one[0]);
    QVERIFY(device >= 0);
    QVERIFY(openStream(dac, one[0], device));
    QCOMPARE(server.sinkOfStream(kStream), QString("late"));
    dac.closeStream();

    harness::runTool("pactl", { "unload-module", module }, env, 10000, &code);
    QCOMPARE(code, 0);
    QVERIFY(!offers(outputCandidates(), RtAudio::LINUX_PULSE));
    // Nor is the sink that went away opened.
    QCOMPARE(outputDevice(dac, one[0]), -1);
}

void TestOutputChoice::defaultSinkOfTwoAlike_data()
{
    QTest::addColumn<QString>("defaultSink");
    // RtAudio's own records fold the second sink into the first one's, which
    // then opens the second; the program's back end opens a sink by its name.
    QTest::newRow("default is the first") << "first";
    QTest::newRow("default is the second") << "second";
}

// Two sinks with one description: the stream plays on the default sink.
void TestOutputChoice::defaultSinkOfTwoAlike()
{
    QFETCH(QString, defaultSink);
    harness::PulseServer server { QString() };
    QVERIFY(server.start());
    usePulseServer(&server);
    const QProcessEnvironment env = server.clientEnvironment();
    for (const char* name : { "first", "second" }) {
        int code = -1;
        harness::runTool("pactl",
            { "load-module", "module-null-sink", QString("sink_name=%1").arg(name),
                "sink_properties=device.description=Speakers" },
            env, 10000, &code);
        QCOMPARE(code, 0);
    }
    int code = -1;
    harness::runTool("pactl", { "set-default-sink", defaultSink }, env, 10000, &code);
    QCOMPARE(code, 0);

    const std::vector<OutputChoice> choices = serverCandidates();
    QCOMPARE(int(choices.size()), 1);
    RtAudio dac(choices[0].api);
    PulseAudioOutput::install(dac);
    const int device = outputDevice(dac, choices[0]);
    QVERIFY(device >= 0);
    QCOMPARE(QString::fromStdString(dac.getDeviceInfo(unsigned(device)).name), QString("Speakers"));
    QVERIFY(openStream(dac, choices[0], device));
    QCOMPARE(server.sinkOfStream(kStream), defaultSink);
    dac.closeStream();
}

void TestOutputChoice::idleSinkRestart_data()
{
    QTest::addColumn<QString>("before");
    QTest::newRow("a new sink, the stream alone") << "nothing";
    QTest::newRow("another client holds the sink at low latency") << "client";
    QTest::newRow("suspended by someone") << "suspended";
}

// A sink far ahead is restarted, and one that keeps up or that someone
// suspended is left alone: what plays on it is not interrupted, and it stays
// suspended.
void TestOutputChoice::idleSinkRestart()
{
    QFETCH(QString, before);
    harness::PulseServer server;
    QVERIFY(server.start());
    usePulseServer(&server);
    const QProcessEnvironment env = server.clientEnvironment();
    if (before == "client")
        QVERIFY(server.startSilentClient());
    const std::vector<OutputChoice> choices = serverCandidates();
    QCOMPARE(int(choices.size()), 1);
    RtAudio dac(choices[0].api);
    PulseAudioOutput::install(dac);
    const int device = outputDevice(dac, choices[0]);
    QVERIFY(device >= 0);
    QVERIFY(openStream(dac, choices[0], device, kQueueBuffers));
    auto suspend = [&](const char* on) {
        int code = -1;
        harness::runTool("pactl", { "suspend-sink", server.sinkName(), on }, env, 10000, &code);
        return code == 0;
    };
    if (before == "suspended")
        QVERIFY(suspend("1"));
    const bool restarted = restartIdleSink(kStream);
    const QString sinks
        = QString::fromLocal8Bit(harness::runTool("pactl", { "list", "sinks" }, env));
    // The library's thread waits in its write while the sink is suspended,
    // and closing the stream would wait for it.
    if (before == "suspended")
        QVERIFY(suspend("0"));
    dac.closeStream();
    if (before == "nothing") {
        // Restarted, unless the idle block happened to be at its end: the
        // sink keeps up either way.
        const QRegularExpressionMatch m
            = QRegularExpression("\\sLatency: (\\d+) usec").match(sinks);
        QVERIFY2(m.hasMatch(), qPrintable(sinks));
        QVERIFY2(m.captured(1).toLong() <= 50000, qPrintable(m.captured(0)));
    } else {
        QVERIFY(!restarted);
        QCOMPARE(sinks.contains("State: SUSPENDED"), before == "suspended");
    }
}

void TestOutputChoice::jack_data()
{
    QTest::addColumn<unsigned>("jackRate");
    QTest::addColumn<bool>("pulse");
    QTest::addColumn<QList<RtAudio::Api>>("order");
    const auto J = RtAudio::UNIX_JACK, P = RtAudio::LINUX_PULSE;
    QTest::newRow("JACK at 44100") << 44100u << false << QList<RtAudio::Api> { J };
    QTest::newRow("JACK at 44100 before PulseAudio")
        << 44100u << true << QList<RtAudio::Api> { J, P };
    QTest::newRow("JACK at 48000, resampled") << 48000u << false << QList<RtAudio::Api> { J };
    QTest::newRow("JACK at 48000 after PulseAudio")
        << 48000u << true << QList<RtAudio::Api> { P, J };
}

// JACK is first at the renderer's rate and last at another, where it is
// played resampled at the server's rate; the choice opens for real, in
// stereo on the dummy driver's two playback ports.
void TestOutputChoice::jack()
{
    QFETCH(unsigned, jackRate);
    QFETCH(bool, pulse);
    QFETCH(QList<RtAudio::Api>, order);
    harness::JackServer jackd(jackRate);
    QVERIFY(jackd.start());
    jackd.applyToThisProcess();
    QVERIFY(harness::waitUntil(jackPlaybackPorts, 15000));
    std::unique_ptr<harness::PulseServer> server;
    if (pulse) {
        server = std::make_unique<harness::PulseServer>();
        QVERIFY(server->start());
        server->applyToThisProcess();
    }

    const std::vector<OutputChoice> choices = serverCandidates();
    QList<RtAudio::Api> apis;
    for (const OutputChoice& c : choices)
        apis << c.api;
    QCOMPARE(apis, order);
    const OutputChoice& jack = choices[size_t(order.indexOf(RtAudio::UNIX_JACK))];
    QCOMPARE(jack.deviceRate, jackRate);
    QCOMPARE(jack.resample, jackRate != 44100);
    QCOMPARE(jack.channels, 2u);
    RtAudio dac(jack.api);
    JackAudio::install(dac);
    const int device = outputDevice(dac, jack);
    QVERIFY(device >= 0);
    QVERIFY(openStream(dac, jack, device));
    // Through the program's one client, which asked the questions too.
    JackClient& client = JackClient::process();
    for (unsigned c = 0; c < 2; c++) {
        const char** linked = jack_port_get_all_connections(
            client.handle(), jack_port_by_name(client.handle(), client.outputName(c).c_str()));
        QVERIFY(linked && linked[0]);
        QCOMPARE(QString(linked[0]), QString("system:playback_%1").arg(c + 1));
        QVERIFY(!linked[1]);
        jack_free(linked);
    }
    dac.closeStream();
}

QTEST_GUILESS_MAIN(TestOutputChoice)
#include "tst_outputchoice.moc"
