// SPDX-License-Identifier: GPL-3.0-or-later
#include "synth/notesettings.h"

#include <cmath>

// Each product is formed in double from the integer millisecond count.
EnvelopeSteps EnvelopeSteps::of(
    int attackMs, int decayMs, double level, int releaseMs, double samplesPerMs)
{
    EnvelopeSteps s;
    s.attackInc = 1.0 / (attackMs * samplesPerMs);
    s.decayInc = (1.0 - level) / (decayMs * samplesPerMs);
    s.releaseInc = level / (releaseMs * samplesPerMs);
    s.level = level;
    return s;
}

double noteFrequency(int midiNote)
{
    return 440.0 * std::exp2((midiNote - 69) / 12.0);
}
