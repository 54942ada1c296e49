// SPDX-License-Identifier: GPL-3.0-or-later
#include "testaccess.h"

#include "harness/harness.h"

#include "exact.h"
#include "synth/voicestate.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSlider>
#include <QtTest>
#include <qcustomplot.h>

#include <algorithm>
#include <memory>

// Envelope parameters and the preview, driven through the real sliders of a
// real window.
class TestEnvelope : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void parameters_data();
    void parameters();
    void preview_data();
    void preview();
    void redrawKeepsStorage();
    void previewMatchesRenderer();
    void wheelBurstIsDrawnPerFrame();
    void cleanupTestCase();

private:
    void setSliders(int a, int d, int sl, int r);
    QString text(const char* label) const;

    // The member initializer runs when the test object is built, so it comes before initTestCase()
    // makes the window. Members are destroyed in reverse order, so the window must stay declared
    // after the server.
    std::unique_ptr<harness::PulseServer> server = harness::soundServerUnlessGiven();
    std::unique_ptr<MainWindow> window;
};

void TestEnvelope::initTestCase()
{
    // One window serves all the tests, so slider positions and the envelope's globals carry over
    // from one test to the next unless they are set again.
    window = std::make_unique<MainWindow>();
}

void TestEnvelope::cleanupTestCase()
{
    window.reset();
}

void TestEnvelope::init()
{
    // Qt Test calls this before each test function and before each data row, so no row starts from
    // the sliders the last one left.
    setSliders(50, 50, 25, 50);
}

// Takes slider positions, not times or levels: 50 on A, D or R is 500 ms, and 25 on SL is a level
// of 0.25.
void TestEnvelope::setSliders(int a, int d, int sl, int r)
{
    // findChild() looks a widget up by its object name and gives null when there is none, so these
    // strings must follow the names used in the window.
    window->findChild<QSlider*>("verticalSlider_A")->setValue(a);
    window->findChild<QSlider*>("verticalSlider_D")->setValue(d);
    window->findChild<QSlider*>("verticalSlider_SL")->setValue(sl);
    window->findChild<QSlider*>("verticalSlider_R")->setValue(r);
    // A slider's change may leave the redraw for a later frame. The tests read venv as soon as
    // this method returns, so the pending preview has to be settled first.
    MainWindowTestAccess::settlePreview(*window);
}

QString TestEnvelope::text(const char* label) const
{
    return window->findChild<QLabel*>(label)->text();
}

void TestEnvelope::parameters_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("d");
    QTest::addColumn<int>("sl");
    QTest::addColumn<int>("r");
    QTest::addColumn<double>("aInc");
    QTest::addColumn<double>("dInc");
    QTest::addColumn<double>("rInc");
    QTest::addColumn<double>("level");
    QTest::addColumn<int>("endA");
    QTest::addColumn<int>("endD");
    QTest::addColumn<int>("lenR");
    QTest::addColumn<QStringList>("readouts");

    // Position 50 is 500 ms, or 500 * 44.1 = 22050 samples. The attack climbs 1 / 22050 a sample,
    // the decay falls 0.75 / 22050 and the release 0.25 / 22050. The decay ends at 22050 + 22050 +
    // 1 = 44101, the extra sample being one more held at 1.0 between attack and decay.
    QTest::newRow("start") << 50 << 50 << 25 << 50 << 4.5351473922902495e-05
                           << 3.401360544217687e-05 << 1.1337868480725624e-05 << 0.25 << 22050
                           << 44101 << 22050 << QStringList { "500", "500", "0.25", "500" };
    QTest::newRow("attack 1") << 1 << 50 << 25 << 50 << 1.0 / 441 << 3.401360544217687e-05
                              << 1.1337868480725624e-05 << 0.25 << 441 << 22492 << 22050
                              << QStringList { "10", "500", "0.25", "500" };
    QTest::newRow("all 100") << 100 << 100 << 25 << 100 << 1.0 / (1000 * 44.1)
                             << 0.75 / (1000 * 44.1) << 0.25 / (1000 * 44.1) << 0.25 << 44100
                             << 88201 << 44100 << QStringList { "1000", "1000", "0.25", "1000" };
    // With no distance to fall the decay's increment is 0, yet its end stays at 44101: the sample
    // counts come from the times alone, whatever the level.
    QTest::newRow("sustain 100") << 50 << 50 << 100 << 50 << 4.5351473922902495e-05 << 0.0
                                 << 1.0 / 22050 << 1.0 << 22050 << 44101 << 22050
                                 << QStringList { "500", "500", "1", "500" };
    QTest::newRow("sustain 0") << 50 << 50 << 0 << 50 << 4.5351473922902495e-05 << 1.0 / 22050
                               << 0.0 << 0.0 << 22050 << 44101 << 22050
                               << QStringList { "500", "500", "0", "500" };
    // 57 * 0.01 is 0.5700000000000001, one bit above 57 / 100.
    QTest::newRow("sustain 57") << 50 << 50 << 57 << 50 << 4.5351473922902495e-05
                                << (1.0 - 0.5700000000000001) / 22050 << 0.5700000000000001 / 22050
                                << 0.5700000000000001 << 22050 << 44101 << 22050
                                << QStringList { "500", "500", "0.57", "500" };
    QTest::newRow("sustain 40") << 50 << 50 << 40 << 50 << 4.5351473922902495e-05
                                << 2.7210884353741494e-05 << 0.4 / 22050 << 0.4 << 22050 << 44101
                                << 22050 << QStringList { "500", "500", "0.4", "500" };
}

void TestEnvelope::parameters()
{
    QFETCH(int, a);
    QFETCH(int, d);
    QFETCH(int, sl);
    QFETCH(int, r);
    setSliders(a, d, sl, r);

    QFETCH(double, aInc);
    // QCOMPARE is fuzzy on doubles and would pass a value one bit off, which is the very
    // difference the "sustain 57" row is there to catch.
    QCOMPARE_EXACT(ld(attackInc), aInc);
    QFETCH(double, dInc);
    QCOMPARE_EXACT(ld(decayInc), dInc);
    QFETCH(double, rInc);
    QCOMPARE_EXACT(ld(releaseInc), rInc);
    QFETCH(double, level);
    QCOMPARE_EXACT(ld(lvlS), level);
    QTEST(sampEndA, "endA");
    QTEST(sampEndD, "endD");
    QTEST(sampLenR, "lenR");
    QCOMPARE(msA, a * 10);
    QCOMPARE(msD, d * 10);
    QCOMPARE(msR, r * 10);
    const QStringList readouts { text("label_Aval"), text("label_Dval"), text("label_SLval"),
        text("label_Rval") };
    QTEST(readouts, "readouts");
}

void TestEnvelope::preview_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("d");
    QTest::addColumn<int>("sl");
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("length");
    // Pairs of index and exact value.
    QTest::addColumn<QVector<QPointF>>("values");

    // The length is 176398 - 441 * (A + D + R), here 176398 - 441 * 150 = 110248. The level holds
    // from 44100 to 66149, and the release reaches 0.0 at 88199, 22050 samples later.
    QTest::newRow("start") << 50 << 50 << 25 << 50 << 110248
                           << QVector<QPointF> { { 22049, 1.0 }, { 22050, 1.0 }, { 44100, 0.25 },
                                  { 44101, 0.25 }, { 66149, 0.25 }, { 88199, 0.0 },
                                  { 110247, 0.0 } };
    // Once A + D + R reaches 200 there is neither plateau nor release: the preview stops where the
    // decay does, at 44101 samples.
    QTest::newRow("release 100") << 50 << 50 << 25 << 100 << 44101
                                 << QVector<QPointF> { { 44100, 0.25 } };
    // Here the decay would end at 88201, one sample past the axis, so the preview is cut at 88200
    // and its last value has not yet come down to the level.
    QTest::newRow("all 100") << 100 << 100 << 25 << 100 << 88200 << QVector<QPointF> {};
    // The note's decay ends at once; drawn over the decay's time at 1, it
    // leaves the plateau and the release where they are at any level.
    QTest::newRow("sustain 100") << 50 << 50 << 100 << 50 << 110248
                                 << QVector<QPointF> { { 22049, 1.0 }, { 44100, 1.0 },
                                        { 66149, 1.0 }, { 88199, 0.0 }, { 110247, 0.0 } };
    QTest::newRow("sustain 0") << 50 << 50 << 0 << 50 << 110248
                               << QVector<QPointF> { { 44100, 0.0 }, { 66149, 0.0 },
                                      { 110247, 0.0 } };
    QTest::newRow("attack 1") << 1 << 50 << 25 << 50 << 131857
                              << QVector<QPointF> { { 440, 1.0 }, { 441, 1.0 } };
    QTest::newRow("all 1") << 1 << 1 << 25 << 1 << 175075 << QVector<QPointF> {};
    // 199 and 200 stand on either side of the change: the first still has a plateau and a release,
    // the second ends with the decay.
    QTest::newRow("A+D+R 199") << 99 << 50 << 25 << 50 << 176398 - 441 * 199 << QVector<QPointF> {};
    QTest::newRow("A+D+R 200") << 100 << 50 << 25 << 50 << 44100 + 22050 + 1 << QVector<QPointF> {};
}

void TestEnvelope::preview()
{
    QFETCH(int, a);
    QFETCH(int, d);
    QFETCH(int, sl);
    QFETCH(int, r);
    QFETCH(int, length);
    QFETCH(QVector<QPointF>, values);
    setSliders(a, d, sl, r);
    // A state other than 0 is put in beforehand, so that the check for 0 further down proves that
    // drawing the preview resets it.
    st(adsrState, 2);
    MainWindowTestAccess::plot(*window);

    QCOMPARE(int(venv.size()), length);
    for (const QPointF& p : values)
        QCOMPARE_EXACT(venv[size_t(p.x())], p.y());
    QCOMPARE(ld(adsrState), 0);

    auto* plot = window->findChild<QCustomPlot*>("customPlot");
    QCOMPARE(plot->graphCount(), 1);
    QCOMPARE(plot->graph(0)->dataCount(), length);
    // The axis keeps its 88200 samples, 2 s, even when the preview is longer, as with 110248 at
    // the start.
    QCOMPARE(plot->xAxis->range(), QCPRange(0, 88200));
    QCOMPARE(plot->yAxis->range(), QCPRange(0, 1));

    if (QTest::currentDataTag() == QLatin1String("sustain 100"))
        QVERIFY(venv[66150] < 1.0 && venv[88198] > 0.0);
    if (QTest::currentDataTag() == QLatin1String("start")) {
        // The first 1.0, the first sample held at the level, the first 0.0.
        QVERIFY(venv[22048] < 1.0);
        QVERIFY(venv[44099] > 0.25);
        QVERIFY(venv[88198] > 0.0);
    }
    // The last sample is one decay step above the level: 0.25 + 0.75 / 44100 = 0.250017.
    if (QTest::currentDataTag() == QLatin1String("all 100"))
        QVERIFY(qAbs(venv.back() - 0.250017) < 1e-6);
    if (QTest::currentDataTag() == QLatin1String("A+D+R 199")) {
        int plateau = 0;
        // The plateau is 88200 - 441 * 199 = 441 samples long. Its first lies at sampEndD - 1, so
        // counting from sampEndD finds 440.
        for (int k = sampEndD; k < int(venv.size()) && venv[size_t(k)] == 0.25; k++)
            plateau++;
        QCOMPARE(plateau, 440);
    }
}

void TestEnvelope::redrawKeepsStorage()
{
    setSliders(1, 1, 25, 1); // the largest preview
    const double* data = venv.data();
    const size_t capacity = venv.capacity();
    setSliders(50, 50, 25, 50);
    setSliders(1, 1, 25, 1);
    // An unchanged address and capacity after shrinking and growing again show that the redraws
    // reused the vector's memory.
    QCOMPARE(venv.data(), data);
    QCOMPARE(venv.capacity(), capacity);
}

// Both run the same stage machine: over the attack and the decay the
// renderer's amplitude, sample by sample, is the preview's.
void TestEnvelope::previewMatchesRenderer()
{
    setSliders(20, 30, 40, 50);
    const std::vector<double> preview = venv;
    // The renderer is put at the start of a note with its key held, so that it goes from the decay
    // into the sustain and not into a release.
    st(envAmp, 0.0);
    st(adsrState, 0);
    st(isNoteOver, false);
    st(isKeyUp, false);
    // The preview's attack window may run one sample past the first 1.0.
    const int firstOne = int(std::find(preview.begin(), preview.end(), 1.0) - preview.begin());
    // The renderer does not repeat the 1.0, so past firstOne its samples are compared that many
    // places further on. With A at 20, sampEndA is 8820; a first 1.0 at 8819 gives a skip of 1,
    // one at 8820 gives 0.
    const int skip = sampEndA - firstOne;
    const int decayEnd
        = int(std::find(preview.begin() + sampEndA, preview.end(), ld(lvlS)) - preview.begin());
    // std::find gives the end when the level is not met, and the loop below, which includes
    // decayEnd, would then read past the preview.
    QVERIFY(decayEnd < int(preview.size()));
    double sample = 0;
    for (int k = 0; k + (k > firstOne ? skip : 0) <= decayEnd; k++) {
        // One frame a call lets envAmp be read after every single sample.
        MainWindow::sineADSRCallback(&sample, nullptr, 1, 0, 0, nullptr);
        QCOMPARE_EXACT(ld(envAmp), preview[size_t(k + (k > firstOne ? skip : 0))]);
    }
    QCOMPARE(ld(adsrState), 2);
}

// Ten thousand wheel steps on a slider, as fast as they come: each one is
// heard (the increments follow every step) but the plot is drawn at most
// once per displayed frame, and the last step's envelope is what it shows.
// Drawn at every step, the burst held a key pressed during it for seconds.
void TestEnvelope::wheelBurstIsDrawnPerFrame()
{
    auto* slider = window->findChild<QSlider*>("verticalSlider_A");
    auto* plot = window->findChild<QCustomPlot*>("customPlot");
    slider->setValue(1);
    int replots = 0;
    int steps = 0;
    connect(plot, &QCustomPlot::afterReplot, this, [&] { replots++; });
    connect(slider, &QSlider::valueChanged, this, [&] { steps++; });
    for (int i = 0; i < 10000; i++) {
        const QPoint at = slider->rect().center();
        // postEvent() takes ownership of the event. The whole burst is queued before any of it is
        // handled. Runs of 100 notches up and 100 down keep the slider moving instead of resting
        // at one end.
        QCoreApplication::postEvent(slider,
            new QWheelEvent(at, slider->mapToGlobal(at), QPoint(),
                QPoint(0, i % 200 < 100 ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false));
    }
    QElapsedTimer took;
    took.start();
    QCoreApplication::processEvents();
    QTest::qWait(50); // the last frame's redraw
    const qint64 ms = took.elapsed();
    // The lambdas hold references to local counters, so they must be gone before this function
    // returns; the window and its widgets live on.
    disconnect(plot, &QCustomPlot::afterReplot, this, nullptr);
    disconnect(slider, &QSlider::valueChanged, this, nullptr);
    qInfo("%d steps, %d replots in %lld ms", steps, replots, ms);
    // A notch against the end of the slider's range changes no value and sends no signal, so the
    // count stays below 10000.
    QVERIFY(steps > 1000);
    // One replot per 16 ms frame, and two to spare: 160 ms allow 160 / 16 + 2 = 12.
    QVERIFY2(replots <= ms / 16 + 2, qPrintable(QString::number(replots)));
    QCOMPARE(ld(attackInc), 1.0 / (slider->value() * 10 * 44.1));
    // Kept before a forced redraw: if the last deferred drawing had missed the final step, the
    // fresh preview would differ from this copy.
    const std::vector<double> shown = venv;
    MainWindowTestAccess::plot(*window);
    QVERIFY(shown == venv);
    QCOMPARE(plot->graph(0)->dataCount(), int(venv.size()));
}

QTEST_MAIN(TestEnvelope)
#include "tst_envelope.moc"
