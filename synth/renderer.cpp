// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"
#include "synth/constants.h"
#include "synth/voiceloop.h"
#include "synth/voicestate.h"

namespace {

// The shared voice state, read and written as relaxed atomics: the GUI
// thread may change any of it between two samples.
struct SharedVoice {
    static bool noteOver() { return ld(isNoteOver); }
    static void setNoteOver(bool over) { st(isNoteOver, over); }
    static bool keyUp() { return ld(isKeyUp) && noteHolder.load(std::memory_order_acquire) == 0; }
    static int stage() { return ld(adsrState); }
    static void setStage(int stage) { st(adsrState, stage); }
    static double amp() { return ld(envAmp); }
    static void setAmp(double amp) { st(envAmp, amp); }
    static double level() { return ld(lvlS); }
    static double freq() { return ld(::freq); }
    static double volume() { return ld(sliderVolume); }
    static double attackInc() { return ld(::attackInc); }
    static double decayInc() { return ld(::decayInc); }
    static double releaseInc() { return ld(::releaseInc); }
    static double phasePerHz() { return kPhasePerHz; }
};

} // namespace

// Runs on the library's audio thread, once per buffer. It must not allocate,
// lock or wait; the underflow message is its only output.
int MainWindow::sineADSRCallback(void* outputBuffer, void* /*inputBuffer*/, unsigned int nFrames,
    double /*streamTime*/, RtAudioStreamStatus status, void* /*userData*/)
{
    // Belongs to the renderer alone; runs on from note to note.
    static double phase = 0.0;
    SharedVoice voice;
    return renderVoice(voice, phase, static_cast<double*>(outputBuffer), nFrames, status);
}
