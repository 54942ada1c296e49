// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace harness {

namespace {

// Samples in each trial fit of the search in fitNote(). A start is considered only if the
// recording and env both reach kFitLength samples past the first one heard.
constexpr long kFitLength = 3000;

// Least squares of r = m * (a sin(k w) + b cos(k w)) over the given samples.
bool fitSine(const std::vector<float>& rec, long start, long k0, long k1,
    const std::vector<double>& env, double volume, double step, double& a, double& b,
    double& residual)
{
    // Sums for the 2x2 normal equations: s and c are the model's sine and cosine parts with
    // envelope and volume already in them, so a and b come out relative to full level.
    double ss = 0, sc = 0, cc = 0, rs = 0, rc = 0, rr = 0;
    for (long k = k0; k < k1; k++) {
        const long j = start + k;
        // A window that runs off either array is refused, not shortened, so that the residuals the
        // search compares all cover the same number of samples.
        if (j < 0 || j >= long(rec.size()) || k >= long(env.size()))
            return false;
        const double m = env[size_t(k)] * volume;
        const double s = m * std::sin(k * step), c = m * std::cos(k * step);
        const double r = rec[size_t(j)];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        rs += r * s;
        rc += r * c;
        rr += r * r;
    }
    // The determinant is 0 when the two parts cannot be told apart: an empty range, or an envelope
    // or volume of zero throughout.
    const double det = ss * cc - sc * sc;
    if (det <= 0)
        return false;
    a = (rs * cc - rc * sc) / det;
    b = (rc * ss - rs * sc) / det;
    // The share of the recording's energy that the fit leaves over: 0 is a perfect fit, 1 explains
    // nothing. Rounding can push the difference just below zero, hence the clamp.
    residual = std::max(0.0, rr - (a * rs + b * rc)) / std::max(rr, 1e-30);
    return true;
}

} // namespace

NoteFit fitNote(const std::vector<float>& rec, long from, long to, const std::vector<double>& env,
    double volume, double step, long fitUntil)
{
    // If no start can be fitted, this goes back unchanged, with start at -1.
    NoteFit best;
    from = std::max(from, 0L);
    for (long start = from; start <= to; start++) {
        // The first samples of a stream may go unplayed: fit from where the
        // recording has sound.
        long k0 = 0;
        // k0 skips samples but does not shift the note: with start 100 and the first sound at 130,
        // k0 is 30 and rec[130] is still held against env[30]. The cap bounds the skip where the
        // recording is silent for long.
        while (k0 < 2048 && start + k0 < long(rec.size()) && rec[size_t(start + k0)] == 0.0f)
            k0++;
        double a, b, residual;
        if (!fitSine(rec, start, k0, k0 + kFitLength, env, volume, step, a, b, residual))
            continue;
        // Strictly less, so of equally good starts the earliest is kept.
        if (residual < best.residual) {
            best.start = start;
            best.firstHeard = start + k0;
            best.theta0 = std::atan2(b, a);
            best.amplitude = std::hypot(a, b);
            best.residual = residual;
        }
    }
    if (best.start >= 0) {
        // Refine the phase over the whole note, where the amplitude is large.
        const long k0 = best.firstHeard - best.start;
        // Ending at the recording's and the envelope's ends keeps fitSine() from refusing the
        // range. If nothing is left after k0 the fit fails and the search's phase and amplitude
        // stand. The residual stays the search's in either case.
        const long k1
            = std::min<long>({ long(env.size()), long(rec.size()) - best.start, fitUntil });
        double a, b, residual;
        if (fitSine(rec, best.start, k0, k1, env, volume, step, a, b, residual)) {
            best.theta0 = std::atan2(b, a);
            best.amplitude = std::hypot(a, b);
        }
    }
    return best;
}

// k0 must not be negative, as it indexes env directly. The comparison stops early where env or the
// recording ends, so a caller has to look at `compared` as well as `mismatches`.
Comparison compareNote(const std::vector<float>& rec, const NoteFit& fit,
    const std::vector<double>& env, double volume, double step, long k0, long k1, double tolerance)
{
    Comparison c;
    for (long k = k0; k < k1 && k < long(env.size()); k++) {
        const long j = fit.start + k;
        if (j < 0 || j >= long(rec.size()))
            break;
        // The fitted amplitude is left out on purpose of the model: a note at the wrong level
        // shows as error. Rounding to float puts the expected value in the recording's own
        // precision.
        const float expected = float(std::sin(fit.theta0 + k * step) * (env[size_t(k)] * volume));
        const double err = std::fabs(double(rec[size_t(j)]) - double(expected));
        c.compared++;
        c.maxError = std::max(c.maxError, err);
        if (err > tolerance) {
            if (c.mismatches++ == 0)
                c.firstMismatch = k;
        }
    }
    return c;
}

long firstAbove(const std::vector<float>& rec, long from, double threshold)
{
    for (long j = std::max(from, 0L); j < long(rec.size()); j++)
        if (std::fabs(rec[size_t(j)]) > threshold)
            return j;
    return -1;
}

long lastAbove(const std::vector<float>& rec, double threshold)
{
    for (long j = long(rec.size()) - 1; j >= 0; j--)
        if (std::fabs(rec[size_t(j)]) > threshold)
            return j;
    return -1;
}

std::vector<float> withoutDropouts(
    const std::vector<float>& rec, long from, long to, std::vector<Dropout>* dropouts)
{
    const long size = long(rec.size());
    from = std::max(from, 0L);
    to = std::min(to, size);
    // What lies before `from` is copied as it is. A silence that began there is measured only from
    // `from` on: 20 zeros starting 10 samples earlier count as 10 and stay.
    std::vector<float> heard(rec.begin(), rec.begin() + std::min(from, size));
    // Each pass takes one run of zeros and the run of sound after it; either may be empty, but not
    // both, so j always advances.
    for (long j = from; j < size;) {
        long k = j;
        while (k < size && rec[size_t(k)] == 0.0f)
            k++;
        // k is the first sounding sample after the run and must come before `to`, so silence that
        // lasts to the recording's end is kept. Zeros at 500 to 519 with sound at 520 give {500,
        // 20}, and all that follows moves 20 samples earlier in the result.
        if (k - j >= 16 && k < to) {
            if (dropouts)
                dropouts->push_back({ j, k - j });
        } else {
            heard.insert(heard.end(), rec.begin() + j, rec.begin() + k);
        }
        j = k;
        while (k < size && rec[size_t(k)] != 0.0f)
            k++;
        heard.insert(heard.end(), rec.begin() + j, rec.begin() + k);
        j = k;
    }
    return heard;
}

int countNotes(const std::vector<float>& rec, double sampleRate, const std::vector<double>& hz)
{
    int notes = 0;
    int current = -1; // the last note's index in hz
    int candidate = -1;
    int candidateRuns = 0;
    long lastCrossing = -1;
    for (long j = 1; j < long(rec.size()); j++) {
        const float s = rec[size_t(j)];
        if (s == 0.0f) {
            // Silence, between notes or a dropout within one: no half
            // period is measured across it, and the note goes on until
            // another pitch begins.
            lastCrossing = -1;
            continue;
        }
        const float before = rec[size_t(j - 1)];
        if (!((before < 0.0f && s > 0.0f) || (before > 0.0f && s < 0.0f)))
            continue;
        if (lastCrossing >= 0) {
            // Half a period in whole samples, hence the tolerance of 2: at 48000 Hz a 440 Hz note
            // has 54.5, and spacings of 53 to 56 match it. Where two entries of hz both match, the
            // later one wins, so their half periods should lie more than 4 samples apart.
            const double half = double(j - lastCrossing);
            int nearest = -1;
            for (size_t i = 0; i < hz.size(); i++)
                if (std::fabs(half - sampleRate / (2 * hz[i])) <= 2.0)
                    nearest = int(i);
            if (nearest >= 0 && nearest != current) {
                candidateRuns = nearest == candidate ? candidateRuns + 1 : 1;
                candidate = nearest;
                if (candidateRuns >= 3) {
                    notes++;
                    current = nearest;
                }
            } else {
                // A spacing of the current note, or of none in hz, breaks the row, and the next
                // candidate starts again at 1.
                candidate = -1;
            }
        }
        lastCrossing = j;
    }
    return notes;
}

double frequency(const std::vector<float>& rec, double rate, long from, long to)
{
    if (to < 0 || to > long(rec.size()))
        to = long(rec.size());
    double first = -1, last = -1;
    long crossings = 0;
    for (long j = std::max(from, 0L) + 1; j < to; j++) {
        const double a = rec[size_t(j - 1)], b = rec[size_t(j)];
        if (a < 0 && b >= 0) {
            // Linear interpolation between the two samples: -0.1 followed by 0.3 crosses a quarter
            // of a sample after the first.
            const double t = double(j - 1) + a / (a - b);
            if (crossings++ == 0)
                first = t;
            last = t;
        }
    }
    // n crossings span n - 1 periods: 1001 of them over 48000 samples at 48000 Hz give 1000 Hz.
    return crossings < 2 ? 0.0 : double(crossings - 1) * rate / (last - first);
}

// The range is used as given: it must lie inside rec and hold at least 3 samples, since the window
// is zero at both ends. A negative `to` does not mean the end here.
double amplitudeAt(const std::vector<float>& rec, double rate, long from, long to, double hz)
{
    const std::complex<double> turn = std::polar(1.0, -2 * M_PI * hz / rate);
    std::complex<double> rot = 1.0, sum = 0.0;
    double weights = 0;
    const long n = to - from;
    for (long k = 0; k < n; k++) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(k) / double(n - 1));
        sum += rot * (hann * double(rec[size_t(from + k)]));
        weights += hann;
        // Turning by a fixed step each sample replaces a sine and cosine call per sample.
        rot *= turn;
    }
    // A real sine puts half its amplitude at +hz and half at -hz; the factor 2 restores it, and
    // dividing by the weights undoes the window's loss.
    return 2 * std::abs(sum) / weights;
}

double pitchNear(const std::vector<float>& rec, double rate, long from, long to, double hz)
{
    double best = hz, peak = -1;
    // 201 trial pitches, each a full pass over the range. A result at either end may mean that the
    // true peak lies outside.
    for (int i = -100; i <= 100; i++)
        if (const double a = amplitudeAt(rec, rate, from, to, hz + i * 0.01); a > peak) {
            peak = a;
            best = hz + i * 0.01;
        }
    return best;
}

double rms(const std::vector<float>& rec, long from, long to)
{
    if (to < 0 || to > long(rec.size()))
        to = long(rec.size());
    from = std::max(from, 0L);
    double sum = 0;
    for (long j = from; j < to; j++)
        sum += double(rec[size_t(j)]) * rec[size_t(j)];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

GlitchScan findGlitches(const std::vector<float>& rec, double rate, double frequency,
    double maxPhaseJump, double maxDip)
{
    GlitchScan scan;
    const double pi = std::acos(-1.0);
    const double w = 2 * pi * frequency / rate;
    const long period = std::max(1L, std::lround(rate / frequency));
    // At 48000 Hz, 1000 Hz gives one period of 48 samples; 5000 Hz has its period rounded to 10
    // and takes five, 50 samples.
    const long length = period * std::max(1L, (long(rate / 1000) + period - 1) / period);
    // Samples after the last whole block are left out. The first and last block at level are
    // dropped later, so fewer than 3 blocks leave nothing to scan.
    const long blocks = long(rec.size()) / length;
    if (blocks < 3)
        return scan;

    struct Block {
        double amplitude, phase, unexplained;
    };
    std::vector<Block> fit(static_cast<size_t>(blocks));
    for (long b = 0; b < blocks; b++) {
        // Phase against the recording's own clock: a steady tone keeps it.
        double rs = 0, rc = 0, ss = 0, sc = 0, cc = 0, rr = 0;
        // j counts from the recording's start, not the block's, so a lost or repeated sample
        // shifts the phase of all later blocks: by 2 pi / 48 = 0.13 radians at 1000 Hz and 48000
        // Hz, above the default limit of 0.05.
        for (long j = b * length; j < (b + 1) * length; j++) {
            const double s = std::sin(w * double(j)), c = std::cos(w * double(j));
            const double r = rec[size_t(j)];
            rs += r * s;
            rc += r * c;
            ss += s * s;
            sc += s * c;
            cc += c * c;
            rr += r * r;
        }
        const double det = ss * cc - sc * sc;
        const double x = det > 0 ? (rs * cc - rc * sc) / det : 0;
        const double y = det > 0 ? (rc * ss - rs * sc) / det : 0;
        const double explained = x * rs + y * rc;
        // The root turns the energy share into an amplitude ratio, comparable with maxDip: 0.05
        // means 0.25 % of the block's energy.
        fit[size_t(b)] = { std::hypot(x, y), std::atan2(y, x),
            std::sqrt(std::max(0.0, rr - explained) / std::max(rr, 1e-30)) };
    }

    // The tone's amplitude: the median of the blocks that carry it.
    double loudest = 0;
    for (const Block& f : fit)
        loudest = std::max(loudest, f.amplitude);
    // Blocks at half the loudest or below are kept out, so that long silence around the tone
    // cannot pull the median down. An all-silent recording leaves the list empty.
    std::vector<double> loud;
    for (const Block& f : fit)
        if (f.amplitude > loudest / 2)
            loud.push_back(f.amplitude);
    if (loud.empty())
        return scan;
    std::nth_element(loud.begin(), loud.begin() + long(loud.size() / 2), loud.end());
    scan.amplitude = loud[loud.size() / 2];

    // A stream may fade in and out: the tone starts where it first has its
    // level and ends where it last has it.
    const auto atLevel = [&](long b) {
        return std::fabs(fit[size_t(b)].amplitude - scan.amplitude) <= maxDip * scan.amplitude;
    };
    long first = 0, last = blocks - 1;
    while (first < blocks && !atLevel(first))
        first++;
    while (last > first && !atLevel(last))
        last--;
    // The outermost blocks at level may still hold part of a fade. Dropping the first also
    // guarantees that the scan has a block b - 1 to compare with.
    first++;
    last--;
    if (last <= first)
        return scan;
    scan.from = first * length;
    scan.to = (last + 1) * length;

    bool inGlitch = false;
    for (long b = first; b <= last; b++) {
        const Block& f = fit[size_t(b)];
        const Block& before = fit[size_t(b - 1)];
        // The remainder takes the short way round the circle: phases of 3.1 and -3.1 differ by
        // 0.08, not 6.2.
        double jump = std::fabs(std::remainder(f.phase - before.phase, 2 * pi));
        // A silent block has no phase to compare with.
        if (f.amplitude < scan.amplitude / 2 || before.amplitude < scan.amplitude / 2)
            jump = 0;
        const bool bad = jump > maxPhaseJump
            || std::fabs(f.amplitude - scan.amplitude) > maxDip * scan.amplitude
            || f.unexplained > maxDip;
        // Adjoining bad blocks count once. As phase is compared with the previous block only, a
        // lasting shift is not reported again further on.
        if (bad && !inGlitch) {
            scan.count++;
            scan.positions.push_back(b * length);
        }
        inGlitch = bad;
    }
    return scan;
}

} // namespace harness
