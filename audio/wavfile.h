// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WAVFILE_H
#define WAVFILE_H

#include "audio/targetfile.h"

#include <QBuffer>
#include <QString>

#include <sndfile.h>

// A mono 44100 Hz WAV file written through libsndfile to a TargetFile: a
// file whole or not at all, through a temporary file beside it that takes
// its name only at commit() (until then, and after any failure, a file
// already there is left as it was). A target written directly (a device, a
// FIFO, standard output) cannot be sought in to finish the header, so the
// file is made in memory and written to it at commit(), in one go.
class WavFile {
public:
    enum class Format {
        Float, // 32-bit float: the samples rounded to float precision
        Pcm16, // 16-bit PCM: the samples, clipped to -1..1, times 32767, rounded
    };

    explicit WavFile(const QString& path);
    ~WavFile(); // without commit(): nothing is replaced
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    bool open(Format format);
    bool write(const double* samples, unsigned int count);
    bool commit();

    // Why the last call failed, for a message that names the file.
    QString errorString() const { return m_error; }

private:
    friend struct WavFileIo;
    bool fail(const QString& why);

    TargetFile m_target;
    QBuffer m_memory; // the file for a direct target
    QIODevice* m_io = nullptr; // where libsndfile reads positions and seeks
    SNDFILE* m_sound = nullptr;
    Format m_format = Format::Float;
    QString m_error;
};

#endif // WAVFILE_H
