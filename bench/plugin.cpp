// SPDX-License-Identifier: GPL-3.0-or-later
// The LV2 plugin's run() per 512-frame block, loaded through lilv as a host
// loads it, with 1 and 16 voices held in their sustain; beside it the voice
// pool as the window's stream renders it, with the same notes.
#include "rows.h"
#include "synth/notesettings.h"
#include "synth/voicepool.h"
#include "synth/voicestate.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned kFrames = 512;
constexpr int kRuns = 2000;
// Each timing covers 2000 calls, so reading the clock hardly counts; 25 such timings give the
// spread.
constexpr int kRepeats = 25;
// One block's playing time: 512 / 44100 s is about 11.6 ms, or 1.16e7 ns.
constexpr double kBufferNs = 512.0 / 44100 * 1e9;

// A URI's id is its index here plus one, since LV2 reserves 0 for no URID. Entries are never
// removed, so ids hold from one plugin instance to the next.
std::vector<std::string> uris;
LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri)
{
    for (std::size_t i = 0; i < uris.size(); i++)
        if (uris[i] == uri)
            return LV2_URID(i + 1);
    uris.emplace_back(uri);
    return LV2_URID(uris.size());
}

// Each sample is the mean of one batch, in microseconds: a batch of 4,000,000 ns over 2000 calls
// is 2000 ns, stored as 2.
template <typename F> Stats perCall(F&& call)
{
    std::vector<double> ns;
    for (int r = 0; r < kRepeats; r++) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRuns; i++)
            call();
        const std::chrono::duration<double, std::nano> took
            = std::chrono::steady_clock::now() - start;
        ns.push_back(took.count() / kRuns / 1e3);
    }
    return stats(ns);
}

Stats plugin(LilvWorld* world, const LilvPlugin* p, int voices)
{
    // The map, the controls and the port buffers are handed over as pointers, so they have to
    // outlive the instance, which is freed before this function returns.
    LV2_URID_Map map { nullptr, mapUri };
    LV2_Feature feature { LV2_URID__map, &map };
    const LV2_Feature* features[] = { &feature, nullptr };
    LilvInstance* instance = lilv_plugin_instantiate(p, 44100, features);
    (void)world;
    // Ports 2 to 9: attack, decay, sustain, release, volume, voices,
    // velocity, channel.
    std::array<float, 8> controls { 10, 10, 0.5f, 500, 0.5f, float(voices), 0, 0 };
    for (std::uint32_t i = 0; i < controls.size(); i++)
        lilv_instance_connect_port(instance, 2 + i, &controls[i]);
    alignas(8) static std::uint8_t in[4096], notify[8192];
    static float out[kFrames];
    lilv_instance_connect_port(instance, 0, in);
    lilv_instance_connect_port(instance, 1, out);
    lilv_instance_connect_port(instance, 10, notify);
    lilv_instance_activate(instance);
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(in);
    // Resets both atom ports before a run. A sequence whose size is just its body holds no events,
    // so the notes are not struck again. The output port's size tells the plugin its capacity,
    // 8192 - 8 = 8184 bytes, and has to be restored because a run may overwrite it.
    const auto empty = [&] {
        seq->atom.type = mapUri(nullptr, LV2_ATOM__Sequence);
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        seq->body = { 0, 0 };
        reinterpret_cast<LV2_Atom*>(notify)->size = sizeof notify - sizeof(LV2_Atom);
    };
    empty();
    for (int v = 0; v < voices; v++) {
        struct {
            LV2_Atom_Event head;
            std::uint8_t bytes[8];
        } ev {};
        // The zeroed header puts every note-on at frame 0 of the first block; 16 voices take notes
        // 48 to 63. No note-off follows, so they stay held.
        ev.head.body.type = mapUri(nullptr, LV2_MIDI__MidiEvent);
        ev.head.body.size = 3;
        ev.bytes[0] = 0x90;
        ev.bytes[1] = std::uint8_t(48 + v);
        ev.bytes[2] = 100;
        lv2_atom_sequence_append_event(seq, sizeof in - sizeof(LV2_Atom), &ev.head);
    }
    lilv_instance_run(instance, kFrames);
    for (int i = 0; i < 4; i++) { // into the sustain
        empty();
        lilv_instance_run(instance, kFrames);
    }
    const Stats s = perCall([&] {
        empty();
        lilv_instance_run(instance, kFrames);
    });
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    return s;
}

// The envelope and volume go into the shared voice state before the notes start. The pool is
// static and serves both voice counts, hence the clear.
Stats standalone(int voices)
{
    static VoicePool pool;
    const EnvelopeSteps steps = EnvelopeSteps::of(10, 10, 0.5, 500);
    st(attackInc, steps.attackInc);
    st(decayInc, steps.decayInc);
    st(releaseInc, steps.releaseInc);
    st(lvlS, steps.level);
    st(sliderVolume, 0.5);
    pool.clear();
    pool.setVoices(voices);
    for (int v = 0; v < voices; v++)
        pool.noteOn(VoicePool::Id(v + 1), noteFrequency(48 + v), 1.0);
    static double buffer[kFrames];
    // Five blocks, as many as the plugin runs before its timing.
    for (int i = 0; i < 5; i++)
        pool.render(buffer, kFrames, 0);
    return perCall([&] { pool.render(buffer, kFrames, 0); });
}

} // namespace

int main()
{
    LilvWorld* world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, ADSR_LV2_BUNDLE);
    lilv_world_load_bundle(world, bundle);
    LilvNode* uri = lilv_new_uri(world, "urn:adsr-synth:lv2");
    // The plugin belongs to the world, so the world is freed last.
    const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    if (!p) {
        std::fprintf(stderr, "bench_plugin: no plugin in %s\n", ADSR_LV2_BUNDLE);
        return 1;
    }
    for (int voices : { 1, 16 }) {
        const Stats a = plugin(world, p, voices);
        const Stats b = standalone(voices);
        // Medians are in microseconds and the buffer in nanoseconds, so 100e3 is percent times
        // 1000: 11.6 us comes to about 0.1 %.
        row(fmt("LV2 run(), 512 frames, %.0f voices held", voices), a, "us",
            "< 1.1 x the stream's pool", fmt("stream's pool %.3g us", b.median),
            fmt("%.2f x", a.median / b.median)
                + fmt(", %.3f %% of buffer", 100e3 * a.median / kBufferNs));
    }
    lilv_node_free(uri);
    lilv_node_free(bundle);
    lilv_world_free(world);
}
