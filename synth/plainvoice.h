// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PLAINVOICE_H
#define PLAINVOICE_H

#include "synth/constants.h"

// A voice state that is nobody else's, as plain values: an offline render's
// note, or one voice of the pool, which sets the envelope, the pitch and the
// volume before each buffer. It plays at the renderer's rate unless told
// another rate's phase step.
struct PlainVoice {
    bool over = false;
    bool up = false;
    int stageNo = 0;
    double amplitude = 0.0;
    double sustain = 0.0;
    double frequency = 0.0;
    double gain = 0.0;
    double attack = 0.0;
    double decay = 0.0;
    double release = 0.0;
    double phaseStep = kPhasePerHz;

    bool noteOver() const { return over; }
    void setNoteOver(bool o) { over = o; }
    bool keyUp() const { return up; }
    int stage() const { return stageNo; }
    void setStage(int s) { stageNo = s; }
    double amp() const { return amplitude; }
    void setAmp(double a) { amplitude = a; }
    double level() const { return sustain; }
    double freq() const { return frequency; }
    double volume() const { return gain; }
    double attackInc() const { return attack; }
    double decayInc() const { return decay; }
    double releaseInc() const { return release; }
    double phasePerHz() const { return phaseStep; }
};

#endif // PLAINVOICE_H
