// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef RENDERCOMMAND_H
#define RENDERCOMMAND_H

#include "audio/wavfile.h"
#include "synth/notesettings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

class Preset;

// adsr-synth --render FILE [--note N] [--hold SECONDS] [--attack MS]
// [--decay MS] [--sustain LEVEL] [--release MS] [--volume V]
// [--format float|16]: writes one note as a WAV file and ends, with neither
// a display nor a sound server. Status 0 when written, 2 for a bad value
// (and for a note option without --render), 1 when the file cannot be
// written.
class RenderCommand {
public:
    struct Job {
        QString file;
        NoteSettings settings;
        double holdSeconds = 1.0;
        WavFile::Format format = WavFile::Format::Float;
    };

    // Adds its options to the program's parser, before it parses.
    explicit RenderCommand(QCommandLineParser& parser);

    // Whether any of its options was given.
    bool isRequested(const QCommandLineParser& parser) const;
    // The exit status. The preset's settings, if one is given, come first
    // and the options over them.
    int run(const QCommandLineParser& parser, const Preset* preset = nullptr) const;

    // Renders the job's note and writes it; false, with the reason, if the
    // file could not be written (an existing one is then left as it was).
    static bool write(const Job& job, QString* error);

private:
    // Reads the options over the job's settings; false, with the message,
    // for a bad value.
    bool readOptions(const QCommandLineParser& parser, Job& job, QString* error) const;

    QCommandLineOption m_render;
    QCommandLineOption m_note;
    QCommandLineOption m_hold;
    QCommandLineOption m_attack;
    QCommandLineOption m_decay;
    QCommandLineOption m_sustain;
    QCommandLineOption m_release;
    QCommandLineOption m_volume;
    QCommandLineOption m_format;
};

#endif // RENDERCOMMAND_H
