// SPDX-License-Identifier: GPL-3.0-or-later
#include "synth/envelopepreview.h"

#include "synth/constants.h"
#include "synth/notesettings.h"

#include <algorithm>

EnvelopePreview EnvelopePreview::of(int attackMs, int decayMs, double level, int releaseMs)
{
    const EnvelopeSteps steps = EnvelopeSteps::of(attackMs, decayMs, level, releaseMs);
    EnvelopePreview p;
    p.attackInc = steps.attackInc;
    p.decayInc = steps.decayInc;
    p.releaseInc = steps.releaseInc;
    p.level = steps.level;
    p.endA = EnvelopeSteps::samplesOf(attackMs);
    p.endD = p.endA + EnvelopeSteps::samplesOf(decayMs) + 1;
    p.lengthR = EnvelopeSteps::samplesOf(releaseMs);
    return p;
}

// The same stage machine as the renderer. The sustain plateau is sized so
// the release ends at the window's right edge.
void EnvelopePreview::fill(std::vector<double>& out) const
{
    const int n = kPreviewFrames - endD - lengthR;
    double amp = 0.0;
    int stage = 0;
    for (int i = 0; i < kPreviewFrames; i++) {
        if (i <= endA) {
            amp = amp + attackInc;
            if (amp >= 1.0) {
                amp = 1.0;
                stage = 1;
            }
            out.push_back(amp);
            continue;
        }
        switch (stage) {
        case 1:
            amp = amp - decayInc;
            // A decay with nothing to fall (sustain 1) is drawn over the
            // decay's time, so that the plateau and the release fall where
            // they do at any other level; the note holds the same 1.
            if (amp < level || (decayInc <= 0.0 && i >= endD - 1)) {
                amp = level;
                stage = 2;
            }
            out.push_back(amp);
            break;
        case 2:
            if (n >= 1) {
                out.insert(out.end(), n, level);
                stage = 3;
            }
            break;
        case 3:
            amp = amp - releaseInc;
            if (amp < 0.0)
                amp = 0.0;
            out.push_back(amp);
            break;
        default:
            break;
        }
    }
}

double EnvelopePreview::sample(int stage, double amplitude, double last) const
{
    // fill(): the attack's samples run to endA, the decay's from there down
    // to the first sample at the level, endD - 1; the plateau's n samples
    // follow, then the release, whose first sample is one step below the
    // level. With no plateau (n < 1) the preview stops at the level and
    // draws no release.
    const double decayEnd = endD - 1;
    const int plateau = kPreviewFrames - endD - lengthR;
    double x = 0;
    switch (stage) {
    case 0:
        x = amplitude / attackInc - 1;
        break;
    case 1:
        x = decayInc > 0 ? endA + (1.0 - amplitude) / decayInc : endA;
        break;
    case 2:
        x = decayEnd;
        break;
    case 3:
        x = plateau >= 1
            ? decayEnd + plateau + (releaseInc > 0 ? (level - amplitude) / releaseInc : 1.0)
            : last;
        break;
    default:
        break;
    }
    return std::clamp(x, 0.0, last);
}
