// SPDX-License-Identifier: GPL-3.0-or-later
#include "notephase.h"

bool NotePhase::allowed(State from, State to)
{
    if (to == Starting || to == Idle)
        return true; // a press, from anywhere; Stop, a fault, a closed stream
    switch (from) {
    case Starting:
        // A stream reopened under the note goes on where the note was.
        return to == Sounding || to == Stopping;
    case Sounding:
        // The voice pool ends with its last voice, not with a release.
        return to == Released || to == Tail || to == Stopping;
    case Released:
        return to == Tail || to == Stopping;
    case Tail:
        return to == Stopping;
    case Idle:
        // A stream reopened under a note (another period, another output)
        // takes up the note where it was.
        return to == Sounding || to == Released || to == Tail;
    case Stopping:
        return false;
    }
    return false;
}

bool NotePhase::enter(State next)
{
    int from = state();
    if (from == next || !allowed(State(from), next))
        return false;
    // A press or a stop is taken from anywhere; any other step is refused if
    // the audio thread started a note meanwhile.
    if (next == Starting || next == Idle) {
        m_state.store(next, std::memory_order_relaxed);
        return true;
    }
    return m_state.compare_exchange_strong(from, next, std::memory_order_relaxed);
}

const char* NotePhase::name(State s)
{
    switch (s) {
    case Idle:
        return "idle";
    case Starting:
        return "starting";
    case Sounding:
        return "sounding";
    case Released:
        return "released";
    case Tail:
        return "tail";
    case Stopping:
        return "stopping";
    }
    return "?";
}
