// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef NOTENAME_H
#define NOTENAME_H

#include <QString>

// The names a MIDI note goes by on screen and for a screen reader, with
// MIDI 60 as C4. The black keys are named by their sharps.
class NoteName {
public:
    static constexpr QChar kSharp = QChar(0x266F);

    // What a key shows: the octave only on the Cs ("C4", "C♯", "D").
    static QString keyLabel(int midiNote);
    // With the octave: "C♯4".
    static QString full(int midiNote);
    // As a screen reader says it: "C4", "C sharp 4".
    static QString spoken(int midiNote);
    static bool isSharp(int midiNote);
};

#endif // NOTENAME_H
