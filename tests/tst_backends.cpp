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
#include "audio/sessionstream.h"
#include "harness/harness.h"
#include "harness/jackrecorder.h"
#include "harness/jackserver.h"
#include "harness/pipewirerecorder.h"
#include "harness/pipewireserver.h"
#include "harness/sound.h"
#include "harness/steadytone.h"
#include "synth/voicestate.h"

#include <QPushButton>
#include <QRandomGenerator>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <cmath>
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
    void heldNote();
    void keyDuringNote();
    void stopDuringNote();
    void retriggers();
    void shortNotes();
    void otherProgramsTone();
    void periodChangedUnderTheStream();
    void playheadCountsRendererFrames();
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
    void startRecording();
    std::vector<std::vector<float>> stopRecording();
    // The renderer's own envelope for the exact comparison: it closes the
    // stream, which the next press opens again.
    void closeStream();

    QString m_mode;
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

void TestBackends::startRecording()
{
    if (m_jackRecorder) {
        QVERIFY(m_jackRecorder->start());
        return;
    }
    m_pipeWireRecorder = std::make_unique<PipeWireRecorder>(*m_pipeWire);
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

// Start settings, held into the sustain: the note as the renderer makes it,
// in both ears.
void TestBackends::heldNote()
{
    const int xruns = m_jackRecorder ? m_jackRecorder->xruns() : 0;
    startRecording();
    QTest::mousePress(key("A"), Qt::LeftButton);
    QTest::qWait(1300);
    QTest::mouseRelease(key("A"), Qt::LeftButton);
    QTest::qWait(800);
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
// press is heard. One voice plays the last note pressed, so a press that the
// next one replaces within the server's period (before a buffer of it could
// be made) is rightly never heard: the presses are at least 1.5 periods apart.
void TestBackends::shortNotes()
{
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
// the open stream, which RtAudio's JACK back end cannot follow. The program
// opens the stream again at the new period and plays on.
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
        QVERIFY2(most - least > 100, "the resampler's lead is not counted");
    else
        QCOMPARE(most, least);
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
