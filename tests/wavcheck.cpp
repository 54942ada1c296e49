// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavcheck.h"

#include <QFile>

#include <cmath>

// Reads a WAV file through libsndfile and compares it with expected samples. readWav fills one of
// the two vectors, chosen by the file's subtype, and leaves the other empty; holdsSamples picks by
// the same test, so it needs a WavData from a readWav that returned true.
bool readWav(const QString& path, WavData& wav)
{
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &wav.info);
    if (!f)
        return false;
    const size_t n = size_t(wav.info.frames);
    wav.floats.clear();
    wav.shorts.clear();
    if ((wav.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
        wav.floats.resize(n);
        sf_read_float(f, wav.floats.data(), sf_count_t(n));
    } else {
        wav.shorts.resize(n);
        sf_read_short(f, wav.shorts.data(), sf_count_t(n));
    }
    sf_close(f);
    return true;
}

bool holdsSamples(const WavData& wav, const std::vector<double>& expected, QString* why)
{
    if (wav.info.samplerate != 44100 || wav.info.channels != 1
        || (wav.info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) {
        *why = QStringLiteral("not a mono 44100 Hz WAV file");
        return false;
    }
    // Equal lengths keep the index below within the vector that was filled.
    if (wav.info.frames != sf_count_t(expected.size())) {
        *why = QStringLiteral("%1 samples, not %2").arg(wav.info.frames).arg(expected.size());
        return false;
    }
    const bool isFloat = (wav.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    for (size_t i = 0; i < expected.size(); i++) {
        // A 16-bit sample may round either way: 0.5 * 32767 is 16383.5, so 16383 and 16384 both
        // pass; the 1e-9 absorbs floating-point error in the product.
        const bool same = isFloat ? wav.floats[i] == float(expected[i])
                                  : std::fabs(wav.shorts[i] - expected[i] * 32767) <= 0.5 + 1e-9;
        if (!same) {
            *why = QStringLiteral("sample %1: %2, not %3")
                       .arg(i)
                       .arg(isFloat ? double(wav.floats[i]) : wav.shorts[i] / 32767.0, 0, 'g', 9)
                       .arg(expected[i], 0, 'g', 17);
            return false;
        }
    }
    return true;
}
