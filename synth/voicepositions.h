// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef VOICEPOSITIONS_H
#define VOICEPOSITIONS_H

#include "synth/noteposition.h"
#include "synth/voicepool.h"

#include <atomic>
#include <cstdint>

// What NotePosition records of the one voice, for every voice of the pool:
// per buffer handed to the library, each voice's note (a serial of its own
// per note the voice takes), stage, amplitude and whether it is over. The
// GUI thread places one marker per sounding voice from it.
//
// The same ring of sequenced slots as NotePosition's: the audio thread
// writes one slot per buffer, a reader drops a slot that is being written or
// has been written again. No lock, no allocation, no wait.
class VoicePositions {
public:
    static constexpr int kVoices = VoicePool::kMaxVoices;
    static constexpr int kSlots = 32;

    // Audio thread, once per buffer handed to the library while the pool
    // plays, after its render.
    void publish(const VoicePool& pool, unsigned frames);

    // GUI thread: what has been published so far belongs to sound that is
    // gone (the pool was cleared); latest() leaves it out.
    void forget();

    // Any thread: up to `count` of the newest buffers of one voice, newest
    // first, with no gap between them, as NotePosition gives the one voice's
    // (`note` is the voice's note serial). Returns how many.
    int latest(int voice, NotePosition::Buffer* out, int count) const;

private:
    struct Voice {
        std::atomic<unsigned> note { 0 };
        std::atomic<long> noteStart { 0 };
        std::atomic<int> stage { 0 };
        std::atomic<double> amplitude { 0 };
        std::atomic<bool> over { true };
    };
    struct Slot {
        std::atomic<unsigned long> sequence { 0 };
        std::atomic<long> start { 0 };
        std::atomic<unsigned> frames { 0 };
        std::atomic<std::int64_t> madeNs { 0 };
        Voice voices[kVoices];
    };

    Slot m_slots[kSlots];
    std::atomic<unsigned long> m_published { 0 };
    std::atomic<unsigned long> m_validFrom { 0 };
    // Audio thread only.
    long m_frames = 0;
    unsigned m_note[kVoices] = {};
    long m_noteStart[kVoices] = {};
};

// The one stream's.
extern VoicePositions voicePositions;

#endif // VOICEPOSITIONS_H
