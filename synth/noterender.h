// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef NOTERENDER_H
#define NOTERENDER_H

#include "synth/notesettings.h"
#include "synth/plainvoice.h"

#include <vector>

// One note rendered offline, sample for sample as the stream receives it at
// 44100 Hz: the stream's renderer loop (synth/voiceloop.h) on a voice state
// and a phase of its own, so a note sounding in the window is not touched.
// The note starts as a session's first note does (amplitude 0, the attack,
// phase 0) and is rendered in the stream's 512-frame buffers. The key comes
// up after the hold; the renderer reads the key at the start of a buffer, so
// the release starts in the first buffer that begins at or after the hold,
// as it does live. The render ends with the buffer in which the release
// reaches 0 (at sustain 0, the buffer in which the release begins).
class NoteRender {
public:
    static constexpr double kMaxHoldSeconds = 3600;

    // holdSeconds: 0 to kMaxHoldSeconds.
    NoteRender(const NoteSettings& settings, double holdSeconds);

    // Renders the next buffer into out (room for RTA::kBufferFrames); the
    // frames written, 0 once the note is over.
    unsigned int next(double* out);

    // The whole note at once.
    static std::vector<double> samples(const NoteSettings& settings, double holdSeconds);

private:
    PlainVoice m_voice;
    double m_phase = 0.0;
    long long m_done = 0;
    long long m_holdSamples;
    bool m_finished = false;
};

#endif // NOTERENDER_H
