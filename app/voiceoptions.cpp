// SPDX-License-Identifier: GPL-3.0-or-later
#include "voiceoptions.h"

#include "controls/midiinput.h"
#include "controls/polyphony.h"

#include <QMainWindow>

namespace {

// Carries the voice and MIDI settings from the command line to the window. The calls have an
// order: construct before the parser parses, then read() to check and store the values, then
// applyTo() to hand them on. The window needs its Polyphony and MidiInput by then, because one
// that is not found is passed over.
bool readCount(const QCommandLineParser& parser, const QCommandLineOption& option, int* value,
    const char* what, QString* error)
{
    if (!parser.isSet(option))
        return true;
    const QString text = parser.value(option);
    bool ok = false;
    const int n = text.toInt(&ok);
    // Zero is refused for channels too: every channel is asked for by leaving the option out, not
    // by --midi-channel 0.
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
          QStringLiteral("Takes the sustain pedal, all notes off, all sound off and pitch bend."))
{
    parser.addOption(m_voicesOption);
    parser.addOption(m_memoryOption);
    parser.addOption(m_velocityOption);
    parser.addOption(m_channelOption);
    parser.addOption(m_controlsOption);
}

bool VoiceOptions::read(const QCommandLineParser& parser, QString* error)
{
    // The flags are set anew on each read, while an absent count keeps its present value.
    m_memory = parser.isSet(m_memoryOption);
    m_velocity = parser.isSet(m_velocityOption);
    m_controls = parser.isSet(m_controlsOption);
    // Voices are checked first, and a bad number there leaves the channel unread, so the error
    // names the first fault only.
    return readCount(parser, m_voicesOption, &m_voices, "a number of voices", error)
        && readCount(parser, m_channelOption, &m_channel, "a MIDI channel", error);
}

void VoiceOptions::applyTo(QMainWindow* window) const
{
    if (Polyphony* voices = Polyphony::of(window)) {
        // Set even when no option was given: the defaults, one voice with memory and velocity off,
        // then replace what the object held.
        voices->setVoices(m_voices);
        voices->setMemory(m_memory);
        voices->setVelocity(m_velocity);
    }
    if (auto* midi = window->findChild<MidiInput*>()) {
        midi->setChannel(m_channel);
        midi->setControls(m_controls);
    }
}
