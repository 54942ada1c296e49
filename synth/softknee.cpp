// SPDX-License-Identifier: GPL-3.0-or-later
#include "synth/softknee.h"

#include <cmath>

// Bends the part of a sample's size above the threshold with a tanh and then puts the sign back,
// so both half-waves are shaped alike.
double SoftKnee::apply(double sample)
{
    const double size = std::fabs(sample);
    if (size <= kThreshold)
        return sample;
    constexpr double room = kFullScaleCeiling - kThreshold;
    return std::copysign(kThreshold + room * std::tanh((size - kThreshold) / room), sample);
}

void SoftKnee::apply(double* samples, unsigned int n)
{
    for (unsigned int i = 0; i < n; i++)
        samples[i] = apply(samples[i]);
}
