// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WAVCHECK_H
#define WAVCHECK_H

#include <QString>

#include <sndfile.h>

#include <vector>

// A WAV file as libsndfile reads it back, its samples as stored.
struct WavData {
    SF_INFO info {};
    std::vector<float> floats; // a float file
    std::vector<short> shorts; // a 16-bit file
};

bool readWav(const QString& path, WavData& wav);

// Whether the file holds these samples, mono at 44100 Hz: to float precision
// in a float file, to half a 16-bit step (1/32767) in a 16-bit one. The first
// difference, described, in *why.
bool holdsSamples(const WavData& wav, const std::vector<double>& expected, QString* why);

#endif // WAVCHECK_H
