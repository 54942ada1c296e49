// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef MIDIRULES_H
#define MIDIRULES_H

#include <cstddef>

// How the program reads MIDI, whoever receives it: the window's MIDI input
// and the LV2 plugin play a message the same way.
class MidiRules {
public:
    static constexpr int kPedal = 64; // CC 64, the sustain pedal
    static constexpr int kAllSoundOff = 120; // CC 120
    static constexpr int kAllNotesOff = 123; // CC 123
    static constexpr int kBendCentre = 8192;
    static constexpr double kBendSemitones = 2.0; // either way
    static constexpr int kChannels = 16;

    // A message the program plays: a note-off, note-on, controller or pitch
    // bend, three bytes whose data bytes have the top bit clear (with it set
    // the message is malformed, and masking it off would play a note nobody
    // sent).
    static bool takes(const unsigned char* message, std::size_t size);
    // channel 1 to 16, or 0 for every channel (omni).
    static bool onChannel(unsigned char status, int channel);
    // A note-on with velocity 0 is a note-off.
    static bool isNoteOn(const unsigned char* message);
    // MIDI's own threshold: 64 and above is down, 63 and below up.
    static bool pedalDown(int value) { return value >= 64; }

    // The level of a note struck at this velocity when velocity is on:
    // (velocity / 127)^2, so 64 plays at a quarter (-12 dB) and 127 in full.
    static double velocityGain(int velocity);
    // A note's gain: its velocity's with velocity on, else 1. velocity 1 to
    // 127 (MIDI), or -1 for an input without one, which plays at 1.
    static double noteGain(bool velocityOn, int velocity)
    {
        return velocityOn && velocity > 0 ? velocityGain(velocity) : 1.0;
    }
    // Pitch bend, 0 to 16383 with 8192 the centre, over +-2 semitones.
    static double bendFactor(int value);
};

#endif // MIDIRULES_H
