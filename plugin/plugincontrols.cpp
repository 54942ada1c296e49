// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/plugincontrols.h"

#include "plugin/ports.h"
#include "synth/midirules.h"
#include "synth/voicepool.h"

#include <algorithm>
#include <cmath>

namespace {

// Converts between the host's floats and the whole steps the settings are kept in. whole() does
// the rounding, with ms() and level() giving it the unit and range of a time or a level; of()
// applies them to the row of control ports, and defaultOf() goes the other way for the defaults.
// Both take their defaults from a default-constructed PluginControls, so a default changed there
// reaches each of them.
int whole(const float* port, double fallback, double scale, int low, int high)
{
    const double value = port && std::isfinite(*port) ? double(*port) : fallback;
    return int(std::clamp(std::lround(value / scale), long(low), long(high)));
}

// Rounds in steps and multiplies back: at 10 ms a step, 126 becomes 12.6, then 13, then 130 ms.
int ms(const float* port, int fallback)
{
    return NoteSettings::kTimeStepMs
        * whole(port, fallback, NoteSettings::kTimeStepMs,
            NoteSettings::kMinTimeMs / NoteSettings::kTimeStepMs,
            NoteSettings::kMaxTimeMs / NoteSettings::kTimeStepMs);
}

// Returns steps, not a level: with steps of a hundredth, 0.504 becomes 50.
int level(const float* port, int fallbackSteps)
{
    return whole(port, NoteSettings::levelOf(fallbackSteps), NoteSettings::levelOf(1), 0,
        NoteSettings::kLevelSteps);
}

} // namespace

PluginControls PluginControls::of(const float* const* ports)
{
    using namespace PluginPorts;
    // ports[0] is Attack, so the array must reach as far as Channel.
    const auto at = [ports](Port p) { return ports[p - Attack]; };
    const PluginControls start;
    PluginControls c;
    c.note.attackMs = ms(at(Attack), start.note.attackMs);
    c.note.decayMs = ms(at(Decay), start.note.decayMs);
    c.note.sustainSteps = level(at(Sustain), start.note.sustainSteps);
    c.note.releaseMs = ms(at(Release), start.note.releaseMs);
    c.note.volumeSteps = level(at(Volume), start.note.volumeSteps);
    c.voices = whole(at(Voices), start.voices, 1, 1, VoicePool::kMaxVoices);
    // A switch rather than a number of steps: above 0.5 is on, 0.5 itself is off.
    c.velocity = at(Velocity) ? *at(Velocity) > 0.5f : start.velocity;
    c.channel = whole(at(Channel), start.channel, 1, 0, MidiRules::kChannels);
    return c;
}

float PluginControls::defaultOf(int port)
{
    using namespace PluginPorts;
    const PluginControls start;
    switch (port) {
    case Attack:
        return float(start.note.attackMs);
    case Decay:
        return float(start.note.decayMs);
    case Sustain:
        return float(NoteSettings::levelOf(start.note.sustainSteps));
    case Release:
        return float(start.note.releaseMs);
    case Volume:
        return float(NoteSettings::levelOf(start.note.volumeSteps));
    case Voices:
        return float(start.voices);
    case Velocity:
        return start.velocity ? 1.0f : 0.0f;
    case Channel:
        return float(start.channel);
    default:
        return 0.0f;
    }
}

// SynthPlugin::run() applies the controls only when this says they differ, so a field added to the
// struct has to be compared here too. The note's own note is left out because the host plays the
// notes.
bool PluginControls::operator==(const PluginControls& o) const
{
    return note.attackMs == o.note.attackMs && note.decayMs == o.note.decayMs
        && note.sustainSteps == o.note.sustainSteps && note.releaseMs == o.note.releaseMs
        && note.volumeSteps == o.note.volumeSteps && voices == o.voices && velocity == o.velocity
        && channel == o.channel;
}
