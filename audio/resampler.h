// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef RESAMPLER_H
#define RESAMPLER_H

#include "audio/limiter.h"

#include <samplerate.h>

// Plays the renderer's 44100 Hz output on a device that runs at another rate
// (a JACK server at 48000, say): a fixed-ratio mono resampler on
// libsamplerate, pulled from the audio thread, and kept within full scale by
// a limiter (audio/limiter.h) that reads a millisecond ahead. Everything it
// needs is allocated by the constructor; pull() never allocates, locks or
// waits.
class Resampler {
public:
    // Renders `frames` samples at the input rate into `block`.
    using RenderFn = void (*)(void* ctx, double* block, unsigned int frames);
    // The renderer is called for blocks of this many input frames. What the
    // resampler holds ahead of the device is up to a block more than its
    // filter needs: at 512 frames a key was heard up to 11 ms later than
    // at this size, for a few more calls of the renderer per period.
    static constexpr unsigned int kBlock = 64;

    Resampler(unsigned int inputRate, unsigned int outputRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // False if libsamplerate could not be set up; pull() then writes silence.
    bool isValid() const { return m_state != nullptr; }

    // Fills out[0, frames) with resampled output, rendering input as needed.
    void pull(double* out, unsigned int frames, RenderFn render, void* ctx);

    // Output frames rendered but not yet handed out: how much earlier than
    // unresampled output a control change is rendered. Varies from pull to
    // pull within about one block plus the filter's reach, and includes the
    // limiter's look-ahead.
    double latency() const;

private:
    static long supply(void* self, float** data);

    // Output frames resampled and limited at a time.
    static constexpr unsigned int kOutputBlock = 512;

    SRC_STATE* m_state = nullptr;
    double m_ratio;
    long m_rendered = 0; // input frames
    long m_delivered = 0; // output frames
    double m_block[kBlock] = {};
    float m_input[kBlock] = {};
    float m_output[kOutputBlock] = {};
    Limiter m_limiter;
    bool m_primed = false;
    double m_primer[Limiter::kMaxLookahead] = {};
    RenderFn m_render = nullptr;
    void* m_ctx = nullptr;
};

#endif // RESAMPLER_H
