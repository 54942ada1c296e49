// SPDX-License-Identifier: GPL-3.0-or-later
#include "notelifecycle.h"

#include "synth/voicestate.h"

// Issues rising tokens and keeps the newest in noteHolder as the sounding note's.
NoteLifecycle::Token NoteLifecycle::begin(int midiNote)
{
    const Token token = m_next++;
    noteHolder.store(token, std::memory_order_release);
    m_note = midiNote;
    return token;
}

bool NoteLifecycle::end(Token token)
{
    std::uint64_t held = token;
    // Compared and cleared in one atomic step, so a note begun meanwhile keeps its hold.
    return token != kNone
        && noteHolder.compare_exchange_strong(held, kNone, std::memory_order_acq_rel);
}

NoteLifecycle::Token NoteLifecycle::current() const
{
    return noteHolder.load(std::memory_order_acquire);
}
