// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef HELDNOTES_H
#define HELDNOTES_H

#include "synth/midirules.h"

#include <array>
#include <cstdint>

// Which MIDI note holds which sounding note, and the sustain pedal: a key let
// go while the pedal is down keeps its note until the pedal comes up. The
// window's MIDI input and the LV2 plugin keep their notes in one of these
// each; what a token is (a note of the window's, a voice pool's id) is the
// owner's. Fixed in size, so that a real-time thread may use it.
class HeldNotes {
public:
    using Token = std::uint64_t;
    static constexpr Token kNone = 0;
    static constexpr int kNotes = 128;
    // Notes the pedal keeps at most; one more is let go at once.
    static constexpr unsigned kKept = 256;

    // The key is down, playing token. A key struck again while its note
    // still sounds (two sources, or overlapping notes of a sequencer) lets
    // go of that note as a key-up would: the token returned is the one to
    // release now, kNone when there was none or the pedal keeps it.
    [[nodiscard]] Token press(int note, Token token)
    {
        const Token before = lift(note);
        m_held[std::size_t(note)] = token;
        return before;
    }
    // The key is up: the token to release now, kNone when none sounds or the
    // pedal keeps it (pedal false: the pedal does not count).
    Token lift(int note, bool pedal = true);
    Token tokenOf(int note) const { return m_held[std::size_t(note)]; }

    bool pedalDown() const { return m_pedal; }
    // CC 64's value. When the pedal comes up, release(token) for each note
    // it kept, in the order their keys were let go.
    template <typename Release> void pedal(int value, Release release);
    // Every note forgotten, the pedal's first, then each held key's, each
    // handed to f (to release it, or not). The pedal stays as it is.
    template <typename F> void forgetAll(F f);

private:
    std::array<Token, kNotes> m_held {};
    bool m_pedal = false;
    std::array<Token, kKept> m_kept {};
    unsigned m_keptCount = 0;
};

template <typename Release> void HeldNotes::pedal(int value, Release release)
{
    m_pedal = MidiRules::pedalDown(value);
    if (m_pedal)
        return;
    const unsigned count = m_keptCount;
    m_keptCount = 0;
    for (unsigned i = 0; i < count; i++)
        release(m_kept[i]);
}

template <typename F> void HeldNotes::forgetAll(F f)
{
    const unsigned count = m_keptCount;
    m_keptCount = 0;
    for (unsigned i = 0; i < count; i++)
        f(m_kept[i]);
    for (Token& token : m_held) {
        if (token != kNone)
            f(token);
        token = kNone;
    }
}

#endif // HELDNOTES_H
