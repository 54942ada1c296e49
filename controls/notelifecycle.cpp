// SPDX-License-Identifier: GPL-3.0-or-later
#include "notelifecycle.h"

NoteLifecycle::Token NoteLifecycle::begin(int midiNote)
{
    m_current = m_next++;
    m_note = midiNote;
    return m_current;
}

bool NoteLifecycle::end(Token token)
{
    // kNone is refused first: with no note held, m_current is kNone too and the two would match.
    if (token == kNone || token != m_current)
        return false;
    m_current = kNone;
    return true;
}
