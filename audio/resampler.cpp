#include "resampler.h"

#include <algorithm>
#include <vector>

namespace {

void renderSilence(void*, double* block, unsigned int frames)
{
    std::fill(block, block + frames, 0.0);
}

} // namespace

Resampler::Resampler(unsigned int inputRate, unsigned int outputRate, unsigned int maxFrames)
    : m_maxFrames(std::max(1u, maxFrames))
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    // High quality keeps the pass band flat to 20 kHz with its aliasing below
    // hearing, linear phase keeps the envelope's shape. One thread: the
    // audio thread must not hand work to (and wait on) a pool.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    m_soxr = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, &runtime);
    if (error || !m_soxr) {
        m_soxr = nullptr;
        return;
    }
    if (soxr_set_input_fn(m_soxr, &Resampler::supply, this, kBlock)) {
        soxr_delete(m_soxr);
        m_soxr = nullptr;
        return;
    }
    // libsoxr sizes its internal queues on first use. Pulling silence through
    // it here, a few times the largest request, lets it do that allocation now
    // and not on the audio thread; the filter then holds zeros, as it would.
    std::vector<double> warmUp(m_maxFrames);
    m_render = renderSilence;
    for (int i = 0; i < 8; i++)
        drain(warmUp.data(), m_maxFrames);
    m_render = nullptr;
}

Resampler::~Resampler()
{
    if (m_soxr)
        soxr_delete(m_soxr);
}

size_t Resampler::supply(void* self, soxr_cbuf_t* data, size_t)
{
    auto* r = static_cast<Resampler*>(self);
    r->m_render(r->m_ctx, r->m_block, kBlock);
    *data = r->m_block;
    return kBlock;
}

void Resampler::drain(double* out, unsigned int frames)
{
    // The input never ends, so libsoxr fills the whole request; the loop only
    // guards against a short return.
    while (frames > 0) {
        const size_t done = soxr_output(m_soxr, out, frames);
        if (done == 0) {
            std::fill(out, out + frames, 0.0);
            return;
        }
        out += done;
        frames -= unsigned(done);
    }
}

void Resampler::pull(double* out, unsigned int frames, RenderFn render, void* ctx)
{
    if (!m_soxr) {
        std::fill(out, out + frames, 0.0);
        return;
    }
    m_render = render;
    m_ctx = ctx;
    while (frames > 0) {
        const unsigned int part = std::min(frames, m_maxFrames);
        drain(out, part);
        out += part;
        frames -= part;
    }
}

double Resampler::latency() const
{
    return m_soxr ? soxr_delay(m_soxr) : 0.0;
}
