// SPDX-License-Identifier: GPL-3.0-or-later
// The computer keyboard: letters, octave keys, shortcuts and tab order, as
// QtTest key events on the real window (offscreen), and the built program
// under Xvfb with real X key events where the X server's own behaviour
// (auto-repeat, the quit shortcut ending the process) is what counts.
#include "testaccess.h"

#include "harness/harness.h"
#include "harness/sound.h"
#include "harness/x11.h"
#include "synth/voicestate.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace harness;

namespace {

double pitchOf(int midiNote)
{
    return 440.0 * std::exp2((midiNote - 69) / 12.0);
}

const char* const kLetters = "awsedftgyhujk";

// The recording with its runs of digital silence longer than a few samples
// taken out. A dropout on a busy machine delays the program's stream but
// loses none of it, so what remains is the program's output sample for
// sample, and a position in it is one in the note's own time. A sounding
// sine is never that close to 0 for that long.
std::vector<float> withoutGaps(const std::vector<float>& rec)
{
    std::vector<float> out;
    size_t silent = 0;
    for (float s : rec) {
        if (std::fabs(s) < 1e-6f) {
            silent++;
            continue;
        }
        if (silent < 4)
            out.insert(out.end(), silent, 0.0f);
        silent = 0;
        out.push_back(s);
    }
    return out;
}

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void letters_data();
    void letters();
    void octaveKeys_data();
    void octaveKeys();
    void heldKeyIsOnePress_data();
    void heldKeyIsOnePress();
    void lastNotePriority();
    void mouseAndLettersHoldTheirOwnNotes();
    void modifiersAreNotNotes();
    void escapeStops();
    void tabOrder();
    void realKeys();

private:
    QToolButton* key(int i) const;
    QComboBox* startNote() const;
    QWidget* focused() const { return QApplication::focusWidget(); }

    std::unique_ptr<PulseServer> server = soundServerUnlessGiven();
    std::unique_ptr<MainWindow> window;
};

void TestKeyboard::initTestCase()
{
    window = std::make_unique<MainWindow>();
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void TestKeyboard::init()
{
    startNote()->setCurrentIndex(3);
    window->findChild<QSlider*>("verticalSlider_A")->setFocus();
}

void TestKeyboard::cleanup()
{
    // Every letter up again, whatever a failed check left down.
    for (const char* c = kLetters; *c; c++)
        QTest::keyRelease(focused(), *c);
    QTest::mouseClick(window->findChild<QWidget*>("pushButton_Stop"), Qt::LeftButton);
}

void TestKeyboard::cleanupTestCase()
{
    window.reset();
}

QToolButton* TestKeyboard::key(int i) const
{
    static const char* const names[]
        = { "loC", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B", "hiC" };
    return window->findChild<QToolButton*>(QString("toolButton_") + names[i]);
}

QComboBox* TestKeyboard::startNote() const
{
    return window->findChild<QComboBox*>("comboBox");
}

void TestKeyboard::letters_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("focus");
    // The focus moves around: letters play whatever widget has it.
    const char* const focus[]
        = { "verticalSlider_A", "comboBox", "pushButton_Stop", "toolButton_E" };
    for (int i = 0; i < 13; i++)
        QTest::newRow(qPrintable(QString(QChar(kLetters[i])) + " on " + focus[i % 4]))
            << i << QString(focus[i % 4]);
}

void TestKeyboard::letters()
{
    QFETCH(int, offset);
    QFETCH(QString, focus);
    window->findChild<QWidget*>(focus)->setFocus();
    QSignalSpy pressed(key(offset), &QToolButton::pressed);
    QSignalSpy released(key(offset), &QToolButton::released);

    QTest::keyPress(focused(), kLetters[offset]);
    QCOMPARE(ld(freq), pitchOf(60 + offset));
    QCOMPARE(ld(isKeyUp), false);
    QVERIFY(key(offset)->isDown());
    QVERIFY(MainWindowTestAccess::dac(*window).isStreamRunning());
    QTest::keyRelease(focused(), kLetters[offset]);
    QCOMPARE(ld(isKeyUp), true);
    QVERIFY(!key(offset)->isDown());
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(released.count(), 1);
    // The widget never saw the letter: the box did not jump to an item.
    QCOMPARE(startNote()->currentIndex(), 3);
    QCOMPARE(focused()->objectName(), focus);
}

void TestKeyboard::octaveKeys_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("startNote");
    QTest::newRow("down") << "z" << 48;
    QTest::newRow("up") << "x" << 72;
    QTest::newRow("down and up") << "zzx" << 48;
    QTest::newRow("lowest end") << "zzzzz" << 24;
    QTest::newRow("highest end") << "xxxxx" << 96;
    QTest::newRow("from the end back") << "zzzzzx" << 36;
}

void TestKeyboard::octaveKeys()
{
    QFETCH(QString, keys);
    QFETCH(int, startNote);
    for (QChar c : keys)
        QTest::keyClick(focused(), c.toLatin1());
    QCOMPARE(MainWindowTestAccess::baseNote(*window), startNote);
    QCOMPARE(this->startNote()->currentText(), QString("Start Note %1").arg(startNote));
    QTest::keyPress(focused(), 'k');
    QCOMPARE(ld(freq), pitchOf(startNote + 12));
    QTest::keyRelease(focused(), 'k');
}

void TestKeyboard::heldKeyIsOnePress_data()
{
    QTest::addColumn<bool>("marked");
    // What Qt's X11 platform makes of X's repeats: release and press pairs
    // marked as repeats, or, with XKB's detectable auto-repeat, presses
    // alone and not marked.
    QTest::newRow("marked release and press") << true;
    QTest::newRow("unmarked presses") << false;
}

// A held key repeats: still one octave step, one note, one press of the
// on-screen key, released once at the end.
void TestKeyboard::heldKeyIsOnePress()
{
    QFETCH(bool, marked);
    auto repeat = [&](Qt::Key qtKey, const char* text) {
        for (int i = 0; i < 5; i++) {
            if (marked) {
                QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, text, true);
                QApplication::sendEvent(focused(), &release);
            }
            QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text, marked);
            QApplication::sendEvent(focused(), &press);
        }
    };
    QTest::keyPress(focused(), 'z');
    repeat(Qt::Key_Z, "z");
    QTest::keyRelease(focused(), 'z');
    QCOMPARE(MainWindowTestAccess::baseNote(*window), 48);

    QSignalSpy pressed(key(9), &QToolButton::pressed);
    QSignalSpy released(key(9), &QToolButton::released);
    QTest::keyPress(focused(), 'h');
    // The note has left its start: a restart would put it back to 0.
    QVERIFY(waitUntil([] { return ld(envAmp) > 0.01; }, 10000));
    repeat(Qt::Key_H, "h");
    QVERIFY(key(9)->isDown());
    QVERIFY(ld(envAmp) > 0.01);
    QCOMPARE(ld(isKeyUp), false);
    QCOMPARE(ld(freq), pitchOf(48 + 9));
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(released.count(), 0);
    QTest::keyRelease(focused(), 'h');
    QCOMPARE(released.count(), 1);
    QCOMPARE(ld(isKeyUp), true);
}

// One voice: the last letter pressed sounds; releasing one that no longer
// sounds does nothing.
void TestKeyboard::lastNotePriority()
{
    QTest::keyPress(focused(), 'a');
    QTest::keyPress(focused(), 'd');
    QCOMPARE(ld(freq), pitchOf(64));
    QVERIFY(key(0)->isDown() && key(4)->isDown());
    QTest::keyRelease(focused(), 'a');
    QCOMPARE(ld(isKeyUp), false);
    QCOMPARE(ld(freq), pitchOf(64));
    QVERIFY(!key(0)->isDown() && key(4)->isDown());
    QTest::keyPress(focused(), 'j');
    QCOMPARE(ld(freq), pitchOf(71));
    QTest::keyRelease(focused(), 'j');
    QCOMPARE(ld(isKeyUp), true);
    // D still held but cut off: its release starts nothing and ends nothing.
    QSignalSpy released(key(4), &QToolButton::released);
    QTest::keyRelease(focused(), 'd');
    QCOMPARE(released.count(), 0);
    QVERIFY(!key(4)->isDown());
}

// One input's release never ends another input's note: the mouse let go of
// a key whose note a letter took over, and a letter of one the mouse took.
void TestKeyboard::mouseAndLettersHoldTheirOwnNotes()
{
    QTest::mousePress(key(0), Qt::LeftButton);
    QTest::keyPress(focused(), 's');
    QCOMPARE(ld(freq), pitchOf(62));
    QTest::mouseRelease(key(0), Qt::LeftButton);
    QCOMPARE(ld(isKeyUp), false);
    QTest::keyRelease(focused(), 's');
    QCOMPARE(ld(isKeyUp), true);

    QTest::keyPress(focused(), 'd');
    QTest::mousePress(key(7), Qt::LeftButton);
    QCOMPARE(ld(freq), pitchOf(67));
    QTest::keyRelease(focused(), 'd');
    QCOMPARE(ld(isKeyUp), false);
    QTest::mouseRelease(key(7), Qt::LeftButton);
    QCOMPARE(ld(isKeyUp), true);
}

// Ctrl and Alt keep their meaning, for as long as the key they came with is
// held; a slider keeps its arrow keys.
void TestKeyboard::modifiersAreNotNotes()
{
    QSignalSpy pressed(key(0), &QToolButton::pressed);
    QTest::keyClick(focused(), 'a', Qt::ControlModifier);
    QTest::keyClick(focused(), 'a', Qt::AltModifier);
    QTest::keyClick(focused(), 'z', Qt::ControlModifier);
    // Ctrl let go while A is held: the repeats that follow, unmarked as
    // detectable auto-repeat sends them, are still Ctrl+A's.
    QTest::keyPress(focused(), 'a', Qt::ControlModifier);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(focused(), &repeat);
    QTest::keyRelease(focused(), 'a');
    QCOMPARE(pressed.count(), 0);
    QCOMPARE(startNote()->currentIndex(), 3);
    auto* attack = window->findChild<QSlider*>("verticalSlider_A");
    const int before = attack->value();
    QTest::keyClick(focused(), Qt::Key_Up);
    QCOMPARE(attack->value(), before + 1);
    attack->setValue(before);
}

void TestKeyboard::escapeStops()
{
    RtAudio& dac = MainWindowTestAccess::dac(*window);
    QTest::keyPress(focused(), 'a');
    QVERIFY(dac.isStreamRunning());
    QTest::keyClick(focused(), Qt::Key_Escape);
    // Silent at once; the library's thread stops the stream at its next
    // buffer, which a busy machine may hold up for longer than Stop waits.
    QCOMPARE(MainWindowTestAccess::stream(*window).isSounding(), false);
    QTRY_VERIFY_WITH_TIMEOUT(!dac.isStreamRunning(), 5000);
    QTest::keyRelease(focused(), 'a');
}

void TestKeyboard::tabOrder()
{
    const QStringList expected = { "verticalSlider_A", "verticalSlider_D", "verticalSlider_SL",
        "verticalSlider_R", "toolButton_loC", "toolButton_Db", "toolButton_D", "toolButton_Eb",
        "toolButton_E", "toolButton_F", "toolButton_Gb", "toolButton_G", "toolButton_Ab",
        "toolButton_A", "toolButton_Bb", "toolButton_B", "toolButton_hiC", "verticalSlider_volume",
        "comboBox", "pushButton_Stop", "pushButton_quit", "verticalSlider_A" };
    QStringList walked = { focused()->objectName() };
    for (int i = 1; i < expected.size(); i++) {
        QTest::keyClick(focused(), Qt::Key_Tab);
        walked << focused()->objectName();
    }
    QCOMPARE(walked, expected);
    QStringList back = { focused()->objectName() };
    for (int i = 1; i < expected.size(); i++) {
        QTest::keyClick(focused(), Qt::Key_Backtab, Qt::ShiftModifier);
        back << focused()->objectName();
    }
    std::reverse(back.begin(), back.end());
    QCOMPARE(back, expected);
}

// The program under Xvfb, played with XTEST key events. Keys held long
// enough auto-repeat (the X server's default: after 660 ms, every 40 ms),
// yet count once: Z held moves the start note one octave down, and A held
// for 1.5 s sounds as one note that reaches the sustain level and holds it
// until its release. On a busy machine Qt's X11 platform alone would take
// some repeats for the key let go and struck again. Then Ctrl+Q ends the
// program with status 0, as the Quit button does.
void TestKeyboard::realKeys()
{
    XvfbDisplay xvfb;
    QVERIFY(xvfb.start());
    PulseServer sound("keys");
    QVERIFY(sound.start());
    QVERIFY(sound.startSilentClient());
    MonitorRecorder recorder(sound);
    QVERIFY(recorder.start());
    QProcessEnvironment env = sound.clientEnvironment();
    env.insert("DISPLAY", xvfb.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    auto xdotool = [&](const QStringList& args) {
        int code = -1;
        const QByteArray out = runTool("xdotool", args, env, 10000, &code);
        return code == 0 ? out.trimmed() : QByteArray();
    };
    bool sawWindow = false;
    const ProgramResult r = runProgram(env, 10000, [&](QProcess&) {
        const unsigned long w = findProgramWindow(xvfb.display());
        sawWindow = w != 0;
        if (!sawWindow)
            return;
        // No window manager: the keys go where the focus is set, which
        // takes once the window is mapped.
        const QByteArray id = QByteArray::number(qulonglong(w));
        QVERIFY(waitUntil(
            [&] {
                xdotool({ "windowfocus", id });
                return xdotool({ "getwindowfocus" }) == id;
            },
            10000));
        QTest::qWait(300);
        // Held at least this long on the server's clock, however late the
        // key-up comes: the repeats start after 660 ms.
        xdotool({ "keydown", "z" });
        QTest::qWait(1000);
        xdotool({ "keyup", "z" });
        xdotool({ "keydown", "a" });
        QTest::qWait(1500);
        xdotool({ "keyup", "a" });
        QTest::qWait(1000);
        xdotool({ "key", "ctrl+q" });
    });
    const std::vector<float> rec = withoutGaps(recorder.stop());
    QVERIFY2(sawWindow, r.err.constData());
    QVERIFY(r.finished);
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 0);

    // Start settings: 500 ms attack to 1, 500 ms decay to 0.25, volume 0.5.
    const long first = firstAbove(rec, 0, 1e-4);
    QVERIFY2(first >= 0, "nothing was heard");
    const long sustainFrom = first + long(1.1 * 44100);
    const long sustainTo = first + long(1.3 * 44100);
    QVERIFY2(sustainTo < long(rec.size()), qPrintable(QString::number(rec.size())));
    // C3: Z moved the start note from 60 to 48, once.
    const double hz = frequency(rec, 44100, sustainFrom, sustainTo);
    QVERIFY2(std::fabs(hz / pitchOf(48) - 1) < 0.005, qPrintable(QString::number(hz)));
    auto peakOf = [&](long from, long to) {
        float peak = 0;
        for (long i = from; i < to; i++)
            peak = std::max(peak, std::fabs(rec[size_t(i)]));
        return peak;
    };
    const float sustain = peakOf(sustainFrom, sustainTo);
    QVERIFY2(std::fabs(sustain - 0.125f) < 0.002f, qPrintable(QString::number(sustain)));
    // Past the attack's peak the level only falls or holds, through the
    // decay, the sustain and the release: a restart would start again from
    // silence and rise. In blocks of 10 ms, each more than a period of C3.
    const long block = 441;
    const long last = lastAbove(rec, 1e-4);
    float previous = 1;
    for (long from = first + long(0.55 * 44100); from + block <= last; from += block) {
        const float peak = peakOf(from, from + block);
        QVERIFY2(peak <= previous + 0.002f,
            qPrintable(QString("rises to %1 at %2 s into the note")
                           .arg(peak)
                           .arg(double(from - first) / 44100)));
        previous = peak;
    }
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
