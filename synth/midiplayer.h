// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef MIDIPLAYER_H
#define MIDIPLAYER_H

#include "synth/heldnotes.h"

#include <cstddef>
#include <cstdint>

// MIDI played on the thread that renders, at the frame a message is taken:
// the notes with their velocity, the sustain pedal, all sound off, all notes
// off and pitch bend, by MidiRules and HeldNotes. The LV2 plugin and the
// program's JACK input play through one of these each; what sounds a note
// is the owner's Voices. Fixed in size: it never allocates, locks or waits.
class MidiPlayer {
public:
    using Token = HeldNotes::Token;

    // What plays the notes.
    class Voices {
    public:
        virtual ~Voices() = default;
        // A note starts; gain is its velocity's, or 1.
        virtual void start(Token token, int note, double gain) = 0;
        virtual void release(Token token) = 0;
        // Every voice silent now, every note forgotten.
        virtual void silence() = 0;
        // A frequency factor for what sounds and what starts.
        virtual void bend(double factor) = 0;
    };

    struct Settings {
        int channel = 0; // 1 to 16; 0 takes every channel
        bool controls = true; // the pedal, CC 120, CC 123 and bend
        bool velocity = false;
    };

    // tokenBits are or-ed into every token the player hands its Voices, so
    // that its notes are told apart from another input's.
    explicit MidiPlayer(Token tokenBits = 0)
        : m_bits(tokenBits)
    {
    }

    // Plays one message; false if it is none the program plays (malformed,
    // cut short, another kind) or on another channel.
    bool play(
        const unsigned char* message, std::size_t size, const Settings& settings, Voices& voices);
    // Every held note to its release, and the pedal up: its source went.
    void releaseAll(Voices& voices);
    // The controllers were turned off: the pedal comes up (releasing what it
    // kept, which no CC 64 could let go of now) and the bend is centred.
    void controlsOff(Voices& voices);
    // Every note forgotten, none released: the voices were silenced.
    void forget();

private:
    void control(int number, int value, Voices& voices);

    const Token m_bits;
    Token m_next = 0;
    HeldNotes m_notes;
};

#endif // MIDIPLAYER_H
