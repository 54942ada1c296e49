// SPDX-License-Identifier: GPL-3.0-or-later
#include "voiceoptions.h"

#include "controls/midiinput.h"
#include "controls/polyphony.h"

#include <QMainWindow>

namespace {

// A switch that is only ever turned on: given or not.
std::optional<bool> onIfGiven(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    // An absent switch gives nullopt, not false, so applyTo() leaves a setting that is already on
    // alone.
    return parser.isSet(option) ? std::optional<bool>(true) : std::nullopt;
}

// An option not given is a success with an empty value; false means it was given with a bad one,
// and then the value stays empty and the error is set.
bool readCount(const QCommandLineParser& parser, const QCommandLineOption& option,
    std::optional<int>* value, const char* what, QString* error)
{
    *value = std::nullopt;
    if (!parser.isSet(option))
        return true;
    const QString text = parser.value(option);
    bool ok = false;
    const int n = text.toInt(&ok);
    // Text that isn't a whole number, or is too large for an int, clears ok. "16" passes; "17"
    // gives "--voices 17: not a number of voices from 1 to 16".
    if (!ok || n < 1 || n > 16) {
        *error = QStringLiteral("--%1 %2: not %3 from 1 to 16")
                     .arg(option.names().first(), text, QString::fromLatin1(what));
        return false;
    }
    *value = n;
    return true;
}

} // namespace

VoiceOptions::VoiceOptions(QCommandLineParser& parser)
    : m_voicesOption(QStringLiteral("voices"),
        QStringLiteral("Plays up to <n> notes at once, 1 to 16 (default 1: one note at a time)."),
        QStringLiteral("n"))
    , m_memoryOption(QStringLiteral("mono-memory"),
          QStringLiteral("With one voice, letting go of the sounding note goes back to the note "
                         "still held that was pressed last."))
    , m_velocityOption(QStringLiteral("velocity"),
          QStringLiteral("MIDI notes play louder the harder they are struck."))
    , m_channelOption(QStringLiteral("midi-channel"),
          QStringLiteral("Plays MIDI from channel <n> only, 1 to 16 (default: every channel)."),
          QStringLiteral("n"))
    , m_controlsOption(QStringLiteral("midi-controls"),
          QStringLiteral("Takes the sustain pedal, all notes off, all sound off and pitch bend "
                         "(as at the start)."))
    , m_noControlsOption(QStringLiteral("no-midi-controls"),
          QStringLiteral("Ignores the sustain pedal, all notes off, all sound off and pitch "
                         "bend."))
{
    // read() looks these same options up, so the parser must have parsed the command line between
    // this constructor and read().
    parser.addOption(m_voicesOption);
    parser.addOption(m_memoryOption);
    parser.addOption(m_velocityOption);
    parser.addOption(m_channelOption);
    parser.addOption(m_controlsOption);
    parser.addOption(m_noControlsOption);
}

// Fills the optionals that applyTo() hands on, and stops at the first problem: the two controller
// switches together, then the voices, then the channel. After a failure the later values haven't
// been read again.
bool VoiceOptions::read(const QCommandLineParser& parser, QString* error)
{
    m_memory = onIfGiven(parser, m_memoryOption);
    m_velocity = onIfGiven(parser, m_velocityOption);
    m_controls = std::nullopt;
    const bool on = parser.isSet(m_controlsOption), off = parser.isSet(m_noControlsOption);
    if (on && off) {
        *error = QStringLiteral("--%1 and --%2: give one of them")
                     .arg(m_controlsOption.names().first(), m_noControlsOption.names().first());
        return false;
    }
    // With one switch given, its being the "on" one is the value: --midi-controls stores true,
    // --no-midi-controls false. With neither, the setting stays empty.
    if (on || off)
        m_controls = on;
    return readCount(parser, m_voicesOption, &m_voices, "a number of voices", error)
        && readCount(parser, m_channelOption, &m_channel, "a MIDI channel", error);
}

// Calls a setter only for a value that was given. The voices and the MIDI input are looked up
// separately, so a window lacking one still gets the other's settings.
void VoiceOptions::applyTo(QMainWindow* window) const
{
    if (Polyphony* voices = Polyphony::of(window)) {
        if (m_voices)
            voices->setVoices(*m_voices);
        if (m_memory)
            voices->setMemory(*m_memory);
        if (m_velocity)
            voices->setVelocity(*m_velocity);
    }
    if (auto* midi = window->findChild<MidiInput*>()) {
        // The channel here is 1 to 16, since read() refuses 0, the menu's number for every
        // channel.
        if (m_channel)
            midi->setChannel(*m_channel);
        if (m_controls)
            midi->setControls(*m_controls);
    }
}
