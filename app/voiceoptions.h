// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef VOICEOPTIONS_H
#define VOICEOPTIONS_H

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <optional>

class QMainWindow;

// --voices N (1 to 16), --mono-memory, --velocity, --midi-channel N (1 to
// 16) and --midi-controls or --no-midi-controls: the voice and MIDI settings
// given on the command line. Each one given goes over what the window holds
// (its start settings, a preset's, the last settings); one not given leaves
// that as it is.
class VoiceOptions {
public:
    // Adds its options to the program's parser, before it parses.
    explicit VoiceOptions(QCommandLineParser& parser);

    // Reads the options; false, with the message, for a bad value.
    bool read(const QCommandLineParser& parser, QString* error);
    void applyTo(QMainWindow* window) const;

private:
    QCommandLineOption m_voicesOption;
    QCommandLineOption m_memoryOption;
    QCommandLineOption m_velocityOption;
    QCommandLineOption m_channelOption;
    QCommandLineOption m_controlsOption;
    QCommandLineOption m_noControlsOption;
    std::optional<int> m_voices;
    std::optional<bool> m_memory;
    std::optional<bool> m_velocity;
    std::optional<int> m_channel;
    std::optional<bool> m_controls;
};

#endif // VOICEOPTIONS_H
