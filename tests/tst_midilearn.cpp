// SPDX-License-Identifier: GPL-3.0-or-later
// MIDI learn and the preferences, end to end: a private JACK server whose
// device is a recorder of the test's, the real window playing on it, a
// controller of the test's own (an RtMidi output on that server) turning
// knobs, and the settings file in a folder of the test's. A "restart" is a
// new window reading the same file.
#include "app/mainwindow.h"
#include "app/presetmenu.h"
#include "controls/midiinput.h"
#include "controls/midilearn.h"
#include "harness/capture.h"
#include "harness/harness.h"
#include "harness/jackrecorder.h"
#include "harness/jackserver.h"
#include "harness/sound.h"
#include "synth/midirules.h"
#include "synth/voicestate.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <RtMidi.h>

#include <jack/jack.h>

#include <cmath>
#include <iostream>
#include <memory>

using namespace harness;

namespace {

constexpr double kRate = 44100;
constexpr int kVolumeCC = 7;

void quietJack(const char*) { }

} // namespace

class TestMidiLearn : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void learnedControllerMovesSliderAndSound();
    void levelsGlide_data();
    void levelsGlide();
    void mappingKeptAndForgotten();
    void channelAndControllersKept();
    void badSettingsFile_data();
    void badSettingsFile();

private:
    void newWindow();
    QSlider* slider(const char* name) const
    {
        return window->findChild<QSlider*>(QString("verticalSlider_") + name);
    }
    MidiLearn* learn() const { return window->findChild<MidiLearn*>(); }
    MidiInput* midi() const { return window->findChild<MidiInput*>(); }
    // The slider's context menu, as a right click opens it.
    QMenu* contextMenu(QSlider* slider) const;
    QAction* item(QMenu* menu, const char* name) const
    {
        return menu ? menu->findChild<QAction*>(name) : nullptr;
    }
    void send(int status, int data1, int data2);
    // What the held note sounds at, over a fifth of a second.
    double heardAmplitude();
    QString settingsFile() const { return config.path() + "/adsr-synth/adsr-synth.conf"; }

    QTemporaryDir config;
    std::unique_ptr<JackServer> jack;
    std::unique_ptr<JackRecorder> recorder;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<RtMidiOut> controller; // connected to the program's own port
};

void TestMidiLearn::initTestCase()
{
    if (QStandardPaths::findExecutable("jackd").isEmpty())
        QSKIP("jackd is not installed (Debian package jackd2)");
    QVERIFY(config.isValid());
    // As the program is called: its settings file is named after it.
    QCoreApplication::setApplicationName("adsr-synth");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    // No device ports: the recorder stands in for the sound card, and the
    // window's sound and its MIDI both go through this one server.
    jack = std::make_unique<JackServer>(44100, 512, 0);
    QVERIFY(jack->start());
    jack->applyToThisProcess();
    recorder = std::make_unique<JackRecorder>(*jack);
    QVERIFY(recorder->open());

    newWindow();
    QVERIFY(midi() && midi()->isOn());
    controller = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "tst-knobs");
    int own = -1;
    for (unsigned i = 0; i < controller->getPortCount(); i++)
        if (controller->getPortName(i) == kProgramJackMidiPort)
            own = int(i);
    QVERIFY2(own >= 0, "the program's port is not on the server");
    controller->openPort(unsigned(own), "out");
}

void TestMidiLearn::init()
{
    // Every case from a first run: nothing learned, nothing chosen.
    QFile::remove(settingsFile());
    QDir(settingsFile()).removeRecursively();
    newWindow();
    QCOMPARE(learn()->mappings(), (QMap<QString, int>()));
}

void TestMidiLearn::cleanupTestCase()
{
    controller.reset();
    window.reset();
    recorder.reset();
    jack.reset();
}

void TestMidiLearn::newWindow()
{
    window.reset();
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

QMenu* TestMidiLearn::contextMenu(QSlider* slider) const
{
    const QPoint pos = slider->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, slider->mapToGlobal(pos));
    QApplication::sendEvent(slider, &event);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

void TestMidiLearn::send(int status, int data1, int data2)
{
    std::vector<unsigned char> message { static_cast<unsigned char>(status),
        static_cast<unsigned char>(data1), static_cast<unsigned char>(data2) };
    controller->sendMessage(&message);
}

double TestMidiLearn::heardAmplitude()
{
    if (!recorder->start())
        return -1;
    QTest::qWait(300);
    const std::vector<float> rec = recorder->stop().at(0);
    // The last part: the first period may still have the sound before.
    const long from = long(rec.size()) - long(0.2 * kRate);
    return from > 0 ? amplitudeAt(rec, kRate, from, long(rec.size()), 440.0) : -1;
}

// Learn from the context menu; the pedal, all sound off and all notes off
// sent while it waits are not taken, the next controller is; from then on
// it sets the volume heard, and another controller does not.
void TestMidiLearn::learnedControllerMovesSliderAndSound()
{
    for (const char* name : { "A", "D", "R" })
        slider(name)->setValue(1);
    slider("SL")->setValue(100);
    QSlider* volume = slider("volume");

    QMenu* menu = contextMenu(volume);
    QVERIFY(menu);
    QVERIFY(item(menu, "actionLearnController"));
    QVERIFY(!item(menu, "actionForgetController"));
    item(menu, "actionLearnController")->trigger();
    menu->close();
    QCOMPARE(learn()->learning(), QString("volume"));

    for (int own : { MidiRules::kPedal, MidiRules::kAllSoundOff, MidiRules::kAllNotesOff })
        send(0xB0, own, 0);
    QTest::qWait(300);
    QCOMPARE(learn()->learning(), QString("volume"));
    send(0xB0, kVolumeCC, 100); // 100 of 127: 79 of 100
    QVERIFY(waitUntil([&] { return volume->value() == 79; }, 10000));
    QCOMPARE(learn()->learning(), QString());
    QCOMPARE(learn()->mappings(), (QMap<QString, int> { { "volume", kVolumeCC } }));
    QCOMPARE(ld(sliderVolume), 0.79);

    auto* key = window->findChild<QToolButton*>("toolButton_A");
    QTest::mousePress(key, Qt::LeftButton);
    const double loud = heardAmplitude();
    send(0xB0, kVolumeCC, 40); // 31 of 100
    QVERIFY(waitUntil([&] { return volume->value() == 31; }, 10000));
    const double soft = heardAmplitude();
    // Another controller, or the same one on a channel not played, moves
    // nothing.
    midi()->setChannel(1);
    send(0xB0, kVolumeCC + 1, 127);
    send(0xB1, kVolumeCC, 127);
    QTest::qWait(300);
    midi()->setChannel(0);
    QTest::mouseRelease(key, Qt::LeftButton);
    qInfo("heard %.4f at volume 0.79, %.4f at 0.31", loud, soft);
    QVERIFY2(std::fabs(loud - 0.79) < 0.01, qPrintable(QString::number(loud)));
    QVERIFY2(std::fabs(soft - 0.31) < 0.01, qPrintable(QString::number(soft)));
    QCOMPARE(volume->value(), 31);

    menu = contextMenu(volume);
    QVERIFY(item(menu, "actionForgetController"));
    QCOMPARE(item(menu, "actionForgetController")->text().remove('&'),
        QString("Forget MIDI controller CC 7"));
    menu->close();
}

// A controller's value far from the level's is reached a few steps at a
// time, each heard through the slider's own slot; a time follows at once.
// Moved by hand meanwhile, the slider stays where the hand put it.
void TestMidiLearn::levelsGlide_data()
{
    QTest::addColumn<QString>("slider");
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("largestStep");
    QTest::newRow("volume") << "volume"
                            << "volume" << 2;
    QTest::newRow("sustain") << "sustain"
                             << "SL" << 2;
    QTest::newRow("attack") << "attack"
                            << "A" << 99;
}

void TestMidiLearn::levelsGlide()
{
    QFETCH(QString, slider);
    QFETCH(QString, object);
    QFETCH(int, largestStep);
    QSlider* moved = this->slider(qPrintable(object));
    moved->setValue(moved->minimum());
    learn()->map(slider, kVolumeCC);
    QSignalSpy values(moved, &QSlider::valueChanged);
    send(0xB0, kVolumeCC, 127);
    QVERIFY(waitUntil([&] { return moved->value() == moved->maximum(); }, 10000));
    int before = moved->minimum(), largest = 0;
    for (const QList<QVariant>& v : values) {
        largest = std::max(largest, std::abs(v.at(0).toInt() - before));
        before = v.at(0).toInt();
    }
    qInfo("%d values, the largest step %d", int(values.size()), largest);
    QCOMPARE(largest, largestStep);

    if (largestStep >= moved->maximum() - moved->minimum())
        return;
    send(0xB0, kVolumeCC, 0);
    QVERIFY(waitUntil([&] { return moved->value() < moved->maximum(); }, 10000));
    moved->setValue(60);
    QTest::qWait(800); // the whole glide would be over by now
    QCOMPARE(moved->value(), 60);
}

// A mapping outlives the window, in the settings file; learned anew for
// another slider it leaves the first; forgotten, it is gone for the next
// window too.
void TestMidiLearn::mappingKeptAndForgotten()
{
    learn()->learn("volume");
    send(0xB0, kVolumeCC, 0);
    QVERIFY(waitUntil([&] { return learn()->learning().isEmpty(); }, 10000));
    newWindow();
    QCOMPARE(learn()->mappings(), (QMap<QString, int> { { "volume", kVolumeCC } }));
    slider("volume")->setValue(50);
    send(0xB0, kVolumeCC, 127);
    QVERIFY(waitUntil([&] { return slider("volume")->value() == 100; }, 10000));
    QSettings file(settingsFile(), QSettings::IniFormat);
    QCOMPARE(file.value("midi-learn/volume").toInt(), kVolumeCC);

    learn()->learn("release");
    send(0xB0, kVolumeCC, 127);
    QVERIFY(waitUntil([&] { return learn()->learning().isEmpty(); }, 10000));
    QCOMPARE(learn()->mappings(), (QMap<QString, int> { { "release", kVolumeCC } }));
    QCOMPARE(slider("R")->value(), 100);

    QMenu* menu = contextMenu(slider("R"));
    QVERIFY(item(menu, "actionForgetController"));
    item(menu, "actionForgetController")->trigger();
    menu->close();
    QCOMPARE(learn()->mappings(), (QMap<QString, int>()));
    newWindow();
    QCOMPARE(learn()->mappings(), (QMap<QString, int>()));
    slider("R")->setValue(50);
    send(0xB0, kVolumeCC, 0);
    QTest::qWait(300);
    QCOMPARE(slider("R")->value(), 50);
}

// The channel and the controllers' switch chosen in the Settings menu are
// the next window's, with "Start with the last settings" off; what a preset
// or the command line sets (straight on the MIDI input) is for this run.
void TestMidiLearn::channelAndControllersKept()
{
    QVERIFY(!window->findChild<PresetMenu*>()->startsWithLastSettings());
    auto* settings = window->menuBar()->findChild<QMenu*>("menuSettings");
    QVERIFY(settings);
    QAction* channel5 = nullptr;
    for (QAction* a : settings->findChild<QMenu*>("menuMidiChannel")->actions())
        if (a->data().toInt() == 5)
            channel5 = a;
    QVERIFY(channel5);
    channel5->trigger();
    QAction* controls = settings->findChild<QAction*>("actionMidiControls");
    const bool atStart = midi()->controls();
    controls->trigger();
    QCOMPARE(midi()->controls(), !atStart);
    midi()->setChannel(9);

    newWindow();
    QCOMPARE(midi()->channel(), 5);
    QCOMPARE(midi()->controls(), !atStart);
    window->menuBar()->findChild<QAction*>("actionMidiControls")->trigger();
    newWindow();
    QCOMPARE(midi()->controls(), atStart);
    QCOMPARE(midi()->channel(), 5);
}

// A settings file that cannot be used is said, naming it, and left as it
// is: the window starts as on a first run, and what is chosen is not
// written over it. A value that makes no sense is said and left out, the
// rest of the file used.
void TestMidiLearn::badSettingsFile_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: a folder where the file should be
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("volumeCC"); // -1: none learned
    QTest::addColumn<bool>("usable"); // the file, but for the value said
    QTest::newRow("damaged") << QByteArray("[midi]\nchannel=3\n[midi-learn\x01\nvolume=7\n")
                             << "is damaged" << 0 << -1 << false;
    QTest::newRow("unreadable") << QByteArray() << "cannot be read" << 0 << -1 << false;
    QTest::newRow("channel out of range")
        << QByteArray("[midi]\nchannel=17\n[midi-learn]\nvolume=7\n") << "midi/channel = 17" << 0
        << kVolumeCC << true;
    QTest::newRow("the pedal learned") << QByteArray("[midi]\nchannel=3\n[midi-learn]\nvolume=64\n")
                                       << "midi-learn/volume = 64" << 3 << -1 << true;
}

void TestMidiLearn::badSettingsFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, said);
    QFETCH(int, channel);
    QFETCH(int, volumeCC);
    QFETCH(bool, usable);
    QVERIFY(QDir().mkpath(QFileInfo(settingsFile()).path()));
    if (content.isEmpty()) {
        QVERIFY(QDir().mkpath(settingsFile()));
    } else {
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    StreamCapture errors(std::cerr);
    newWindow();
    const QStringList lines
        = QString::fromStdString(errors.text()).split('\n').filter(settingsFile());
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(said), qPrintable(lines.first()));
    QCOMPARE(midi()->channel(), channel);
    QCOMPARE(learn()->mappings().value("volume", -1), volumeCC);

    if (usable)
        return;
    // What is chosen now is not written over it.
    learn()->map("attack", 1);
    window->menuBar()->findChild<QAction*>("actionMidiControls")->trigger();
    auto* presets = window->findChild<PresetMenu*>();
    presets->setErrorReporter([](const QString&) {});
    presets->setStartWithLastSettings(true);
    if (content.isEmpty()) {
        QVERIFY(QFileInfo(settingsFile()).isDir());
    } else {
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
}

QTEST_MAIN(TestMidiLearn)
#include "tst_midilearn.moc"
