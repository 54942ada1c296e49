// SPDX-License-Identifier: GPL-3.0-or-later
// The window played through the sound servers users run, one per process
// (ADSR_TEST_SERVER): jackd at 44100 Hz, where the recording is compared
// sample by sample with the renderer; PipeWire's PulseAudio service, and
// PipeWire's own JACK library, both at 48000 Hz, where something resamples,
// so pitch is checked within 0.1 Hz and the envelope's times within a buffer.
#include "synth/noteposition.h"
#include "testaccess.h"

#include "notecheck.h"

#include "audio/audiostream.h"
#include "audio/outputchoice.h"
#include "audio/resampler.h"
#include "audio/sessionstream.h"
#include "controls/polyphony.h"
#include "harness/capture.h"
#include "harness/harness.h"
#include "harness/jackrecorder.h"
#include "harness/jackserver.h"
#include "harness/pipewirerecorder.h"
#include "harness/pipewireserver.h"
#include "harness/sound.h"
#include "harness/steadytone.h"
#include "synth/voicestate.h"

#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>

using namespace harness;

namespace {

const double kA = 440.0;
const double kE = 329.6275569128699;
// The keys that take turns in the runs of presses: each differs from the last.
const char* const kTurns[] = { "loC", "E", "G", "hiC" };
const std::vector<double> kTurnHz
    = { 261.6255653005986, 329.6275569128699, 391.99543598174927, 523.2511306011972 };

void applyEnvironment(const QProcessEnvironment& env)
{
    for (const QString& name : env.keys())
        if (name != "LD_LIBRARY_PATH")
            qputenv(name.toLocal8Bit().constData(), env.value(name).toLocal8Bit());
}

float peakIn(const std::vector<float>& rec, long from, long to)
{
    float p = 0;
    for (long j = std::max(from, 0L); j < std::min(to, long(rec.size())); j++)
        p = std::max(p, std::fabs(rec[size_t(j)]));
    return p;
}

// The pitch of a steady stretch from `from` on: the median of four 50 ms
// measurements, so that a dropout in one of them does not move it.
double steadyPitch(const std::vector<float>& rec, double rate, long from)
{
    std::vector<double> hz;
    for (int i = 0; i < 4; i++)
        hz.push_back(
            frequency(rec, rate, from + long(i * 0.05 * rate), from + long((i + 1) * 0.05 * rate)));
    std::sort(hz.begin(), hz.end());
    return (hz[1] + hz[2]) / 2;
}

} // namespace

class TestBackends : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void heldNote();
    void keyDuringNote();
    void stopDuringNote();
    void retriggers();
    void shortNotes_data();
    void shortNotes();
    void pressesTogether();
    void fullLevelWithinFullScale();
    void otherProgramsTone();
    void periodChangedUnderTheStream();
    void bufferSizeChangedMidNote_data();
    void bufferSizeChangedMidNote();
    void playheadCountsRendererFrames();
    void sinkRemoved_data();
    void sinkRemoved();
    void defaultSinkChanged_data();
    void defaultSinkChanged();
    void serverRestartedBeforeFirstNote();
    void serverKilledMidNote_data();
    void serverKilledMidNote();

private:
    bool exact() const { return m_mode == "jackd"; }
    bool pipeWire() const { return m_mode.startsWith("pipewire"); }
    QToolButton* key(const char* name) const;
    QSlider* slider(const char* name) const;
    void setEnvelope(int a, int d, int sl, int r);
    void tap(const char* name);
    // Of the null sink's monitor, unless another sink is named.
    void startRecording(const QString& sink = {});
    std::vector<std::vector<float>> stopRecording();
    // The renderer's own envelope for the exact comparison: it closes the
    // stream, which the next press opens again.
    void closeStream();
    // The clients the program's stream is linked to, as JACK shows them (a
    // PipeWire sink's JACK client is its description).
    QStringList linkedClients() const;
    bool linkedTo(const QString& client) const { return linkedClients() == QStringList { client }; }
    void jackTool(const QString& tool, const QString& from, const QString& to) const;
    // Empty if the recording holds A at its pitch and below `peak`, else
    // what was heard.
    QString heardIn(const std::vector<float>& rec, float peak) const;
    QProcessEnvironment jackToolEnvironment() const;

    QString m_mode;
    // Sinks a test made, destroyed after it; the null sink made again if it
    // was destroyed.
    QStringList m_madeSinks;
    double m_rate = 44100;
    std::unique_ptr<JackServer> m_jack;
    std::unique_ptr<JackRecorder> m_jackRecorder;
    std::unique_ptr<PipeWireServer> m_pipeWire;
    std::unique_ptr<PipeWireRecorder> m_pipeWireRecorder;
    std::unique_ptr<MainWindow> m_window;
};

void TestBackends::initTestCase()
{
    m_mode = qEnvironmentVariable("ADSR_TEST_SERVER", "jackd");
    if (m_mode == "jackd") {
        // No device ports: the recorder stands in for the sound card.
        m_jack = std::make_unique<JackServer>(44100, 512, 0);
        QVERIFY(m_jack->start());
        m_jack->applyToThisProcess();
        m_jackRecorder = std::make_unique<JackRecorder>(*m_jack);
        QVERIFY(m_jackRecorder->open());
    } else if (pipeWire()) {
        m_rate = 48000;
        m_pipeWire = std::make_unique<PipeWireServer>(48000);
        QVERIFY2(m_pipeWire->start(), m_pipeWire->log().constData());
        if (m_mode == "pipewire-jack") {
            QVERIFY2(qEnvironmentVariable("LD_LIBRARY_PATH").contains("pipewire"),
                "run with PipeWire's libjack in LD_LIBRARY_PATH, as pw-jack does");
            applyEnvironment(m_pipeWire->jackEnvironment());
            // Only JACK, as where no PulseAudio service runs: the stream must
            // open at the graph's rate and play resampled.
            qputenv("PULSE_SERVER", "unix:/nonexistent");
        } else {
            applyEnvironment(m_pipeWire->pulseEnvironment());
        }
    } else {
        QFAIL(qPrintable("unknown ADSR_TEST_SERVER " + m_mode));
    }
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    RtAudio& dac = MainWindowTestAccess::dac(*m_window);
    QVERIFY(dac.isStreamOpen());
    QCOMPARE(int(dac.getCurrentApi()),
        int(m_mode == "pipewire-pulse" ? RtAudio::LINUX_PULSE : RtAudio::UNIX_JACK));
}

void TestBackends::cleanupTestCase()
{
    m_jackRecorder.reset();
    m_window.reset();
    m_pipeWireRecorder.reset();
    m_jack.reset();
    m_pipeWire.reset();
}

void TestBackends::init()
{
    // Each test starts in silence: the last one's note may still sound.
    QTest::mouseClick(m_window->findChild<QPushButton*>("pushButton_Stop"), Qt::LeftButton);
    setEnvelope(50, 50, 25, 50);
    slider("verticalSlider_volume")->setValue(50);
    QTest::qWait(100);
}

QToolButton* TestBackends::key(const char* name) const
{
    return m_window->findChild<QToolButton*>(QString("toolButton_") + name);
}

QSlider* TestBackends::slider(const char* name) const
{
    return m_window->findChild<QSlider*>(name);
}

void TestBackends::setEnvelope(int a, int d, int sl, int r)
{
    slider("verticalSlider_A")->setValue(a);
    slider("verticalSlider_D")->setValue(d);
    slider("verticalSlider_SL")->setValue(sl);
    slider("verticalSlider_R")->setValue(r);
}

void TestBackends::tap(const char* name)
{
    QTest::mousePress(key(name), Qt::LeftButton);
    QTest::mouseRelease(key(name), Qt::LeftButton);
}

void TestBackends::cleanup()
{
    if (qEnvironmentVariableIsSet("PULSE_LATENCY_MSEC")) {
        qunsetenv("PULSE_LATENCY_MSEC");
        closeStream();
    }
    if (m_jackRecorder && !m_jackRecorder->isOpen()) {
        QTest::mouseRelease(key("A"), Qt::LeftButton);
        QVERIFY(m_jackRecorder->open());
        // A stream that did not follow is opened anew, on the recorder.
        if (!waitUntil([&] { return linkedTo(m_jackRecorder->clientName()); }, 5000)) {
            closeStream();
            tap("A");
        }
    }
    if (!m_pipeWire || m_madeSinks.isEmpty())
        return;
    QTest::mouseRelease(key("A"), Qt::LeftButton);
    if (!m_pipeWire->hasSink(m_pipeWire->sinkName()))
        m_pipeWire->addSink(m_pipeWire->sinkName(), PipeWireServer::sinkDescription());
    m_pipeWire->setDefaultSink(m_pipeWire->sinkName());
    for (const QString& sink : m_madeSinks)
        if (sink != m_pipeWire->sinkName())
            m_pipeWire->removeSink(sink);
    m_madeSinks.clear();
    // Back on the null sink for the tests that follow.
    if (!waitUntil([&] { return linkedTo(PipeWireServer::sinkDescription()); }, 5000)) {
        closeStream();
        tap("A");
    }
}

void TestBackends::startRecording(const QString& sink)
{
    if (m_jackRecorder) {
        QVERIFY(m_jackRecorder->start());
        return;
    }
    m_pipeWireRecorder = std::make_unique<PipeWireRecorder>(
        *m_pipeWire, 100, sink.isEmpty() ? QString() : sink + ".monitor");
    QVERIFY(m_pipeWireRecorder->start());
}

std::vector<std::vector<float>> TestBackends::stopRecording()
{
    QTest::qWait(300);
    if (m_jackRecorder)
        return m_jackRecorder->stop();
    std::vector<std::vector<float>> rec = m_pipeWireRecorder->stop();
    m_pipeWireRecorder.reset();
    return rec;
}

void TestBackends::closeStream()
{
    RtAudio& dac = MainWindowTestAccess::dac(*m_window);
    if (dac.isStreamOpen())
        dac.closeStream();
}

QStringList TestBackends::linkedClients() const
{
    // jack_lsp -c: each port, then the ports it is linked to, indented.
    const QStringList lines
        = QString::fromUtf8(runTool("jack_lsp", { "-c" }, jackToolEnvironment())).split('\n');
    const QRegularExpression ours("^adsr-synth[^:]*:outport \\d+$");
    QStringList clients;
    for (int i = 0; i < lines.size(); i++) {
        if (!ours.match(lines[i]).hasMatch())
            continue;
        for (int j = i + 1; j < lines.size() && lines[j].startsWith(' '); j++) {
            const QString client = lines[j].trimmed().section(':', 0, 0);
            if (!clients.contains(client))
                clients << client;
        }
    }
    return clients;
}

void TestBackends::jackTool(const QString& tool, const QString& from, const QString& to) const
{
    int code = -1;
    runTool(tool, { from, to }, jackToolEnvironment(), 5000, &code);
    QVERIFY2(code == 0, qPrintable(tool + " " + from + " " + to));
}

QString TestBackends::heardIn(const std::vector<float>& rec, float peak) const
{
    const long onset = firstAbove(rec, 0, 0.05);
    if (onset < 0)
        return "nothing was heard";
    const double hz = steadyPitch(rec, m_rate, onset);
    if (std::fabs(hz - kA) > 0.1)
        return QString("%1 Hz").arg(hz, 0, 'f', 4);
    const float top = peakIn(rec, onset, long(rec.size()));
    if (top > peak)
        return QString("a peak of %1: the note began again").arg(top);
    return QString();
}

QProcessEnvironment TestBackends::jackToolEnvironment() const
{
    // jackd's server name is in this process's environment already.
    return m_pipeWire ? m_pipeWire->jackEnvironment() : QProcessEnvironment::systemEnvironment();
}

// Start settings, held into the sustain: the note as the renderer makes it,
// in both ears.
void TestBackends::heldNote()
{
    const int xruns = m_jackRecorder ? m_jackRecorder->xruns() : 0;
    SessionStream& stream = MainWindowTestAccess::stream(*m_window);
    PhaseLog life(stream);
    startRecording();
    QTest::mousePress(key("A"), Qt::LeftButton);
    QTest::qWait(1300);
    QTest::mouseRelease(key("A"), Qt::LeftButton);
    QTest::qWait(800);
    // The note's life as the audio thread told it; JACK's client runs on
    // between notes, PulseAudio's stream is stopped.
    QTRY_COMPARE_WITH_TIMEOUT(int(stream.phase()), int(NotePhase::Idle), 5000);
    QStringList told { "starting", "sounding", "released", "tail" };
    if (!stream.idlesBetweenNotes())
        told << "stopping";
    QCOMPARE(life.seen, told << "idle");
    const std::vector<std::vector<float>> rec = stopRecording();
    QCOMPARE(rec.size(), size_t(2));
    QVERIFY2(rec[0] == rec[1], "the two channels differ");
    const std::vector<float>& left = rec[0];

    if (exact()) {
        closeStream();
        notecheck::checkNote(left, 0, kA, 0.5, 44100);
        return;
    }
    // A dropout only delays what follows it: the envelope's times are
    // measured in the note's own time, with runs of digital silence taken out.
    const long first = firstAbove(rec[0], 0, 1e-4);
    QVERIFY2(first >= 0, "nothing was heard");
    std::vector<Dropout> dropouts;
    const std::vector<float> heard
        = withoutDropouts(rec[0], first, lastAbove(rec[0], 0.0) + 1, &dropouts);
    long dropped = 0; // silence taken out within the note
    for (const Dropout& d : dropouts) {
        qInfo("%ld samples of silence taken out at %ld", d.length, d.at - first);
        dropped += d.length;
    }
    const long onset = first;
    // A cycle the server skipped (an xrun, on a busy machine) loses a period
    // of the note without a gap to take out.
    long skipped = 0;
    if (m_jackRecorder && m_jackRecorder->xruns() > xruns) {
        skipped = long(m_jackRecorder->xruns() - xruns) * long(m_jackRecorder->period());
        qInfo("%d xruns while recording", m_jackRecorder->xruns() - xruns);
    }
    const double hz = steadyPitch(heard, m_rate, onset + long(1.05 * m_rate));
    qInfo("sustain at %.4f Hz", hz);
    QVERIFY2(std::fabs(hz - kA) < 0.1, qPrintable(QString::number(hz, 'f', 4)));
    // The attack's top 0.5 s in, the sustain at 0.25 x 0.5 from 1 s on,
    // each within a buffer (and the sine's half period).
    const double buffer = 512 * m_rate / 44100 + m_rate / kA / 2 + double(skipped);
    long top = onset;
    for (long j = onset; j < onset + long(0.9 * m_rate); j++)
        if (std::fabs(heard[size_t(j)]) > std::fabs(heard[size_t(top)]))
            top = j;
    qInfo("attack top at %ld samples, %.4f", top - onset, double(heard[size_t(top)]));
    QVERIFY(std::fabs(double(top - onset) - 0.5 * m_rate) < buffer);
    QVERIFY(std::fabs(std::fabs(heard[size_t(top)]) - 0.5f) < 0.01f);
    const float sustain = peakIn(heard, onset + long(1.02 * m_rate), onset + long(1.25 * m_rate));
    QVERIFY2(std::fabs(sustain - 0.125f) < 0.003f, qPrintable(QString::number(sustain)));
    // The release: from below the sustain level to silence in 0.5 s.
    long falls = onset + long(1.1 * m_rate);
    const long block = long(m_rate / 200);
    while (falls + block < long(heard.size()) && peakIn(heard, falls, falls + block) > 0.123f)
        falls += block;
    const long quiet = lastAbove(heard, 1e-4);
    qInfo("release from %ld to %ld", falls - onset, quiet - onset);
    // A dropout in the release shortens it by the silence taken out.
    QVERIFY(std::fabs(double(quiet - falls) - 0.5 * m_rate) < buffer + block + dropped);
}

// The new note cuts the old one and starts from silence at its own pitch.
void TestBackends::keyDuringNote()
{
    startRecording();
    QTest::mousePress(key("A"), Qt::LeftButton);
    QTest::qWait(600);
    QTest::mousePress(key("E"), Qt::LeftButton);
    QTest::qWait(700);
    QTest::mouseRelease(key("A"), Qt::LeftButton);
    QTest::mouseRelease(key("E"), Qt::LeftButton);
    QTest::qWait(1200);
    const std::vector<float> rec = stopRecording()[0];
    QCOMPARE(countNotes(rec, m_rate, { kA, kE }), 2);
    const long onset = firstAbove(rec, 0, 1e-4);
    // Where E begins, the sound is near silence (E's attack from 0), never
    // A and E at once.
    const long block = long(m_rate / 1000);
    long quietest = onset + long(0.4 * m_rate);
    for (long j = quietest; j < onset + long(1.0 * m_rate); j += block)
        if (peakIn(rec, j, j + block) < peakIn(rec, quietest, quietest + block))
            quietest = j;
    qInfo("E begins near %ld samples in", quietest - onset);
    QVERIFY(peakIn(rec, quietest, quietest + block) < 0.01f);
    const double hz = steadyPitch(rec, m_rate, quietest + long(0.2 * m_rate));
    QVERIFY2(std::fabs(hz - kE) < 0.1, qPrintable(QString::number(hz, 'f', 4)));
}

// Silent at once, in the middle of the decay: no release after it.
void TestBackends::stopDuringNote()
{
    startRecording();
    QTest::mousePress(key("A"), Qt::LeftButton);
    QTest::qWait(800);
    QTest::mouseClick(m_window->findChild<QPushButton*>("pushButton_Stop"), Qt::LeftButton);
    QTest::qWait(300);
    QTest::mouseRelease(key("A"), Qt::LeftButton);
    const std::vector<float> rec = stopRecording()[0];
    const long last = lastAbove(rec, 0.0);
    QVERIFY(last > 0);
    const float end = peakIn(rec, last - long(m_rate / 200), last + 1);
    qInfo("last 5 ms before the silence peak at %.4f", double(end));
    QVERIFY2(end > 0.2f, qPrintable(QString::number(end)));
}

// Twenty presses 150 ms apart, each cutting the one before: all heard. On
// JACK the program's client and ports stay as they are, and no note costs
// the server a period.
void TestBackends::retriggers()
{
    QStringList clients, ports;
    int xruns = 0;
    if (m_jackRecorder) {
        clients = m_jackRecorder->clients();
        ports = m_jackRecorder->ports();
        xruns = m_jackRecorder->xruns();
    }
    const int registrations = m_jackRecorder ? m_jackRecorder->clientRegistrations() : 0;
    startRecording();
    for (int i = 0; i < 20; i++) {
        tap(kTurns[i % 4]);
        QTest::qWait(150);
    }
    const std::vector<float> rec = stopRecording()[0];
    QCOMPARE(countNotes(rec, m_rate, kTurnHz), 20);
    // On JACK a retrigger takes the next period, and no more: the new note
    // follows the old one without a silent period between them. On jackd,
    // whose recorder stands in for the device and which counts xruns (none
    // allowed below), every zero run is the program's; PipeWire's graph may
    // drop out on a busy machine.
    if (exact()) {
        const long first = firstAbove(rec, 0, 0.0), last = lastAbove(rec, 0.0);
        long zeros = 0, longest = 0;
        for (long j = first; j <= last; j++) {
            zeros = rec[size_t(j)] == 0.0f ? zeros + 1 : 0;
            longest = std::max(longest, zeros);
        }
        QVERIFY2(longest < 2, qPrintable(QString("a gap of %1 samples").arg(longest)));
    }
    if (m_jackRecorder) {
        QCOMPARE(m_jackRecorder->clients(), clients);
        QCOMPARE(m_jackRecorder->ports(), ports);
        QCOMPARE(m_jackRecorder->clientRegistrations(), registrations);
        QCOMPARE(m_jackRecorder->xruns(), xruns);
    }
}

// Short notes pressed again at random moments around their end: every
// press is heard. The presses are at least 1.5 periods apart; closer ones
// are pressesTogether's.
void TestBackends::shortNotes_data()
{
    // A queue the user asks libpulse for (PULSE_LATENCY_MSEC) is the
    // stream's. Waiting for room before each buffer at 15 ms, PipeWire's
    // pulse service once stopped asking for more than was asked for, and the
    // stream hung after the first note.
    QTest::addColumn<QByteArray>("userQueueMs");
    QTest::newRow("the program's queue") << QByteArray();
    QTest::newRow("the user's queue of 15 ms") << QByteArray("15");
}

void TestBackends::shortNotes()
{
    QFETCH(QByteArray, userQueueMs);
    if (!userQueueMs.isEmpty()) {
        if (m_mode != "pipewire-pulse")
            QSKIP("a PulseAudio setting");
        qputenv("PULSE_LATENCY_MSEC", userQueueMs);
        closeStream(); // the first press opens it with the user's queue
    }
    setEnvelope(1, 1, 50, 1);
    const int period = int(std::ceil(1.5 * 1000 * rta.bufferFrames / m_rate));
    qInfo("period %u frames, presses at least %d ms apart", rta.bufferFrames, period);
    startRecording();
    QRandomGenerator rng(20261218);
    const int presses = 100;
    for (int i = 0; i < presses; i++) {
        tap(kTurns[i % 4]);
        QTest::qWait(period + int(rng.bounded(0, 80)));
    }
    const std::vector<float> rec = stopRecording()[0];
    QCOMPARE(countNotes(rec, m_rate, kTurnHz), presses);
}

// Two keys pressed one straight after the other, as two letters of a roll
// come in one turn of the event loop: the second waits until the audio
// thread has made a buffer of the first, so both are heard. Waiting only
// until the first was taken, the second was written over it in its first
// buffer now and then on jackd, and on pw-jack, where the renderer makes a
// period in blocks of 64 frames, cut it after one block in 4 to 7 pairs of
// 20.
void TestBackends::pressesTogether()
{
    setEnvelope(1, 1, 50, 1);
    startRecording();
    QRandomGenerator rng(20261220);
    const int pairs = 20;
    for (int i = 0; i < pairs; i++) {
        tap(kTurns[(2 * i) % 4]);
        tap(kTurns[(2 * i + 1) % 4]);
        QTest::qWait(100 + int(rng.bounded(0, 40)));
    }
    const std::vector<float> rec = stopRecording()[0];
    QCOMPARE(countNotes(rec, m_rate, kTurnHz), 2 * pairs);
}

// The loudest the program plays, at sustain 1 and volume 1: a low note
// retriggered at many phases, each press cutting the last at full level, and
// Stop; then sixteen voices of one note in phase and a seventeenth. Nothing
// recorded is over full scale. Through the program's resampler (pw-jack) a
// cut rang up to 13 % over before the limiter; jackd plays the renderer's
// samples, which stay within full scale by themselves.
void TestBackends::fullLevelWithinFullScale()
{
    // Its PulseAudio service resamples the 44100 Hz stream after the program,
    // where no limiter of the program's reaches: its filter's ripple left
    // the cuts 0.00001 to 0.00005 over full scale in three runs.
    if (m_mode == "pipewire-pulse")
        QSKIP("the server resamples the stream itself, after the program");
    setEnvelope(1, 1, 100, 5);
    slider("verticalSlider_volume")->setValue(100);
    QRandomGenerator rng(20261219);
    startRecording();
    NoteLifecycle::Token token = NoteLifecycle::kNone;
    for (int i = 0; i < 30; i++) {
        token = m_window->startNote(31);
        QTest::qWait(40 + int(rng.bounded(0, 40)));
    }
    QTest::mouseClick(m_window->findChild<QPushButton*>("pushButton_Stop"), Qt::LeftButton);
    m_window->releaseNote(token);
    const std::vector<float> cuts = stopRecording()[0];

    Polyphony* voices = Polyphony::of(m_window.get());
    voices->setVoices(16);
    std::vector<NoteLifecycle::Token> tokens;
    startRecording();
    for (int i = 0; i < 16; i++)
        tokens.push_back(m_window->startNote(69));
    QTest::qWait(300);
    tokens.push_back(m_window->startNote(70));
    QTest::qWait(300);
    for (NoteLifecycle::Token t : tokens)
        m_window->releaseNote(t);
    const std::vector<float> chord = stopRecording()[0];
    voices->setVoices(1);

    const float cutPeak = peakIn(cuts, 0, long(cuts.size()));
    const float chordPeak = peakIn(chord, 0, long(chord.size()));
    qInfo("peak %.9f over the cuts, %.9f over sixteen voices", double(cutPeak), double(chordPeak));
    QVERIFY2(cutPeak <= 1.0f, qPrintable(QString::number(double(cutPeak), 'g', 9)));
    QVERIFY2(chordPeak <= 1.0f, qPrintable(QString::number(double(chordPeak), 'g', 9)));
    QVERIFY(cutPeak > 0.99f && chordPeak > 0.9f);
}

// Another program's steady tone in the same graph: the program's notes (at
// volume 0, so the recording is the tone alone) leave it untouched. A stream
// per note glitched it at every press; a busy machine can glitch it now and
// then by itself, so the same stretch without presses, recorded just before,
// is the measure.
void TestBackends::otherProgramsTone()
{
    if (!pipeWire())
        QSKIP("the PipeWire graph's quantum is what a stream per note disturbed");
    slider("verticalSlider_volume")->setValue(0);
    SteadyTone::Options options;
    options.seconds = 15;
    SteadyTone tone(m_pipeWire->pulseEnvironment(), options);
    QVERIFY(tone.start());
    QTest::qWait(300);
    auto glitches = [&](bool press) {
        startRecording();
        for (int i = 0; i < 20; i++) {
            if (press)
                tap(kTurns[i % 4]);
            QTest::qWait(150);
        }
        std::vector<float> rec = stopRecording()[0];
        // The recorder's own start and end are not the tone's.
        const long edge = long(0.2 * m_rate);
        if (long(rec.size()) <= 4 * edge)
            return -1;
        rec = std::vector<float>(rec.begin() + edge, rec.end() - edge);
        const GlitchScan scan = findGlitches(rec, m_rate, options.frequency);
        QString where;
        for (long p : scan.positions)
            where += QString::number(p) + " ";
        qInfo("%s: tone at %.3f, %d glitches %s", press ? "20 presses" : "no presses",
            scan.amplitude, scan.count, qPrintable(where));
        return scan.to - scan.from > long(2 * m_rate) ? scan.count : -1;
    };
    const int without = glitches(false);
    const int with = glitches(true);
    tone.stop();
    QVERIFY(without >= 0 && with >= 0);
    QVERIFY2(with <= without + 2, qPrintable(QString("%1 against %2").arg(with).arg(without)));
}

// PipeWire runs every JACK client at the period its shortest-latency client
// asks for: another program that starts with a short latency changes it under
// the open stream, which RtAudio's JACK back end could not follow. The
// program's plays on.
void TestBackends::periodChangedUnderTheStream()
{
    if (m_mode != "pipewire-jack")
        QSKIP("only PipeWire's JACK changes a client's period under it");
    SteadyTone::Options options;
    options.amplitude = 0; // only there for its latency
    options.latencyMs = 10;
    options.seconds = 10;
    SteadyTone other(m_pipeWire->pulseEnvironment(), options);
    QVERIFY(other.start());
    QTest::qWait(300);
    startRecording();
    QTest::mousePress(key("A"), Qt::LeftButton);
    QTest::qWait(1300);
    QTest::mouseRelease(key("A"), Qt::LeftButton);
    QTest::qWait(800);
    const std::vector<float> rec = stopRecording()[0];
    other.stop();
    const long onset = firstAbove(rec, 0, 1e-4);
    QVERIFY2(onset >= 0, "nothing was heard");
    const double hz = steadyPitch(rec, m_rate, onset + long(1.05 * m_rate));
    QVERIFY2(std::fabs(hz - kA) < 0.1, qPrintable(QString::number(hz, 'f', 4)));
}

void TestBackends::bufferSizeChangedMidNote_data()
{
    // Of the period the server runs at: on jackd 256 and 1024 frames.
    QTest::addColumn<double>("factor");
    QTest::newRow("half") << 0.5;
    QTest::newRow("double") << 2.0;
}

// The server's period changed by the user (jack_bufsize) in the middle of a
// held note, with the program's ports routed by hand to another client: the
// note goes on without a gap or a step, at the stream's own buffer size, and
// nothing in the graph changes: no client or port comes or goes, and the
// routing stays as it was.
void TestBackends::bufferSizeChangedMidNote()
{
    if (m_mode == "pipewire-pulse")
        QSKIP("a JACK server's period");
    QFETCH(double, factor);
    JackRecorder router(m_jack ? m_jack->name() : QString(), "^no port is called this$", 20,
        QStringLiteral("router"));
    QVERIFY(router.open());
    const unsigned period = router.period();
    const unsigned frames = unsigned(period * factor);
    const unsigned buffer = rta.bufferFrames;
    const auto streamPorts = [&] {
        QStringList ports = router.ports().filter(QRegularExpression("^adsr-synth:outport "));
        ports.sort();
        return ports;
    };
    const QStringList ours = streamPorts();
    QCOMPARE(ours.size(), 2);
    // The user's routing: away from where the stream went by itself.
    QMap<QString, QStringList> automatic;
    for (int c = 0; c < 2; c++) {
        automatic[ours[c]] = router.connections(ours[c]);
        for (const QString& to : automatic[ours[c]])
            QVERIFY(router.disconnect(ours[c], to));
        QVERIFY(router.connect(ours[c], router.inputs()[c]));
    }
    const auto routedByHand = [&] {
        for (int c = 0; c < 2; c++)
            if (router.connections(ours[c]) != QStringList { router.inputs()[c] })
                return false;
        return streamPorts() == ours;
    };
    QVERIFY(waitUntil(routedByHand, 3000));
    const auto restore = qScopeGuard([&] {
        QTest::mouseRelease(key("A"), Qt::LeftButton);
        QTest::mouseClick(m_window->findChild<QPushButton*>("pushButton_Stop"), Qt::LeftButton);
        router.setBufferSize(period);
        waitUntil([&] { return router.runningPeriod() == period; }, 5000);
        for (int c = 0; c < 2; c++) {
            router.disconnect(ours[c], router.inputs()[c]);
            for (const QString& to : automatic[ours[c]])
                router.connect(ours[c], to);
        }
    });

    setEnvelope(10, 10, 100, 10);
    const int clients = router.clientRegistrations();
    const int ports = router.portRegistrations();
    QVERIFY(router.start());
    QTest::mousePress(key("A"), Qt::LeftButton);
    QTest::qWait(500);
    QVERIFY(router.setBufferSize(frames));
    // The server takes the new period at a cycle of its own: PipeWire, on a
    // busy machine, a second or more after it was asked.
    QVERIFY(waitUntil([&] { return router.runningPeriod() == frames; }, 5000));
    QTest::qWait(500);
    const long held = router.recordedFrames();
    QTest::mouseRelease(key("A"), Qt::LeftButton);
    QTest::qWait(300);
    const std::vector<float> rec = router.stop()[0];
    QTest::mouseClick(m_window->findChild<QPushButton*>("pushButton_Stop"), Qt::LeftButton);
    QTest::qWait(1500); // where the program used to open the stream again

    QVERIFY(routedByHand());
    QCOMPARE(router.clientRegistrations(), clients);
    QCOMPARE(router.portRegistrations(), ports);
    QCOMPARE(rta.bufferFrames, buffer);
    const long first = firstAbove(rec, 0, 1e-4);
    QVERIFY2(first >= 0, "nothing was heard");
    // The note's sustain, from the end of its attack and decay (20 ms) while
    // the key is held.
    const long last = std::min(long(rec.size()), held) - 1;
    const long sustain = first + long(0.03 * m_rate);
    long run = 0, gap = 0, resumes = sustain;
    for (long j = sustain; j <= last; j++) {
        run = std::fabs(rec[size_t(j)]) < 1e-4f ? run + 1 : 0;
        if (run > gap) {
            gap = run;
            resumes = j + 1;
        }
    }
    // The largest step of the sine itself at this level.
    const double sineStep = 0.5 * 2 * M_PI * kA / m_rate;
    double step = 0;
    for (long j = resumes + 1; j < std::min(last, resumes + long(0.05 * m_rate)); j++)
        step = std::max(step, std::fabs(double(rec[size_t(j)]) - rec[size_t(j - 1)]));
    qInfo("a gap of %ld frames (%.1f ms); from it the largest step is %.4f (the sine's %.4f)", gap,
        1000.0 * gap / m_rate, step, sineStep);
    // A zero crossing of the sine at most. Opening the stream again in the
    // middle of the note cost 64 to 232 ms on jackd (the server's round
    // trips, each a period), and a period or two on PipeWire's JACK.
    QVERIFY2(gap <= 2, "the note broke off");
    QVERIFY2(step < 1.5 * sineStep, "the note steps back in with a click");
}

// The playhead places the note in the renderer's frames, 44100 a second,
// whatever rate the device runs at: a resampled stream (pw-jack at 48000)
// counted the device's frames, 9 % fast. What the resampler holds ahead of
// the device counts in the latency.
void TestBackends::playheadCountsRendererFrames()
{
    setEnvelope(50, 50, 100, 50);
    QTest::mousePress(key("A"), Qt::LeftButton);
    QTest::qWait(300);
    NotePosition::Buffer first, last;
    QVERIFY(notePosition.latest(&first, 1) == 1);
    // The resampler's lead changes from call to call, within a block and the
    // filter's reach; the device's part stays.
    double least = 1e9, most = 0;
    for (int i = 0; i < 200; i++) {
        QTest::qWait(10);
        const double latency = MainWindowTestAccess::stream(*m_window).latencyFrames();
        least = std::min(least, latency);
        most = std::max(most, latency);
    }
    QVERIFY(notePosition.latest(&last, 1) == 1);
    QTest::mouseRelease(key("A"), Qt::LeftButton);
    const double seconds = double(last.madeNs - first.madeNs) * 1e-9;
    const double rate = double(last.end() - first.end()) / seconds;
    qInfo("%.0f frames a second over %.2f s; latency %.0f to %.0f frames", rate, seconds, least,
        most);
    // Buffers are made in bursts of a period, which a busy machine may delay:
    // over 2 s the rate is good to a few per cent. Counting the device's
    // frames makes it 9 % fast at 48000.
    QVERIFY2(std::fabs(rate - 44100) < 0.03 * 44100, qPrintable(QString::number(rate)));
    if (m_mode == "pipewire-jack")
        QVERIFY2(most - least > Resampler::kBlock / 2, "the resampler's lead is not counted");
    else
        QCOMPARE(most, least);
}

// JACK: the output the program plays to goes away (a device pulled out, a
// PipeWire sink removed), during a note or between notes, with another there
// or one added later. The ports are linked to the default that takes its
// place (or to the output added), the stream as it was: a held note goes on
// at its level rather than from its attack. One line on the console says so,
// and the status line names the new output. On jackd a second recorder
// stands in for the other device.
void TestBackends::sinkRemoved_data()
{
    QTest::addColumn<bool>("midNote");
    QTest::addColumn<bool>("anotherSink");
    QTest::newRow("mid-note, another sink there") << true << true;
    QTest::newRow("mid-note, a sink added later") << true << false;
    QTest::newRow("between notes, another sink there") << false << true;
    QTest::newRow("between notes, a sink added later") << false << false;
}

void TestBackends::sinkRemoved()
{
    if (m_mode == "pipewire-pulse")
        QSKIP("JACK only: the PulseAudio server moves its streams itself");
    QFETCH(bool, midNote);
    QFETCH(bool, anotherSink);
    // In the sustain (0.125) 0.1 s after the press; from the attack again it
    // would peak at 0.5.
    setEnvelope(5, 5, 25, 5);
    const QString first
        = m_pipeWire ? PipeWireServer::sinkDescription() : m_jackRecorder->clientName();
    // Waited for, as every look at the graph here: a jack_lsp that finds the
    // server busy lists nothing.
    QVERIFY(waitUntil([&] { return linkedTo(first); }, 5000));
    const QString next = anotherSink ? "other-sink" : "added-sink";
    const QString nextClient = m_pipeWire ? "Other Output" : "headphones";
    std::unique_ptr<JackRecorder> other
        = m_jack ? std::make_unique<JackRecorder>(*m_jack, QString(), 60, nextClient) : nullptr;
    const auto addNext = [&] {
        if (other)
            return other->open();
        m_madeSinks << next;
        return m_pipeWire->addSink(next, nextClient);
    };
    if (anotherSink) {
        QVERIFY(addNext());
        if (m_pipeWire)
            QVERIFY(m_pipeWire->setDefaultSink(m_pipeWire->sinkName()));
    }
    StreamCapture err(std::cerr);
    if (midNote) {
        QTest::mousePress(key("A"), Qt::LeftButton);
        QTest::qWait(400);
    }
    if (m_jackRecorder) {
        m_jackRecorder->close(); // opened again after the test
    } else {
        m_madeSinks << m_pipeWire->sinkName(); // made again after the test
        QVERIFY(m_pipeWire->removeSink(m_pipeWire->sinkName()));
    }
    if (!anotherSink) {
        // With no sink left WirePlumber puts a dummy one in place, gone
        // again once a sink is added: the sound may go there meanwhile.
        QTest::qWait(500);
        QVERIFY(addNext());
    }
    if (m_pipeWire)
        QVERIFY(waitUntil([&] { return m_pipeWire->defaultSink() == next; }, 10000));
    QVERIFY2(waitUntil([&] { return linkedTo(nextClient); }, 5000),
        qPrintable("linked to " + linkedClients().join(", ")));
    if (!midNote)
        QTest::mousePress(key("A"), Qt::LeftButton);
    std::vector<float> rec;
    if (other) {
        QVERIFY(other->start());
        QTest::qWait(700);
        rec = other->stop()[0];
    } else {
        startRecording(next);
        QTest::qWait(700);
        rec = stopRecording()[0];
    }
    QTest::mouseRelease(key("A"), Qt::LeftButton);
    // The held note at its sustain (0.25 of volume 0.5), not from its attack.
    const QString heard = heardIn(rec, midNote ? 0.2f : 1.0f);
    QVERIFY2(heard.isEmpty(), qPrintable(heard + " on " + nextClient));
    // One line for each move, the first naming the output that went.
    const QStringList said
        = QString::fromStdString(err.text()).split('\n', Qt::SkipEmptyParts).filter("now plays to");
    QVERIFY2(said.size() == 1 || (m_pipeWire && !anotherSink && said.size() == 2),
        qPrintable(said.join('|')));
    QVERIFY2(said.first().contains('"' + first + "\" is gone"), qPrintable(said.first()));
    QVERIFY2(said.last().endsWith('"' + nextClient + "\"."), qPrintable(said.last()));
    const QString status = m_window->findChild<QLabel*>("statusLine")->text();
    QVERIFY2(status.startsWith("JACK: " + nextClient + ","), qPrintable(status));
}

// A change of the default sink is followed, during a note too, unless the
// user has linked the program's ports elsewhere by hand: that routing stays.
void TestBackends::defaultSinkChanged_data()
{
    QTest::addColumn<bool>("routedByHand");
    QTest::newRow("as the program linked it") << false;
    QTest::newRow("linked by hand") << true;
}

void TestBackends::defaultSinkChanged()
{
    if (m_mode != "pipewire-jack")
        QSKIP("PipeWire's JACK only");
    QFETCH(bool, routedByHand);
    QVERIFY(waitUntil([&] { return linkedTo(PipeWireServer::sinkDescription()); }, 5000));
    m_madeSinks << "chosen-sink"
                << "hand-sink";
    QVERIFY(m_pipeWire->addSink("chosen-sink", "Chosen Output"));
    QVERIFY(m_pipeWire->addSink("hand-sink", "Hand Output"));
    QVERIFY(m_pipeWire->setDefaultSink(m_pipeWire->sinkName()));
    if (routedByHand) {
        const QString client
            = QString::fromUtf8(runTool("jack_lsp", {}, m_pipeWire->jackEnvironment()))
                  .split('\n')
                  .filter(QRegularExpression("^adsr-synth[^:]*:outport 0$"))
                  .value(0)
                  .section(':', 0, 0);
        QVERIFY(!client.isEmpty());
        for (const char* side : { "FL", "FR" }) {
            const QString port = client + ":outport " + (side == QString("FL") ? "0" : "1");
            jackTool(
                "jack_disconnect", port, PipeWireServer::sinkDescription() + ":playback_" + side);
            jackTool("jack_connect", port, QString("Hand Output:playback_") + side);
        }
        QVERIFY(waitUntil([&] { return linkedTo("Hand Output"); }, 5000));
    }
    StreamCapture err(std::cerr);
    QTest::mousePress(key("A"), Qt::LeftButton);
    QTest::qWait(300);
    QVERIFY(m_pipeWire->setDefaultSink("chosen-sink"));
    const QString expected = routedByHand ? "Hand Output" : "Chosen Output";
    // Followed within a second; a routing made by hand still stands after it.
    QTest::qWait(routedByHand ? 1000 : 0);
    QVERIFY2(waitUntil([&] { return linkedTo(expected); }, 5000),
        qPrintable("linked to " + linkedClients().join(", ")));
    startRecording(routedByHand ? "hand-sink" : "chosen-sink");
    QTest::qWait(700);
    const QString heard = heardIn(stopRecording()[0], 1);
    QTest::mouseRelease(key("A"), Qt::LeftButton);
    QVERIFY2(heard.isEmpty(), qPrintable(heard + " on " + expected));
    const QStringList said = QString::fromStdString(err.text()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(said.filter("default output").size(), routedByHand ? 0 : 1);
    const QString status = m_window->findChild<QLabel*>("statusLine")->text();
    QVERIFY2(status.startsWith("JACK: " + expected + ","), qPrintable(status));
}

// jackd killed and started again while the window's stream is open but has
// never run: that client can never be activated again ("unable to activate
// JACK client!"), so the first press opens a new stream, and plays.
void TestBackends::serverRestartedBeforeFirstNote()
{
    if (!exact())
        QSKIP("jackd only");
    m_window.reset();
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(MainWindowTestAccess::dac(*m_window).isStreamOpen());
    m_jackRecorder.reset();
    m_jack->kill();
    QVERIFY(m_jack->start());
    m_jackRecorder = std::make_unique<JackRecorder>(*m_jack);
    QVERIFY(m_jackRecorder->open());

    for (int i = 0; i < 2; i++) {
        setEnvelope(5, 5, 50, 5);
        startRecording();
        tap("A");
        QTest::qWait(400);
        const std::vector<float> rec = stopRecording()[0];
        QVERIFY2(
            firstAbove(rec, 0, 0.01) >= 0, qPrintable(QString("press %1 not heard").arg(i + 1)));
    }
}

// jackd killed in the middle of a note, with the marker running, many times:
// nothing crashes, and after each restart the next note plays. libjack
// deletes a dead server's clients at the next open of one in the process;
// the stream's client is closed before that, whether the window closes it
// or a look at the outputs (a client of its own) opens first.
void TestBackends::serverKilledMidNote_data()
{
    QTest::addColumn<int>("kills");
    QTest::addColumn<bool>("lookAtOutputs");
    QTest::newRow("window closes the stream") << 20 << false;
    QTest::newRow("a client opens first") << 10 << true;
}

void TestBackends::serverKilledMidNote()
{
    if (!exact())
        QSKIP("jackd only");
    QFETCH(int, kills);
    QFETCH(bool, lookAtOutputs);
    setEnvelope(5, 5, 50, 5);
    for (int i = 0; i < kills; i++) {
        QTest::mousePress(key("A"), Qt::LeftButton);
        QTest::qWait(50 + 13 * i); // the kill lands at another point of a period each time
        m_jackRecorder.reset();
        m_jack->kill();
        if (lookAtOutputs) {
            // Time for libjack's threads to tell of the end, none for the
            // window to look at its stream.
            QThread::msleep(50);
            outputCandidates();
            QVERIFY2(!MainWindowTestAccess::dac(*m_window).isStreamOpen(),
                qPrintable(QString("kill %1: the dead stream outlived an open").arg(i)));
        }
        QTest::qWait(20 * (i % 3));
        QTest::mouseRelease(key("A"), Qt::LeftButton);
        QVERIFY(
            waitUntil([&] { return !MainWindowTestAccess::dac(*m_window).isStreamOpen(); }, 5000));
        QTest::qWait(100);
        QVERIFY(m_jack->start());
        m_jackRecorder = std::make_unique<JackRecorder>(*m_jack);
        QVERIFY(m_jackRecorder->open());
        startRecording();
        tap("E");
        QTest::qWait(400);
        const std::vector<float> rec = stopRecording()[0];
        QVERIFY2(
            firstAbove(rec, 0, 0.01) >= 0, qPrintable(QString("restart %1: not heard").arg(i)));
    }
}

QTEST_MAIN(TestBackends)
#include "tst_backends.moc"
