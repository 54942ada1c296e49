// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WAVFILE_H
#define WAVFILE_H

#include <QSaveFile>
#include <QString>

#include <sndfile.h>

// A mono 44100 Hz WAV file written through libsndfile, whole or not at all:
// the samples go to a temporary file beside the target, which takes the
// target's name only at commit(). Until then, and after any failure, a file
// already there is left as it was.
class WavFile {
public:
    enum class Format {
        Float, // 32-bit float: the samples rounded to float precision
        Pcm16, // 16-bit PCM: the samples, clipped to -1..1, times 32767, rounded
    };

    explicit WavFile(const QString& path);
    ~WavFile(); // without commit(): the temporary file is removed
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    bool open(Format format);
    bool write(const double* samples, unsigned int count);
    bool commit();

    // Why the last call failed, for a message that names the file.
    QString errorString() const { return m_error; }
    QString path() const { return m_file.fileName(); }

private:
    bool fail(const QString& why);

    QSaveFile m_file;
    SNDFILE* m_sound = nullptr;
    Format m_format = Format::Float;
    QString m_error;
};

#endif // WAVFILE_H
