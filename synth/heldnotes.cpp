// SPDX-License-Identifier: GPL-3.0-or-later
#include "synth/heldnotes.h"

HeldNotes::Token HeldNotes::lift(int note, bool pedal)
{
    const Token token = m_held[std::size_t(note)];
    // Cleared even when the pedal keeps the token, so a second key-up finds kNone.
    m_held[std::size_t(note)] = kNone;
    // A full m_kept hands the token back instead of overrunning the array.
    if (!pedal || !m_pedal || token == kNone || m_keptCount == kKept)
        return token;
    m_kept[m_keptCount++] = token;
    return kNone;
}
