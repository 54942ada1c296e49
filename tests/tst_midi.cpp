// SPDX-License-Identifier: GPL-3.0-or-later
// MIDI input end to end: a private JACK server (dummy driver, no audio
// ports, so that the program's sound still goes to PulseAudio and can be
// recorded), the real window, and test controllers that are RtMidi outputs
// on that server. ALSA's sequencer where this machine has one.
#include "testaccess.h"

#include "notecheck.h"

#include "controls/midiinput.h"
#include "controls/polyphony.h"
#include "harness/capture.h"
#include "harness/harness.h"
#include "harness/jackserver.h"
#include "harness/sound.h"
#include "synth/voicestate.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

#include <RtMidi.h>

#include <cmath>
#include <iostream>
#include <memory>

using namespace harness;

namespace {

// The lines of what the program said that are about MIDI (RtAudio has its
// own lines on standard error).
QStringList midiLines(const std::string& text)
{
    return QString::fromStdString(text).split('\n').filter("MIDI", Qt::CaseInsensitive);
}

using notecheck::kStepPerHz;

double pitchOf(int midiNote)
{
    return 440.0 * std::exp2((midiNote - 69) / 12.0);
}

void send(RtMidiOut& out, std::vector<unsigned char> message)
{
    out.sendMessage(&message);
}

} // namespace

class TestMidi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void recordedNote();
    void messages_data();
    void messages();
    void controllerAppearsLater();
    void chordPlaysItsLastNote();
    void sourceGoneReleases();
    void lettersAndMidiHoldTheirOwnNotes();
    void controllers_data();
    void controllers();
    void alsaSequencer();
    void offWithoutMidiSystem();
    void serverRestarted();

private:
    QToolButton* key(const char* name) const
    {
        return window->findChild<QToolButton*>(QString("toolButton_") + name);
    }
    void setEnvelope(int a, int d, int sl, int r);
    // Sends the messages, lets them arrive, and records what sounds then.
    std::vector<float> sendAndRecord(const QByteArray& messages);
    std::vector<double> rendererEnvelope(long keyUpAt, long length);

    // No playback ports: RtAudio finds no JACK device and plays through
    // PulseAudio, where the test records it. Only its name is applied to
    // this process, whose sound server is the PulseAudio one.
    JackServer jack { 44100, 512, 0 };
    std::unique_ptr<PulseServer> server;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<RtMidiOut> controller; // connected to the program's own port
};

void TestMidi::initTestCase()
{
    if (QStandardPaths::findExecutable("jackd").isEmpty())
        QSKIP("jackd is not installed (Debian package jackd2)");
    QVERIFY(jack.start());
    qputenv("JACK_DEFAULT_SERVER", jack.name().toLocal8Bit());
    server = std::make_unique<PulseServer>("midi");
    QVERIFY(server->start());
    QVERIFY(server->startSilentClient());
    server->applyToThisProcess();

    StreamCapture errors(std::cerr);
    window = std::make_unique<MainWindow>();
    // MIDI on, so nothing to say.
    QCOMPARE(midiLines(errors.text()), QStringList());
    auto* midi = window->findChild<MidiInput*>();
    QVERIFY(midi);
    QCOMPARE(int(midi->api()), int(RtMidi::UNIX_JACK));
    QCOMPARE(int(MainWindowTestAccess::dac(*window).getCurrentApi()), int(RtAudio::LINUX_PULSE));

    controller = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "tst-controller");
    int own = -1;
    for (unsigned i = 0; i < controller->getPortCount(); i++)
        if (controller->getPortName(i) == harness::kProgramJackMidiPort)
            own = int(i);
    QVERIFY2(own >= 0, "the program's port is not on the server");
    controller->openPort(unsigned(own), "out");
}

void TestMidi::init()
{
    setEnvelope(5, 5, 50, 5);
    window->findChild<QComboBox*>("comboBox")->setCurrentIndex(3);
}

void TestMidi::cleanupTestCase()
{
    controller.reset();
    window.reset();
    server.reset();
}

void TestMidi::setEnvelope(int a, int d, int sl, int r)
{
    window->findChild<QSlider*>("verticalSlider_A")->setValue(a);
    window->findChild<QSlider*>("verticalSlider_D")->setValue(d);
    window->findChild<QSlider*>("verticalSlider_SL")->setValue(sl);
    window->findChild<QSlider*>("verticalSlider_R")->setValue(r);
}

// The renderer's amplitudes, one frame per call, key up from `keyUpAt` on.
// Closes the stream, which joins the audio thread first.
std::vector<double> TestMidi::rendererEnvelope(long keyUpAt, long length)
{
    RtAudio& dac = MainWindowTestAccess::dac(*window);
    if (dac.isStreamOpen())
        dac.closeStream();
    return notecheck::rendererEnvelope(keyUpAt, length);
}

// A note-on and note-off of the A above middle C from the controller: what
// the sink plays is the renderer's 440 Hz sine with the sliders' envelope,
// and the note ends by its release once the note-off came.
void TestMidi::recordedNote()
{
    MonitorRecorder recorder(*server);
    QVERIFY(recorder.start());
    send(*controller, { 0x90, 69, 100 });
    QVERIFY(waitUntil([] { return !ld(isKeyUp); }, 10000));
    QCOMPARE(ld(freq), 440.0);
    QVERIFY(key("A")->isDown());
    QTest::qWait(300);
    send(*controller, { 0x80, 69, 64 });
    QVERIFY(waitUntil([] { return ld(isNoteOver); }, 10000));
    QVERIFY(!key("A")->isDown());
    QTest::qWait(200);
    const std::vector<float> rec = recorder.stop();

    // Attack and decay of 50 ms, then the sustain at 0.5 while held.
    const long length = 44100;
    const std::vector<double> held = rendererEnvelope(length, length);
    const long onset = firstAbove(rec, 0, 0.0);
    QVERIFY2(onset >= 0, "nothing was heard");
    const NoteFit fit
        = fitNote(rec, onset - 1024, onset, held, 0.5, 440.0 * kStepPerHz, long(0.1 * 44100));
    qInfo("fit amplitude %.9f, residual %.3g", fit.amplitude, fit.residual);
    QVERIFY2(std::fabs(fit.amplitude - 1.0) < 1e-4, qPrintable(QString::number(fit.amplitude)));
    const Comparison c = compareNote(rec, fit, held, 0.5, 440.0 * kStepPerHz,
        fit.firstHeard - fit.start, long(0.25 * 44100), notecheck::kTolerance);
    QCOMPARE(c.mismatches, 0L);
    // The release of 50 ms ended it: heard for the 300 ms it was held and
    // not much more, nowhere near the recording's end.
    const long heard = lastAbove(rec, 0.0) - fit.start;
    QVERIFY2(heard > long(0.3 * 44100) && heard < long(0.3 * 44100) + 44100,
        qPrintable(QString::number(heard)));
}

void TestMidi::messages_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("pitch"); // the MIDI note whose pitch the voice has at the end
    QTest::addColumn<bool>("released");
    QTest::addColumn<QString>("shownKey"); // the key shown down; empty: none
    QTest::newRow("within the keys") << QByteArray("\x90\x40\x7f", 3) << 64 << false << "E";
    QTest::newRow("below the keys") << QByteArray("\x90\x15\x10", 3) << 21 << false << "";
    QTest::newRow("lowest MIDI note") << QByteArray("\x90\x00\x40", 3) << 0 << false << "";
    QTest::newRow("highest MIDI note") << QByteArray("\x90\x7f\x40", 3) << 127 << false << "";
    QTest::newRow("channel 16") << QByteArray("\x9f\x48\x40", 3) << 72 << false << "hiC";
    QTest::newRow("velocity 0 is a note-off")
        << QByteArray("\x90\x40\x7f\x90\x40\x00", 6) << 64 << true << "";
    QTest::newRow("note-off of the sounding note")
        << QByteArray("\x90\x3e\x7f\x80\x3e\x40", 6) << 62 << true << "";
    QTest::newRow("last note priority: earlier note's off")
        << QByteArray("\x90\x40\x7f\x90\x43\x7f\x80\x40\x40", 9) << 67 << false << "G";
    // A data byte with its top bit set: malformed, so ignored, not played
    // as the note with that bit masked off (0xc5 would be 69, 0xbc 60).
    QTest::newRow("note-on with a status byte for its note")
        << QByteArray("\x90\x3c\x7f\x90\xc5\x7f", 6) << 60 << false << "loC";
    QTest::newRow("note-off with a status byte for its note")
        << QByteArray("\x90\x3c\x7f\x80\xbc\x40", 6) << 60 << false << "loC";
    QTest::newRow("note-on with a status byte for its velocity")
        << QByteArray("\x90\x3c\x7f\x90\x45\xff", 6) << 60 << false << "loC";
    QTest::newRow("other messages ignored")
        << QByteArray("\x90\x3c\x7f\xb0\x07\x00\xe0\x00\x00\xc0\x05\xb0\x7b\x00", 14) << 60 << false
        << "loC";
}

void TestMidi::messages()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, pitch);
    QFETCH(bool, released);
    QFETCH(QString, shownKey);
    // The controllers off: pitch bend and CC 123 are ignored as the rest.
    window->findChild<MidiInput*>()->setControls(false);
    // Each message on its own, as a controller sends them.
    const auto bytes = reinterpret_cast<const unsigned char*>(sent.constData());
    for (int i = 0; i < sent.size();) {
        const int size = (bytes[i] & 0xF0) == 0xC0 ? 2 : 3;
        send(*controller, std::vector<unsigned char>(bytes + i, bytes + i + size));
        i += size;
    }
    QVERIFY(
        waitUntil([&] { return ld(freq) == pitchOf(pitch) && ld(isKeyUp) == released; }, 10000));
    QTest::qWait(100); // anything still on its way would change that
    QCOMPARE(ld(freq), pitchOf(pitch));
    QCOMPARE(ld(isKeyUp), released);
    for (const char* name :
        { "loC", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B", "hiC" })
        QCOMPARE(key(name)->isDown(), shownKey == name);
    send(*controller, { 0x80, static_cast<unsigned char>(pitch), 0 });
    QVERIFY(waitUntil([] { return ld(isKeyUp); }, 10000));
}

// A controller plugged in while the program runs: a new source port that
// nobody connects by hand. The program finds it within its next look.
void TestMidi::controllerAppearsLater()
{
    RtMidiOut later(RtMidi::UNIX_JACK, "tst-later");
    later.openVirtualPort("keys");
    int sent = 0;
    QVERIFY(waitUntil(
        [&] {
            // Until connected, the notes go nowhere: send again.
            send(later, { 0x90, 50, 100 });
            sent++;
            return !ld(isKeyUp) && ld(freq) == pitchOf(50);
        },
        10000));
    qInfo("connected after %d notes sent", sent);
    send(later, { 0x80, 50, 0 });
    QVERIFY(waitUntil([] { return ld(isKeyUp); }, 10000));
}

// A seven-note chord struck at once arrives within one JACK period: one
// voice plays its last note from the next buffer, and the six before it are
// not started one after another (each start cut by the next, an arpeggio of
// blips that ended a period late per note).
void TestMidi::chordPlaysItsLastNote()
{
    // The notes a test before sent until its source was connected may still
    // be on their way.
    QTest::qWait(300);
    const NoteLifecycle::Token before = MainWindowTestAccess::notes(*window).started();
    const unsigned char chord[] = { 60, 64, 67, 71, 74, 77, 81 };
    for (unsigned char note : chord)
        send(*controller, { 0x90, note, 100 });
    QVERIFY(waitUntil([] { return ld(freq) == pitchOf(81); }, 10000));
    QTest::qWait(100);
    QCOMPARE(ld(freq), pitchOf(81));
    const NoteLifecycle::Token after = MainWindowTestAccess::notes(*window).started();
    qInfo("%d notes started for the chord", int(after - before));
    // A busy machine may split the messages over two periods, or a period's
    // over two looks.
    QVERIFY2(after - before <= 3, qPrintable(QString::number(after - before)));
    for (unsigned char note : chord)
        send(*controller, { 0x80, note, 0 });
    QVERIFY(waitUntil([] { return ld(isKeyUp); }, 10000));
}

// A controller unplugged while a key of it is down: its note-off will never
// come, so the note it held is let go (at the program's next look).
void TestMidi::sourceGoneReleases()
{
    auto gone = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "tst-gone");
    gone->openVirtualPort("keys");
    QVERIFY(waitUntil(
        [&] {
            send(*gone, { 0x90, 52, 100 });
            return !ld(isKeyUp) && ld(freq) == pitchOf(52);
        },
        10000));
    gone.reset();
    QVERIFY2(waitUntil([] { return ld(isKeyUp); }, 10000), "the note hangs");
}

// One input's release never ends another input's note: a letter let go
// after a MIDI note took over, and a MIDI note-off after a letter did.
void TestMidi::lettersAndMidiHoldTheirOwnNotes()
{
    QTest::qWait(300); // as above
    QWidget* focus = window->findChild<QWidget*>("verticalSlider_A");
    QTest::keyPress(focus, 'a');
    QCOMPARE(ld(freq), pitchOf(60));
    send(*controller, { 0x90, 64, 100 });
    QVERIFY(waitUntil([] { return ld(freq) == pitchOf(64); }, 10000));
    QTest::keyRelease(focus, 'a');
    QCOMPARE(ld(isKeyUp), false);
    send(*controller, { 0x80, 64, 0 });
    QVERIFY(waitUntil([] { return ld(isKeyUp); }, 10000));

    send(*controller, { 0x90, 65, 100 });
    QVERIFY(waitUntil([] { return ld(freq) == pitchOf(65) && !ld(isKeyUp); }, 10000));
    QTest::keyPress(focus, 's');
    QCOMPARE(ld(freq), pitchOf(62));
    send(*controller, { 0x80, 65, 0 });
    QTest::qWait(200); // the note-off has arrived by now
    QCOMPARE(ld(isKeyUp), false);
    QTest::keyRelease(focus, 's');
    QCOMPARE(ld(isKeyUp), true);
}

std::vector<float> TestMidi::sendAndRecord(const QByteArray& messages)
{
    const auto bytes = reinterpret_cast<const unsigned char*>(messages.constData());
    for (int i = 0; i + 3 <= messages.size(); i += 3)
        send(*controller, std::vector<unsigned char>(bytes + i, bytes + i + 3));
    QTest::qWait(250);
    MonitorRecorder recorder(*server);
    if (!recorder.start())
        return {};
    QTest::qWait(400);
    return recorder.stop();
}

// The controllers and the velocity, each in two steps: what sounds after the
// first messages and after the second. Volume 0.5, sustain 0.5; a note
// sounds at 0.25 with any number of voices.
void TestMidi::controllers_data()
{
    QTest::addColumn<int>("voices");
    QTest::addColumn<bool>("velocity");
    QTest::addColumn<bool>("controls");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("note1");
    QTest::addColumn<double>("amp1");
    QTest::addColumn<QByteArray>("then");
    QTest::addColumn<int>("note2");
    QTest::addColumn<double>("amp2");
    const QByteArray c4("\x90\x3c\x64", 3), c4off("\x80\x3c\x00", 3);
    QTest::newRow("pedal holds the release")
        << 2 << false << true << 0 << QByteArray("\xb0\x40\x7f", 3) + c4 + c4off << 60 << 0.25
        << QByteArray("\xb0\x40\x00", 3) << 60 << 0.0;
    // MIDI's own threshold: 64 and over is down, 63 and under up.
    QTest::newRow("pedal at 64 holds, at 63 lets go")
        << 2 << false << true << 0 << QByteArray("\xb0\x40\x40", 3) + c4 + c4off << 60 << 0.25
        << QByteArray("\xb0\x40\x3f", 3) << 60 << 0.0;
    // The same key struck twice, let go once: nothing hangs on.
    QTest::newRow("a key struck again, voices")
        << 2 << false << false << 0 << c4 + c4 << 60 << 0.25 << c4off << 60 << 0.0;
    QTest::newRow("pedal ignored without the controllers")
        << 1 << false << false << 0 << QByteArray("\xb0\x40\x7f", 3) + c4 + c4off << 60 << 0.0
        << QByteArray("\xb0\x40\x00", 3) << 60 << 0.0;
    QTest::newRow("pedal, one voice")
        << 1 << false << true << 0 << QByteArray("\xb0\x40\x7f", 3) + c4 + c4off << 60 << 0.25
        << QByteArray("\xb0\x40\x00", 3) << 60 << 0.0;
    QTest::newRow("CC 123 releases held notes")
        << 2 << false << true << 0 << c4 + QByteArray("\x90\x40\x64", 3) << 64 << 0.25
        << QByteArray("\xb0\x7b\x00", 3) << 64 << 0.0;
    QTest::newRow("CC 120 silences")
        << 2 << false << true << 0 << c4 + QByteArray("\x90\x40\x64", 3) << 60 << 0.25
        << QByteArray("\xb0\x78\x00", 3) << 60 << 0.0;
    QTest::newRow("CC 120 silences one voice") << 1 << false << true << 0 << c4 << 60 << 0.25
                                               << QByteArray("\xb0\x78\x00", 3) << 60 << 0.0;
    QTest::newRow("velocity off: every note at the volume")
        << 1 << false << false << 0 << QByteArray("\x90\x3c\x20", 3) << 60 << 0.25
        << QByteArray("\x90\x3c\x7f", 3) << 60 << 0.25;
    QTest::newRow("velocity on: (v / 127)^2")
        << 1 << true << false << 0 << QByteArray("\x90\x3c\x40", 3) << 60
        << 0.25 * (64.0 / 127) * (64.0 / 127) << QByteArray("\x90\x3c\x7f", 3) << 60 << 0.25;
    QTest::newRow("channel 2 only") << 1 << false << false << 2 << c4 << 60 << 0.0
                                    << QByteArray("\x91\x3c\x64", 3) << 60 << 0.25;
    QTest::newRow("bend a semitone up, voices")
        << 2 << false << true << 0 << QByteArray("\x90\x45\x64", 3) << 69 << 0.25
        << QByteArray("\xe0\x00\x60", 3) << 70 << 0.25;
    QTest::newRow("bend a semitone up, one voice")
        << 1 << false << true << 0 << QByteArray("\x90\x45\x64", 3) << 69 << 0.25
        << QByteArray("\xe0\x00\x60", 3) << 70 << 0.25;
}

void TestMidi::controllers()
{
    QFETCH(int, voices);
    QFETCH(bool, velocity);
    QFETCH(bool, controls);
    QFETCH(int, channel);
    QFETCH(QByteArray, first);
    QFETCH(int, note1);
    QFETCH(double, amp1);
    QFETCH(QByteArray, then);
    QFETCH(int, note2);
    QFETCH(double, amp2);
    Polyphony* poly = Polyphony::of(window.get());
    auto* midi = window->findChild<MidiInput*>();
    poly->setVoices(voices);
    poly->setVelocity(velocity);
    midi->setControls(controls);
    midi->setChannel(channel);
    const struct {
        const QByteArray& messages;
        int note;
        double amp;
    } steps[] = { { first, note1, amp1 }, { then, note2, amp2 } };
    for (const auto& step : steps) {
        const std::vector<float> rec = sendAndRecord(step.messages);
        QVERIFY(rec.size() > 8192);
        const double amp = amplitudeAt(rec, 44100, 2048, long(rec.size()), pitchOf(step.note));
        qInfo("note %d: amplitude %.4f (%.4f)", step.note, amp, step.amp);
        QVERIFY2(std::fabs(amp - step.amp) < 0.01, qPrintable(QString::number(amp)));
    }
    // Every note off, on the channels used, and the settings back.
    for (unsigned char status : { 0x80, 0x81 })
        for (unsigned char note : { 60, 64, 69 })
            send(*controller, { status, note, 0 });
    QTest::qWait(100);
    midi->setControls(false);
    midi->setChannel(0);
    poly->setVoices(1);
    poly->setVelocity(false);
    QTest::mouseClick(window->findChild<QPushButton*>("pushButton_Stop"), Qt::LeftButton);
}

void TestMidi::alsaSequencer()
{
    if (!QFile::exists("/dev/snd/seq"))
        QSKIP("No ALSA sequencer on this machine (/dev/snd/seq); its MIDI input is not tested.");
    // No JACK server under this name: the window takes ALSA's sequencer.
    qputenv("JACK_DEFAULT_SERVER", "adsr-test-no-such-server");
    MainWindow alsa;
    qputenv("JACK_DEFAULT_SERVER", jack.name().toLocal8Bit());
    auto* midi = alsa.findChild<MidiInput*>();
    QVERIFY(midi);
    QCOMPARE(int(midi->api()), int(RtMidi::LINUX_ALSA));
    RtMidiOut out(RtMidi::LINUX_ALSA, "tst-alsa-controller");
    out.openVirtualPort("keys");
    QVERIFY(waitUntil(
        [&] {
            send(out, { 0x90, 57, 100 });
            return !ld(isKeyUp) && ld(freq) == pitchOf(57);
        },
        10000));
    send(out, { 0x80, 57, 0 });
    QVERIFY(waitUntil([] { return ld(isKeyUp); }, 10000));
}

// No JACK server and no sequencer: one line says so, and the window works
// as without MIDI.
void TestMidi::offWithoutMidiSystem()
{
    if (QFile::exists("/dev/snd/seq"))
        QSKIP("This machine has an ALSA sequencer, so MIDI input is never off here.");
    qputenv("JACK_DEFAULT_SERVER", "adsr-test-no-such-server");
    StreamCapture errors(std::cerr);
    auto alone = std::make_unique<MainWindow>();
    qputenv("JACK_DEFAULT_SERVER", jack.name().toLocal8Bit());
    QCOMPARE(midiLines(errors.text()),
        QStringList("MIDI input is off: no JACK server is running and there is no ALSA "
                    "sequencer (/dev/snd/seq)."));
    auto* midi = alone->findChild<MidiInput*>();
    QVERIFY(midi && !midi->isOn());
    QTest::mousePress(alone->findChild<QToolButton*>("toolButton_A"), Qt::LeftButton);
    QCOMPARE(ld(freq), 440.0);
    QTest::mouseRelease(alone->findChild<QToolButton*>("toolButton_A"), Qt::LeftButton);
}

// jackd killed and started again: MIDI comes back with it (the program's
// client is made anew and finds the sources again), and the window, closed
// afterwards, does not crash on what the dead server left.
void TestMidi::serverRestarted()
{
    // Its client dies with the server, and libjack crashes when a dead
    // client's ports are closed: the controller is left be.
    (void)controller.release();
    jack.kill();
    QVERIFY(jack.start());
    RtMidiOut again(RtMidi::UNIX_JACK, "tst-again");
    again.openVirtualPort("keys");
    QVERIFY2(waitUntil(
                 [&] {
                     send(again, { 0x90, 55, 100 });
                     return !ld(isKeyUp) && ld(freq) == pitchOf(55);
                 },
                 15000),
        "MIDI did not come back with the server");
    send(again, { 0x80, 55, 0 });
    QVERIFY(waitUntil([] { return ld(isKeyUp); }, 10000));
    window.reset();
}

QTEST_MAIN(TestMidi)
#include "tst_midi.moc"
