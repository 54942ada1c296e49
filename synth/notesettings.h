// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef NOTESETTINGS_H
#define NOTESETTINGS_H

#include "synth/constants.h"
#include "synth/slidersteps.h"

// A note as the window's controls set it: the times in milliseconds, 10 to
// 1000 in steps of 10 (a slider step is 10 ms), the sustain level and the
// volume in hundredths (a slider step is 0.01). The defaults are the
// window's start settings.
struct NoteSettings {
    static constexpr int kTimeStepMs = kMsPerStep;
    static constexpr int kMinTimeMs = 10;
    static constexpr int kMaxTimeMs = 1000;
    static constexpr int kLevelSteps = 100;

    int note = 60; // MIDI note, 0 to 127
    int attackMs = 500;
    int decayMs = 500;
    int sustainSteps = 25;
    int releaseMs = 500;
    int volumeSteps = 50;

    static double levelOf(int steps) { return steps * kLevelPerStep; }
    // An envelope and a volume (in the controls' units) for a note.
    static NoteSettings of(
        int attackMs, int decayMs, int sustainSteps, int releaseMs, int volumeSteps, int note)
    {
        return { note, attackMs, decayMs, sustainSteps, releaseMs, volumeSteps };
    }
};

// The envelope's per-sample steps for those times and level, at the
// renderer's rate unless samplesPerMs (samplesPerMsAt(rate)) says another.
struct EnvelopeSteps {
    double attackInc;
    double decayInc;
    double releaseInc;
    double level;

    static EnvelopeSteps of(int attackMs, int decayMs, double level, int releaseMs,
        double samplesPerMs = kSamplesPerMs);
    // Samples that the attack, the decay and the release take on the
    // preview: each product formed in double, truncated to int.
    static int samplesOf(int ms) { return static_cast<int>(ms * kSamplesPerMs); }
};

// Equal temperament, A4 (note 69) at 440 Hz.
double noteFrequency(int midiNote);

#endif // NOTESETTINGS_H
