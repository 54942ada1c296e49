// SPDX-License-Identifier: GPL-3.0-or-later
// The pool as the stream plays it, on the sliders' shared state: apart from
// the engine, so that a host of its own (the LV2 plugin) links none of it.
#include "synth/voicepool.h"

#include "synth/underflownotice.h"
#include "synth/voicestate.h"

int VoicePool::render(double* out, unsigned int nFrames, unsigned int status)
{
    // The sliders, once a buffer.
    const Shape shape { ld(attackInc), ld(decayInc), ld(releaseInc), ld(lvlS), ld(sliderVolume) };
    const int silent = mix(out, nFrames, shape);
    if (!silent && status)
        announceUnderflow();
    // The stream and the playhead follow the newest note through the one
    // voice's shared state.
    if (m_newest >= 0) {
        const PlainVoice& v = m_slots[std::size_t(m_newest)].voice;
        st(envAmp, v.amplitude);
        st(adsrState, v.stageNo);
    }
    bool after = false;
    for (const Slot& slot : m_slots)
        after = after || !slot.voice.over || slot.fadeLeft > 0;
    st(isNoteOver, !after);
    return silent;
}
