// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/synthplugin.h"

#include "synth/midirules.h"
#include "synth/notesettings.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

#include <algorithm>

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
    m_notes.forgetAll([](HeldNotes::Token) {});
    m_pool.mix(m_scratch, 0, m_shape);
}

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
    m_controls = c;
    m_applied = true;
}

void SynthPlugin::control(int number, int value)
{
    const auto release = [this](HeldNotes::Token token) { m_pool.noteOff(token); };
    switch (number) {
    case MidiRules::kPedal:
        m_notes.pedal(value, release);
        break;
    case MidiRules::kAllNotesOff:
        m_notes.forgetAll(release);
        break;
    case MidiRules::kAllSoundOff:
        m_notes.forgetAll([](HeldNotes::Token) {});
        m_pool.silence();
        break;
    default:
        break;
    }
}

void SynthPlugin::play(const std::uint8_t* m, std::uint32_t size)
{
    if (!MidiRules::takes(m, size) || !MidiRules::onChannel(m[0], m_controls.channel))
        return;
    switch (m[0] & 0xF0) {
    case 0x80:
    case 0x90:
        if (MidiRules::isNoteOn(m)) {
            const VoicePool::Id id = ++m_next;
            m_pool.noteOn(id, noteFrequency(m[1]), MidiRules::noteGain(m_controls.velocity, m[2]));
            if (const HeldNotes::Token before = m_notes.press(m[1], id))
                m_pool.noteOff(before);
        } else if (const HeldNotes::Token token = m_notes.lift(m[1])) {
            m_pool.noteOff(token);
        }
        break;
    case 0xB0:
        control(m[1], m[2]);
        break;
    case 0xE0:
        m_pool.setBend(MidiRules::bendFactor(m[1] | m[2] << 7));
        break;
    }
    // Taken now: the pool's ring would drop events past its size, were a
    // block's events all to come at one frame.
    m_pool.mix(m_scratch, 0, m_shape);
}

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
    if (!m_applied || controls != m_controls)
        apply(controls);
    std::uint32_t done = 0;
    if (m_in) {
        LV2_ATOM_SEQUENCE_FOREACH(m_in, event)
        {
            if (event->body.type != m_midiEvent)
                continue;
            const std::int64_t at = std::clamp<std::int64_t>(event->time.frames, done, frames);
            renderTo(done, std::uint32_t(at));
            done = std::uint32_t(at);
            play(reinterpret_cast<const std::uint8_t*>(event + 1), event->body.size);
        }
    }
    renderTo(done, frames);
    notify();
}

void SynthPlugin::notify()
{
    if (!m_notify)
        return;
    const std::uint32_t room = m_notify->atom.size;
    lv2_atom_forge_set_buffer(&m_forge, reinterpret_cast<std::uint8_t*>(m_notify), room);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&m_forge, &sequence, 0);
    // The UI's markers: each voice's stage (-1 silent) and level, while any
    // sounds and once when the last has stopped.
    const bool sounding = m_pool.sounding() > 0;
    if (sounding || m_sounded) {
        float positions[2 * VoicePool::kMaxVoices];
        const int voices = m_pool.voices();
        for (int i = 0; i < voices; i++) {
            const VoicePool::VoiceView v = m_pool.viewOf(i);
            positions[2 * i] = v.over ? -1.0f : float(v.stage);
            positions[2 * i + 1] = v.over ? 0.0f : float(v.amplitude);
        }
        LV2_Atom_Forge_Frame object;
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
