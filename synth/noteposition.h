// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef NOTEPOSITION_H
#define NOTEPOSITION_H

#include <atomic>
#include <chrono>
#include <cstdint>

// What the audio side knows about the note it plays, buffer by buffer, for
// the GUI thread: where each buffer lies in the frames handed to the library,
// when it was made, and the renderer's stage and amplitude after its last
// frame. The GUI thread works out from the buffer the speaker plays now where
// on the preview the note is.
//
// The audio thread writes one slot of a ring per buffer; each slot carries a
// sequence number, odd while it is written, so a reader tells a torn or
// overwritten slot and drops it. No lock, no allocation, no wait.
class NotePosition {
public:
    struct Buffer {
        long start = 0; // first frame, counted over the life of the process
        unsigned frames = 0;
        long noteStart = 0; // first frame of the note this buffer belongs to
        unsigned note = 0; // the stream's note serial
        int stage = 0; // the renderer's adsrState after the last frame
        double amplitude = 0; // envAmp after the last frame
        bool over = false; // isNoteOver after the last frame
        // The GUI thread restarted the attack during this buffer, which the
        // renderer takes at the next: this one belongs to the envelope before.
        bool restartPending = false;
        std::int64_t madeNs = 0; // steady clock, when the buffer was made
        // Which start of the stream it was made after. A start follows a stop,
        // which dropped what the server held: no buffer made before it is
        // heard after it.
        unsigned run = 0;

        long end() const { return start + long(frames); }
    };

    static constexpr int kSlots = 64;

    // Audio thread, once per buffer handed to the library (silent ones too),
    // after the renderer: reads the voice state the renderer left.
    void publish(unsigned note, unsigned frames);

    // Any thread: up to `count` of the newest buffers into `out`, newest
    // first, with no gap between them and all of one run of the stream.
    // Returns how many.
    int latest(Buffer* out, int count) const;

    // GUI thread, before the stream is started: the buffers made from then
    // on are another run.
    void streamStarting() { m_run.fetch_add(1, std::memory_order_relaxed); }

private:
    struct Slot {
        std::atomic<unsigned long> sequence { 0 };
        std::atomic<long> start { 0 };
        std::atomic<unsigned> frames { 0 };
        std::atomic<long> noteStart { 0 };
        std::atomic<unsigned> note { 0 };
        std::atomic<int> stage { 0 };
        std::atomic<double> amplitude { 0 };
        std::atomic<bool> over { false };
        std::atomic<bool> restartPending { false };
        std::atomic<std::int64_t> madeNs { 0 };
        std::atomic<unsigned> run { 0 };
    };

    Slot m_slots[kSlots];
    std::atomic<unsigned long> m_published { 0 };
    std::atomic<unsigned> m_run { 0 };
    // Audio thread only.
    long m_frames = 0;
    unsigned m_note = 0;
    long m_noteStart = 0;
    int m_lastStage = 0;
};

// The one stream's.
extern NotePosition notePosition;

// The steady clock in nanoseconds, as the records stamp their buffers. Read
// through the vDSO: no system call, no lock, safe on the audio thread.
inline std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

#endif // NOTEPOSITION_H
