// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"
#include "synth/constants.h"
#include "synth/voicestate.h"

#include <cmath>
#include <iostream>

// Runs on the library's audio thread, once per buffer. It must not allocate,
// lock or wait; the underflow message is its only output.
int MainWindow::sineADSRCallback(void* outputBuffer, void* /*inputBuffer*/, unsigned int nFrames,
    double /*streamTime*/, RtAudioStreamStatus status, void* /*userData*/)
{
    // Belongs to the renderer alone; runs on from note to note.
    static double phase = 0.0;

    double* out = static_cast<double*>(outputBuffer);

    if (ld(isNoteOver)) {
        for (unsigned int i = 0; i < nFrames; i++)
            out[i] = 0.0;
        return 1;
    }

    if (status)
        std::cout << "Stream underflow detected!" << std::endl;

    if (nFrames == 0)
        return 0;

    const double step = ld(freq) * kPhasePerHz;
    const bool keyUp = ld(isKeyUp);
    int stage = ld(adsrState);
    double ph = phase;

    for (unsigned int i = 0; i < nFrames; i++) {
        double env;
        switch (stage) {
        case 0:
            env = ld(envAmp) + ld(attackInc);
            st(envAmp, env);
            if (env >= 1.0) {
                st(envAmp, 1.0);
                st(adsrState, 1);
                stage = 1;
                env = 1.0;
            }
            break;
        case 1: {
            env = ld(envAmp) - ld(decayInc);
            st(envAmp, env);
            const double level = ld(lvlS);
            if (env < level) {
                st(envAmp, level);
                st(adsrState, 2);
                stage = 2;
                env = level;
            }
            break;
        }
        case 2:
            env = ld(lvlS);
            st(envAmp, env);
            if (keyUp) {
                st(adsrState, 3);
                stage = 3;
            }
            break;
        case 3:
            env = ld(envAmp) - ld(releaseInc);
            st(envAmp, env);
            if (env < 0) {
                st(envAmp, 0.0);
                st(isNoteOver, true);
                env = 0;
            }
            break;
        default:
            env = ld(envAmp);
            break;
        }

        out[i] = std::sin(ph) * (env * ld(sliderVolume));

        ph = ph + step;
        if (ph >= kTwoPi)
            ph = ph - kTwoPi;
    }

    phase = ph;
    return 0;
}
