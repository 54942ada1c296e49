// SPDX-License-Identifier: GPL-3.0-or-later
#include "resampler.h"

#include <algorithm>

Resampler::Resampler(unsigned int inputRate, unsigned int outputRate)
    : m_ratio(double(outputRate) / inputRate)
    , m_limiter(outputRate)
{
    // The medium sinc keeps 90 % of the band (to 19.8 kHz) with 121 dB of
    // signal to noise, at a few per cent of a core. Its work is even from
    // sample to sample: no callback pays for a large block transform, as a
    // transform-based resampler's occasional callback does, which would also
    // make its latency swing by tens of milliseconds.
    int error = 0;
    m_state = src_callback_new(&Resampler::supply, SRC_SINC_MEDIUM_QUALITY, 1, &error, this);
    if (error && m_state) {
        src_delete(m_state);
        m_state = nullptr;
    }
}

Resampler::~Resampler()
{
    if (m_state)
        src_delete(m_state);
}

long Resampler::supply(void* self, float** data)
{
    auto* r = static_cast<Resampler*>(self);
    r->m_render(r->m_ctx, r->m_block, kBlock);
    // The device takes 32-bit floats (JACK always does), so nothing is lost
    // here that the device would keep.
    std::copy(r->m_block, r->m_block + kBlock, r->m_input);
    r->m_rendered += kBlock;
    *data = r->m_input;
    return kBlock;
}

void Resampler::pull(double* out, unsigned int frames, RenderFn render, void* ctx)
{
    if (!m_state) {
        std::fill(out, out + frames, 0.0);
        return;
    }
    m_render = render;
    m_ctx = ctx;
    if (!m_primed) {
        // The limiter's look-ahead is read before the first frame is handed
        // out, so the output keeps its place in time; what the limiter gives
        // for it is its own silence.
        for (unsigned int left = m_limiter.lookahead(); left > 0;) {
            const long done
                = src_callback_read(m_state, m_ratio, long(std::min(left, kOutputBlock)), m_output);
            if (done <= 0) {
                std::fill(out, out + frames, 0.0);
                return;
            }
            m_limiter.process(m_output, m_primer, unsigned(done));
            left -= unsigned(done);
        }
        m_primed = true;
    }
    while (frames > 0) {
        const long part = long(std::min(frames, kOutputBlock));
        const long done = src_callback_read(m_state, m_ratio, part, m_output);
        if (done <= 0) {
            // Only a broken state returns nothing: the input never ends.
            std::fill(out, out + frames, 0.0);
            return;
        }
        m_limiter.process(m_output, out, unsigned(done));
        m_delivered += done;
        out += done;
        frames -= unsigned(done);
    }
}

double Resampler::latency() const
{
    return m_rendered * m_ratio - m_delivered;
}
