// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/wavfile.h"

#include "audio/audiostream.h"

#include <algorithm>
#include <cmath>

namespace {

// libsndfile writes into the save file through these, so that the file
// itself is QSaveFile's temporary one.
QSaveFile& fileOf(void* user)
{
    return *static_cast<QSaveFile*>(user);
}

sf_count_t fileLength(void* user)
{
    return fileOf(user).size();
}

sf_count_t fileSeek(sf_count_t offset, int whence, void* user)
{
    QSaveFile& f = fileOf(user);
    qint64 to = offset;
    if (whence == SEEK_CUR)
        to += f.pos();
    else if (whence == SEEK_END)
        to += f.size();
    return f.seek(to) ? to : -1;
}

sf_count_t fileRead(void*, sf_count_t, void*)
{
    return 0; // written only
}

sf_count_t fileWrite(const void* data, sf_count_t count, void* user)
{
    const qint64 n = fileOf(user).write(static_cast<const char*>(data), count);
    return n < 0 ? 0 : n;
}

sf_count_t fileTell(void* user)
{
    return fileOf(user).pos();
}

SF_VIRTUAL_IO io = { fileLength, fileSeek, fileRead, fileWrite, fileTell };

} // namespace

WavFile::WavFile(const QString& path)
    : m_file(path)
{
}

WavFile::~WavFile()
{
    if (m_sound)
        sf_close(m_sound);
    // A QSaveFile destroyed before commit() removes its temporary file.
}

bool WavFile::fail(const QString& why)
{
    if (m_sound) {
        sf_close(m_sound);
        m_sound = nullptr;
    }
    m_file.cancelWriting();
    m_error = why;
    return false;
}

bool WavFile::open(Format format)
{
    m_format = format;
    if (!m_file.open(QIODevice::WriteOnly))
        return fail(m_file.errorString());
    SF_INFO info {};
    info.samplerate = RTA::kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | (format == Format::Float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    m_sound = sf_open_virtual(&io, SFM_WRITE, &info, &m_file);
    if (!m_sound)
        return fail(QString::fromLocal8Bit(sf_strerror(nullptr)));
    return true;
}

bool WavFile::write(const double* samples, unsigned int count)
{
    if (!m_sound)
        return false;
    // Converted here, in chunks, so that the rounding is this class's and not
    // a setting of the library's.
    constexpr unsigned int kChunk = 1024;
    float floats[kChunk];
    short shorts[kChunk];
    for (unsigned int done = 0; done < count;) {
        const unsigned int n = std::min(kChunk, count - done);
        sf_count_t written;
        if (m_format == Format::Float) {
            for (unsigned int i = 0; i < n; i++)
                floats[i] = static_cast<float>(samples[done + i]);
            written = sf_write_float(m_sound, floats, n);
        } else {
            for (unsigned int i = 0; i < n; i++)
                shorts[i] = static_cast<short>(
                    std::lrint(std::clamp(samples[done + i], -1.0, 1.0) * 32767.0));
            written = sf_write_short(m_sound, shorts, n);
        }
        if (written != sf_count_t(n)) {
            const QString why = m_file.error() != QFileDevice::NoError
                ? m_file.errorString()
                : QString::fromLocal8Bit(sf_strerror(m_sound));
            return fail(why);
        }
        done += n;
    }
    return true;
}

bool WavFile::commit()
{
    if (!m_sound)
        return false;
    // Closing writes the header's sizes; a write that fails there shows in
    // the save file's error, and commit() then keeps the old file.
    sf_close(m_sound);
    m_sound = nullptr;
    if (m_file.error() != QFileDevice::NoError)
        return fail(m_file.errorString());
    if (!m_file.commit()) {
        m_error = m_file.errorString();
        return false;
    }
    return true;
}
