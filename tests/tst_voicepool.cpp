// SPDX-License-Identifier: GPL-3.0-or-later
// The voice pool, driven buffer by buffer as the stream's callback drives it.
#include "allocations.h"
#include "exact.h"
#include "synth/noterender.h"
#include "synth/notesettings.h"
#include "synth/softknee.h"
#include "synth/voicepool.h"
#include "synth/voicestate.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr unsigned kBuffer = kBufferFrames;

// The sliders' envelope and volume, as the window sets them.
void setEnvelope(const NoteSettings& s)
{
    const EnvelopeSteps steps = EnvelopeSteps::of(
        s.attackMs, s.decayMs, NoteSettings::levelOf(s.sustainSteps), s.releaseMs);
    st(attackInc, steps.attackInc);
    st(decayInc, steps.decayInc);
    st(releaseInc, steps.releaseInc);
    st(lvlS, steps.level);
    st(sliderVolume, NoteSettings::levelOf(s.volumeSteps));
}

NoteSettings envelope(int a, int d, int sustainSteps, int r, int volumeSteps = 100)
{
    return NoteSettings::of(a, d, sustainSteps, r, volumeSteps, NoteSettings().note);
}

std::unique_ptr<VoicePool> poolOf(int voices)
{
    auto pool = std::make_unique<VoicePool>();
    pool->setVoices(voices);
    return pool;
}

// Appends n buffers of the pool's output.
void renderBuffers(VoicePool& pool, std::vector<double>& all, int n)
{
    double out[kBuffer];
    for (int i = 0; i < n; i++) {
        pool.render(out, kBuffer, 0);
        all.insert(all.end(), out, out + kBuffer);
    }
}

double largestStep(const std::vector<double>& s, size_t from, size_t to)
{
    double step = 0;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, s.size()); i++)
        step = std::max(step, std::fabs(s[i] - s[i - 1]));
    return step;
}

// What a full-scale sine at the highest key's pitch steps by, at most.
double sineStepBound()
{
    const int highestKey = kLowestStartNote + kOctave * (kStartNoteCount - 1) + kKeyCount - 1;
    return 2 * std::sin(noteFrequency(highestKey) * kPhasePerHz / 2);
}

double hz(int note)
{
    return noteFrequency(note);
}

} // namespace

class TestVoicePool : public QObject {
    Q_OBJECT

private slots:
    void oneVoiceIsTheRenderersNote_data();
    void oneVoiceIsTheRenderersNote();
    void voicesSoundTogether_data();
    void voicesSoundTogether();
    void kneeBendsOnlyAboveItsThreshold();
    void stealing_data();
    void stealing();
    void stealFadesOut_data();
    void stealFadesOut();
    void sixteenVoicesStayWithinFullScale();
    void bendKeepsThePhase();
    void releaseAllAndSilence();
    void sustainToZeroInTheRelease();
    void noAllocationOrLock();
};

// A note alone in the pool is the note the stream's renderer plays, to the
// bit, however many voices the pool has: the same loop at the same volume.
void TestVoicePool::oneVoiceIsTheRenderersNote_data()
{
    QTest::addColumn<int>("voices");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("d");
    QTest::addColumn<int>("sl");
    QTest::addColumn<int>("r");
    QTest::addColumn<double>("hold");
    for (int voices : { 1, 8, 16 })
        QTest::addRow("start settings, %d voices", voices)
            << voices << 500 << 500 << 25 << 500 << 1.5;
    QTest::newRow("tap: released in the attack") << 4 << 100 << 200 << 60 << 300 << 0.01;
    QTest::newRow("pluck") << 2 << 10 << 400 << 0 << 200 << 0.5;
    QTest::newRow("organ") << 16 << 10 << 10 << 100 << 50 << 0.5;
}

void TestVoicePool::oneVoiceIsTheRenderersNote()
{
    QFETCH(int, voices);
    QFETCH(int, a);
    QFETCH(int, d);
    QFETCH(int, sl);
    QFETCH(int, r);
    QFETCH(double, hold);
    NoteSettings s = envelope(a, d, sl, r, 70);
    s.note = 69;
    setEnvelope(s);
    const std::vector<double> expected = NoteRender::samples(s, hold);

    auto pool = poolOf(voices);
    pool->noteOn(1, hz(69), 1.0);
    std::vector<double> got;
    const long holdSamples = std::lround(hold * kSampleRate);
    while (got.size() < expected.size()) {
        if (long(got.size()) >= holdSamples)
            pool->noteOff(1);
        renderBuffers(*pool, got, 1);
    }
    for (size_t i = 0; i < expected.size(); i++)
        if (got[i] != expected[i])
            QFAIL(qPrintable(QString("sample %1: %2, the renderer's %3")
                                 .arg(i)
                                 .arg(got[i], 0, 'g', 17)
                                 .arg(expected[i], 0, 'g', 17)));
    renderBuffers(*pool, got, 2);
    QCOMPARE(pool->sounding(), 0);
    QVERIFY(ld(isNoteOver));
}

// Three notes started a buffer apart, released a buffer apart: the mix is
// each note on its own at the volume, each with its own stage; it passes
// the knee, which a quiet chord's sum leaves as it is.
void TestVoicePool::voicesSoundTogether_data()
{
    QTest::addColumn<int>("volume");
    QTest::newRow("quiet: the sum under the knee") << 25;
    QTest::newRow("loud: the sum bent") << 90;
}

void TestVoicePool::voicesSoundTogether()
{
    QFETCH(int, volume);
    NoteSettings s = envelope(50, 100, 50, 100, volume);
    setEnvelope(s);
    const int notes[] = { 60, 64, 67 };
    std::vector<std::vector<double>> alone;
    for (int i = 0; i < 3; i++) {
        s.note = notes[i];
        alone.push_back(NoteRender::samples(s, 0.5));
        alone.back().insert(alone.back().begin(), size_t(i) * kBuffer, 0.0);
    }
    auto pool = poolOf(3);
    std::vector<double> mix;
    const int holdBuffers = int(std::ceil(0.5 * kSampleRate / kBuffer));
    for (int b = 0; mix.size() < alone[2].size(); b++) {
        if (b < 3)
            pool->noteOn(VoicePool::Id(b + 1), hz(notes[b]), 1.0);
        if (b >= holdBuffers && b < holdBuffers + 3)
            pool->noteOff(VoicePool::Id(b - holdBuffers + 1));
        renderBuffers(*pool, mix, 1);
        if (b == 2)
            QCOMPARE(pool->sounding(), 3);
    }
    double loudest = 0;
    for (size_t i = 0; i < alone[2].size(); i++) {
        double sum = 0;
        for (const auto& note : alone)
            sum += i < note.size() ? note[i] : 0.0;
        loudest = std::max(loudest, std::fabs(sum));
        if (mix[i] != SoftKnee::apply(sum))
            QFAIL(qPrintable(QString("sample %1: %2 against %3").arg(i).arg(mix[i]).arg(sum)));
    }
    QVERIFY(volume > 50 ? loudest > 1.0 : loudest <= SoftKnee::kThreshold);
}

// Which voice a note takes: a silent one, else the one released longest
// ago, else the one held longest.
void TestVoicePool::stealing_data()
{
    QTest::addColumn<int>("voices");
    // n: on, f: off, w: wait for every released note to end; note ids count
    // from 1 in the order of their "n".
    QTest::addColumn<QString>("events");
    QTest::addColumn<QList<int>>("stolen");
    QTest::newRow("oldest held") << 2 << "nnn" << QList<int> { 1 };
    QTest::newRow("17 notes in 16 voices") << 16 << QString(17, 'n') << QList<int> { 1 };
    QTest::newRow("a released note before a held older one") << 2 << "nn2n" << QList<int> { 2 };
    QTest::newRow("the oldest released") << 3 << "nnn21n" << QList<int> { 2 };
    QTest::newRow("a silent voice before any") << 2 << "nn1wn" << QList<int> { 1 };
    QTest::newRow("steals in turn") << 2 << "nnnn" << QList<int> { 1, 2 };
}

void TestVoicePool::stealing()
{
    QFETCH(int, voices);
    QFETCH(QString, events);
    QFETCH(QList<int>, stolen);
    setEnvelope(envelope(10, 10, 50, 1000));
    auto pool = poolOf(voices);
    std::vector<double> out;
    int next = 0;
    for (QChar c : events) {
        if (c == 'n') {
            next++;
            pool->noteOn(VoicePool::Id(next), hz(48 + next), 1.0);
        } else if (c == 'w') {
            renderBuffers(*pool, out, 100);
        } else {
            pool->noteOff(VoicePool::Id(c.digitValue()));
        }
        renderBuffers(*pool, out, 1);
    }
    for (int id = 1; id <= next; id++) {
        const bool gone = stolen.contains(id);
        QVERIFY2(pool->holds(VoicePool::Id(id)) != gone,
            qPrintable(QString("note %1 %2").arg(id).arg(gone ? "still sounds" : "was taken")));
    }
}

// A voice taken while it sounds, in each stage: no step in the output
// larger than a full-scale sine at the highest key makes, and far smaller
// than the step that cutting it would make.
void TestVoicePool::stealFadesOut_data()
{
    QTest::addColumn<int>("stealAt"); // buffers after the first note's start
    QTest::addColumn<int>("releaseAt"); // -1: held
    QTest::addColumn<int>("stage");
    QTest::newRow("attack") << 10 << -1 << 0;
    QTest::newRow("decay") << 50 << -1 << 1;
    QTest::newRow("sustain") << 120 << -1 << 2;
    QTest::newRow("release") << 130 << 120 << 3;
}

void TestVoicePool::stealFadesOut()
{
    QFETCH(int, stealAt);
    QFETCH(int, releaseAt);
    QFETCH(int, stage);
    setEnvelope(envelope(200, 500, 90, 1000));
    auto pool = poolOf(1);
    std::vector<double> out;
    pool->noteOn(1, hz(45), 1.0);
    for (int b = 0; b < stealAt; b++) {
        if (b == releaseAt)
            pool->noteOff(1);
        renderBuffers(*pool, out, 1);
    }
    QCOMPARE(pool->stageOf(0), stage);
    const double before = largestStep(out, out.size() - kBuffer, out.size());
    const size_t at = out.size();
    // The note is cut at a peak of its sine, where a cut steps the most.
    const double level = std::fabs(out.back());
    pool->noteOn(2, hz(93), 1.0);
    renderBuffers(*pool, out, 4);
    const double step = largestStep(out, at - 1, at + 2 * kBuffer);
    QVERIFY2(step < sineStepBound(), qPrintable(QString::number(step)));
    // The fade adds at most its own slope to the old note's step and the new
    // note's rise.
    const double newNote = largestStep(out, at + 2 * kBuffer, out.size());
    QVERIFY2(step <= before + newNote + level / VoicePool::kFadeFrames + 1e-12,
        qPrintable(QString("%1 against %2 and %3").arg(step).arg(before).arg(newNote)));
    QVERIFY(pool->holds(2) && !pool->holds(1));
}

// Sixteen voices of one note at sustain 1, volume 1 and full velocity, in
// phase, and a seventeenth note that takes a voice at full level: never at
// full scale, however far the sum goes over.
void TestVoicePool::sixteenVoicesStayWithinFullScale()
{
    setEnvelope(envelope(10, 10, 100, 100));
    auto pool = poolOf(16);
    for (int i = 0; i < 16; i++)
        pool->noteOn(VoicePool::Id(i + 1), hz(69), 1.0);
    std::vector<double> out;
    renderBuffers(*pool, out, 20);
    pool->noteOn(17, hz(70), 1.0);
    renderBuffers(*pool, out, 100);
    const double peak = std::fabs(*std::max_element(
        out.begin(), out.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); }));
    QVERIFY2(peak < 1.0, qPrintable(QString::number(peak, 'g', 17)));
    // In phase, the sum reaches the bound.
    QVERIFY2(peak > 0.99, qPrintable(QString::number(peak)));
}

// Up to the threshold every sample passes to the bit; above it the curve
// rises with it, no steeper than the sum, and stays under full scale. A
// note at volume 1 alone peaks within 1 dB of full scale.
void TestVoicePool::kneeBendsOnlyAboveItsThreshold()
{
    double last = SoftKnee::apply(0.0);
    for (int k = 1; k <= 200000; k++) {
        const double x = k * 1e-4;
        const double y = SoftKnee::apply(x);
        if (x <= SoftKnee::kThreshold)
            QCOMPARE_EXACT(y, x);
        QVERIFY2(y >= last && y - last <= 1e-4 + 1e-15 && y < 1.0,
            qPrintable(QString("%1 at %2").arg(y, 0, 'g', 17).arg(x)));
        QCOMPARE_EXACT(SoftKnee::apply(-x), -y);
        last = y;
    }
    QVERIFY(20 * std::log10(SoftKnee::apply(1.0)) > -1.0);
}

// A bend changes the pitch from the next buffer on, the sine running on from
// its phase: no step beyond the sine's own.
void TestVoicePool::bendKeepsThePhase()
{
    setEnvelope(envelope(10, 10, 100, 100));
    auto pool = poolOf(2);
    pool->noteOn(1, 440.0, 1.0);
    std::vector<double> out;
    renderBuffers(*pool, out, 10);
    const size_t at = out.size();
    pool->setBend(std::exp2(2.0 / 12));
    renderBuffers(*pool, out, 40);
    pool->setBend(1.0);
    // Upward zero crossings over the bent second: its pitch.
    int crossings = 0;
    for (size_t i = at + 1; i < out.size(); i++)
        crossings += out[i - 1] < 0 && out[i] >= 0;
    const double seconds = double(out.size() - at) / kSampleRate;
    QVERIFY2(std::fabs(crossings / seconds - 440.0 * std::exp2(2.0 / 12)) < 2.0 / seconds,
        qPrintable(QString::number(crossings / seconds)));
    const double bentStep = 2 * std::sin(440.0 * std::exp2(2.0 / 12) * kPhasePerHz / 2);
    QVERIFY(largestStep(out, at - 1, at + 1) <= bentStep + 1e-12);
}

void TestVoicePool::releaseAllAndSilence()
{
    setEnvelope(envelope(10, 10, 50, 200));
    auto pool = poolOf(4);
    for (int i = 1; i <= 3; i++)
        pool->noteOn(VoicePool::Id(i), hz(60 + i), 1.0);
    std::vector<double> out;
    renderBuffers(*pool, out, 5);
    pool->releaseAll();
    renderBuffers(*pool, out, 1);
    for (int v = 0; v < 3; v++)
        QCOMPARE(pool->stageOf(v), 3);
    // Silence: quiet within the fade, with no step beyond the sine's own.
    const size_t at = out.size();
    pool->silence();
    renderBuffers(*pool, out, 1);
    QCOMPARE(pool->sounding(), 0);
    for (size_t i = at + VoicePool::kFadeFrames; i < out.size(); i++)
        QCOMPARE(out[i], 0.0);
    QVERIFY(largestStep(out, at - 1, out.size()) < sineStepBound());
    double silent[kBuffer];
    QCOMPARE(pool->render(silent, kBuffer, 0), 1);
    QVERIFY(ld(isNoteOver));
}

// The sustain slider brought to 0 while a note is in its release leaves the
// release no step to fall by: the voice fades out as a stolen one does,
// rather than sounding on at the level it had.
void TestVoicePool::sustainToZeroInTheRelease()
{
    setEnvelope(envelope(10, 10, 50, 1000, 50));
    auto pool = poolOf(2);
    pool->noteOn(1, hz(57), 1.0);
    std::vector<double> out;
    renderBuffers(*pool, out, 10);
    pool->noteOff(1);
    renderBuffers(*pool, out, 10);
    QCOMPARE(pool->stageOf(0), 3);
    setEnvelope(envelope(10, 10, 0, 1000, 50));
    const size_t at = out.size();
    renderBuffers(*pool, out, 2);
    QCOMPARE(pool->sounding(), 0);
    for (size_t i = at + VoicePool::kFadeFrames; i < out.size(); i++)
        QCOMPARE(out[i], 0.0);
    QVERIFY(largestStep(out, at - 1, out.size()) < sineStepBound() * 0.5);
    double silent[kBuffer];
    QCOMPARE(pool->render(silent, kBuffer, 0), 1);
}

// The audio thread's work: events taken, voices stolen, sixteen voices mixed.
void TestVoicePool::noAllocationOrLock()
{
    setEnvelope(envelope(10, 10, 50, 20));
    auto pool = poolOf(16);
    double out[kBuffer];
    allocations = locks = 0;
    for (int i = 0; i < 40; i++) {
        pool->noteOn(VoicePool::Id(i + 1), hz(40 + i), 1.0);
        if (i % 3 == 0)
            pool->noteOff(VoicePool::Id(i));
        counting = true;
        pool->render(out, kBuffer, 0);
        counting = false;
    }
    QCOMPARE(allocations, 0L);
    QCOMPARE(locks, 0L);
}

QTEST_GUILESS_MAIN(TestVoicePool)
#include "tst_voicepool.moc"
