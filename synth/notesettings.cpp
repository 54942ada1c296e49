// SPDX-License-Identifier: GPL-3.0-or-later
#include "synth/notesettings.h"

#include <cmath>

// Each product is formed in double from the integer millisecond count.
EnvelopeSteps EnvelopeSteps::of(int attackMs, int decayMs, double level, int releaseMs)
{
    EnvelopeSteps s;
    s.attackInc = 1.0 / (attackMs * kSamplesPerMs);
    s.decayInc = (1.0 - level) / (decayMs * kSamplesPerMs);
    s.releaseInc = level / (releaseMs * kSamplesPerMs);
    s.level = level;
    return s;
}

double noteFrequency(int midiNote)
{
    return 440.0 * std::exp2((midiNote - 69) / 12.0);
}
