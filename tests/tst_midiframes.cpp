// SPDX-License-Identifier: GPL-3.0-or-later
// JACK MIDI at its frame: the window plays on a private jackd (dummy
// driver, no device ports) into a listener of the test's own, and a MIDI
// client of the test's own sends notes at chosen frames of chosen periods.
// Both count on the server's frame clock, so the frames from each note-on
// to its first sound are known exactly.
#include "testaccess.h"

#include "controls/midiinput.h"
#include "controls/polyphony.h"
#include "harness/harness.h"
#include "harness/jackmidiprobe.h"
#include "harness/jackserver.h"

#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace harness;

namespace {

constexpr unsigned kPeriod = 512;
// Between two notes: their sound and release are over long before.
constexpr unsigned kPeriodsApart = 24;
// Exact silence before an onset: far more than any gap inside a note.
constexpr long kQuiet = 4096;

} // namespace

class TestMidiFrames : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void noteOnsAtTheirFrames_data();
    void noteOnsAtTheirFrames();
    void cutShortSysexLeavesTheNextNote();
    void controllersOffLetThePedalGo();
    void memoryGoesBackToTheNoteHeld();

private:
    // The frames from each note-on sent to its first sound; empty if the
    // notes and the onsets do not pair up.
    std::vector<long> delays(const std::vector<std::uint64_t>& sent, size_t from);
    void playNotes(const std::vector<unsigned>& frames, bool stallGui);

    JackServer jack { 44100, kPeriod, 0 };
    std::unique_ptr<JackMidiProbe> probe;
    std::unique_ptr<MainWindow> window;
    size_t onsetsBefore = 0;
};

void TestMidiFrames::initTestCase()
{
    if (QStandardPaths::findExecutable("jackd").isEmpty())
        QSKIP("jackd is not installed (Debian package jackd2)");
    QVERIFY(jack.start());
    jack.applyToThisProcess();
    probe = std::make_unique<JackMidiProbe>(jack);
    QVERIFY(probe->open());
    window = std::make_unique<MainWindow>();
    QCOMPARE(int(MainWindowTestAccess::dac(*window).getCurrentApi()), int(RtAudio::UNIX_JACK));
    QVERIFY(probe->connectMidi(kProgramJackMidiPort));
    // Short notes: attack, decay and release of a few milliseconds.
    for (const char* name : { "verticalSlider_A", "verticalSlider_D", "verticalSlider_R" })
        window->findChild<QSlider*>(name)->setValue(5);
    window->findChild<QSlider*>("verticalSlider_SL")->setValue(50);
    QTest::qWait(300);
}

void TestMidiFrames::init()
{
    QTest::qWait(100);
    onsetsBefore = probe->onsets(kQuiet).size();
}

void TestMidiFrames::cleanupTestCase()
{
    window.reset();
    probe.reset();
}

std::vector<long> TestMidiFrames::delays(const std::vector<std::uint64_t>& sent, size_t from)
{
    const std::vector<std::uint64_t> onsets = probe->onsets(kQuiet);
    std::vector<long> found;
    if (onsets.size() - onsetsBefore != sent.size() - from) {
        qWarning() << "notes" << sent.size() - from << "onsets" << onsets.size() - onsetsBefore;
        return found;
    }
    for (size_t i = from; i < sent.size(); i++)
        found.push_back(long(onsets[onsetsBefore + i - from]) - long(sent[i]));
    return found;
}

void TestMidiFrames::playNotes(const std::vector<unsigned>& frames, bool stallGui)
{
    for (size_t i = 0; i < frames.size(); i++) {
        const unsigned period = 2 + unsigned(i) * kPeriodsApart;
        QVERIFY(probe->send({ 0x90, 69, 100 }, frames[i], period));
        QVERIFY(probe->send({ 0x80, 69, 0 }, frames[i], period + 4));
    }
    probe->go();
    const int ms = int((frames.size() * kPeriodsApart + 8) * kPeriod * 1000 / jack.rate());
    if (stallGui)
        QThread::msleep(ulong(ms)); // the GUI thread takes nothing meanwhile
    else
        QTest::qWait(ms);
    QVERIFY(probe->waitSent(2000));
    QTest::qWait(100);
}

void TestMidiFrames::noteOnsAtTheirFrames_data()
{
    QTest::addColumn<int>("voices");
    QTest::addColumn<bool>("stallGui");
    QTest::newRow("one voice") << 1 << false;
    QTest::newRow("one voice, GUI thread stalled") << 1 << true;
    QTest::newRow("four voices") << 4 << false;
    QTest::newRow("four voices, GUI thread stalled") << 4 << true;
    QTest::newRow("one voice with memory, GUI thread stalled") << -1 << true;
}

// Played at frames 0, 128, 256 and 384 of their periods, the notes sound
// the same number of frames after they were played, to 16 frames, and
// within a period: the GUI thread, stalled or not, is not on their way.
void TestMidiFrames::noteOnsAtTheirFrames()
{
    QFETCH(int, voices);
    QFETCH(bool, stallGui);
    Polyphony::of(window.get())->setVoices(std::max(voices, 1));
    Polyphony::of(window.get())->setMemory(voices < 0);
    QTest::qWait(100);
    onsetsBefore = probe->onsets(kQuiet).size();
    const size_t from = probe->sentFrames().size();
    playNotes({ 0, 128, 256, 384 }, stallGui);
    std::vector<std::uint64_t> ons;
    const std::vector<std::uint64_t> sent = probe->sentFrames();
    for (size_t i = from; i < sent.size(); i += 2)
        ons.push_back(sent[i]);
    const std::vector<long> d = delays(ons, 0);
    QCOMPARE(d.size(), size_t(4));
    qInfo() << "frames from note-on to sound:" << d[0] << d[1] << d[2] << d[3];
    const auto [lo, hi] = std::minmax_element(d.begin(), d.end());
    QVERIFY2(*hi - *lo <= 16 && *lo >= 0 && *hi <= long(kPeriod),
        qPrintable(QString("delays %1 %2 %3 %4").arg(d[0]).arg(d[1]).arg(d[2]).arg(d[3])));
    Polyphony::of(window.get())->setVoices(1);
    Polyphony::of(window.get())->setMemory(false);
}

// A SysEx cut short (no F7) is one JACK event, dropped whole: the note after
// it, in the same period, sounds as a note alone does.
void TestMidiFrames::cutShortSysexLeavesTheNextNote()
{
    const size_t from = probe->sentFrames().size();
    QVERIFY(probe->send({ 0xF0, 0x7E, 0x7F, 0x06 }, 100, 2));
    QVERIFY(probe->send({ 0x90, 69, 100 }, 300, 2));
    QVERIFY(probe->send({ 0x80, 69, 0 }, 300, 6));
    QVERIFY(probe->send({ 0x90, 72, 100 }, 300, 2 + kPeriodsApart));
    QVERIFY(probe->send({ 0x80, 72, 0 }, 300, 6 + kPeriodsApart));
    probe->go();
    QTest::qWait(int((2 * kPeriodsApart + 8) * kPeriod * 1000 / jack.rate()));
    QVERIFY(probe->waitSent(2000));
    QTest::qWait(100);
    const std::vector<std::uint64_t> sent = probe->sentFrames();
    const std::vector<long> d = delays({ sent[from + 1], sent[from + 3] }, 0);
    QCOMPARE(d.size(), size_t(2));
    QVERIFY2(d[0] >= 0 && d[0] <= long(kPeriod) && std::abs(d[0] - d[1]) <= 16,
        qPrintable(QString("delays %1 %2").arg(d[0]).arg(d[1])));
}

// A note the pedal keeps when the controllers are turned off is let go, as
// the window's own MIDI input lets go of its: no CC 64 could end it now.
// The next note then rises from silence.
void TestMidiFrames::controllersOffLetThePedalGo()
{
    MidiInput* midi = window->findChild<MidiInput*>();
    QVERIFY(midi && midi->controls());
    const size_t from = probe->sentFrames().size();
    QVERIFY(probe->send({ 0xB0, 64, 127 }, 0, 2));
    QVERIFY(probe->send({ 0x90, 69, 100 }, 100, 2));
    QVERIFY(probe->send({ 0x80, 69, 0 }, 100, 6));
    probe->go();
    QTest::qWait(int(12 * kPeriod * 1000 / jack.rate()));
    QVERIFY(probe->waitSent(2000));
    midi->setControls(false);
    QTest::qWait(200);
    QVERIFY(probe->send({ 0x90, 72, 100 }, 100, 2));
    QVERIFY(probe->send({ 0x80, 72, 0 }, 100, 6));
    probe->go();
    QTest::qWait(int(12 * kPeriod * 1000 / jack.rate()));
    QVERIFY(probe->waitSent(2000));
    QTest::qWait(100);
    midi->setControls(true);
    const std::vector<std::uint64_t> sent = probe->sentFrames();
    QCOMPARE(delays({ sent[from + 1], sent[from + 3] }, 0).size(), size_t(2));
}

// One voice with memory, on the JACK stream's thread: A held, C struck
// over it and let go, and A sounds again until its own release.
void TestMidiFrames::memoryGoesBackToTheNoteHeld()
{
    Polyphony::of(window.get())->setMemory(true);
    QTest::qWait(100);
    const size_t from = probe->sentFrames().size();
    QVERIFY(probe->send({ 0x90, 69, 100 }, 0, 2));
    QVERIFY(probe->send({ 0x90, 72, 100 }, 0, 10));
    QVERIFY(probe->send({ 0x80, 72, 0 }, 0, 20));
    QVERIFY(probe->send({ 0x80, 69, 0 }, 0, 34));
    probe->go();
    QTest::qWait(int(40 * kPeriod * 1000 / jack.rate()));
    QVERIFY(probe->waitSent(2000));
    QTest::qWait(100);
    Polyphony::of(window.get())->setMemory(false);
    const std::vector<std::uint64_t> sent = probe->sentFrames();
    // Rising zero crossings over eight periods, two periods after a change.
    const auto hzAfter = [&](std::uint64_t frame) {
        const std::vector<float> s = probe->recorded(frame + 2 * kPeriod, 8 * kPeriod);
        int rises = 0;
        for (size_t i = 1; i < s.size(); i++)
            rises += s[i - 1] < 0 && s[i] >= 0;
        return s.size() == 8 * kPeriod ? rises * jack.rate() / double(s.size()) : 0.0;
    };
    const double c = hzAfter(sent[from + 1]), a = hzAfter(sent[from + 2]);
    qInfo("C struck over A: %.1f Hz; C let go: %.1f Hz", c, a);
    QVERIFY2(std::abs(c - 523.3) < 12, qPrintable(QString::number(c)));
    QVERIFY2(std::abs(a - 440.0) < 12, qPrintable(QString::number(a)));
}

QTEST_MAIN(TestMidiFrames)
#include "tst_midiframes.moc"
