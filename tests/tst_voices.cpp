// SPDX-License-Identifier: GPL-3.0-or-later
// The voices end to end: the real window on a private PulseAudio server, its
// sound recorded from the sink's monitor and taken apart.
#include "testaccess.h"
#include "windowonserver.h"

#include "app/voiceoptions.h"
#include "controls/midiinput.h"
#include "controls/polyphony.h"
#include "harness/harness.h"
#include "harness/sound.h"
#include "synth/notesettings.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace harness;

namespace {

double amplitudeAt(const std::vector<float>& rec, long from, long to, double hz)
{
    return harness::amplitudeAt(rec, kSampleRate, from, to, hz);
}

double largestStep(const std::vector<float>& rec)
{
    double step = 0;
    for (size_t i = 1; i < rec.size(); i++)
        step = std::max(step, std::fabs(double(rec[i]) - double(rec[i - 1])));
    return step;
}

double peakOf(const std::vector<float>& rec)
{
    double peak = 0;
    for (float s : rec)
        peak = std::max(peak, std::fabs(double(s)));
    return peak;
}

} // namespace

class TestVoices : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void chordOfLetters();
    void seventeenNotesStealTheFirst();
    void monoReturn_data();
    void monoReturn();
    void stealsDoNotClick();
    void sixteenVoicesAtFullLevel();
    void settingsMenuAndOptions();
    void stopsWithOneVoiceLeaveThePoolAlone();

private:
    QWidget* focused() const { return QApplication::focusWidget(); }
    void set(const char* slider, int value)
    {
        window->findChild<QSlider*>(slider)->setValue(value);
    }
    Polyphony* voices() const { return Polyphony::of(window.get()); }
    // Records while `play` runs and for a little longer.
    std::vector<float> record(const std::function<void()>& play);

    std::unique_ptr<PulseServer> server;
    std::unique_ptr<MainWindow> window;
};

void TestVoices::initTestCase()
{
    // The MIDI settings the menu chose in a run before are kept: from none.
    QSettings(QCoreApplication::applicationName(), QCoreApplication::applicationName()).clear();
    QVERIFY(showWindowOnPrivateServer("voices", server, window));
    QVERIFY(voices());
}

void TestVoices::init()
{
    voices()->setVoices(1);
    voices()->setVelocity(false);
    voices()->setMemory(false);
    // A quick envelope to a sustain of 1, held steady.
    set("verticalSlider_A", 1);
    set("verticalSlider_D", 1);
    set("verticalSlider_SL", 100);
    set("verticalSlider_R", 1);
    set("verticalSlider_volume", 90);
}

void TestVoices::cleanupTestCase()
{
    window.reset();
    server.reset();
}

std::vector<float> TestVoices::record(const std::function<void()>& play)
{
    MonitorRecorder recorder(*server);
    if (!recorder.start())
        return {};
    QTest::qWait(100);
    play();
    QTest::qWait(300);
    return recorder.stop();
}

// Three letters held in three voices: three pitches, each at the volume a
// note has alone (their sum under the mix's knee), and three keys shown
// down. At sustain 1 the notes end when the keys come up.
void TestVoices::chordOfLetters()
{
    voices()->setVoices(3);
    set("verticalSlider_volume", 25);
    bool shown = false;
    const std::vector<float> rec = record([&] {
        for (char c : { 'a', 'd', 'g' })
            QTest::keyPress(focused(), c);
        QTest::qWait(1200);
        shown = window->findChild<QToolButton*>("toolButton_loC")->isDown()
            && window->findChild<QToolButton*>("toolButton_E")->isDown()
            && window->findChild<QToolButton*>("toolButton_G")->isDown();
        for (char c : { 'a', 'd', 'g' })
            QTest::keyRelease(focused(), c);
    });
    QVERIFY(shown);
    const long onset = firstAbove(rec, 0, 0.001);
    QVERIFY(onset >= 0 && long(rec.size()) > onset + kSampleRate);
    const long from = onset + kSampleRate / 5, to = onset + kSampleRate;
    for (int note : { 60, 64, 67 }) {
        const double hz = noteFrequency(note);
        const double pitch = pitchNear(rec, kSampleRate, from, to, hz);
        const double amp = amplitudeAt(rec, from, to, pitch);
        qInfo("note %d: %.3f Hz (%.3f), amplitude %.4f", note, pitch, hz, amp);
        QVERIFY2(std::fabs(pitch - hz) <= 0.1, qPrintable(QString::number(pitch)));
        QVERIFY2(std::fabs(amp - 0.25) < 0.01, qPrintable(QString::number(amp)));
    }
    // Once every voice has ended, the stream stops as after a single note.
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess::dac(*window).isStreamRunning(), 10000);
}

// Sixteen voices, seventeen notes: the first one's voice is taken, the other
// sixteen sound on, each at the volume (low enough that their sum stays
// under the mix's knee).
void TestVoices::seventeenNotesStealTheFirst()
{
    voices()->setVoices(16);
    set("verticalSlider_volume", 5);
    std::vector<NoteLifecycle::Token> tokens;
    const std::vector<float> rec = record([&] {
        for (int i = 0; i < 17; i++)
            tokens.push_back(window->startNote(48 + 2 * i));
        QTest::qWait(1000);
        for (NoteLifecycle::Token t : tokens)
            window->releaseNote(t);
    });
    const long onset = firstAbove(rec, 0, 0.001);
    QVERIFY(onset >= 0 && long(rec.size()) > onset + kSampleRate);
    const long from = onset + kSampleRate / 5, to = onset + 4 * kSampleRate / 5;
    for (int i = 0; i < 17; i++) {
        const double amp = amplitudeAt(rec, from, to, noteFrequency(48 + 2 * i));
        if (i == 0)
            QVERIFY2(amp < 0.002, qPrintable(QString::number(amp)));
        else
            QVERIFY2(std::fabs(amp - 0.05) < 0.003,
                qPrintable(QString("note %1: %2").arg(48 + 2 * i).arg(amp)));
    }
}

// One voice: C held, E pressed and let go. With memory C sounds again
// until it comes up; without (the start) the release of E ends the sound,
// C having been cut off.
void TestVoices::monoReturn_data()
{
    QTest::addColumn<bool>("memory");
    QTest::newRow("back to the held note") << true;
    QTest::newRow("without memory: silence") << false;
}

void TestVoices::monoReturn()
{
    QFETCH(bool, memory);
    voices()->setMemory(memory);
    // Below 1, so that the decay ends and a release can begin.
    set("verticalSlider_SL", 90);
    const std::vector<float> rec = record([&] {
        QTest::keyPress(focused(), 'a');
        QTest::qWait(300);
        QTest::keyPress(focused(), 'd');
        QTest::qWait(300);
        QTest::keyRelease(focused(), 'd');
        QTest::qWait(1000);
        QTest::keyRelease(focused(), 'a');
    });
    const long onset = firstAbove(rec, 0, 0.001);
    const long end = lastAbove(rec, 0.001);
    QVERIFY(onset >= 0 && end - onset > kSampleRate / 2);
    // The last note heard, in the 0.2 s before its release.
    const long from = end - kSampleRate / 4, to = end - kSampleRate / 20;
    const double c = amplitudeAt(rec, from, to, noteFrequency(60));
    const double e = amplitudeAt(rec, from, to, noteFrequency(64));
    const double seconds = double(end - onset) / kSampleRate;
    qInfo("last heard: C %.4f, E %.4f; sound for %.2f s", c, e, seconds);
    QVERIFY2(
        std::fabs((memory ? c : e) - 0.81) < 0.02, qPrintable(QString::number(memory ? c : e)));
    QVERIFY((memory ? e : c) < 0.002);
    QVERIFY2(memory ? seconds > 1.5 : seconds < 1.0, qPrintable(QString::number(seconds)));
}

// One voice through the pool (velocity on), at full level: every press takes
// the sounding voice, which fades out. No step beyond what a full-scale sine
// at the highest key's pitch makes; a cut would step by up to 1.
void TestVoices::stealsDoNotClick()
{
    voices()->setVelocity(true);
    set("verticalSlider_volume", 100);
    const int highestKey = kLowestStartNote + kOctave * (kStartNoteCount - 1) + kKeyCount - 1;
    const double bound = 2 * std::sin(noteFrequency(highestKey) * kPhasePerHz / 2);
    // Six steals a take: a steal that clicks clicks in every take. A server
    // starved of the CPU (a sanitizer's build on a loaded machine) now and
    // then cuts one take short, so a click-free take out of three passes.
    double step = 0;
    for (int take = 1; take <= 3; take++) {
        const std::vector<float> rec = record([&] {
            for (char c : { 'a', 's', 'd', 'f', 'g', 'h' }) {
                QTest::keyPress(focused(), c);
                QTest::qWait(150);
            }
            for (char c : { 'a', 's', 'd', 'f', 'g', 'h' })
                QTest::keyRelease(focused(), c);
        });
        QVERIFY(peakOf(rec) > 0.9);
        step = largestStep(rec);
        qInfo("take %d: largest step %.4f, bound %.4f", take, step, bound);
        if (step < bound)
            break;
    }
    QVERIFY2(step < bound, qPrintable(QString::number(step)));
}

// Sixteen voices of one note at sustain 1 and volume 1, and a seventeenth
// note: sixteen times full scale summed, nothing at or over it heard.
void TestVoices::sixteenVoicesAtFullLevel()
{
    voices()->setVoices(16);
    set("verticalSlider_volume", 100);
    std::vector<NoteLifecycle::Token> tokens;
    const std::vector<float> rec = record([&] {
        for (int i = 0; i < 16; i++)
            tokens.push_back(window->startNote(69));
        QTest::qWait(500);
        tokens.push_back(window->startNote(70));
        QTest::qWait(500);
        for (NoteLifecycle::Token t : tokens)
            window->releaseNote(t);
    });
    const double peak = peakOf(rec);
    qInfo("peak %.6f", peak);
    QVERIFY2(peak < 1.0, qPrintable(QString::number(peak, 'g', 9)));
    QVERIFY(peak > 0.99);
}

// Settings holds the voice and MIDI settings, before Help; the command line
// sets the same, those options alone that are given, and the menu shows what
// is set.
void TestVoices::settingsMenuAndOptions()
{
    auto* settings = window->menuBar()->findChild<QMenu*>("menuSettings");
    QVERIFY(settings);
    const QList<QAction*> bar = window->menuBar()->actions();
    QCOMPARE(bar.indexOf(settings->menuAction()) + 1,
        bar.indexOf(window->menuBar()->findChild<QMenu*>("menuHelp")->menuAction()));
    auto* midi = window->findChild<MidiInput*>();
    auto choose = [&](const char* menu, int value) {
        for (QAction* a : settings->findChild<QMenu*>(menu)->actions())
            if (a->data().toInt() == value)
                a->trigger();
    };
    choose("menuVoices", 4);
    QCOMPARE(voices()->voices(), 4);
    QVERIFY(voices()->isActive());
    choose("menuMidiChannel", 10);
    QCOMPARE(midi->channel(), 10);
    settings->findChild<QAction*>("actionVelocity")->trigger();
    QVERIFY(voices()->velocity());
    // The controllers are on at the start; the item turns them off.
    auto* controls = settings->findChild<QAction*>("actionMidiControls");
    QVERIFY(controls->isChecked() && midi->controls());
    controls->trigger();
    QVERIFY(!midi->controls());

    auto apply = [&](const QStringList& args) {
        QCommandLineParser parser;
        VoiceOptions options(parser);
        QString error;
        const bool read
            = parser.parse(QStringList { "adsr-synth" } + args) && options.read(parser, &error);
        if (read)
            options.applyTo(window.get());
        return read ? QString() : error + parser.errorText();
    };
    QCOMPARE(apply({ "--voices", "1", "--mono-memory" }), QString());
    QCOMPARE(voices()->voices(), 1);
    QVERIFY(voices()->memory());
    // Not given: as they were.
    QVERIFY(voices()->velocity());
    QCOMPARE(midi->channel(), 10);
    QVERIFY(!midi->controls());
    // The menu shows it.
    for (QAction* a : settings->findChild<QMenu*>("menuVoices")->actions())
        QCOMPARE(a->isChecked(), a->data().toInt() == 1);
    QVERIFY(settings->findChild<QAction*>("actionMonoMemory")->isChecked());
    QVERIFY(settings->findChild<QAction*>("actionVelocity")->isChecked());
    QVERIFY(!controls->isChecked());

    QCOMPARE(apply({ "--midi-controls" }), QString());
    QVERIFY(midi->controls() && controls->isChecked());
    QCOMPARE(apply({ "--no-midi-controls" }), QString());
    QVERIFY(!midi->controls() && !controls->isChecked());
    QCOMPARE(apply({ "--midi-controls", "--no-midi-controls" }),
        QString("--midi-controls and --no-midi-controls: give one of them"));
    QVERIFY(!midi->controls());
}

// Stop pressed many times with the one voice, then two voices: the first
// note is heard (the pool's events did not pile up meanwhile).
void TestVoices::stopsWithOneVoiceLeaveThePoolAlone()
{
    auto* stop = window->findChild<QPushButton*>("pushButton_Stop");
    for (int i = 0; i < 1000; i++)
        stop->click();
    voices()->setVoices(2);
    NoteLifecycle::Token token = NoteLifecycle::kNone;
    const std::vector<float> rec = record([&] {
        token = window->startNote(69);
        QTest::qWait(300);
        window->releaseNote(token);
    });
    QVERIFY(peakOf(rec) > 0.4);
}

QTEST_MAIN(TestVoices)
#include "tst_voices.moc"
