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
    long dropped = 0; // samples of dropouts taken out of the note (notecheck)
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

// A dropout, where the server found nothing queued, is a run of digital
// silence within a note; what was queued plays after it, late. Returns rec
// with the runs of at least 16 exact zeros that lie in [from, to) and that
// sound follows there taken out; each run's start (in rec) and length go to
// `dropouts`.
struct Dropout {
    long at;
    long length;
};
std::vector<float> withoutDropouts(
    const std::vector<float>& rec, long from, long to, std::vector<Dropout>* dropouts);

// Counts the notes in a recording of notes whose neighbours differ in pitch:
// a note begins where the zero crossings take the spacing of another of
// `hz` than the last note's (for three half periods in a row: where one note
// cuts the next, the crossing at the cut and the new note's first one may
// by chance be spaced, twice, like a third note's). A note cut by the next
// one at once, with no silence between, counts; a dropout within a note does
// not split it.
int countNotes(const std::vector<float>& rec, double sampleRate, const std::vector<double>& hz);

// Frequency of a steady sine in rec[from, to) (to < 0: the end), from the
// interpolated times of its first and last rising zero crossings; 0 if it
// has fewer than two.
double frequency(const std::vector<float>& rec, double rate, long from = 0, long to = -1);
// Root mean square of rec[from, to) (to < 0: the end).
double rms(const std::vector<float>& rec, long from = 0, long to = -1);
// The amplitude of a tone at hz in rec[from, to), Hann-windowed, so that
// tones a few hertz apart do not reach into each other.
double amplitudeAt(const std::vector<float>& rec, double rate, long from, long to, double hz);
// The pitch of the tone within 1 Hz of hz: where its spectrum peaks, to 0.01 Hz.
double pitchNear(const std::vector<float>& rec, double rate, long from, long to, double hz);

// Glitches in a recorded steady sine of a known frequency. The recording is
// cut into blocks of one period (or the shortest whole number of periods of
// at least a millisecond); each block's phase and amplitude are fitted. A
// glitch is a run of blocks whose phase differs from the previous block's by
// more than maxPhaseJump radians, whose amplitude differs from the tone's
// (the median of the blocks) by more than maxDip of it, or whose samples the
// fit leaves more than maxDip unexplained (a click inside the block). What
// comes before the tone first has its level (silence, a fade-in) and after
// it last has it is not scanned, nor are the first and last block at level.
struct GlitchScan {
    int count = 0;
    std::vector<long> positions; // first sample of each glitch's first block
    double amplitude = 0; // the tone's
    long from = -1, to = -1; // the samples scanned
};

GlitchScan findGlitches(const std::vector<float>& rec, double rate, double frequency,
    double maxPhaseJump = 0.05, double maxDip = 0.05);

} // namespace harness

#endif // SOUND_H
