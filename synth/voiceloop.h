// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef VOICELOOP_H
#define VOICELOOP_H

#include "synth/constants.h"
#include "synth/underflownotice.h"

#include <cmath>

// The voice's stage machine and sine, one buffer at a time, over a voice
// state that the caller adapts: the stream's callback runs it on the shared
// voice state (synth/voicestate.h), an offline render on a copy of its own.
// One loop for both is what keeps a rendered file sample-exact with the
// stream, so the order of the reads, writes and arithmetic below is part of
// the result: per sample, the stage's step, then sin(phase) * (env * volume),
// then the phase's step and wrap.
//
// A Voice provides noteOver(), setNoteOver(), keyUp(), stage(), setStage(),
// amp(), setAmp(), level(), freq(), volume(), the three increments and
// phasePerHz(), the phase step of 1 Hz at the rate it plays at. The key-up
// flag, the frequency, the phase step and the stage are read once per buffer.
//
// Inlined into the stream's callback, the adapter's calls become the same
// relaxed loads and stores the loop was written with: no cost over it.
// A state of its own is a PlainVoice (synth/plainvoice.h).
template <typename Voice>
inline int renderVoice(
    Voice& v, double& phase, double* out, unsigned int nFrames, unsigned int status)
{
    if (v.noteOver()) {
        for (unsigned int i = 0; i < nFrames; i++)
            out[i] = 0.0;
        return 1;
    }

    if (status)
        announceUnderflow();

    if (nFrames == 0)
        return 0;

    const double step = v.freq() * v.phasePerHz();
    const bool keyUp = v.keyUp();
    int stage = v.stage();
    double ph = phase;

    // Per sample: the stage's step gives env, then this.
    const auto put = [&](unsigned int i, double env) {
        out[i] = std::sin(ph) * (env * v.volume());
        ph = ph + step;
        if (ph >= kTwoPi)
            ph = ph - kTwoPi;
    };
    // A loop of its own for each stage, left at the sample that turns it:
    // the stage is dispatched at each turn rather than at each sample (in
    // the decay 1.17 x the bare sine loop's instructions, from 1.23 x).
    unsigned int i = 0;
    while (i < nFrames) {
        switch (stage) {
        case 0:
            for (; i < nFrames; i++) {
                double env = v.amp() + v.attackInc();
                v.setAmp(env);
                if (env >= 1.0) {
                    v.setAmp(1.0);
                    v.setStage(1);
                    stage = 1;
                    put(i++, 1.0);
                    break;
                }
                put(i, env);
            }
            break;
        case 1:
            for (; i < nFrames; i++) {
                const double inc = v.decayInc();
                double env = v.amp() - inc;
                v.setAmp(env);
                const double level = v.level();
                // A decay with nothing to fall (sustain 1) ends at once.
                if (env < level || inc <= 0.0) {
                    v.setAmp(level);
                    v.setStage(2);
                    stage = 2;
                    put(i++, level);
                    break;
                }
                put(i, env);
            }
            break;
        case 2:
            for (; i < nFrames; i++) {
                const double env = v.level();
                v.setAmp(env);
                if (keyUp) {
                    v.setStage(3);
                    stage = 3;
                    put(i++, env);
                    break;
                }
                put(i, env);
            }
            break;
        case 3:
            for (; i < nFrames; i++) {
                const double inc = v.releaseInc();
                double env = v.amp() - inc;
                v.setAmp(env);
                // A release with nothing to fall (sustain 0) is over at 0.
                if (env < 0 || (inc <= 0.0 && env <= 0.0)) {
                    v.setAmp(0.0);
                    v.setNoteOver(true);
                    env = 0;
                }
                put(i, env);
            }
            break;
        default:
            for (; i < nFrames; i++)
                put(i, v.amp());
            break;
        }
    }

    phase = ph;
    return 0;
}

#endif // VOICELOOP_H
