// SPDX-License-Identifier: GPL-3.0-or-later
// Settings > Output, --output and the status line, with a private PulseAudio
// server and a private jackd side by side: both are listed, the chosen one
// plays the next note, the choice is remembered, and one that is gone gives
// way to the automatic order.
#include "testaccess.h"

#include "app/outputmenu.h"
#include "app/statusline.h"
#include "audio/outputselection.h"

#include "harness/capture.h"
#include "harness/harness.h"
#include "harness/jackrecorder.h"
#include "harness/jackserver.h"
#include "harness/sound.h"

#include "synth/constants.h"
#include "synth/voicestate.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSettings>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <jack/jack.h>

#include <iostream>
#include <memory>

using namespace harness;

Q_DECLARE_METATYPE(RtAudio::Api)

class TestOutput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void menuListsBoth();
    void chosenOutputPlaysTheNextNote_data();
    void chosenOutputPlaysTheNextNote();
    void soundingNoteIsNotCut();
    void choiceSurvivesANewWindow();
    void goneOutputFallsBack();
    void statusLineFollowsMidiSources();
    void commandLine_data();
    void commandLine();
    // Last: it takes jackd away.
    void statusLineFollowsTheServer();

private:
    QMenu* outputMenu() const;
    // The menu as it opens: the texts of its items, the checked one marked.
    QStringList listed() const;
    void pick(const QString& key);
    QString status() const;
    RtAudio::Api api() const;
    void newWindow();
    // Plays a short note and returns the loudness each server received.
    void playNote(double& pulseRms, double& jackRms);

    std::unique_ptr<JackServer> m_jack;
    std::unique_ptr<JackRecorder> m_jackRecorder;
    std::unique_ptr<PulseServer> m_pulse;
    std::unique_ptr<MainWindow> m_window;
};

static void quietJack(const char*) { }

void TestOutput::initTestCase()
{
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    // No device ports: the recorder stands in for the sound card.
    m_jack = std::make_unique<JackServer>(44100, 512, 0);
    QVERIFY(m_jack->start());
    m_jack->applyToThisProcess();
    m_jackRecorder = std::make_unique<JackRecorder>(*m_jack);
    QVERIFY(m_jackRecorder->open());
    m_pulse = std::make_unique<PulseServer>();
    QVERIFY(m_pulse->start());
    m_pulse->applyToThisProcess();
}

void TestOutput::init()
{
    // Each case starts from the automatic choice, as a first run does.
    QSettings(QCoreApplication::applicationName(), QCoreApplication::applicationName()).clear();
    newWindow();
}

void TestOutput::cleanupTestCase()
{
    m_window.reset();
    m_jackRecorder.reset();
    m_jack.reset();
    m_pulse.reset();
}

void TestOutput::newWindow()
{
    m_window.reset();
    m_window = std::make_unique<MainWindow>();
    for (const char* name : { "verticalSlider_A", "verticalSlider_D", "verticalSlider_R" })
        m_window->findChild<QSlider*>(name)->setValue(1);
    m_window->findChild<QSlider*>("verticalSlider_SL")->setValue(100);
}

QMenu* TestOutput::outputMenu() const
{
    auto* settings = m_window->menuBar()->findChild<QMenu*>("menuSettings");
    return settings ? settings->findChild<QMenu*>("menuOutput") : nullptr;
}

QStringList TestOutput::listed() const
{
    QMenu* menu = outputMenu();
    emit menu->aboutToShow();
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isChecked() ? "* " : "  ") + a->text();
    return texts;
}

void TestOutput::pick(const QString& key)
{
    QMenu* menu = outputMenu();
    emit menu->aboutToShow();
    for (QAction* a : menu->actions())
        if (a->data().toString() == key) {
            a->trigger();
            return;
        }
    QFAIL(qPrintable("no item for " + key));
}

QString TestOutput::status() const
{
    return m_window->findChild<StatusLine*>()->text();
}

RtAudio::Api TestOutput::api() const
{
    return MainWindowTestAccess::dac(*m_window).getCurrentApi();
}

void TestOutput::playNote(double& pulseRms, double& jackRms)
{
    MonitorRecorder monitor(*m_pulse);
    QVERIFY(monitor.start());
    QVERIFY(m_jackRecorder->start());
    auto* key = m_window->findChild<QToolButton*>("toolButton_A");
    QTest::mousePress(key, Qt::LeftButton);
    QTest::qWait(400);
    QTest::mouseRelease(key, Qt::LeftButton);
    QTest::qWait(400);
    pulseRms = rms(monitor.stop());
    jackRms = rms(m_jackRecorder->stop()[0]);
}

void TestOutput::menuListsBoth()
{
    QVERIFY(outputMenu());
    const QStringList items = listed();
    QCOMPARE(items.value(0), QString("* Automatic"));
    QVERIFY2(items.contains("  JACK: recorder"), qPrintable(items.join('|')));
    QVERIFY2(items.contains("  PulseAudio: Null Output (synth)"), qPrintable(items.join('|')));
    // Automatic takes JACK at 44100 first; the JACK server carries MIDI too.
    QCOMPARE(api(), RtAudio::UNIX_JACK);
    QVERIFY2(status().startsWith("JACK: recorder, 44100 Hz, latency "), qPrintable(status()));
    QVERIFY2(status().contains("MIDI: JACK, "), qPrintable(status()));
}

void TestOutput::chosenOutputPlaysTheNextNote_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<RtAudio::Api>("expected");
    QTest::addColumn<QString>("statusStart");
    QTest::addColumn<QString>("checked");
    QTest::newRow("PulseAudio") << QStringList { "pulse:synth" } << RtAudio::LINUX_PULSE
                                << "PulseAudio: Null Output (synth), 44100 Hz, latency "
                                << "PulseAudio: Null Output (synth)";
    QTest::newRow("PulseAudio, then JACK") << QStringList { "pulse:synth", "jack:recorder" }
                                           << RtAudio::UNIX_JACK << "JACK: recorder, 44100 Hz"
                                           << "JACK: recorder";
    QTest::newRow("PulseAudio, then automatic") << QStringList { "pulse:synth", "automatic" }
                                                << RtAudio::UNIX_JACK << "JACK: recorder, 44100 Hz"
                                                << "Automatic";
}

// With no note sounding the stream moves at once; the next note is heard on
// the chosen server and on it alone.
void TestOutput::chosenOutputPlaysTheNextNote()
{
    QFETCH(QStringList, keys);
    QFETCH(RtAudio::Api, expected);
    QFETCH(QString, statusStart);
    QFETCH(QString, checked);
    for (const QString& key : keys)
        pick(key);
    QCOMPARE(api(), expected);
    QVERIFY(MainWindowTestAccess::dac(*m_window).isStreamOpen());
    QVERIFY2(status().startsWith(statusStart), qPrintable(status()));
    QVERIFY2(listed().contains("* " + checked), qPrintable(listed().join('|')));
    const bool onPulse = expected == RtAudio::LINUX_PULSE;
    if (onPulse) {
        // The server's queue ahead of a buffer and its sink's part: more
        // than nothing, and within the queue the stream asked for.
        const QRegularExpressionMatch m
            = QRegularExpression("latency (\\d+\\.\\d) ms").match(status());
        QVERIFY2(m.hasMatch(), qPrintable(status()));
        const double ms = m.captured(1).toDouble();
        QVERIFY2(ms > 0 && ms <= 1000.0 * kPulseQueueFrames / kSampleRate, qPrintable(status()));
    }
    double pulse = 0, jack = 0;
    playNote(pulse, jack);
    qInfo("rms: PulseAudio %.4f, JACK %.4f", pulse, jack);
    QVERIFY((onPulse ? pulse : jack) > 0.05);
    QVERIFY((onPulse ? jack : pulse) < 1e-4);
}

// A choice made while a note sounds waits for the next note start.
void TestOutput::soundingNoteIsNotCut()
{
    auto* key = m_window->findChild<QToolButton*>("toolButton_A");
    QTest::mousePress(key, Qt::LeftButton);
    QVERIFY(waitUntil([] { return ld(envAmp) > 0.5; }, 10000));
    pick("pulse:synth");
    QCOMPARE(api(), RtAudio::UNIX_JACK);
    QVERIFY(MainWindowTestAccess::dac(*m_window).isStreamRunning());
    QTest::qWait(200);
    QVERIFY(ld(envAmp) > 0.5);
    QTest::mouseRelease(key, Qt::LeftButton);
    QTest::mousePress(key, Qt::LeftButton);
    QCOMPARE(api(), RtAudio::LINUX_PULSE);
    QVERIFY(MainWindowTestAccess::dac(*m_window).isStreamRunning());
    QTest::mouseRelease(key, Qt::LeftButton);
}

void TestOutput::choiceSurvivesANewWindow()
{
    pick("pulse:synth");
    newWindow();
    QCOMPARE(api(), RtAudio::LINUX_PULSE);
    QVERIFY(listed().contains("* PulseAudio: Null Output (synth)"));
    pick("automatic");
    newWindow();
    QCOMPARE(api(), RtAudio::UNIX_JACK);
}

// A remembered output that is not there: the automatic order, said once.
void TestOutput::goneOutputFallsBack()
{
    OutputSelection::session().choose("pulse:unplugged");
    std::string said;
    {
        StreamCapture err(std::cerr);
        newWindow();
        // Opened again for a choice of the same missing output: not said again.
        MainWindowTestAccess::dac(*m_window).closeStream();
        auto* key = m_window->findChild<QToolButton*>("toolButton_A");
        QTest::mousePress(key, Qt::LeftButton);
        QTest::mouseRelease(key, Qt::LeftButton);
        said = err.text();
    }
    QCOMPARE(api(), RtAudio::UNIX_JACK);
    const std::string line
        = "adsr-synth: the output \"pulse:unplugged\" is not there; the output is chosen "
          "automatically.\n";
    QCOMPARE(QString::fromStdString(said).count(QString::fromStdString(line)), 1);
    QVERIFY(listed().value(0) == "* Automatic");
}

// A MIDI source that appears and goes shows in the status line within the
// MIDI input's one-second look.
void TestOutput::statusLineFollowsMidiSources()
{
    const QRegularExpression count("MIDI: JACK, (\\d+) source");
    const auto sources = [&] { return count.match(status()).captured(1).toInt(); };
    QVERIFY2(count.match(status()).hasMatch(), qPrintable(status()));
    const int before = sources();
    jack_client_t* keyboard = jack_client_open("keyboard", JackNoStartServer, nullptr);
    QVERIFY(keyboard);
    QVERIFY(jack_port_register(keyboard, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
    QVERIFY(jack_activate(keyboard) == 0);
    QVERIFY2(waitUntil([&] { return sources() == before + 1; }, 10000), qPrintable(status()));
    jack_client_close(keyboard);
    QVERIFY2(waitUntil([&] { return sources() == before; }, 10000), qPrintable(status()));
}

void TestOutput::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("playsOnPulse");
    const QString unknown = "adsr-synth: --output %1: no such output (automatic, jack, pulse, "
                            "alsa, or one that \"--output list\" prints)\n";
    QTest::newRow("list") << QStringList { "--output", "list" } << 0
                          << "automatic                Automatic\n"
                             "jack:recorder            JACK: recorder\n"
                             "pulse:synth              PulseAudio: Null Output (synth)\n"
                          << "" << false;
    QTest::newRow("unknown name") << QStringList { "--output", "nonsense" } << 2 << ""
                                  << unknown.arg("nonsense") << false;
    QTest::newRow("a sink that is not there") << QStringList { "--output", "pulse:other" } << 2
                                              << "" << unknown.arg("pulse:other") << false;
    QTest::newRow("no value") << QStringList { "--output" } << 2 << ""
                              << "" << false;
    QTest::newRow("automatic") << QStringList { "--output", "automatic" } << -1 << ""
                               << "" << false;
    QTest::newRow("pulse") << QStringList { "--output", "pulse" } << -1 << ""
                           << "" << true;
    QTest::newRow("the sink by name") << QStringList { "--output", "synth" } << -1 << ""
                                      << "" << true;
}

// Bad values end the program before any window; good ones start it on the
// output named (-1: it runs until it is ended here).
void TestOutput::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(bool, playsOnPulse);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    bool onPulse = false;
    // The stream itself: the program's probes are clients of the server too.
    const auto ourStream = [&] { return !m_pulse->sinkOfStream("adsr-synth").isEmpty(); };
    const ProgramResult r = runProgram(
        env, 10000,
        [&](QProcess& p) {
            if (exitCode >= 0)
                return;
            // Started: the MIDI port is there, and the window's stream opens
            // on PulseAudio or on JACK, where the client's ports are linked
            // (a busy machine may take a while).
            const auto onJack
                = [&] { return !m_jackRecorder->connections("adsr-synth:outport 0").isEmpty(); };
            waitUntil(
                [&] { return m_jackRecorder->ports().contains(harness::kProgramJackMidiPort); },
                10000);
            // (The automatic choice's stream may open before the command line's
            // choice is applied.)
            waitUntil([&] { return playsOnPulse ? ourStream() : onJack(); }, 10000);
            onPulse = ourStream();
            p.kill();
        },
        args);
    QVERIFY(r.started);
    QVERIFY2(onPulse == playsOnPulse, r.err.constData());
    if (exitCode < 0)
        return;
    QVERIFY(r.finished && !r.crashed);
    QCOMPARE(r.exitCode, exitCode);
    if (!out.isEmpty() || exitCode == 0)
        QCOMPARE(QString::fromLocal8Bit(r.out), out);
    if (!err.isEmpty())
        QVERIFY2(QString::fromLocal8Bit(r.err).contains(err), r.err.constData());
}

// jackd goes: the stream and JACK MIDI with it, which the line says; back,
// MIDI is found again and the next note opens an output.
void TestOutput::statusLineFollowsTheServer()
{
    QVERIFY(status().startsWith("JACK: recorder"));
    m_jackRecorder.reset();
    m_jack->stop();
    QVERIFY2(waitUntil(
                 [&] {
                     return status().startsWith("No output")
                         && status().endsWith("MIDI: JACK lost, looked for again");
                 },
                 10000),
        qPrintable(status()));
    QVERIFY(m_jack->start());
    QVERIFY2(
        waitUntil([&] { return status().contains("MIDI: JACK, "); }, 10000), qPrintable(status()));
    auto* key = m_window->findChild<QToolButton*>("toolButton_A");
    QTest::mousePress(key, Qt::LeftButton);
    QTest::mouseRelease(key, Qt::LeftButton);
    QVERIFY2(!status().startsWith("No output"), qPrintable(status()));
}

QTEST_MAIN(TestOutput)
#include "tst_output.moc"
