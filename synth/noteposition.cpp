// SPDX-License-Identifier: GPL-3.0-or-later
#include "noteposition.h"

#include "synth/voicestate.h"

NotePosition notePosition;

void NotePosition::publish(unsigned note, unsigned frames)
{
    const bool newNote = note != m_note;
    if (newNote) {
        m_note = note;
        m_noteStart = m_frames;
    }
    const std::int64_t now = steadyNs();
    const unsigned long index = m_published.load(std::memory_order_relaxed);
    Slot& s = m_slots[index % kSlots];
    s.sequence.store(2 * index + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s.start.store(m_frames, std::memory_order_relaxed);
    s.frames.store(frames, std::memory_order_relaxed);
    s.noteStart.store(m_noteStart, std::memory_order_relaxed);
    s.note.store(note, std::memory_order_relaxed);
    // The renderer reads the stage once, at the start of a buffer. An attack
    // restarted by the GUI thread (a slider move) during this buffer starts
    // with the next: this one was rendered in the stage it started in.
    const int stage = ld(adsrState);
    const bool restartPending = !newNote && stage == 0 && m_lastStage != 0;
    s.stage.store(restartPending ? m_lastStage : stage, std::memory_order_relaxed);
    s.restartPending.store(restartPending, std::memory_order_relaxed);
    m_lastStage = stage;
    s.amplitude.store(ld(envAmp), std::memory_order_relaxed);
    s.over.store(ld(isNoteOver), std::memory_order_relaxed);
    s.madeNs.store(now, std::memory_order_relaxed);
    s.run.store(m_run.load(std::memory_order_relaxed), std::memory_order_relaxed);
    s.sequence.store(2 * index + 2, std::memory_order_release);
    m_published.store(index + 1, std::memory_order_release);
    m_frames += long(frames);
}

int NotePosition::latest(Buffer* out, int count) const
{
    const unsigned long published = m_published.load(std::memory_order_acquire);
    int n = 0;
    for (; n < count && static_cast<unsigned long>(n) < published; n++) {
        const unsigned long index = published - 1 - static_cast<unsigned long>(n);
        const Slot& s = m_slots[index % kSlots];
        const unsigned long before = s.sequence.load(std::memory_order_acquire);
        Buffer b;
        b.start = s.start.load(std::memory_order_relaxed);
        b.frames = s.frames.load(std::memory_order_relaxed);
        b.noteStart = s.noteStart.load(std::memory_order_relaxed);
        b.note = s.note.load(std::memory_order_relaxed);
        b.stage = s.stage.load(std::memory_order_relaxed);
        b.amplitude = s.amplitude.load(std::memory_order_relaxed);
        b.over = s.over.load(std::memory_order_relaxed);
        b.restartPending = s.restartPending.load(std::memory_order_relaxed);
        b.madeNs = s.madeNs.load(std::memory_order_relaxed);
        b.run = s.run.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // Written again since, or being written: the older ones are gone too.
        if (before != 2 * index + 2 || s.sequence.load(std::memory_order_relaxed) != before)
            break;
        // Made before the stream's last stop, which dropped what was queued.
        if (n > 0 && b.run != out[0].run)
            break;
        out[n] = b;
    }
    return n;
}
