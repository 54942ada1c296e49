// SPDX-License-Identifier: GPL-3.0-or-later
#include "synth/noterender.h"

#include "audio/audiostream.h"
#include "synth/voiceloop.h"

#include <cmath>

// The same loop as the stream's callback, instantiated on a private voice:
// a second copy of the stage machine could drift from the one that plays,
// and rendering on the shared voice state would disturb a sounding note.
NoteRender::NoteRender(const NoteSettings& settings, double holdSeconds)
    : m_holdSamples(std::llround(holdSeconds * RTA::kSampleRate))
{
    const EnvelopeSteps steps = EnvelopeSteps::of(settings.attackMs, settings.decayMs,
        NoteSettings::levelOf(settings.sustainSteps), settings.releaseMs);
    m_voice.sustain = steps.level;
    m_voice.frequency = noteFrequency(settings.note);
    m_voice.gain = NoteSettings::levelOf(settings.volumeSteps);
    m_voice.attack = steps.attackInc;
    m_voice.decay = steps.decayInc;
    m_voice.release = steps.releaseInc;
}

unsigned int NoteRender::next(double* out)
{
    if (m_finished)
        return 0;
    m_voice.up = m_done >= m_holdSamples;
    renderVoice(m_voice, m_phase, out, RTA::kBufferFrames, 0);
    m_done += RTA::kBufferFrames;
    m_finished = m_voice.over;
    return RTA::kBufferFrames;
}

std::vector<double> NoteRender::samples(const NoteSettings& settings, double holdSeconds)
{
    NoteRender render(settings, holdSeconds);
    std::vector<double> all;
    double buffer[RTA::kBufferFrames];
    while (const unsigned int n = render.next(buffer))
        all.insert(all.end(), buffer, buffer + n);
    return all;
}
