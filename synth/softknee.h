// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef SOFTKNEE_H
#define SOFTKNEE_H

#include "synth/constants.h"

// Keeps the mix of several voices within full scale. Each voice plays at the
// volume one voice has, so a note sounds as loud in a chord as alone; the
// sum passes unchanged up to kThreshold and above it bends smoothly (a tanh,
// with the slope 1 where it starts) towards kFullScaleCeiling, which it
// never reaches. A lone note at any volume up to 0.8, and any chord whose
// sum stays there, is heard to the bit as it was rendered; a note at volume
// 1 peaks at 0.95 (-0.4 dB). No state, no look-ahead: nothing to click.
class SoftKnee {
public:
    static constexpr double kThreshold = 0.8;

    static double apply(double sample);
    static void apply(double* samples, unsigned int n);
};

#endif // SOFTKNEE_H
