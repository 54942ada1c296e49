// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PLUGIN_PORTS_H
#define PLUGIN_PORTS_H

#include <cstdint>

// The LV2 plugin's URIs and ports, shared by its DSP, its UI, the Turtle the
// build writes and the tests.
namespace PluginPorts {

constexpr const char* kPluginUri = "urn:adsr-synth:lv2";
constexpr const char* kUiUri = "urn:adsr-synth:lv2:ui";
// The notify port's message: the sounding voices' stages and levels.
constexpr const char* kVoicesUri = "urn:adsr-synth:lv2#Voices";
constexpr const char* kPositionsUri = "urn:adsr-synth:lv2#positions";

enum Port : std::uint32_t {
    MidiIn,
    Out,
    Attack,
    Decay,
    Sustain,
    Release,
    Volume,
    Voices,
    Velocity,
    Channel,
    Notify,
    Count
};

} // namespace PluginPorts

#endif // PLUGIN_PORTS_H
