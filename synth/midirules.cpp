// SPDX-License-Identifier: GPL-3.0-or-later
#include "synth/midirules.h"

#include <algorithm>
#include <cmath>

bool MidiRules::takes(const unsigned char* message, std::size_t size)
{
    // Tested before any byte is read, so an empty message is never dereferenced.
    if (size != 3)
        return false;
    const unsigned char kind = message[0] & 0xF0;
    if (kind != 0x80 && kind != 0x90 && kind != 0xB0 && kind != 0xE0)
        return false;
    return !((message[1] | message[2]) & 0x80);
}

bool MidiRules::onChannel(unsigned char status, int channel)
{
    // The low four bits count channels from 0: status 0x93 is channel 4.
    return channel == 0 || (status & 0x0F) + 1 == channel;
}

bool MidiRules::isNoteOn(const unsigned char* message)
{
    return (message[0] & 0xF0) == 0x90 && message[2] > 0;
}

double MidiRules::velocityGain(int velocity)
{
    const double v = std::clamp(velocity, 0, 127) / 127.0;
    return v * v;
}

double MidiRules::bendFactor(int value)
{
    // 12288 lies halfway up, so it gives 2^(1/12), one semitone. 0 is exactly two semitones down,
    // but 16383 stops just short of two up.
    return std::exp2(
        (std::clamp(value, 0, 16383) - kBendCentre) / double(kBendCentre) * kBendSemitones / 12.0);
}
