#ifndef RESAMPLER_H
#define RESAMPLER_H

#include <soxr.h>

// Plays the renderer's 44100 Hz output on a device that runs at another rate
// (a JACK server at 48000, say): a fixed-ratio, mono, double-precision
// resampler on libsoxr, pulled from the audio thread. Everything it needs is
// allocated by the constructor; pull() never allocates, locks or waits.
class Resampler {
public:
    // Renders `frames` samples at the input rate into `block`.
    using RenderFn = void (*)(void* ctx, double* block, unsigned int frames);
    // The renderer is called for blocks of this many input frames.
    static constexpr unsigned int kBlock = 512;

    // maxFrames: the most output frames one pull() is asked for (the stream's
    // buffer); larger requests are served in parts of that size.
    Resampler(unsigned int inputRate, unsigned int outputRate, unsigned int maxFrames);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // False if libsoxr could not be set up; pull() then writes silence.
    bool isValid() const { return m_soxr != nullptr; }

    // Fills out[0, frames) with resampled output, rendering input as needed.
    void pull(double* out, unsigned int frames, RenderFn render, void* ctx);

    // Output frames between a block's first sample entering and leaving: what
    // the resampler holds, in the filter and of blocks not yet played.
    double latency() const;

private:
    static size_t supply(void* self, soxr_cbuf_t* data, size_t requested);
    void drain(double* out, unsigned int frames);

    soxr_t m_soxr = nullptr;
    unsigned int m_maxFrames;
    double m_block[kBlock] = {};
    RenderFn m_render = nullptr;
    void* m_ctx = nullptr;
};

#endif // RESAMPLER_H
