// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef ENVELOPEPREVIEW_H
#define ENVELOPEPREVIEW_H

#include <vector>

// The envelope as the plot draws it: the renderer's stage machine stepped
// offline over the two-second window at the renderer's rate, and the place
// on it of a note that is at a given stage and amplitude. The window and the
// plugin's UI both draw from here; neither depends on what rate a note is
// played at, since the amplitude alone tells where it is.
struct EnvelopePreview {
    double attackInc = 0, decayInc = 0, releaseInc = 0, level = 0;
    // The attack's samples run to endA, the decay's up to endD - 1, the
    // release takes lengthR.
    int endA = 0, endD = 0, lengthR = 0;

    // The preview of those times (ms) and that sustain level.
    static EnvelopePreview of(int attackMs, int decayMs, double level, int releaseMs);

    // Appends the preview's samples to `out` (cleared by the caller, which
    // keeps its storage from one redraw to the next).
    void fill(std::vector<double>& out) const;

    // The preview sample at which a note at `stage` (0 attack to 3 release)
    // and `amplitude` is, on a preview whose last sample is `last`.
    double sample(int stage, double amplitude, double last) const;
};

#endif // ENVELOPEPREVIEW_H
