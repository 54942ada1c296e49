// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef LIMITER_H
#define LIMITER_H

#include "synth/constants.h"

#include <array>

// Keeps a resampled stream within full scale without clipping it. A
// band-limited resampler rings around a step: a note cut at full level (a
// retrigger, Stop) comes out up to 13 % over full scale. The limiter looks
// ahead by a millisecond and lowers its gain smoothly (a half cosine) to meet
// each sample that would go over, then lets it back up to 1 over 50 ms.
//
// Where nothing goes over the gain stays 1 and every sample passes
// unchanged, a millisecond later; the caller reads that millisecond ahead,
// so what it hands on keeps its place in time. No allocation, no lock.
class Limiter {
public:
    // The loudest sample it lets through, so that the gain's rounding
    // cannot bring a limited sample back over.
    static constexpr double kCeiling = kFullScaleCeiling;
    static constexpr double kLookaheadMs = 1.0;
    static constexpr double kReleaseMs = 50.0;
    static constexpr unsigned kMaxLookahead = 192; // 1 ms at 192 kHz

    explicit Limiter(unsigned int rate);

    // Frames between a sample going in and coming out.
    unsigned int lookahead() const { return m_length; }

    // Takes in[0, frames) and writes to out[0, frames) the samples that went
    // in lookahead() frames before (the first lookahead() are silence).
    void process(const float* in, double* out, unsigned int frames);

    // The gain applied to the last sample written out.
    double gain() const { return m_gain; }

private:
    unsigned int m_length;
    double m_release; // gain regained per frame
    std::array<double, kMaxLookahead> m_shape {}; // 0 at the peak, towards 1 ahead of it
    std::array<double, kMaxLookahead> m_samples {};
    std::array<double, kMaxLookahead> m_need {}; // the gain each sample needs, 1 if none
    unsigned int m_at = 0; // the oldest sample
    unsigned int m_over = 0; // samples in the window that need a gain under 1
    double m_gain = 1.0;
};

#endif // LIMITER_H
