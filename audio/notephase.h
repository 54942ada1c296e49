// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef NOTEPHASE_H
#define NOTEPHASE_H

#include <atomic>

// Where the note's life is, as the GUI thread learns it from what the audio
// thread reports (the serial it took, its record of each buffer, the stops it
// carried out):
//
//   Idle -> Starting -> Sounding -> Released -> Tail -> Stopping -> Idle
//
// Starting: published, the audio thread has not made its first buffer yet.
// Sounding: it has. Released: a buffer began in the release. Tail: the
// release has ended, the silence after it is being played out. Stopping: a
// stop is asked of the library's thread and not yet carried out. A press
// goes back to Starting from anywhere; Stop and a closed stream end in Idle.
//
// The audio thread reads it once per buffer to know whether to render the
// voice. The GUI thread moves it, but for a press of the JACK stream's MIDI,
// which the audio thread plays itself (startFromAudio()); the GUI thread's
// moves are compare-and-swaps, so none of them undoes that press.
class NotePhase {
public:
    enum State { Idle, Starting, Sounding, Released, Tail, Stopping };

    State state() const { return State(m_state.load(std::memory_order_relaxed)); }
    // The voice is rendered: from the start until the stop is asked.
    bool renders() const
    {
        const State s = state();
        return s != Idle && s != Stopping;
    }
    // The one place the note's life moves on. A step it does not take (from
    // Idle straight into the release, say) is refused and changes nothing.
    bool enter(State next);
    // Audio thread: a note it started; the GUI thread hears of it later.
    void startFromAudio() { m_state.store(Starting, std::memory_order_relaxed); }
    static bool allowed(State from, State to);
    static const char* name(State s);

private:
    std::atomic<int> m_state { Idle };
};

#endif // NOTEPHASE_H
