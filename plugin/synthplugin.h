// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef SYNTHPLUGIN_H
#define SYNTHPLUGIN_H

#include "plugin/plugincontrols.h"
#include "plugin/ports.h"
#include "synth/constants.h"
#include "synth/midiplayer.h"
#include "synth/voicepool.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>

#include <cstdint>

// One instance of the LV2 instrument: the program's voice pool and MIDI
// player on state of its own, at the host's rate. Everything it
// needs is allocated with it; run() never allocates, locks, waits or prints.
//
// Each MIDI event is applied at its frame: the block is rendered up to it,
// the event taken, and the rest rendered after. The control ports are read
// at the start of each block. The stage machine reads a note's key once per
// piece it renders, so a note-off's release starts at the note-off's frame.
class SynthPlugin : private MidiPlayer::Voices {
public:
    // map: the host's URID map, which the MIDI and notify types need.
    SynthPlugin(double sampleRate, LV2_URID_Map* map);

    void connect(std::uint32_t port, void* data);
    // Silent, every note forgotten.
    void activate();
    void run(std::uint32_t frames);

private:
    void apply(const PluginControls& controls);
    // The player's voices: the pool's.
    void start(MidiPlayer::Token token, int note, double gain) override;
    void release(MidiPlayer::Token token) override;
    void silence() override;
    void bend(double factor) override;
    void renderTo(std::uint32_t from, std::uint32_t to);
    void notify();

    const double m_rate;
    VoicePool m_pool;
    MidiPlayer m_player;
    PluginControls m_controls;
    bool m_applied = false;
    VoicePool::Shape m_shape {};
    bool m_sounded = false;

    const LV2_Atom_Sequence* m_in = nullptr;
    float* m_out = nullptr;
    const float* m_ports[PluginPorts::Notify - PluginPorts::Attack] = {};
    LV2_Atom_Sequence* m_notify = nullptr;

    LV2_Atom_Forge m_forge {};
    LV2_URID m_midiEvent;
    LV2_URID m_voicesType;
    LV2_URID m_positions;

    double m_scratch[kBufferFrames] = {};
};

#endif // SYNTHPLUGIN_H
