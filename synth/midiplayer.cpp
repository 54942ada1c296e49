// SPDX-License-Identifier: GPL-3.0-or-later
#include "synth/midiplayer.h"

#include "synth/midirules.h"

bool MidiPlayer::play(
    const unsigned char* m, std::size_t size, const Settings& settings, Voices& voices)
{
    // takes() must come first: it checks the size before m[0] is read here or the data bytes
    // below.
    if (!MidiRules::takes(m, size) || !MidiRules::onChannel(m[0], settings.channel))
        return false;
    switch (m[0] & 0xF0) {
    case 0x80:
    case 0x90:
        if (MidiRules::isNoteOn(m)) {
            // The counter is raised before use, so the first token is 1 and not kNone even when
            // m_bits is 0.
            const Token token = m_bits | ++m_next;
            // On a key struck again the new note starts before the old one, returned by press(),
            // is released.
            voices.start(token, m[1], MidiRules::noteGain(settings.velocity, m[2]));
            if (const Token before = m_notes.press(m[1], token))
                voices.release(before);
        } else if (const Token token = m_notes.lift(m[1])) {
            // A note-on with velocity 0 ends up here too.
            voices.release(token);
        }
        break;
    case 0xB0:
        if (settings.controls)
            control(m[1], m[2], voices);
        break;
    case 0xE0:
        // The first data byte holds the low seven bits: 0 and 64 give 64 << 7 = 8192, the centre.
        if (settings.controls)
            voices.bend(MidiRules::bendFactor(m[1] | m[2] << 7));
        break;
    }
    // Also true for a controller or bend that the settings made it ignore.
    return true;
}

void MidiPlayer::control(int number, int value, Voices& voices)
{
    const auto release = [&voices](Token token) { voices.release(token); };
    switch (number) {
    case MidiRules::kPedal:
        m_notes.pedal(value, release);
        break;
    case MidiRules::kAllNotesOff:
        m_notes.forgetAll(release);
        break;
    case MidiRules::kAllSoundOff:
        // Tokens are dropped without a release, since silence() ends their voices; the pedal stays
        // as it was.
        forget();
        voices.silence();
        break;
    default:
        break;
    }
}

void MidiPlayer::controlsOff(Voices& voices)
{
    m_notes.pedal(0, [&voices](Token token) { voices.release(token); });
    voices.bend(1.0);
}

void MidiPlayer::releaseAll(Voices& voices)
{
    const auto release = [&voices](Token token) { voices.release(token); };
    m_notes.forgetAll(release);
    // forgetAll() has already emptied the kept notes but leaves the pedal down; this only raises
    // it.
    m_notes.pedal(0, release);
}

void MidiPlayer::forget()
{
    m_notes.forgetAll([](Token) {});
}
