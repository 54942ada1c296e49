// SPDX-License-Identifier: GPL-3.0-or-later
#include "voicepositions.h"

// Hands each rendered buffer's frame range, time and per-voice state from the audio thread to
// readers through a ring of sequence-numbered slots. publish() fills the next slot and then raises
// the published count; latest() walks back from that count and keeps a copy only if the slot's
// sequence held still; forget() just moves the lower bound of that walk.
VoicePositions voicePositions;

void VoicePositions::publish(const VoicePool& pool, unsigned frames)
{
    const std::int64_t now = steadyNs();
    const unsigned long index = m_published.load(std::memory_order_relaxed);
    Slot& s = m_slots[index % kSlots];
    // Odd while the slot is being written, even once done: buffer 5 gives 11, then 12. The fence
    // keeps the fields below from becoming visible ahead of the odd mark.
    s.sequence.store(2 * index + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s.start.store(m_frames, std::memory_order_relaxed);
    s.frames.store(frames, std::memory_order_relaxed);
    s.madeNs.store(now, std::memory_order_relaxed);
    for (int v = 0; v < kVoices; v++) {
        const VoicePool::VoiceView view = pool.viewOf(v);
        // A note the voice took during this buffer starts at its first frame:
        // the pool takes its events at the start of a buffer.
        if (view.note != m_note[v]) {
            m_note[v] = view.note;
            m_noteStart[v] = m_frames;
        }
        Voice& out = s.voices[v];
        out.note.store(view.note, std::memory_order_relaxed);
        out.noteStart.store(m_noteStart[v], std::memory_order_relaxed);
        out.stage.store(view.stage, std::memory_order_relaxed);
        out.amplitude.store(view.amplitude, std::memory_order_relaxed);
        out.over.store(view.over, std::memory_order_relaxed);
    }
    s.sequence.store(2 * index + 2, std::memory_order_release);
    m_published.store(index + 1, std::memory_order_release);
    m_frames += long(frames);
}

void VoicePositions::forget()
{
    m_validFrom.store(m_published.load(std::memory_order_acquire), std::memory_order_release);
}

int VoicePositions::latest(int voice, NotePosition::Buffer* out, int count) const
{
    const unsigned long published = m_published.load(std::memory_order_acquire);
    const unsigned long from = m_validFrom.load(std::memory_order_acquire);
    int n = 0;
    // With 10 published and a lower bound of 7 this visits 9, 8 and 7. The bound may exceed the
    // count if forget() runs between the two loads; adding, rather than subtracting, then gives no
    // turns instead of a wrapped count.
    for (; n < count && static_cast<unsigned long>(n) + from < published; n++) {
        const unsigned long index = published - 1 - static_cast<unsigned long>(n);
        const Slot& s = m_slots[index % kSlots];
        const Voice& v = s.voices[voice];
        const unsigned long before = s.sequence.load(std::memory_order_acquire);
        NotePosition::Buffer b;
        b.start = s.start.load(std::memory_order_relaxed);
        b.frames = s.frames.load(std::memory_order_relaxed);
        b.madeNs = s.madeNs.load(std::memory_order_relaxed);
        b.note = v.note.load(std::memory_order_relaxed);
        b.noteStart = v.noteStart.load(std::memory_order_relaxed);
        b.stage = v.stage.load(std::memory_order_relaxed);
        b.amplitude = v.amplitude.load(std::memory_order_relaxed);
        b.over = v.over.load(std::memory_order_relaxed);
        // Keeps the field reads above ahead of the second look at the sequence.
        std::atomic_thread_fence(std::memory_order_acquire);
        // Written again since, or being written: the older ones are gone too.
        if (before != 2 * index + 2 || s.sequence.load(std::memory_order_relaxed) != before)
            break;
        out[n] = b;
    }
    return n;
}
