// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/wavfile.h"

#include "audio/audiostream.h"

#include <algorithm>
#include <cmath>

// libsndfile writes through these: into the target's temporary file, or into
// memory for a direct target.
struct WavFileIo {
    // The user pointer is the WavFile that open() passes as this, so m_io must be set before the
    // library gets it.
    static WavFile& of(void* user) { return *static_cast<WavFile*>(user); }

    static sf_count_t length(void* user) { return of(user).m_io->size(); }

    static sf_count_t seek(sf_count_t offset, int whence, void* user)
    {
        QIODevice& io = *of(user).m_io;
        // SEEK_SET needs no branch: the offset is then already the absolute position.
        qint64 to = offset;
        if (whence == SEEK_CUR)
            to += io.pos();
        else if (whence == SEEK_END)
            to += io.size();
        return io.seek(to) ? to : -1;
    }

    static sf_count_t read(void*, sf_count_t, void*)
    {
        return 0; // written only
    }

    static sf_count_t write(const void* data, sf_count_t count, void* user)
    {
        WavFile& wav = of(user);
        const char* bytes = static_cast<const char*>(data);
        // TargetFile::write() takes all the bytes or fails and keeps the reason, so the library is
        // told either the full count or 0.
        if (wav.m_target.isReplaced())
            return wav.m_target.write(bytes, count) ? count : 0;
        const qint64 n = wav.m_memory.write(bytes, count);
        return n < 0 ? 0 : n;
    }

    static sf_count_t tell(void* user) { return of(user).m_io->pos(); }
};

namespace {

SF_VIRTUAL_IO io
    = { WavFileIo::length, WavFileIo::seek, WavFileIo::read, WavFileIo::write, WavFileIo::tell };

} // namespace

WavFile::WavFile(const QString& path)
    : m_target(path)
{
}

WavFile::~WavFile()
{
    // Closing still calls back into m_io, which works here because members are destroyed only
    // after this body.
    if (m_sound)
        sf_close(m_sound);
    // The target's destructor removes its temporary file.
}

// Afterwards m_sound is null, so later write() and commit() calls return false. A reason taken
// from the handle must be copied before this closes it.
bool WavFile::fail(const QString& why)
{
    if (m_sound) {
        sf_close(m_sound);
        m_sound = nullptr;
    }
    m_error = why;
    return false;
}

bool WavFile::open(Format format)
{
    m_format = format;
    if (!m_target.open())
        return fail(m_target.errorString());
    if (m_target.isReplaced()) {
        m_io = &m_target.device();
    } else {
        // A direct target is written once, in order, but the library seeks back to fill in the
        // header's sizes. The whole file is therefore built in memory.
        m_memory.open(QIODevice::ReadWrite);
        m_io = &m_memory;
    }
    SF_INFO info {};
    info.samplerate = RTA::kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | (format == Format::Float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    m_sound = sf_open_virtual(&io, SFM_WRITE, &info, this);
    // Without a handle, the library reports the failed open through a null one.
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
        // A count of 2500 goes out as 1024, 1024 and 452 samples.
        const unsigned int n = std::min(kChunk, count - done);
        sf_count_t written;
        if (m_format == Format::Float) {
            for (unsigned int i = 0; i < n; i++)
                floats[i] = static_cast<float>(samples[done + i]);
            written = sf_write_float(m_sound, floats, n);
        } else {
            // Scaling is symmetric: 1.5 is clamped and gives 32767, -1.0 gives -32767. Float
            // samples above are not clamped.
            for (unsigned int i = 0; i < n; i++)
                shorts[i] = static_cast<short>(
                    std::lrint(std::clamp(samples[done + i], -1.0, 1.0) * 32767.0));
            written = sf_write_short(m_sound, shorts, n);
        }
        if (written != sf_count_t(n)) {
            // The target's reason comes first, as the library sees only a short count.
            const QString why = !m_target.errorString().isEmpty()
                ? m_target.errorString()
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
    // the target's error, and its commit() then keeps the old file.
    sf_close(m_sound);
    m_sound = nullptr;
    // This comes after the close, when the header in memory is final. The result needs no check: a
    // failed write leaves its error in the target, which makes commit() below return false.
    if (!m_target.isReplaced())
        m_target.write(m_memory.data());
    if (!m_target.commit()) {
        m_error = m_target.errorString();
        return false;
    }
    return true;
}
