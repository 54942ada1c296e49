// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef VOICEOPTIONS_H
#define VOICEOPTIONS_H

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

class QMainWindow;

// --voices N (1 to 16), --mono-memory, --velocity, --midi-channel N (1 to
// 16; every channel without it) and --midi-controls: the voice and MIDI settings the
// window starts with.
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
    int m_voices = 1;
    bool m_memory = false;
    bool m_velocity = false;
    int m_channel = 0; // every channel
    bool m_controls = false;
};

#endif // VOICEOPTIONS_H
