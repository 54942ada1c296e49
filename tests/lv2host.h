// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef LV2HOST_H
#define LV2HOST_H

// The tests' LV2 host, on lilv: the build's bundle in a world of its own,
// a URID map, and instances of the instrument run block by block with MIDI
// events at their frames.
#include "plugin/ports.h"
#include "synth/notesettings.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lv2host {

using namespace PluginPorts;

// The host's URID map: an index into a list that only grows.
struct UridMap {
    std::vector<std::string> uris;
    LV2_URID_Map map { this, &UridMap::mapUri };
    LV2_URID_Unmap unmap { this, &UridMap::unmapUrid };
    LV2_Feature feature { LV2_URID__map, &map };

    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto* self = static_cast<UridMap*>(handle);
        for (std::size_t i = 0; i < self->uris.size(); i++)
            if (self->uris[i] == uri)
                return LV2_URID(i + 1);
        self->uris.emplace_back(uri);
        return LV2_URID(self->uris.size());
    }
    static const char* unmapUrid(LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto* self = static_cast<UridMap*>(handle);
        return urid >= 1 && urid <= self->uris.size() ? self->uris[urid - 1].c_str() : nullptr;
    }
    LV2_URID operator()(const char* uri) { return mapUri(this, uri); }
};

// The world, with the build's bundle loaded into it and nothing else.
struct World {
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    UridMap urids;

    World()
    {
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, ADSR_LV2_BUNDLE);
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, kPluginUri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
    }
    ~World() { lilv_world_free(world); }
    LilvNode* node(const char* uri) { return lilv_new_uri(world, uri); }
};

inline World& world()
{
    static World w;
    return w;
}

struct Midi {
    std::uint64_t frame; // from the start of the run
    std::array<std::uint8_t, 3> bytes;
};

inline Midi noteOn(std::uint64_t frame, int note, int velocity = 100, int channel = 1)
{
    return { frame,
        { std::uint8_t(0x90 | (channel - 1)), std::uint8_t(note), std::uint8_t(velocity) } };
}
inline Midi noteOff(std::uint64_t frame, int note, int channel = 1)
{
    return { frame, { std::uint8_t(0x80 | (channel - 1)), std::uint8_t(note), 0 } };
}
inline Midi cc(std::uint64_t frame, int number, int value)
{
    return { frame, { 0xB0, std::uint8_t(number), std::uint8_t(value) } };
}
inline Midi bend(std::uint64_t frame, int value)
{
    return { frame, { 0xE0, std::uint8_t(value & 0x7F), std::uint8_t(value >> 7) } };
}

// One instance with its ports connected to buffers of the host's.
class Instance {
public:
    static constexpr std::uint32_t kMaxBlock = 8192;

    explicit Instance(double rate)
    {
        World& w = world();
        const LV2_Feature* features[] = { &w.urids.feature, nullptr };
        m_midiEvent = w.urids(LV2_MIDI__MidiEvent);
        m_sequence = w.urids(LV2_ATOM__Sequence);
        m_voicesType = w.urids(kVoicesUri);
        m_positions = w.urids(kPositionsUri);
        m_instance = lilv_plugin_instantiate(w.plugin, rate, features);
        if (!m_instance)
            return;
        for (std::uint32_t p = Attack; p < Notify; p++) {
            m_controls[p] = PluginControlsDefault(p);
            lilv_instance_connect_port(m_instance, p, &m_controls[p]);
        }
        lilv_instance_connect_port(m_instance, MidiIn, m_in.data());
        lilv_instance_connect_port(m_instance, Out, m_out.data());
        lilv_instance_connect_port(m_instance, Notify, m_notify.data());
        lilv_instance_activate(m_instance);
    }
    ~Instance()
    {
        if (m_instance) {
            lilv_instance_deactivate(m_instance);
            lilv_instance_free(m_instance);
        }
    }
    bool ok() const { return m_instance; }
    LilvInstance* lilv() const { return m_instance; }

    void set(Port port, float value) { m_controls[port] = value; }
    float get(Port port) const { return m_controls[port]; }
    void set(const NoteSettings& s)
    {
        set(Attack, float(s.attackMs));
        set(Decay, float(s.decayMs));
        set(Sustain, float(NoteSettings::levelOf(s.sustainSteps)));
        set(Release, float(s.releaseMs));
        set(Volume, float(NoteSettings::levelOf(s.volumeSteps)));
    }

    // The block's events, frames within it. No allocation: the sequence is
    // written into the port's own buffer.
    void block(std::uint32_t frames, const Midi* events, std::size_t count, std::uint64_t start)
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(m_in.data());
        seq->atom.type = m_sequence;
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        seq->body.unit = 0;
        seq->body.pad = 0;
        for (std::size_t i = 0; i < count; i++) {
            struct {
                LV2_Atom_Event head;
                std::uint8_t bytes[8];
            } ev {};
            ev.head.time.frames = std::int64_t(events[i].frame - start);
            ev.head.body.type = m_midiEvent;
            ev.head.body.size = 3;
            std::copy(events[i].bytes.begin(), events[i].bytes.end(), ev.bytes);
            lv2_atom_sequence_append_event(seq, sizeof m_in - sizeof(LV2_Atom), &ev.head);
        }
        auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(m_notify.data());
        notify->atom.type = 0;
        notify->atom.size = std::uint32_t(sizeof m_notify - sizeof(LV2_Atom));
        lilv_instance_run(m_instance, frames);
    }

    // Runs frames in blocks of the sizes next() gives, the events at their
    // frames; appends the output.
    void play(std::vector<float>& out, std::uint64_t frames, std::vector<Midi> events,
        const std::function<std::uint32_t()>& next)
    {
        // In frame order, events of one frame as given. (Not stable_sort:
        // its buffer comes from the nothrow operator new, which the
        // sanitizer builds' counting allocator leaves to the sanitizer.)
        for (std::size_t i = 1; i < events.size(); i++)
            for (std::size_t j = i; j > 0 && events[j].frame < events[j - 1].frame; j--)
                std::swap(events[j], events[j - 1]);
        std::size_t e = 0;
        for (std::uint64_t done = 0; done < frames;) {
            const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(next(), frames - done));
            std::size_t end = e;
            while (end < events.size() && events[end].frame < done + n)
                end++;
            block(n, events.data() + e, end - e, done);
            e = end;
            out.insert(out.end(), m_out.begin(), m_out.begin() + n);
            done += n;
        }
    }
    void play(std::vector<float>& out, std::uint64_t frames, std::vector<Midi> events = {},
        std::uint32_t block = 512)
    {
        play(out, frames, std::move(events), [block] { return block; });
    }

    // The notify port's events of the last block, as a host hands them on.
    const LV2_Atom_Sequence* notify() const
    {
        return reinterpret_cast<const LV2_Atom_Sequence*>(m_notify.data());
    }

    // The notify port's last message: each voice's stage (-1 silent) and
    // level; empty when none came.
    std::vector<float> positions() const
    {
        const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(m_notify.data());
        std::vector<float> result;
        LV2_ATOM_SEQUENCE_FOREACH(seq, ev)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            if (object->body.otype != m_voicesType)
                continue;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, m_positions, &value, 0);
            if (!value)
                continue;
            const auto* vector = reinterpret_cast<const LV2_Atom_Vector*>(value);
            const auto* floats = reinterpret_cast<const float*>(vector + 1);
            const std::size_t n
                = (vector->atom.size - sizeof(LV2_Atom_Vector_Body)) / sizeof(float);
            result.assign(floats, floats + n);
        }
        return result;
    }
    // Stages of the voices that sound.
    std::vector<int> stages() const
    {
        std::vector<int> s;
        const std::vector<float> p = positions();
        for (std::size_t i = 0; i + 1 < p.size(); i += 2)
            if (p[i] >= 0)
                s.push_back(int(p[i]));
        return s;
    }

private:
    static float PluginControlsDefault(std::uint32_t port)
    {
        World& w = world();
        const LilvPort* p = lilv_plugin_get_port_by_index(w.plugin, port);
        LilvNode* def = nullptr;
        lilv_port_get_range(w.plugin, p, &def, nullptr, nullptr);
        const float value = lilv_node_as_float(def);
        lilv_node_free(def);
        return value;
    }

    LilvInstance* m_instance = nullptr;
    std::array<float, Count> m_controls {};
    alignas(8) std::array<std::uint8_t, 16384> m_in {};
    alignas(8) std::array<std::uint8_t, 8192> m_notify {};
    std::array<float, kMaxBlock> m_out {};
    LV2_URID m_midiEvent, m_sequence, m_voicesType, m_positions;
};

} // namespace lv2host

#endif // LV2HOST_H
