// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/limiter.h"

#include <algorithm>
#include <cmath>

Limiter::Limiter(unsigned int rate)
    : m_length(std::clamp(unsigned(std::lround(rate * kLookaheadMs / 1000)), 1u, kMaxLookahead))
    , m_release(1000.0 / (kReleaseMs * rate))
{
    m_need.fill(1.0);
    const double pi = std::acos(-1.0);
    for (unsigned int k = 0; k < m_length; k++)
        m_shape[k] = 0.5 - 0.5 * std::cos(pi * k / m_length);
}

void Limiter::process(const float* in, double* out, unsigned int frames)
{
    for (unsigned int i = 0; i < frames; i++) {
        double gain = std::min(1.0, m_gain + m_release);
        if (m_over > 0) {
            // Every sample ahead that needs less than 1 bounds the gain now:
            // its need at its own place, rising towards 1 as it lies further
            // ahead, along the half cosine. The window runs in the ring from
            // the oldest sample to the end, then on from the start.
            const unsigned int wrap = m_length - m_at;
            for (unsigned int k = 0; k < m_length; k++) {
                const double need = m_need[k < wrap ? m_at + k : k - wrap];
                if (need < 1.0)
                    gain = std::min(gain, need + (1.0 - need) * m_shape[k]);
            }
        }
        m_gain = gain;
        const double oldest = m_samples[m_at];
        out[i] = gain == 1.0 ? oldest : oldest * gain;
        if (m_need[m_at] < 1.0)
            m_over--;

        const double sample = in[i];
        const double size = std::fabs(sample);
        const double need = size > 1.0 ? kCeiling / size : 1.0;
        m_samples[m_at] = sample;
        m_need[m_at] = need;
        if (need < 1.0)
            m_over++;
        m_at = (m_at + 1) % m_length;
    }
}
