// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/synthplugin.h"

#include "synth/notesettings.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

#include <algorithm>

// Renders the instrument block by block. The host connects the ports, calls activate() and then
// run(), which takes changed controls through apply(), renders up to each MIDI event with
// renderTo(), lets the player act on it, renders the rest and ends with notify(). The player
// reaches the pool through the private Voices overrides, so its calls arrive on the thread that is
// rendering. m_controls and m_shape carry the last applied settings from block to block.
SynthPlugin::SynthPlugin(double sampleRate, LV2_URID_Map* map)
    : m_rate(sampleRate)
    , m_pool(sampleRate)
    , m_midiEvent(map->map(map->handle, LV2_MIDI__MidiEvent))
    , m_voicesType(map->map(map->handle, PluginPorts::kVoicesUri))
    , m_positions(map->map(map->handle, PluginPorts::kPositionsUri))
{
    lv2_atom_forge_init(&m_forge, map);
}

void SynthPlugin::connect(std::uint32_t port, void* data)
{
    using namespace PluginPorts;
    // Only the pointer is kept; the control values are read in run(). A null leaves that port
    // unconnected, which the readers check for.
    switch (port) {
    case MidiIn:
        m_in = static_cast<const LV2_Atom_Sequence*>(data);
        break;
    case Out:
        m_out = static_cast<float*>(data);
        break;
    case Notify:
        m_notify = static_cast<LV2_Atom_Sequence*>(data);
        break;
    default:
        if (port >= Attack && port < Notify)
            m_ports[port - Attack] = static_cast<const float*>(data);
        break;
    }
}

void SynthPlugin::activate()
{
    m_pool.clear();
    m_player.forget();
    m_pool.mix(m_scratch, 0, m_shape);
}

// The envelope's steps depend on the sample rate as well as the controls, so they are worked out
// here once per change and not for each piece rendered.
void SynthPlugin::apply(const PluginControls& c)
{
    const NoteSettings& n = c.note;
    const EnvelopeSteps steps = EnvelopeSteps::of(n.attackMs, n.decayMs,
        NoteSettings::levelOf(n.sustainSteps), n.releaseMs, samplesPerMsAt(m_rate));
    m_shape = { steps.attackInc, steps.decayInc, steps.releaseInc, steps.level,
        NoteSettings::levelOf(n.volumeSteps) };
    // As in the window, a change of the voices or of velocity stops what
    // sounds: the voices fade out.
    if (!m_applied || c.voices != m_controls.voices)
        m_pool.setVoices(c.voices);
    else if (c.velocity != m_controls.velocity)
        m_pool.silence();
    // Kept for the next block's comparison, and read for the channel and velocity of each event.
    m_controls = c;
    m_applied = true;
}

void SynthPlugin::start(MidiPlayer::Token token, int note, double gain)
{
    m_pool.startNow(token, noteFrequency(note), gain);
}

void SynthPlugin::release(MidiPlayer::Token token)
{
    m_pool.releaseNow(token);
}

void SynthPlugin::silence()
{
    m_pool.silenceNow();
}

void SynthPlugin::bend(double factor)
{
    m_pool.setBend(factor);
}

// Mixes in pieces of at most kBufferFrames, the size of m_scratch: with a buffer of 256, frames 0
// to 600 go as 256, 256 and 88. An unconnected output is still mixed, so that the voices move on
// in time.
void SynthPlugin::renderTo(std::uint32_t from, std::uint32_t to)
{
    while (from < to) {
        const std::uint32_t n = std::min<std::uint32_t>(to - from, kBufferFrames);
        m_pool.mix(m_scratch, n, m_shape);
        if (m_out)
            for (std::uint32_t i = 0; i < n; i++)
                m_out[from + i] = float(m_scratch[i]);
        from += n;
    }
}

void SynthPlugin::run(std::uint32_t frames)
{
    const PluginControls controls = PluginControls::of(m_ports);
    if (!m_applied || controls != m_controls) {
        apply(controls);
        // Taken before the block's events, which the player applies at once.
        m_pool.mix(m_scratch, 0, m_shape);
    }
    std::uint32_t done = 0;
    if (m_in) {
        LV2_ATOM_SEQUENCE_FOREACH(m_in, event)
        {
            if (event->body.type != m_midiEvent)
                continue;
            // Time never runs backwards or past the block. In a block of 256, events at 64 and 300
            // split it into 0 to 64 and 64 to 256, and the second is played at the end.
            const std::int64_t at = std::clamp<std::int64_t>(event->time.frames, done, frames);
            renderTo(done, std::uint32_t(at));
            done = std::uint32_t(at);
            // The MIDI bytes follow the event's header directly.
            m_player.play(reinterpret_cast<const std::uint8_t*>(event + 1), event->body.size,
                { m_controls.channel, true, m_controls.velocity }, *this);
        }
    }
    renderTo(done, frames);
    notify();
}

void SynthPlugin::notify()
{
    if (!m_notify)
        return;
    // Before the block is written, the host leaves the buffer's capacity in atom.size. It has to
    // be read before the sequence head overwrites it.
    const std::uint32_t room = m_notify->atom.size;
    lv2_atom_forge_set_buffer(&m_forge, reinterpret_cast<std::uint8_t*>(m_notify), room);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&m_forge, &sequence, 0);
    // The UI's markers: each voice's stage (-1 silent) and level, while any
    // sounds and once when the last has stopped.
    const bool sounding = m_pool.sounding() > 0;
    // m_sounded is the previous block's answer: the extra message after the last voice stops
    // carries a -1 for each voice, which clears the UI's markers. Other silent blocks leave an
    // empty sequence.
    if (sounding || m_sounded) {
        float positions[2 * VoicePool::kMaxVoices];
        const int voices = m_pool.voices();
        for (int i = 0; i < voices; i++) {
            const VoicePool::VoiceView v = m_pool.viewOf(i);
            positions[2 * i] = v.over ? -1.0f : float(v.stage);
            positions[2 * i + 1] = v.over ? 0.0f : float(v.amplitude);
        }
        LV2_Atom_Forge_Frame object;
        // The forge returns 0 when the buffer has no room, and then no object is begun.
        if (lv2_atom_forge_frame_time(&m_forge, 0)
            && lv2_atom_forge_object(&m_forge, &object, 0, m_voicesType)) {
            lv2_atom_forge_key(&m_forge, m_positions);
            lv2_atom_forge_vector(
                &m_forge, sizeof(float), m_forge.Float, std::uint32_t(2 * voices), positions);
            lv2_atom_forge_pop(&m_forge, &object);
        }
    }
    m_sounded = sounding;
    lv2_atom_forge_pop(&m_forge, &sequence);
}
