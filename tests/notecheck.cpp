// SPDX-License-Identifier: GPL-3.0-or-later
#include "notecheck.h"

#include "app/mainwindow.h"
#include "synth/voicestate.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace harness;

namespace notecheck {

// The sample before must lie above the level, or the attack passing through it on the way up could
// count. With a sustain of 0.25, the envelope 0.5, 0.3, 0.25 gives 2; one that never comes down to
// the level gives its length.
long decayEnd(const std::vector<double>& held)
{
    const double level = ld(lvlS);
    for (size_t k = 1; k < held.size(); k++)
        if (held[k] == level && held[k - 1] > level)
            return long(k);
    return long(held.size());
}

// Steps the renderer's own callback one frame a call and notes envAmp after each, so the amplitude
// comes back, not the sine. It overwrites the renderer's shared state, of which only noteHolder is
// put back.
std::vector<double> rendererEnvelope(long keyUpAt, long length)
{
    std::vector<double> env(static_cast<size_t>(length), 0.0);
    // The key alone says when it is up: no window's note holds the voice.
    const std::uint64_t holder = noteHolder.exchange(0);
    // Back to the start of a note: checkNote renders several envelopes in a row, and each must
    // begin alike.
    st(envAmp, 0.0);
    st(adsrState, 0);
    st(isNoteOver, false);
    double sample;
    for (long k = 0; k < length; k++) {
        st(isKeyUp, k >= keyUpAt);
        MainWindow::sineADSRCallback(&sample, nullptr, 1, 0, 0, nullptr);
        env[size_t(k)] = ld(envAmp);
    }
    noteHolder.store(holder);
    return env;
}

NoteFit checkNote(const std::vector<float>& rec, long from, double hz, double volume,
    long earliestKeyUp, long heardUntil, long* keyUpAt)
{
    const double step = hz * kStepPerHz;
    // Six seconds at 44100 a second. An earliestKeyUp of this or more stands for a key that stays
    // down.
    const long length = 88200 * 3;
    const std::vector<double> held = rendererEnvelope(length, length);
    const long onset = firstAbove(rec, from, 0.0);
    if (onset < 0) {
        QTest::qFail("no note was heard", __FILE__, __LINE__);
        return {};
    }
    // A dropout delays the rest of the note, which must still be the
    // renderer's, sample for sample.
    long end = heardUntil >= 0 ? std::min(heardUntil, long(rec.size())) : long(rec.size());
    // Trailing zeros are left out of the search, or the silence after the note could be taken for
    // a dropout.
    long last = end - 1;
    while (last >= onset && rec[size_t(last)] == 0.0f)
        last--;
    std::vector<Dropout> dropouts;
    const std::vector<float> heard = withoutDropouts(rec, onset, last + 1, &dropouts);
    long dropped = 0;
    for (const Dropout& d : dropouts) {
        qInfo("a dropout of %ld samples at %ld taken out", d.length, d.at);
        dropped += d.length;
    }
    // end was an index into rec; less what was taken out, it is one into heard.
    end -= dropped;
    NoteFit fit = fitNote(heard, onset - kMaxUnplayed, onset, held, volume, step, decayEnd(held));
    fit.dropped = dropped;
    qInfo("note at %ld: %ld samples unplayed, fit amplitude %.9f, residual %.3g", fit.start,
        fit.firstHeard - fit.start, fit.amplitude, fit.residual);
    if (std::fabs(fit.amplitude - 1.0) > 1e-4 || fit.firstHeard - fit.start > kMaxUnplayed) {
        QTest::qFail("the note does not start as the renderer's sine", __FILE__, __LINE__);
        return fit;
    }
    // A key release timed by the clock came that much sooner in the note.
    if (earliestKeyUp < length)
        earliestKeyUp = std::max(earliestKeyUp - dropped, 0L);
    // Try every buffer start at which the key release can have arrived.
    Comparison best;
    // Marks that no release was tried yet, so the first is taken whatever its mismatches.
    best.mismatches = -1;
    long bestUp = -1;
    for (long up = (std::max(earliestKeyUp, 0L) / 512) * 512; up < end - fit.start; up += 512) {
        const std::vector<double> env = rendererEnvelope(up, std::min(length, end - fit.start));
        const Comparison c = compareNote(
            heard, fit, env, volume, step, fit.firstHeard - fit.start, end - fit.start, kTolerance);
        if (best.mismatches < 0 || c.mismatches < best.mismatches) {
            best = c;
            bestUp = up;
        }
        if (c.mismatches == 0)
            break;
        // A key that stays down gets one try, not a search.
        if (earliestKeyUp >= length)
            break;
    }
    qInfo("compared %ld samples, key up at %ld, %ld mismatches (first at %ld), max error %.3g",
        best.compared, bestUp, best.mismatches, best.firstMismatch, best.maxError);
    if (best.mismatches != 0) {
        // Enough to tell a dropout, a cut or a stray buffer apart in a log.
        const long k = best.firstMismatch;
        const std::vector<double> env = rendererEnvelope(bestUp, k + 4);
        for (long i = std::max(k - 3, 0L); i < k + 4; i++) {
            const long j = fit.start + i;
            if (j < 0 || j >= long(heard.size()))
                continue;
            qInfo("note sample %ld (buffer offset %ld): heard %.9f, expected %.9f", i, i % 512,
                double(heard[size_t(j)]),
                std::sin(fit.theta0 + double(i) * step) * (env[size_t(i)] * volume));
        }
        QTest::qFail("what was heard is not what the renderer makes", __FILE__, __LINE__);
    }
    // Set after a mismatch too, to the release that came closest; the early returns above leave it
    // untouched.
    if (keyUpAt)
        *keyUpAt = bestUp;
    return fit;
}

} // namespace notecheck
