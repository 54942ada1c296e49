// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef SOUND_H
#define SOUND_H

#include <vector>

// Finding a note in a recording of the sink's monitor, and comparing it,
// sample by sample, with the sine and envelope the renderer must produce.
namespace harness {

// sample k of the note = sin(theta0 + k * step) * env[k] * volume, where env is
// the renderer's own envelope and the phase the renderer carried over.
struct NoteFit {
    long start = -1; // index in the recording of the note's sample 0 (may be unplayed)
    long firstHeard = -1; // first index that carries the note
    double theta0 = 0;
    double amplitude = 0; // of the fitted sine: 1 when pitch and envelope fit
    double residual = 1e9;
};

// Searches the note's sample 0 among recording indices [from, to]. The phase
// is then refined over note samples up to `fitUntil`, where env holds
// whatever the key did (the end of the decay, say).
NoteFit fitNote(const std::vector<float>& rec, long from, long to, const std::vector<double>& env,
    double volume, double step, long fitUntil);

struct Comparison {
    long compared = 0;
    long mismatches = 0;
    long firstMismatch = -1; // note sample index
    double maxError = 0;
};

// Compares note samples [k0, k1) with the model.
Comparison compareNote(const std::vector<float>& rec, const NoteFit& fit,
    const std::vector<double>& env, double volume, double step, long k0, long k1, double tolerance);

// Index of the first sample at or after `from` with |s| > threshold; -1 if none.
long firstAbove(const std::vector<float>& rec, long from, double threshold);
// Index of the last sample with |s| > threshold; -1 if none.
long lastAbove(const std::vector<float>& rec, double threshold);

} // namespace harness

#endif // SOUND_H
