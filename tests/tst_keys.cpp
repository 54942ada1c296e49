// SPDX-License-Identifier: GPL-3.0-or-later
// The 13 keys of a real window: the pitch each one plays, and the amplitude
// a note starts from whatever the last note left.
#include "testaccess.h"
#include "windowonserver.h"

#include "harness/harness.h"
#include "harness/sound.h"

#include "exact.h"
#include "synth/voicestate.h"

#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

using namespace harness;

namespace {

// In the order of their semitones above the start note.
const char* const kKeys[]
    = { "loC", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B", "hiC" };

} // namespace

class TestKeys : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pitch_data();
    void pitch();
    void bufferInFlightAtPress();
    void amplitudeLeftByStop();

private:
    QToolButton* key(const char* name) const;
    QSlider* slider(const char* name) const;
    void setEnvelope(int a, int d, int sl, int r);

    std::unique_ptr<PulseServer> server;
    std::unique_ptr<MainWindow> window;
};

// A server of its own: one test freezes it and one kills it.
void TestKeys::initTestCase()
{
    QVERIFY(showWindowOnPrivateServer("keys", server, window));
}

void TestKeys::cleanupTestCase()
{
    window.reset();
    server.reset();
}

QToolButton* TestKeys::key(const char* name) const
{
    return window->findChild<QToolButton*>(QString("toolButton_") + name);
}

QSlider* TestKeys::slider(const char* name) const
{
    return window->findChild<QSlider*>(name);
}

void TestKeys::setEnvelope(int a, int d, int sl, int r)
{
    slider("verticalSlider_A")->setValue(a);
    slider("verticalSlider_D")->setValue(d);
    slider("verticalSlider_SL")->setValue(sl);
    slider("verticalSlider_R")->setValue(r);
}

void TestKeys::pitch_data()
{
    QTest::addColumn<int>("startIndex");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("note");
    // The lowest and the highest start note: every key, both ends of the range.
    for (int startIndex : { 0, 6 }) {
        const int start = startIndex * 12 + 24;
        for (int k = 0; k < 13; k++)
            QTest::addRow("%s from %d", kKeys[k], start)
                << startIndex << QByteArray(kKeys[k]) << start + k;
    }
}

// Each key plays the equal-tempered pitch of its note: 440 Hz at note 69.
void TestKeys::pitch()
{
    QFETCH(int, startIndex);
    QFETCH(QByteArray, name);
    QFETCH(int, note);
    window->findChild<QComboBox*>("comboBox")->setCurrentIndex(startIndex);
    QTest::mousePress(key(name), Qt::LeftButton);
    const double hz = ld(freq);
    QTest::mouseRelease(key(name), Qt::LeftButton);
    QCOMPARE(hz, 440.0 * std::pow(2.0, (note - 69) / 12.0));
}

// The audio thread may be rendering a buffer of the sounding note while a key
// is pressed; that buffer leaves the old note's amplitude behind. The new note
// must still start from 0. The server is frozen around the press, so that
// neither the audio thread's write nor anything the press asks of the server
// can finish: the buffer in flight lands inside the press, as it can on a
// loaded machine, and the new note is then judged in the recording.
void TestKeys::bufferInFlightAtPress()
{
    MonitorRecorder recorder(*server);
    QVERIFY(recorder.start());
    // The old note is silent (volume 0) and in a release of a second, which
    // the frozen server keeps from ending.
    slider("verticalSlider_volume")->setValue(0);
    setEnvelope(1, 1, 50, 100);
    QTest::mousePress(key("A"), Qt::LeftButton);
    QTest::mouseRelease(key("A"), Qt::LeftButton);
    QVERIFY(waitUntil([] { return ld(adsrState) == 3; }, 10000));
    server->freeze();
    QVERIFY(MainWindowTestAccess::dac(*window).isStreamRunning());
    // The new note: a one-second attack to a sustain of 1, at volume 0.5.
    setEnvelope(100, 50, 100, 50);
    slider("verticalSlider_volume")->setValue(50);

    std::atomic<bool> landedInPress { false };
    std::thread inFlight([&] {
        // The press starts with the key going down; the old note's last
        // buffer, a loud one, ends after that.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ld(isKeyUp) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        st(envAmp, 0.9);
        landedInPress = !ld(isKeyUp);
        server->thaw();
    });
    QTest::mousePress(key("E"), Qt::LeftButton);
    inFlight.join();
    QVERIFY(landedInPress);

    // Record until the note is well under way, then a little longer for the
    // monitor to deliver it.
    QVERIFY(waitUntil([] { return ld(envAmp) > 0.2; }, 20000));
    QTest::qWait(300);
    QTest::mouseRelease(key("E"), Qt::LeftButton);
    const std::vector<float> rec = recorder.stop();

    const long onset = firstAbove(rec, 0, 0.0);
    QVERIFY2(onset >= 0, "the new note was not heard");
    QVERIFY2(long(rec.size()) >= onset + 512, "the recording ends too early");
    // From 0 the attack reaches 1/44100 per sample: within its first buffer,
    // even with the first thousand samples of the stream unplayed, the sound
    // stays under 0.02. From the old note's amplitude it would be near 0.45.
    float peak = 0;
    for (long k = onset; k < onset + 512; k++)
        peak = std::max(peak, std::fabs(rec[size_t(k)]));
    qInfo("note heard from sample %ld, first buffer peaks at %.4f", onset, double(peak));
    QVERIFY2(peak < 0.05f, qPrintable(QString("first buffer peaks at %1").arg(peak)));
}

// Stop in the sustain leaves the amplitude where the note was; with no server
// and the stream closed the next press cannot open one, so no buffer can be
// rendered after it: the amplitude right after the press is the new note's
// start, 0.
void TestKeys::amplitudeLeftByStop()
{
    setEnvelope(1, 1, 100, 1);
    QTest::mousePress(key("A"), Qt::LeftButton);
    QVERIFY(waitUntil([] { return ld(adsrState) == 2 && ld(envAmp) == 1.0; }, 10000));
    QTest::mouseClick(window->findChild<QPushButton*>("pushButton_Stop"), Qt::LeftButton);
    QTest::mouseRelease(key("A"), Qt::LeftButton);
    QCOMPARE_EXACT(ld(envAmp), 1.0);

    server->kill();
    MainWindowTestAccess::dac(*window).closeStream();
    QTest::mousePress(key("E"), Qt::LeftButton);
    QVERIFY(!MainWindowTestAccess::dac(*window).isStreamOpen());
    QCOMPARE_EXACT(ld(envAmp), 0.0);
    QCOMPARE(ld(adsrState), 0);
    QTest::mouseRelease(key("E"), Qt::LeftButton);
}

QTEST_MAIN(TestKeys)
#include "tst_keys.moc"
