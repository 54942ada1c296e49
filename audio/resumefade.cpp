// SPDX-License-Identifier: GPL-3.0-or-later
#include "resumefade.h"

#include <algorithm>
#include <cmath>

namespace {

// Long enough that a full-scale tone rises without a click, short enough
// to be no part of what is heard.
constexpr unsigned int kRiseMs = 5;

} // namespace

unsigned int ResumeFade::framesAt(unsigned int deviceRate)
{
    return deviceRate * kRiseMs / 1000;
}

void ResumeFade::apply(double* out, unsigned int frames)
{
    unsigned int armed = m_armed.load(std::memory_order_acquire);
    if (armed == kMuted) {
        std::fill(out, out + frames, 0.0);
        m_length = 0;
        return;
    }
    if (armed != 0 && m_armed.compare_exchange_strong(armed, 0, std::memory_order_acq_rel)) {
        m_length = armed;
        m_done = 0;
    }
    if (m_length == 0)
        return;
    // A raised cosine: no corner where it starts or where it ends.
    for (unsigned int i = 0; i < frames && m_done < m_length; i++, m_done++)
        out[i] *= 0.5 - 0.5 * std::cos(M_PI * double(m_done) / double(m_length));
    if (m_done >= m_length)
        m_length = 0;
}
