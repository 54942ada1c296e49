// SPDX-License-Identifier: GPL-3.0-or-later
// The voice renderer, called buffer by buffer the way the library calls it.
#include "allocations.h"
#include "app/mainwindow.h"
#include "exact.h"
#include "harness/capture.h"
#include "synth/noteposition.h"
#include "synth/voicestate.h"

#include <QtTest>

#include <array>
#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

namespace {

constexpr unsigned kBuffer = 512;

int render(std::vector<double>& out, unsigned frames, RtAudioStreamStatus status = 0)
{
    out.assign(frames, -2.0);
    return MainWindow::sineADSRCallback(out.data(), nullptr, frames, 0.0, status, nullptr);
}

// Renders n samples in library-sized buffers, the last one shorter.
std::vector<double> renderSamples(long n)
{
    std::vector<double> all, out;
    while (n > 0) {
        const unsigned frames = unsigned(std::min<long>(n, kBuffer));
        render(out, frames);
        all.insert(all.end(), out.begin(), out.end());
        n -= frames;
    }
    return all;
}

// The voice state as a note start leaves it, with the envelope of the given
// times and level (the increments computed as the sliders' computation does).
void startNote(int ms, double level, double hz = 440.0, double volume = 0.5)
{
    st(attackInc, 1.0 / (ms * 44.1));
    st(decayInc, (1.0 - level) / (ms * 44.1));
    st(releaseInc, level / (ms * 44.1));
    st(lvlS, level);
    st(sliderVolume, volume);
    st(freq, hz);
    st(envAmp, 0.0);
    st(adsrState, 0);
    st(isNoteOver, false);
    st(isKeyUp, false);
}

// With the step 0 and a held amplitude of 1 the renderer writes sin(phase):
// a look at its private phase that leaves the phase where it was.
double sinOfPhase()
{
    const double f = ld(freq), e = ld(envAmp), v = ld(sliderVolume);
    const int s = ld(adsrState);
    st(freq, 0.0);
    st(envAmp, 1.0);
    st(sliderVolume, 1.0);
    st(adsrState, 9);
    std::vector<double> out;
    render(out, 1);
    st(freq, f);
    st(envAmp, e);
    st(sliderVolume, v);
    st(adsrState, s);
    return out[0];
}

// A pure sine obeys s[k+1] = 2 cos(w) s[k] - s[k-1]; a jump in phase or
// amplitude breaks it.
int recurrenceBreaks(const std::vector<double>& s, double step)
{
    int breaks = 0;
    const double c = 2 * std::cos(step);
    for (size_t k = 1; k + 1 < s.size(); k++)
        if (std::fabs(s[k + 1] - (c * s[k] - s[k - 1])) > 1e-9)
            breaks++;
    return breaks;
}

} // namespace

class TestRenderer : public QObject {
    Q_OBJECT

private slots:
    void firstBufferOfTheProcess();
    void stageTurnsWithStartSettings();
    void keyReleasedDuringAttack();
    void levelsZeroAndOneEnd_data();
    void levelsZeroAndOneEnd();
    void noFrames();
    void noteOverAtEntry();
    void underflowMessage();
    void stageOutsideRange();
    void phaseRunsOn_data();
    void phaseRunsOn();
    void noAllocationNoLock();
    void notePositionNoAllocationNoLock();
    void anHourOfPlaying();
};

// Runs first: the phase starts at 0, so every sample of the first buffer
// can be written down.
void TestRenderer::firstBufferOfTheProcess()
{
    startNote(500, 0.25);
    std::vector<double> out;
    QCOMPARE(render(out, kBuffer), 0);
    const double step = 440.0 * 0.00014247585730565955;
    double ph = 0, env = 0;
    QCOMPARE_EXACT(out[0], 0.0);
    for (unsigned i = 0; i < kBuffer; i++) {
        env = env + ld(attackInc);
        QCOMPARE_EXACT(out[i], std::sin(ph) * (env * 0.5));
        ph = ph + step;
        if (ph >= kTwoPi)
            ph = ph - kTwoPi;
    }
    QCOMPARE_EXACT(ld(envAmp), env);
}

// The 22050th sample of the note is the first at 1.0, the 22050th of the
// decay the first held at 0.25, the 22050th of the release the first at 0.
void TestRenderer::stageTurnsWithStartSettings()
{
    startNote(500, 0.25);
    renderSamples(22049);
    QCOMPARE(ld(adsrState), 0);
    QVERIFY(ld(envAmp) < 1.0);
    renderSamples(1);
    QCOMPARE(ld(adsrState), 1);
    QCOMPARE_EXACT(ld(envAmp), 1.0);

    renderSamples(22049);
    QCOMPARE(ld(adsrState), 1);
    QVERIFY(ld(envAmp) > 0.25);
    renderSamples(1);
    QCOMPARE(ld(adsrState), 2);
    QCOMPARE_EXACT(ld(envAmp), 0.25);

    renderSamples(3000); // sustain, key held
    QCOMPARE(ld(adsrState), 2);
    st(isKeyUp, true);
    // The first sample of the next buffer still sustains and turns the stage.
    renderSamples(1);
    QCOMPARE(ld(adsrState), 3);
    QCOMPARE_EXACT(ld(envAmp), 0.25);

    renderSamples(22049);
    QVERIFY(!ld(isNoteOver));
    QVERIFY(ld(envAmp) > 0.0);
    // The release ends inside this buffer: the rest of it is silent, result 0.
    std::vector<double> out;
    QCOMPARE(render(out, kBuffer), 0);
    QVERIFY(ld(isNoteOver));
    QCOMPARE_EXACT(ld(envAmp), 0.0);
    QCOMPARE(ld(adsrState), 3);
    for (unsigned i = 0; i < kBuffer; i++)
        QCOMPARE_EXACT(out[i], 0.0);
    // The next call ends the note.
    QCOMPARE(render(out, kBuffer), 1);
    for (unsigned i = 0; i < kBuffer; i++)
        QCOMPARE_EXACT(out[i], 0.0);
}

void TestRenderer::keyReleasedDuringAttack()
{
    startNote(500, 0.25);
    renderSamples(1000);
    st(isKeyUp, true);
    renderSamples(22049 - 1000);
    QCOMPARE(ld(adsrState), 0);
    renderSamples(1);
    QCOMPARE_EXACT(ld(envAmp), 1.0);
    renderSamples(22050);
    QCOMPARE_EXACT(ld(envAmp), 0.25);
    QCOMPARE(ld(adsrState), 2);
    // The sustain lasts one sample.
    renderSamples(1);
    QCOMPARE(ld(adsrState), 3);
    renderSamples(22050);
    QVERIFY(ld(isNoteOver));
}

void TestRenderer::levelsZeroAndOneEnd_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<long>("decay"); // samples to the sustain stage
    QTest::addColumn<long>("release"); // samples from the key's release to the end
    // Sustain 1: the decay has nothing to fall and ends at its first
    // sample; the release falls from 1 over its 500 ms.
    QTest::newRow("sustain 1") << 1.0 << 1L << 22051L;
    // Sustain 0: the release has nothing to fall; its first sample ends it.
    QTest::newRow("sustain 0") << 0.0 << 22050L << 2L;
}

void TestRenderer::levelsZeroAndOneEnd()
{
    QFETCH(double, level);
    QFETCH(long, decay);
    QFETCH(long, release);
    startNote(500, level);
    renderSamples(22050);
    QCOMPARE(ld(adsrState), 1);
    long n = 0;
    for (; ld(adsrState) == 1 && n < 44100; n++)
        renderSamples(1);
    QVERIFY2(std::labs(n - decay) <= 1, qPrintable(QString::number(n)));
    QCOMPARE_EXACT(ld(envAmp), level);
    // Held, the note holds its level.
    const std::vector<double> held = renderSamples(44100 * 5);
    QCOMPARE(ld(adsrState), 2);
    double peak = 0;
    for (size_t k = held.size() - 44100; k < held.size(); k++)
        peak = std::max(peak, std::fabs(held[k]));
    QVERIFY(std::fabs(peak - level * 0.5) < 1e-4);

    st(isKeyUp, true);
    n = 0;
    for (; !ld(isNoteOver) && n < 44100 * 10; n++)
        renderSamples(1);
    QVERIFY2(std::labs(n - release) <= 1, qPrintable(QString::number(n)));
    QCOMPARE_EXACT(ld(envAmp), 0.0);
    std::vector<double> out;
    QCOMPARE(render(out, kBuffer), 1);
}

void TestRenderer::noFrames()
{
    startNote(500, 0.25);
    renderSamples(700);
    const double before = sinOfPhase();
    const double amp = ld(envAmp);
    harness::StdoutCapture capture;
    std::vector<double> out;
    QCOMPARE(render(out, 0, RTAUDIO_OUTPUT_UNDERFLOW), 0);
    QCOMPARE(capture.text(), std::string("Stream underflow detected!\n"));
    QCOMPARE_EXACT(sinOfPhase(), before);
    QCOMPARE_EXACT(ld(envAmp), amp);
    QCOMPARE(ld(adsrState), 0);
}

void TestRenderer::noteOverAtEntry()
{
    startNote(500, 0.25);
    renderSamples(300);
    const double before = sinOfPhase();
    const double amp = ld(envAmp);
    st(isNoteOver, true);
    harness::StdoutCapture capture;
    std::vector<double> out;
    QCOMPARE(render(out, kBuffer, RTAUDIO_OUTPUT_UNDERFLOW), 1);
    for (double v : out)
        QCOMPARE_EXACT(v, 0.0);
    QCOMPARE(capture.text(), std::string());
    st(isNoteOver, false);
    QCOMPARE_EXACT(sinOfPhase(), before);
    QCOMPARE_EXACT(ld(envAmp), amp);
}

// The status bit only adds the message: the buffer, the envelope and the
// result are those of the same voice state rendered without it. The sine is
// held at one phase (frequency 0) so that both renders start from it.
void TestRenderer::underflowMessage()
{
    startNote(500, 0.25);
    renderSamples(300);
    while (std::fabs(sinOfPhase()) < 0.5)
        renderSamples(1);
    st(freq, 0.0);
    const double amp = ld(envAmp);
    std::vector<double> plain, flagged;
    QCOMPARE(render(plain, kBuffer), 0);
    const double ampAfter = ld(envAmp);
    st(envAmp, amp);
    harness::StdoutCapture capture;
    QCOMPARE(render(flagged, kBuffer, RTAUDIO_OUTPUT_UNDERFLOW), 0);
    QCOMPARE(capture.text(), std::string("Stream underflow detected!\n"));
    QCOMPARE_EXACT(ld(envAmp), ampAfter);
    QCOMPARE(ld(adsrState), 0);
    for (unsigned i = 0; i < kBuffer; i++)
        QCOMPARE_EXACT(flagged[i], plain[i]);
    QVERIFY(plain.back() != plain.front());
}

void TestRenderer::stageOutsideRange()
{
    startNote(500, 0.25);
    st(envAmp, 0.6);
    st(adsrState, 4);
    std::vector<double> out;
    QCOMPARE(render(out, kBuffer), 0);
    QCOMPARE(ld(adsrState), 4);
    QCOMPARE_EXACT(ld(envAmp), 0.6);
    QCOMPARE(recurrenceBreaks(out, 440.0 * 0.00014247585730565955), 0);
    double peak = 0;
    for (double v : out)
        peak = std::max(peak, std::fabs(v));
    QVERIFY(peak > 0.29 && peak <= 0.6 * 0.5);
}

void TestRenderer::phaseRunsOn_data()
{
    QTest::addColumn<double>("hz");
    QTest::newRow("lowest note") << 32.70319566257483;
    QTest::newRow("A 440") << 440.0;
    QTest::newRow("highest note") << 4186.009044809578;
}

// Across buffers, wraps and note starts the sine goes on without a jump.
void TestRenderer::phaseRunsOn()
{
    QFETCH(double, hz);
    const double step = hz * 0.00014247585730565955;
    startNote(500, 0.25, hz, 1.0);
    st(adsrState, 5); // hold the amplitude
    st(envAmp, 1.0);
    std::vector<double> s = renderSamples(kBuffer * 40);
    // A note start between two buffers: a new attack, the same phase.
    const double last = s.back();
    std::vector<double> next;
    startNote(500, 0.25, hz, 1.0);
    st(adsrState, 5);
    st(envAmp, 1.0);
    render(next, kBuffer);
    s.insert(s.end(), next.begin(), next.end());
    QCOMPARE(recurrenceBreaks(s, step), 0);
    QVERIFY(last != 0.0);
    for (double v : s)
        QVERIFY(std::fabs(v) <= 1.0);
}

void TestRenderer::noAllocationNoLock()
{
    std::vector<double> out(kBuffer);
    startNote(10, 0.5, 4186.009044809578);
    counting = true;
    for (int note = 0; note < 200; note++) {
        st(envAmp, 0.0);
        st(adsrState, 0);
        st(isNoteOver, false);
        st(isKeyUp, note % 2 == 0);
        for (int b = 0; b < 20; b++)
            MainWindow::sineADSRCallback(out.data(), nullptr, kBuffer, 0.0, 0, nullptr);
        st(isKeyUp, true);
        for (int b = 0; b < 10; b++)
            MainWindow::sineADSRCallback(out.data(), nullptr, kBuffer, 0.0, 0, nullptr);
    }
    counting = false;
    QCOMPARE(allocations, 0L);
    QCOMPARE(locks, 0L);
    // The counters do count on this thread.
    counting = true;
    auto* probe = new std::vector<double>(10);
    counting = false;
    delete probe;
    QVERIFY(allocations > 0);
}

// The stream's record of its buffers for the playhead, written after each
// renderer call as the stream wrapper does, note after note: no allocation,
// no lock. What the GUI thread reads back is the newest buffers, in order.
void TestRenderer::notePositionNoAllocationNoLock()
{
    std::vector<double> out(kBuffer);
    startNote(10, 0.5, 4186.009044809578);
    const long first = [] {
        NotePosition::Buffer b;
        return notePosition.latest(&b, 1) ? b.end() : 0L;
    }();
    allocations = 0;
    locks = 0;
    counting = true;
    for (unsigned note = 2; note <= 400; note += 2) {
        st(envAmp, 0.0);
        st(adsrState, 0);
        st(isNoteOver, false);
        st(isKeyUp, note % 4 == 0);
        for (int b = 0; b < 30; b++) {
            if (b == 20)
                st(isKeyUp, true);
            MainWindow::sineADSRCallback(out.data(), nullptr, kBuffer, 0.0, 0, nullptr);
            notePosition.publish(note, kBuffer);
        }
    }
    counting = false;
    QCOMPARE(allocations, 0L);
    QCOMPARE(locks, 0L);

    NotePosition::Buffer b[NotePosition::kSlots + 1];
    QCOMPARE(notePosition.latest(b, NotePosition::kSlots + 1), NotePosition::kSlots);
    QCOMPARE(b[0].end(), first + 200L * 30 * kBuffer);
    QCOMPARE(b[0].note, 400u);
    QCOMPARE(b[0].noteStart, b[0].end() - 30L * kBuffer);
    QVERIFY(b[0].over);
    QCOMPARE(b[0].amplitude, 0.0);
    for (int i = 0; i + 1 < NotePosition::kSlots; i++) {
        QCOMPARE(b[i + 1].end(), b[i].start);
        QVERIFY(b[i + 1].madeNs <= b[i].madeNs);
    }
    QCOMPARE(b[30].note, 398u);
    QCOMPARE(b[30].stage, 3);
}

// An hour at the highest note, the key held at full level and volume: the
// output stays within the volume, and the phase stays wrapped. Unwrapped, it
// would reach about 1e8 radians, where one step's rounding (about 1e-8)
// breaks the sine's recurrence far beyond its tolerance.
void TestRenderer::anHourOfPlaying()
{
    const double hz = 4186.009044809578;
    startNote(10, 1.0, hz, 0.8);
    std::vector<double> out;
    double peak = 0;
    const long buffers = 3600L * 44100 / kBuffer;
    for (long b = 0; b < buffers; b++) {
        QCOMPARE(render(out, kBuffer), 0);
        for (double v : out)
            peak = std::max(peak, std::fabs(v));
    }
    QVERIFY(peak <= 0.8);
    QVERIFY(peak > 0.79);
    std::vector<double> last = renderSamples(kBuffer * 4);
    QCOMPARE(recurrenceBreaks(last, hz * 0.00014247585730565955), 0);
    QCOMPARE(ld(adsrState), 2); // sustain 1.0, the key held
}

QTEST_GUILESS_MAIN(TestRenderer)
#include "tst_renderer.moc"
