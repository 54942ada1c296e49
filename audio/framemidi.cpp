// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/framemidi.h"

#include "synth/midirules.h"
#include "synth/notesettings.h"
#include "synth/voicepool.h"
#include "synth/voicestate.h"

#include <algorithm>

namespace {

FrameMidi theSession;

} // namespace

FrameMidi& FrameMidi::session()
{
    return theSession;
}

bool FrameMidi::receive(std::uint64_t at, const unsigned char* data, std::size_t size)
{
    // Whole messages of the kinds the program plays; anything else, a SysEx
    // cut short among them, goes here and leaves the next event untouched.
    if (!MidiRules::takes(data, size) || m_head - m_tail == kQueue)
        return false;
    m_queue[m_head % kQueue] = { at, { data[0], data[1], data[2] } };
    m_head++;
    return true;
}

void FrameMidi::beginBuffer(std::uint64_t start, unsigned int frames)
{
    m_start = start;
    m_frames = frames;
}

bool FrameMidi::takeNews()
{
    const bool news = m_news;
    m_news = false;
    return news;
}

unsigned int FrameMidi::nextFrame() const
{
    if (m_tail == m_head)
        return m_frames;
    const std::uint64_t at = m_queue[m_tail % kQueue].at;
    return at <= m_start ? 0 : unsigned(std::min<std::uint64_t>(at - m_start, m_frames));
}

void FrameMidi::playUntil(unsigned int frame, Stream& stream)
{
    VoicePool* pool = VoicePool::playing();
    m_oneVoice.stream = &stream;
    m_pool.stream = &stream;
    m_pool.pool = pool;
    m_pool.memory = pool && m_memory.load(std::memory_order_relaxed);
    MidiPlayer::Voices& voices = pool ? static_cast<MidiPlayer::Voices&>(m_pool) : m_oneVoice;
    if (pool && m_tail != m_head)
        pool->takeQueued();
    if (m_releaseAll.exchange(false, std::memory_order_acquire))
        m_player.releaseAll(voices);
    const MidiPlayer::Settings settings { m_channel.load(std::memory_order_relaxed),
        m_controls.load(std::memory_order_relaxed), m_velocity.load(std::memory_order_relaxed) };
    if (m_controlsOn && !settings.controls)
        m_player.controlsOff(voices);
    m_controlsOn = settings.controls;
    for (; m_tail != m_head && m_queue[m_tail % kQueue].at <= m_start + frame; m_tail++) {
        if (!stream.mayStart())
            return;
        const Message& m = m_queue[m_tail % kQueue].message;
        if (m_player.play(m.data(), m.size(), settings, voices)) {
            m_played.push(m);
            m_news = true;
            if (MidiRules::isNoteOn(m.data()))
                m_started.store(true, std::memory_order_release);
        }
    }
}

void FrameMidi::OneVoice::start(MidiPlayer::Token token, int note, double)
{
    // As the GUI thread's start writes it; the stream resets the amplitude
    // and the stage once more at the note's first frame. The holder comes
    // before the key: a release racing with this start then finds the
    // holder changed and leaves the key down.
    st(freq, noteFrequency(note) * m_bend);
    st(envAmp, 0.0);
    st(adsrState, 0);
    st(isNoteOver, false);
    noteHolder.store(token, std::memory_order_release);
    st(isKeyUp, false);
    m_last = token;
    m_lastNote = note;
    stream->started();
}

void FrameMidi::OneVoice::release(MidiPlayer::Token token)
{
    // A note that a later start superseded, whichever input made it, is not
    // the one sounding: its release changes nothing.
    std::uint64_t held = token;
    if (noteHolder.compare_exchange_strong(held, 0, std::memory_order_acq_rel))
        st(isKeyUp, true);
}

void FrameMidi::OneVoice::silence()
{
    st(envAmp, 0.0);
    st(isNoteOver, true);
}

void FrameMidi::OneVoice::bend(double factor)
{
    m_bend = factor;
    // The sounding note's pitch, when it is this thread's; the phase runs on.
    if (m_last != 0 && noteHolder.load(std::memory_order_acquire) == m_last)
        st(freq, noteFrequency(m_lastNote) * factor);
}

void FrameMidi::Pool::startVoice(MidiPlayer::Token token, double hz, double gain)
{
    pool->startNow(token, hz, gain);
    stream->started();
}

void FrameMidi::Pool::start(MidiPlayer::Token token, int note, double gain)
{
    const double hz = noteFrequency(note);
    if (!memory)
        m_count = 0;
    if (memory) {
        // Full (a note per key, each held): the oldest is forgotten.
        if (m_count == m_held.size()) {
            std::copy(m_held.begin() + 1, m_held.end(), m_held.begin());
            m_count--;
        }
        m_held[m_count++] = { token, hz, gain };
    }
    startVoice(token, hz, gain);
}

void FrameMidi::Pool::release(MidiPlayer::Token token)
{
    if (memory) {
        const bool sounding = m_count > 0 && m_held[m_count - 1].token == token;
        const auto end = std::remove_if(m_held.begin(), m_held.begin() + m_count,
            [token](const Held& h) { return h.token == token; });
        m_count = unsigned(end - m_held.begin());
        if (!sounding)
            return;
        if (m_count > 0) {
            // The note held before it takes the voice again, from its
            // attack, and keeps its token for its own release.
            const Held& back = m_held[m_count - 1];
            startVoice(back.token, back.hz, back.gain);
            return;
        }
    }
    pool->releaseNow(token);
}

void FrameMidi::Pool::silence()
{
    m_count = 0;
    pool->silenceNow();
}

void FrameMidi::Pool::bend(double factor)
{
    pool->setBend(factor);
}
