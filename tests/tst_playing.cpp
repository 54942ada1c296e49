// SPDX-License-Identifier: GPL-3.0-or-later
// What a listener hears: the real window, played with the mouse, into a
// private PulseAudio server whose sink monitor is recorded and compared
// sample by sample with the sine and the renderer's own envelope.
#include "testaccess.h"
#include "windowonserver.h"

#include "notecheck.h"

#include "audio/audiostream.h"
#include "harness/capture.h"
#include "harness/harness.h"
#include "harness/sound.h"
#include "synth/voicestate.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

using namespace harness;

namespace {

using notecheck::decayEnd;
using notecheck::kMaxUnplayed;
using notecheck::kStepPerHz;
using notecheck::kTolerance;

double cpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

} // namespace

class TestPlaying : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void noteReleaseAndSelfStop();
    void pitch_data();
    void pitch();
    void keyPressedDuringNote();
    void stopDuringNote();
    void volumeDuringNote();
    void silentNoteEndsAsAnyOther();
    void selfStopRace();
    void randomInput();
    void serverKilledDuringNote();
    void serverReplacedBetweenNotes();
    void serverStoppedHoldsNothingUp();
    void errorReportsNeverStick();
    void underrunsAreNotFaults();

private:
    QToolButton* key(const char* name) const;
    QSlider* slider(const char* name) const;
    void setEnvelope(int a, int d, int sl, int r);
    void press(const char* name);
    void release(const char* name);
    void startRecording();
    void openAgain();
    std::vector<float> stopRecording();
    // The renderer's amplitudes for a note whose key is up from sample
    // `keyUpAt` on, rendered one frame per call. Closes the stream.
    std::vector<double> rendererEnvelope(long keyUpAt, long length);
    // Fits the note that starts at or after `from` and checks every sample
    // heard of it, from its first to the silence after its release. The key
    // release may have reached the renderer at the start of any buffer.
    NoteFit checkNote(const std::vector<float>& rec, long from, double hz, double volume,
        long earliestKeyUp, long heardUntil = -1, long* keyUpAt = nullptr);

    std::unique_ptr<PulseServer> server;
    std::unique_ptr<MonitorRecorder> recorder;
    std::unique_ptr<MainWindow> window;
};

void TestPlaying::initTestCase()
{
    QVERIFY(showWindowOnPrivateServer("playing", server, window));
}

void TestPlaying::cleanupTestCase()
{
    recorder.reset();
    window.reset();
    server.reset();
}

void TestPlaying::init()
{
    setEnvelope(50, 50, 25, 50);
    slider("verticalSlider_volume")->setValue(50);
    window->findChild<QComboBox*>("comboBox")->setCurrentIndex(3);
}

QToolButton* TestPlaying::key(const char* name) const
{
    return window->findChild<QToolButton*>(QString("toolButton_") + name);
}

QSlider* TestPlaying::slider(const char* name) const
{
    return window->findChild<QSlider*>(name);
}

void TestPlaying::setEnvelope(int a, int d, int sl, int r)
{
    slider("verticalSlider_A")->setValue(a);
    slider("verticalSlider_D")->setValue(d);
    slider("verticalSlider_SL")->setValue(sl);
    slider("verticalSlider_R")->setValue(r);
}

void TestPlaying::press(const char* name)
{
    QTest::mousePress(key(name), Qt::LeftButton);
}

void TestPlaying::release(const char* name)
{
    QTest::mouseRelease(key(name), Qt::LeftButton);
}

// After a test that killed the server the stream is closed; a note opens it.
void TestPlaying::openAgain()
{
    if (MainWindowTestAccess::dac(*window).isStreamOpen())
        return;
    press("A");
    release("A");
    QTest::mouseClick(window->findChild<QPushButton*>("pushButton_Stop"), Qt::LeftButton);
}

void TestPlaying::startRecording()
{
    recorder = std::make_unique<MonitorRecorder>(*server);
    QVERIFY(recorder->start());
}

std::vector<float> TestPlaying::stopRecording()
{
    QTest::qWait(200);
    std::vector<float> rec = recorder->stop();
    recorder.reset();
    return rec;
}

std::vector<double> TestPlaying::rendererEnvelope(long keyUpAt, long length)
{
    // The renderer belongs to the audio thread: closing joins that thread, so
    // the calls below follow its last call. The next press opens the stream again.
    RtAudio& dac = MainWindowTestAccess::dac(*window);
    if (dac.isStreamOpen())
        dac.closeStream();
    return notecheck::rendererEnvelope(keyUpAt, length);
}

NoteFit TestPlaying::checkNote(const std::vector<float>& rec, long from, double hz, double volume,
    long earliestKeyUp, long heardUntil, long* keyUpAt)
{
    RtAudio& dac = MainWindowTestAccess::dac(*window);
    if (dac.isStreamOpen())
        dac.closeStream();
    return notecheck::checkNote(rec, from, hz, volume, earliestKeyUp, heardUntil, keyUpAt);
}

// Start settings, the A key: 440 Hz, attack and decay, the release once the
// key is up, then silence and the stream stopped by itself.
void TestPlaying::noteReleaseAndSelfStop()
{
    PhaseLog life(MainWindowTestAccess::stream(*window));
    startRecording();
    press("A");
    QElapsedTimer held;
    held.start();
    QTest::qWait(1300);
    release("A");
    const double heldSeconds = held.elapsed() / 1000.0;
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess::dac(*window).isStreamRunning(), 10000);
    // The note's life as the audio thread told it, each phase once.
    QTRY_COMPARE(
        life.seen, QStringList({ "starting", "sounding", "released", "tail", "stopping", "idle" }));
    QVERIFY(ld(isNoteOver));
    QCOMPARE(ld(adsrState), 3);
    QCOMPARE(ld(envAmp), 0.0);
    QVERIFY(ld(isKeyUp));
    const std::vector<float> rec = stopRecording();
    // Every sample up to the end of the recording is the renderer's, the
    // silence after the release included; the release began at the first
    // buffer after the key came up, no sooner.
    long keyUp = -1;
    const NoteFit fit = checkNote(rec, 0, 440.0, 0.5, 44100, -1, &keyUp);
    // A dropout held the renderer back by its length.
    QVERIFY2(keyUp + fit.dropped >= long((heldSeconds - 0.05) * 44100) - 2048,
        qPrintable(QString("key up at %1 after %2 s held").arg(keyUp).arg(heldSeconds)));
}

void TestPlaying::pitch_data()
{
    QTest::addColumn<int>("startIndex");
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("hz");
    QTest::newRow("start note 24, low C") << 0 << "loC" << 32.70319566257483;
    QTest::newRow("start note 60, high C") << 3 << "hiC" << 523.2511306011972;
    QTest::newRow("start note 72, low C") << 4 << "loC" << 523.2511306011972;
    QTest::newRow("start note 96, high C") << 6 << "hiC" << 4186.009044809578;
}

// A tap: attack, decay, a sustain of one sample, the release.
void TestPlaying::pitch()
{
    QFETCH(int, startIndex);
    QFETCH(QString, key);
    QFETCH(double, hz);
    setEnvelope(5, 5, 50, 5);
    window->findChild<QComboBox*>("comboBox")->setCurrentIndex(startIndex);
    startRecording();
    press(key.toLatin1().constData());
    release(key.toLatin1().constData());
    QTest::qWait(500);
    QCOMPARE(ld(freq), hz);
    const std::vector<float> rec = stopRecording();
    checkNote(rec, 0, hz, 0.5, 0);
}

// The new note starts from 0 in the attack at the new pitch; the old one is
// gone before it begins.
void TestPlaying::keyPressedDuringNote()
{
    startRecording();
    press("A");
    QTest::qWait(1200);
    const double firstFreq = ld(freq);
    press("E");
    QCOMPARE(ld(adsrState) <= 1, true);
    QTest::qWait(1200);
    release("A"); // E's press superseded A's note: nothing changes
    QCOMPARE(int(MainWindowTestAccess::stream(*window).phase()), int(NotePhase::Sounding));
    release("E");
    QTest::qWait(900);
    const std::vector<float> rec = stopRecording();
    QCOMPARE(firstFreq, 440.0);
    const std::vector<double> held = rendererEnvelope(88200 * 3, 88200 * 3);
    const NoteFit a = fitNote(rec, firstAbove(rec, 0, 0.0) - kMaxUnplayed, firstAbove(rec, 0, 0.0),
        held, 0.5, 440.0 * kStepPerHz, decayEnd(held));
    QVERIFY(std::fabs(a.amplitude - 1.0) < 1e-4);
    // A sounds alone until it stops, then E starts from silence.
    const Comparison c = compareNote(
        rec, a, held, 0.5, 440.0 * kStepPerHz, a.firstHeard - a.start, 88200 * 2, kTolerance);
    qInfo("A heard for %ld samples", c.firstMismatch);
    // A was pressed again 1.2 s in, in its sustain: it was cut there.
    QVERIFY(c.firstMismatch > 44101 + 4410 && c.firstMismatch < 1.4 * 44100);
    const long aEnd = a.start + c.firstMismatch;
    const double e = 440.0 * std::exp2(-5 / 12.0);
    const NoteFit fitE = checkNote(rec, aEnd, e, 0.5, 0);
    QVERIFY(fitE.firstHeard >= aEnd);
    // Nothing of A in the samples of E that were compared: checkNote found
    // every one of them to be E alone.
}

void TestPlaying::stopDuringNote()
{
    startRecording();
    QElapsedTimer sounding;
    sounding.start();
    press("A");
    const double pressed = sounding.elapsed() / 1000.0;
    QTest::qWait(1200);
    const double stopFrom = sounding.elapsed() / 1000.0;
    PhaseLog life(MainWindowTestAccess::stream(*window));
    QTest::mouseClick(window->findChild<QPushButton*>("pushButton_Stop"), Qt::LeftButton);
    // The click stops the stream and drops what is queued, and returns; on
    // RtAudio's ALSA back end the library's own thread stops it, at its next
    // buffer.
    const double stopTo = sounding.elapsed() / 1000.0;
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess::dac(*window).isStreamRunning(), 1000);
    // Silent from the click on, and idle with it.
    QTRY_COMPARE(life.seen, QStringList({ "stopping", "idle" }));
    QTest::qWait(300);
    release("A"); // changes nothing audible
    QTest::qWait(300);
    QCOMPARE(life.seen, QStringList({ "stopping", "idle" }));
    std::vector<float> rec = stopRecording();
    const long onset = firstAbove(rec, 0, 0.0);
    const long last = lastAbove(rec, 0.0);
    // Sounded from the press to the Stop (the press took effect while its
    // event was handled, the note's start up to the server's queue of 3
    // buffers later; the Stop once the stream had stopped), and stopped in
    // the sustain: no release.
    const double heard = double(last - onset) / 44100;
    QVERIFY2(heard > stopFrom - pressed - 3 * 512 / 44100.0 - 0.01 && heard < stopTo + 0.01,
        qPrintable(QString("heard %1 s, pressed by %2 s, stopped from %3 to %4 s")
                       .arg(heard)
                       .arg(pressed)
                       .arg(stopFrom)
                       .arg(stopTo)));
    QVERIFY(std::fabs(rec[size_t(last)]) < 0.25f * 0.5f + 1e-6f);
    float peak = 0;
    for (long j = last - 441; j <= last; j++)
        peak = std::max(peak, std::fabs(rec[size_t(j)]));
    QVERIFY(peak > 0.12f);

    // The next press plays a complete new note.
    setEnvelope(5, 5, 50, 5);
    startRecording();
    press("A");
    release("A");
    QTest::qWait(500);
    rec = stopRecording();
    checkNote(rec, 0, 440.0, 0.5, 0);
}

void TestPlaying::volumeDuringNote()
{
    startRecording();
    press("A");
    QTest::qWait(1300);
    QElapsedTimer loudFor;
    loudFor.start();
    slider("verticalSlider_volume")->setValue(100);
    QCOMPARE(window->findChild<QLabel*>("label_volume")->text(), QString("1"));
    QTest::qWait(300);
    slider("verticalSlider_volume")->setValue(0);
    const double loudSeconds = loudFor.elapsed() / 1000.0;
    QCOMPARE(window->findChild<QLabel*>("label_volume")->text(), QString("0"));
    QTest::qWait(300);
    QTest::mouseClick(window->findChild<QPushButton*>("pushButton_Stop"), Qt::LeftButton);
    release("A");
    const std::vector<float> rec = stopRecording();
    // Sustain peaks: 0.25 x 0.5, then 0.25 x 1.0, then silence; one jump each.
    const long onset = firstAbove(rec, 0, 0.0);
    auto peak = [&](long from, long to) {
        float p = 0;
        for (long j = from; j < to; j++)
            p = std::max(p, std::fabs(rec[size_t(j)]));
        return p;
    };
    const long sustain = onset + 44100 + 1000;
    QVERIFY(std::fabs(peak(sustain, sustain + 4410) - 0.125f) < 1e-3f);
    const long loud = firstAbove(rec, sustain, 0.13);
    QVERIFY(loud > 0);
    QVERIFY(std::fabs(peak(loud + 100, loud + 4410) - 0.25f) < 1e-3f);
    const long louder = lastAbove(rec, 0.13);
    // Loud for as long as the slider stood at 100, within a buffer either
    // way (each change is heard from the renderer's next buffer on), then
    // silent at once.
    QVERIFY2(std::abs(louder - loud - long(loudSeconds * 44100)) < 2 * 512 + 441,
        qPrintable(QString("%1 samples for %2 s").arg(louder - loud).arg(loudSeconds)));
    QVERIFY(peak(louder + 600, louder + 4410) == 0.0f);
}

// Short notes, each pressed again at a random moment around the end of the
// previous one, when the library stops the stream by itself: every press must
// be heard, and none may hang.
void TestPlaying::selfStopRace()
{
    setEnvelope(1, 1, 50, 1); // 10 ms stages: a tap sounds 30 ms
    startRecording();
    QRandomGenerator rng(20261218);
    const int presses = 500;
    const char* keys[] = { "loC", "E", "G", "hiC" };
    double slowest = 0;
    for (int i = 0; i < presses; i++) {
        QElapsedTimer t;
        t.start();
        press(keys[i % 4]);
        release(keys[i % 4]);
        slowest = std::max(slowest, t.nsecsElapsed() / 1e6);
        // The renderer ends the note within its first buffers; the library's
        // own stop follows 10 to 50 ms after the press.
        QTest::qWait(int(rng.bounded(10, 90)));
    }
    QTest::qWait(300);
    const std::vector<float> rec = stopRecording();
    // A press during a note cuts it with no silence between: count the
    // notes by their pitch, each press's key differs from the one before.
    const int onsets = countNotes(rec, 44100,
        { 261.6255653005986, 329.6275569128699, 391.99543598174927, 523.2511306011972 });
    QCOMPARE(onsets, presses);
    qInfo("slowest press and release: %.1f ms", slowest);
    // None hangs. How long a press takes is the benchmark's figure: under
    // ThreadSanitizer on a loaded machine one took 989 ms.
    QVERIFY(slowest < 5000);
}

// Thousands of random events: presses and releases of random keys, moves of
// all five sliders, Stop and start-note changes, at random moments. Then the
// controls back to their start and one note, which must be right.
void TestPlaying::randomInput()
{
    const char* keys[]
        = { "loC", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B", "hiC" };
    const char* sliders[] = { "verticalSlider_A", "verticalSlider_D", "verticalSlider_SL",
        "verticalSlider_R", "verticalSlider_volume" };
    auto* stop = window->findChild<QPushButton*>("pushButton_Stop");
    auto* combo = window->findChild<QComboBox*>("comboBox");
    QRandomGenerator rng(1812);
    // Opened before: RtAudio's ALSA back end says at each open whether its
    // thread runs at real-time priority.
    openAgain();
    // Stop on a stopped stream reports that it is; nothing else may be said.
    auto out = std::make_unique<StreamCapture>(std::cout);
    auto err = std::make_unique<StreamCapture>(std::cerr);
    for (int i = 0; i < 3000; i++) {
        switch (rng.bounded(6)) {
        case 0:
            press(keys[rng.bounded(13)]);
            break;
        case 1:
            release(keys[rng.bounded(13)]);
            break;
        case 2:
        case 3: {
            QSlider* s = slider(sliders[rng.bounded(5)]);
            s->setValue(int(rng.bounded(s->minimum(), s->maximum() + 1)));
            break;
        }
        case 4:
            QTest::mouseClick(stop, Qt::LeftButton);
            break;
        default:
            combo->setCurrentIndex(int(rng.bounded(7)));
            break;
        }
        if (rng.bounded(4) == 0)
            QTest::qWait(int(rng.bounded(0, 20)));
    }
    for (const char* k : keys)
        release(k);
    QTest::mouseClick(stop, Qt::LeftButton);
    QTest::qWait(200);
    const QString said = QString::fromStdString(out->text() + err->text());
    err.reset();
    out.reset();
    int stops = 0;
    for (const QString& line : said.split('\n', Qt::SkipEmptyParts)) {
        if (QRegularExpression("^RtApi(Pulse|Alsa)::stopStream\\(\\): the stream is already "
                               "stopped!$")
                .match(line)
                .hasMatch())
            stops++;
        else
            QVERIFY2(line == "in errorCallback", qPrintable(line));
    }
    qInfo("%d stops of a stopped stream reported", stops);

    init();
    startRecording();
    press("A");
    release("A");
    QTest::qWait(2000);
    QVERIFY(!MainWindowTestAccess::dac(*window).isStreamRunning());
    QVERIFY(ld(isNoteOver));
    const std::vector<float> rec = stopRecording();
    checkNote(rec, 0, 440.0, 0.5, 0);
}

void TestPlaying::serverKilledDuringNote()
{
    harness::StreamCapture errors(std::cerr);
    press("A");
    QTest::qWait(600);
    server->kill();
    const double cpu0 = cpuSeconds();
    QTest::qWait(1000);
    const double cpu = cpuSeconds() - cpu0;
    // Still answering, not spinning, and the dead stream was closed.
    slider("verticalSlider_A")->setValue(20);
    QCOMPARE(window->findChild<QLabel*>("label_Aval")->text(), QString("200"));
    // The library's thread is held back from the first failed write on.
    QVERIFY2(cpu < 0.1, qPrintable(QString::number(cpu)));
    QVERIFY(!MainWindowTestAccess::dac(*window).isStreamOpen());
    const std::string text = errors.text();
    size_t reports = 0;
    for (size_t at = text.find("write error"); at != std::string::npos;
         at = text.find("write error", at + 1))
        reports++;
    QVERIFY2(reports <= 1, text.c_str());
    release("A");

    // No server: keys and Stop are silent and harmless.
    press("G");
    release("G");
    QTest::mouseClick(window->findChild<QPushButton*>("pushButton_Stop"), Qt::LeftButton);
    QVERIFY(!MainWindowTestAccess::dac(*window).isStreamOpen());

    // Once a server is back, the next press plays.
    QVERIFY(server->start());
    QVERIFY(server->startSilentClient());
    setEnvelope(5, 5, 50, 5);
    startRecording();
    press("A");
    release("A");
    QTest::qWait(500);
    const std::vector<float> rec = stopRecording();
    checkNote(rec, 0, 440.0, 0.5, 0);
}

// The server goes away between notes, while nothing looks at the stream,
// and another takes its place: the stream, stopped, is still open when the
// next press comes. That press is heard, in full, all the same.
void TestPlaying::serverReplacedBetweenNotes()
{
    openAgain();
    setEnvelope(5, 5, 50, 5);
    press("A");
    release("A");
    QTRY_COMPARE_WITH_TIMEOUT(
        int(MainWindowTestAccess::stream(*window).phase()), int(NotePhase::Idle), 10000);
    QVERIFY(!MainWindowTestAccess::dac(*window).isStreamRunning());
    server->kill();
    QVERIFY(server->start());
    QVERIFY(server->startSilentClient());
    QVERIFY(MainWindowTestAccess::dac(*window).isStreamOpen());

    startRecording();
    press("E");
    release("E");
    QTest::qWait(800);
    const std::vector<float> rec = stopRecording();
    checkNote(rec, 0, 440.0 * std::exp2(-5 / 12.0), 0.5, 0);
}

// The server stopped (SIGSTOP) in the middle of a note holds the library's
// thread in its write. A key press and Stop must not wait for it (the stop
// of the library would, on the lock that thread holds); once the server goes
// on, so does the sound.
void TestPlaying::serverStoppedHoldsNothingUp()
{
    openAgain();
    press("A");
    QTest::qWait(300);
    server->freeze();
    QTest::qWait(300);
    std::atomic<bool> done { false };
    std::thread watchdog([&] {
        // Thaws the server in the end, whatever the window does.
        for (int i = 0; i < 500 && !done; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server->thaw();
    });
    QElapsedTimer took;
    took.start();
    press("E");
    const qint64 pressMs = took.restart();
    QTest::mouseClick(window->findChild<QPushButton*>("pushButton_Stop"), Qt::LeftButton);
    const qint64 stopMs = took.elapsed();
    done = true;
    watchdog.join();
    release("E");
    release("A");
    qInfo("with the server stopped: press %lld ms, Stop %lld ms", pressMs, stopMs);
    // Far below the five seconds after which the server would have been let go.
    QVERIFY2(pressMs < 2000 && stopMs < 2000, "the window waited for the stopped server");

    setEnvelope(5, 5, 50, 5);
    QTest::qWait(300);
    startRecording();
    press("G");
    release("G");
    QTest::qWait(800);
    const std::vector<float> rec = stopRecording();
    QVERIFY2(firstAbove(rec, 0, 0.01) >= 0, "nothing heard after the server went on");
}

// A note at volume 0 runs its envelope and ends like any other: the stream
// stops, the marker goes, and turning the volume up afterwards plays
// nothing. A start note changed during a note leaves its pitch as it is; the
// next press takes the new one.
void TestPlaying::silentNoteEndsAsAnyOther()
{
    openAgain();
    setEnvelope(5, 5, 50, 5);
    slider("verticalSlider_volume")->setValue(0);
    startRecording();
    press("A");
    QTest::qWait(100);
    release("A");
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess::dac(*window).isStreamRunning(), 10000);
    QVERIFY(ld(isNoteOver));
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess::playhead(*window).shown().visible, 2000);
    slider("verticalSlider_volume")->setValue(50);
    QTest::qWait(300);
    std::vector<float> rec = stopRecording();
    QCOMPARE(firstAbove(rec, 0, 0.0), -1L);

    startRecording();
    press("A");
    window->findChild<QComboBox*>("comboBox")->setCurrentIndex(4);
    QCOMPARE(ld(freq), 440.0);
    QTest::qWait(100);
    release("A");
    QTest::qWait(300);
    press("A");
    QCOMPARE(ld(freq), 880.0);
    release("A");
    QTest::qWait(300);
    rec = stopRecording();
    QVERIFY(firstAbove(rec, 0, 0.01) >= 0);
}

// An error that the library reports on the GUI thread goes to errorCallback,
// which prints it; a throw from there would leave the library's "first error"
// flag set and every later report of this RtAudio object would be lost.
void TestPlaying::errorReportsNeverStick()
{
    RtAudio& dac = MainWindowTestAccess::dac(*window);
    openAgain();
    QVERIFY(dac.isStreamOpen());
    harness::StreamCapture out(std::cout);
    harness::StreamCapture err(std::cerr);
    unsigned int frames = 512;
    try {
        // A second open of an open stream: an error, not a warning.
        dac.openStream(&oParams, nullptr, RTAUDIO_FLOAT64, 44100, &frames,
            &MainWindow::sineADSRCallback, nullptr, &options, errorCallback);
    } catch (RtAudioError& e) {
        QFAIL(e.what());
    }
    QVERIFY2(err.text().find("a stream is already open") != std::string::npos, err.text().c_str());
    QTest::mouseClick(window->findChild<QPushButton*>("pushButton_Stop"), Qt::LeftButton);
    QVERIFY2(err.text().find("stopStream(): the stream is already stopped!") != std::string::npos,
        err.text().c_str());
    QCOMPARE(QString::fromStdString(out.text()).count("in errorCallback"), 2);
}

// The ALSA back end reports each underrun as a warning from its own thread
// and recovers by itself: the stream stays. Underruns on buffer after buffer
// are a device that no longer plays, as a dead server is.
void TestPlaying::underrunsAreNotFaults()
{
    RtAudio& dac = MainWindowTestAccess::dac(*window);
    openAgain();
    QVERIFY(dac.isStreamOpen());
    QVERIFY(!streamFailed());
    const std::string underrun = "RtApiAlsa::callbackEvent: audio write error, underrun.";
    harness::StreamCapture out(std::cout);
    harness::StreamCapture err(std::cerr);
    // As the library's thread does: one buffer after another, an underrun
    // after some of them.
    auto buffers = [&](int count, int underrunEvery) {
        std::thread audio([&] {
            for (int i = 1; i <= count; i++) {
                countStreamCallback();
                if (i % underrunEvery == 0)
                    errorCallback(RtAudioError::WARNING, underrun);
            }
        });
        audio.join();
    };
    buffers(201, 2);
    QVERIFY(!streamFailed());
    QVERIFY(err.text().find(underrun) != std::string::npos);
    buffers(7, 1);
    QVERIFY(!streamFailed());
    buffers(1, 1);
    QVERIFY(streamFailed());
    // The next press finds the stream failed, closes it and opens another.
    dac.closeStream();
    setEnvelope(5, 5, 50, 5);
    startRecording();
    press("A");
    release("A");
    QTest::qWait(500);
    QVERIFY(!streamFailed());
    const std::vector<float> rec = stopRecording();
    checkNote(rec, 0, 440.0, 0.5, 0);
}

QTEST_MAIN(TestPlaying)
#include "tst_playing.moc"
