// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef NOTELIFECYCLE_H
#define NOTELIFECYCLE_H

#include "synth/constants.h"

#include <QtGlobal>

#include <array>

// Who holds the sounding note. Every input starts its note through the
// window and gets a token for it; its release ends the note only while that
// token is still the sounding note's. One voice: a later start supersedes
// the note, and the superseded holder's release does nothing, whichever
// input it came from (a key under the mouse, a letter, a MIDI note), the
// JACK stream's MIDI on the audio thread included: the sounding note's
// holder is noteHolder (synth/voicestate.h), which both threads move.
class NoteLifecycle {
public:
    using Token = quint64;
    static constexpr Token kNone = 0;

    // A note starts: its token, now the sounding one.
    Token begin(int midiNote);
    // Whether the release of this token ends the sounding note; if so the
    // note no longer has a holder.
    bool end(Token token);

    Token current() const;
    // How many notes have started.
    Token started() const { return m_next - 1; }
    // The MIDI note of the sounding note; -1 when none is held.
    int heldNote() const { return current() == kNone ? -1 : m_note; }

    // The on-screen keys hold their notes here: a key's button is one
    // control, whether the mouse or a letter drives it.
    void holdKey(int key, Token token) { m_keys[std::size_t(key)] = token; }
    Token takeKey(int key)
    {
        const Token t = m_keys[std::size_t(key)];
        m_keys[std::size_t(key)] = kNone;
        return t;
    }

private:
    Token m_next = 1;
    int m_note = -1;
    std::array<Token, kKeyCount> m_keys {};
};

#endif // NOTELIFECYCLE_H
