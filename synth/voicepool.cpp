// SPDX-License-Identifier: GPL-3.0-or-later
#include "synth/voicepool.h"

#include "synth/softknee.h"
#include "synth/voiceloop.h"

#include <algorithm>
#include <cmath>
#include <iostream>

// Plays up to sixteen notes at once from a queue of events. Calls such as noteOn() only push an
// Event into the ring; mix() first drains it through take(), which changes the slots, then adds
// each sounding or fading slot to the output and bends the sum with the soft knee. A slot can hold
// a note and, beside it, the fade of the one it replaced. m_clock stamps starts and releases, and
// choose() compares the stamps to pick a slot.
std::atomic<VoicePool*> VoicePool::s_playing { nullptr };

VoicePool::VoicePool(double sampleRate)
    : m_phasePerHz(phasePerHzAt(sampleRate))
    , m_fadeFrames(stealFadeFramesAt(sampleRate))
{
    for (Slot& slot : m_slots)
        slot.voice.phaseStep = m_phasePerHz;
}

// The counters run on past the ring's size, so their unsigned difference is the number of queued
// events: head 300 and tail 44 give 256, a full ring, and the event is refused.
bool VoicePool::push(const Event& e)
{
    const unsigned head = m_head.load(std::memory_order_relaxed);
    if (head - m_tail.load(std::memory_order_acquire) == kRing)
        return false;
    m_ring[head % kRing] = e;
    // Stored after the event is written, so a thread that sees the new head also sees the whole
    // event.
    m_head.store(head + 1, std::memory_order_release);
    return true;
}

bool VoicePool::setVoices(int count)
{
    // At least 1, so choose() has a slot to look at even when 0 voices are asked for.
    return push({ Event::Count, std::clamp(count, 1, kMaxVoices), 0, 0, 0 });
}

bool VoicePool::noteOn(Id id, double hz, double gain)
{
    return push({ Event::On, 0, id, hz, gain });
}

bool VoicePool::noteOff(Id id)
{
    return push({ Event::Off, 0, id, 0, 0 });
}

bool VoicePool::releaseAll()
{
    return push({ Event::AllOff, 0, 0, 0, 0 });
}

bool VoicePool::silence()
{
    return push({ Event::Silence, 0, 0, 0, 0 });
}

bool VoicePool::clear()
{
    return push({ Event::Clear, 0, 0, 0, 0 });
}

int VoicePool::sounding() const
{
    int n = 0;
    for (const Slot& slot : m_slots)
        n += !slot.voice.over;
    return n;
}

int VoicePool::stageOf(int voice) const
{
    const Slot& slot = m_slots[std::size_t(voice)];
    return slot.voice.over ? -1 : slot.voice.stageNo;
}

VoicePool::VoiceView VoicePool::viewOf(int voice) const
{
    const Slot& slot = m_slots[std::size_t(voice)];
    return { unsigned(slot.startedAt), slot.voice.stageNo, slot.voice.amplitude, slot.voice.over };
}

bool VoicePool::holds(Id id) const
{
    return std::any_of(m_slots.begin(), m_slots.end(),
        [id](const Slot& s) { return s.id == id && !s.voice.over; });
}

void VoicePool::fadeOut(Slot& slot)
{
    // The voice's level as it was heard last, ramped down from there. The
    // new note's attack (10 ms at the shortest) rises slower than this
    // falls, so the slot's sum never passes the volume.
    const PlainVoice& v = slot.voice;
    // Only saved here; renderSlot() plays the fade, so the slot can take a new note's phase and
    // amplitude at once.
    slot.fadePhase = slot.phase;
    slot.fadeStep = v.frequency * m_phasePerHz;
    slot.fadeLevel = v.amplitude * v.volume();
    slot.fadeLeft = m_fadeFrames;
}

// The first silent slot wins; otherwise the lowest stamp does: of voices released at 7 and 4, the
// one at 4 goes. A held voice goes only when none is released.
int VoicePool::choose() const
{
    int released = -1, held = -1;
    for (int i = 0; i < m_count; i++) {
        const Slot& s = m_slots[std::size_t(i)];
        if (s.voice.over)
            return i;
        if (s.voice.up) {
            if (released < 0 || s.releasedAt < m_slots[std::size_t(released)].releasedAt)
                released = i;
        } else if (held < 0 || s.startedAt < m_slots[std::size_t(held)].startedAt) {
            held = i;
        }
    }
    return released >= 0 ? released : held;
}

void VoicePool::start(const Event& e)
{
    const int i = choose();
    Slot& slot = m_slots[std::size_t(i)];
    // Before the resets below, which wipe the phase and amplitude that the fade goes on from.
    if (!slot.voice.over)
        fadeOut(slot);
    slot.voice.over = false;
    slot.voice.up = false;
    slot.voice.stageNo = 0;
    slot.voice.amplitude = 0.0;
    slot.scale = e.gain;
    slot.voice.gain = 0.0;
    slot.phase = 0.0;
    slot.hz = e.hz;
    slot.gain = e.gain;
    slot.id = e.id;
    slot.startedAt = ++m_clock;
    m_newest = i;
}

void VoicePool::take(const Event& e)
{
    switch (e.kind) {
    case Event::On:
        start(e);
        break;
    case Event::Off:
        // A slot keeps its id after its note ends, hence the test for over; a voice already
        // released keeps its first stamp and so its place in choose()'s order.
        for (Slot& s : m_slots)
            if (s.id == e.id && !s.voice.over && !s.voice.up) {
                s.voice.up = true;
                s.releasedAt = ++m_clock;
            }
        break;
    case Event::AllOff:
        for (Slot& s : m_slots)
            if (!s.voice.over && !s.voice.up) {
                s.voice.up = true;
                s.releasedAt = ++m_clock;
            }
        break;
    case Event::Count:
        // Every voice fades: a voice beyond the new count would otherwise
        // sound on where no note can reach it.
        m_count = e.count;
        [[fallthrough]];
    case Event::Silence:
        for (Slot& s : m_slots)
            if (!s.voice.over) {
                fadeOut(s);
                s.voice.over = true;
            }
        m_newest = -1;
        break;
    case Event::Clear:
        for (Slot& s : m_slots) {
            s.voice.over = true;
            s.fadeLeft = 0;
        }
        m_newest = -1;
        break;
    }
}

void VoicePool::renderSlot(Slot& slot, double bend, const Shape& shape, double* out, unsigned int n)
{
    if (!slot.voice.over) {
        slot.voice.frequency = slot.hz * bend;
        // The shape is taken once a buffer, as the pitch is.
        slot.voice.gain = shape.volume * slot.scale;
        slot.voice.sustain = shape.level;
        slot.voice.attack = shape.attackInc;
        slot.voice.decay = shape.decayInc;
        slot.voice.release = shape.releaseInc;
        if (slot.voice.stageNo == 3 && slot.voice.release <= 0.0 && slot.voice.amplitude > 0.0) {
            // The sustain went to 0 during this voice's release: no step
            // would bring it down, so it fades as a stolen voice does.
            fadeOut(slot);
            slot.voice.over = true;
        } else {
            renderVoice(slot.voice, slot.phase, m_scratch, n, 0);
            for (unsigned int i = 0; i < n; i++)
                out[i] += m_scratch[i];
        }
    }
    for (unsigned int i = 0; i < n && slot.fadeLeft > 0; i++) {
        // Counted down before use, so the ramp ends on exactly 0: with 132 frames, the first
        // sample has 131/132 of the level and the last has none.
        slot.fadeLeft--;
        out[i] += std::sin(slot.fadePhase) * (slot.fadeLevel * slot.fadeLeft / m_fadeFrames);
        slot.fadePhase += slot.fadeStep;
        if (slot.fadePhase >= kTwoPi)
            slot.fadePhase -= kTwoPi;
    }
}

void VoicePool::takeQueued()
{
    const unsigned head = m_head.load(std::memory_order_acquire);
    unsigned tail = m_tail.load(std::memory_order_relaxed);
    for (; tail != head; tail++)
        take(m_ring[tail % kRing]);
    // Given back only once the events are taken, so push() cannot overwrite one still being read.
    m_tail.store(tail, std::memory_order_release);
}

int VoicePool::mix(double* out, unsigned int nFrames, const Shape& shape)
{
    takeQueued();
    std::fill(out, out + nFrames, 0.0);
    const double bend = m_bend.load(std::memory_order_relaxed);
    bool any = false;
    // All slots, not just the first m_count: after the count drops, a slot beyond it may still be
    // fading.
    for (Slot& slot : m_slots) {
        if (slot.voice.over && slot.fadeLeft == 0)
            continue;
        any = true;
        // m_scratch holds kBufferFrames, so a longer request is cut up: 1200 frames at 512 apiece
        // become 512, 512 and 176.
        for (unsigned int done = 0; done < nFrames;) {
            const unsigned int n = std::min(nFrames - done, kBufferFrames);
            renderSlot(slot, bend, shape, out + done, n);
            done += n;
        }
    }
    SoftKnee::apply(out, nFrames);
    return any ? 0 : 1;
}
