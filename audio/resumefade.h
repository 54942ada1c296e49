// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef RESUMEFADE_H
#define RESUMEFADE_H

#include <atomic>

// A short rise from silence where a stream plays again after a gap that a
// note sounded through (the stream opened again at a new period of the
// server): the note goes on where it was, without the step back to its
// level that would click. Until its links are made again the new stream is
// heard nowhere, so it stays silent until then and rises from there.
class ResumeFade {
public:
    // GUI thread: silence from the audio thread's next buffer on.
    void mute() { m_armed.store(kMuted, std::memory_order_release); }
    // GUI thread: the next frames rise from silence over this many.
    void rise(unsigned int frames) { m_armed.store(frames, std::memory_order_release); }
    // Frames of the rise at a device rate.
    static unsigned int framesAt(unsigned int deviceRate);
    // Audio thread: scales out[0, frames) by the rise while one runs. No
    // allocation, no lock.
    void apply(double* out, unsigned int frames);

private:
    static constexpr unsigned int kMuted = ~0u;
    std::atomic<unsigned int> m_armed { 0 };
    // Audio thread only.
    unsigned int m_length = 0;
    unsigned int m_done = 0;
};

#endif // RESUMEFADE_H
