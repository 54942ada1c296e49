// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef STARTNOTE_H
#define STARTNOTE_H

// The start-note box: item i starts the keys at MIDI note 24 + 12 i, an
// octave apart, up to 96.
constexpr int kLowestStartNote = 24;
constexpr int kStartNoteStep = 12;
constexpr int kStartNoteCount = 7;

constexpr int startNoteAt(int index)
{
    return kLowestStartNote + kStartNoteStep * index;
}

// The item that starts at note; -1 when no item does.
constexpr int startNoteIndex(int note)
{
    const int offset = note - kLowestStartNote;
    if (offset < 0 || offset % kStartNoteStep != 0 || offset / kStartNoteStep >= kStartNoteCount)
        return -1;
    return offset / kStartNoteStep;
}

#endif // STARTNOTE_H
