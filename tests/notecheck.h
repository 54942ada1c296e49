// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef NOTECHECK_H
#define NOTECHECK_H

#include "harness/sound.h"

#include <vector>

// A recorded note checked sample by sample against the renderer itself, run
// in the test process. The renderer belongs to the audio thread: callers
// close the stream first.
namespace notecheck {

constexpr double kStepPerHz = 0.00014247585730565955;
// A float32 rounding of the program's samples, plus the phase estimate.
constexpr double kTolerance = 2e-6;
// The server may not play the first few hundred samples of a new stream.
constexpr long kMaxUnplayed = 1024;

// The renderer's amplitudes for a note whose key is up from sample `keyUpAt`
// on, rendered one frame per call with the current envelope parameters.
std::vector<double> rendererEnvelope(long keyUpAt, long length);

// Note sample index of the first sustain sample of a held envelope.
long decayEnd(const std::vector<double>& held);

// Fits the note that starts at or after `from` and checks every sample heard
// of it, from its first to the silence after its release (up to `heardUntil`,
// or the end). The key release may have reached the renderer at the start of
// any buffer from `earliestKeyUp` on; the one that fits goes to `keyUpAt`.
harness::NoteFit checkNote(const std::vector<float>& rec, long from, double hz, double volume,
    long earliestKeyUp, long heardUntil = -1, long* keyUpAt = nullptr);

} // namespace notecheck

#endif // NOTECHECK_H
