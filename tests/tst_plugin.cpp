// SPDX-License-Identifier: GPL-3.0-or-later
// The LV2 instrument, loaded from the build's bundle by lilv as a host loads
// it, and run block by block with MIDI events at their frames.
#include "allocations.h"
#include "app/preset.h"
#include "lv2host.h"
#include "plugin/ports.h"
#include "synth/midirules.h"
#include "synth/noterender.h"
#include "synth/notesettings.h"
#include "synth/voicepool.h"

#include <QProcess>
#include <QtTest>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace PluginPorts;
using namespace lv2host;

NoteSettings settingsOf(int a, int d, int sustainSteps, int r, int volumeSteps, int note = 60)
{
    return NoteSettings::of(a, d, sustainSteps, r, volumeSteps, note);
}

// The frames until the release starts in a render with this hold: the
// renderer reads the key at the start of each 512-frame buffer.
std::uint64_t releaseFrame(double hold)
{
    const auto holdFrames = std::uint64_t(std::llround(hold * kSampleRate));
    return (holdFrames + kBufferFrames - 1) / kBufferFrames * kBufferFrames;
}

// Sizes from 1 to 8192, none a multiple of 512, a few of them 1.
std::function<std::uint32_t()> varyingBlocks()
{
    static const std::uint32_t sizes[] = { 1, 300, 8192, 7, 511, 513, 1, 4097, 64, 1000, 2, 777 };
    auto i = std::make_shared<std::size_t>(0);
    return [i] { return sizes[(*i)++ % std::size(sizes)]; };
}

// Frequency from the upward zero crossings of out[from, to), each placed by
// linear interpolation.
double frequencyOf(const std::vector<float>& out, std::size_t from, std::size_t to, double rate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; i++)
        if (out[i - 1] < 0 && out[i] >= 0) {
            const double at = double(i - 1) + double(out[i - 1]) / double(out[i - 1] - out[i]);
            if (first < 0)
                first = at;
            last = at;
            crossings++;
        }
    return crossings > 1 ? (crossings - 1) / (last - first) * rate : 0.0;
}

double peak(const std::vector<float>& out, std::size_t from, std::size_t to)
{
    double p = 0;
    for (std::size_t i = from; i < to && i < out.size(); i++)
        p = std::max(p, std::fabs(double(out[i])));
    return p;
}

} // namespace

Q_DECLARE_METATYPE(NoteSettings)

class TestPlugin : public QObject {
    Q_OBJECT

private slots:
    void bundle();
    void sampleExact_data();
    void sampleExact();
    void eventAtItsFrame_data();
    void eventAtItsFrame();
    void anyRate_data();
    void anyRate();
    void twoInstances();
    void presetsAndRestore();
    void runAllocatesNothing();
    void controllers();
    void stealAndChannel();
};

// The bundle validates against the LV2 schemas, and lilv sees the ports
// with the window's ranges and defaults, and the presets.
void TestPlugin::bundle()
{
    World& w = world();
    QVERIFY2(w.plugin, "the bundle's plugin is not found");
    QVERIFY(lilv_plugin_verify(w.plugin));
    QCOMPARE(lilv_plugin_get_num_ports(w.plugin), std::uint32_t(Count));

    struct Expected {
        Port port;
        const char* symbol;
        float def, min, max;
    };
    const NoteSettings start;
    const Expected controls[] = {
        { Attack, "attack", float(start.attackMs), 10, 1000 },
        { Decay, "decay", float(start.decayMs), 10, 1000 },
        { Sustain, "sustain", 0.25f, 0, 1 },
        { Release, "release", float(start.releaseMs), 10, 1000 },
        { Volume, "volume", 0.5f, 0, 1 },
        { Voices, "voices", 1, 1, 16 },
        { Velocity, "velocity", 0, 0, 1 },
        { Channel, "channel", 0, 0, 16 },
    };
    for (const Expected& e : controls) {
        const LilvPort* port = lilv_plugin_get_port_by_index(w.plugin, e.port);
        QCOMPARE(lilv_node_as_string(lilv_port_get_symbol(w.plugin, port)), e.symbol);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(w.plugin, port, &def, &min, &max);
        QVERIFY(def && min && max);
        QCOMPARE(lilv_node_as_float(def), e.def);
        QCOMPARE(lilv_node_as_float(min), e.min);
        QCOMPARE(lilv_node_as_float(max), e.max);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
    }
    // Omni and the 16 channels, by name.
    LilvScalePoints* points
        = lilv_port_get_scale_points(w.plugin, lilv_plugin_get_port_by_index(w.plugin, Channel));
    QCOMPARE(int(lilv_scale_points_size(points)), 17);
    lilv_scale_points_free(points);

    LilvNode* midiEvent = w.node(LV2_MIDI__MidiEvent);
    QVERIFY(lilv_port_supports_event(
        w.plugin, lilv_plugin_get_port_by_index(w.plugin, MidiIn), midiEvent));
    lilv_node_free(midiEvent);
    LilvNode* hardRt = w.node(LV2_CORE__hardRTCapable);
    QVERIFY(lilv_plugin_has_feature(w.plugin, hardRt));
    lilv_node_free(hardRt);

    QStringList names;
    LilvNode* presetClass = w.node(LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related(w.plugin, presetClass);
    LilvNode* label = w.node(LILV_NS_RDFS "label");
    LILV_FOREACH(nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(w.world, preset);
        LilvNodes* labels = lilv_world_find_nodes(w.world, preset, label, nullptr);
        if (labels)
            names << QString::fromUtf8(lilv_node_as_string(lilv_nodes_get_first(labels)));
        lilv_nodes_free(labels);
    }
    lilv_node_free(label);
    lilv_nodes_free(presets);
    lilv_node_free(presetClass);
    QStringList builtIns;
    for (const Preset::Named& named : Preset::builtIns())
        builtIns << named.name;
    names.sort();
    builtIns.sort();
    QCOMPARE(names, builtIns);

    // The schemas' own check, where the LV2 tools are installed.
    if (QStandardPaths::findExecutable("lv2_validate").isEmpty()
        || QStandardPaths::findExecutable("sord_validate").isEmpty())
        QSKIP("lv2_validate or sord_validate is not installed");
    QProcess validate;
    validate.setWorkingDirectory(ADSR_LV2_BUNDLE);
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start("lv2_validate", { "manifest.ttl", "adsr-synth.ttl", "presets.ttl" });
    QVERIFY(validate.waitForFinished(60000));
    const QString report = QString::fromUtf8(validate.readAll());
    QVERIFY2(validate.exitCode() == 0 && report.contains("Found 0 errors"), qPrintable(report));
}

// At 44100 Hz a note through the plugin is the note --render writes, to the
// bit of the host's float, whatever the blocks, when its note-off comes on
// the renderer's 512-frame grid from its note-on (the renderer reads the key
// once a buffer; the plugin at the note-off's frame). The note-on may come
// at any frame of a block.
void TestPlugin::sampleExact_data()
{
    QTest::addColumn<NoteSettings>("settings");
    QTest::addColumn<double>("hold");
    QTest::addColumn<int>("onset");
    QTest::addColumn<int>("blocks"); // 0: varying
    const NoteSettings start;
    const NoteSettings pluck = settingsOf(10, 400, 0, 200, 60, 72);
    const NoteSettings organ = settingsOf(10, 10, 100, 50, 35, 48);
    const NoteSettings odd = settingsOf(730, 20, 37, 990, 80, 100);
    for (const int blocks : { 64, 512, 0 }) {
        const QByteArray b = blocks ? QByteArray::number(blocks) : QByteArray("varying");
        QTest::newRow("start settings, " + b) << start << 1.0 << 0 << blocks;
        QTest::newRow("pluck (sustain 0), onset 37, " + b) << pluck << 0.3 << 37 << blocks;
        QTest::newRow("organ (sustain 1), onset 511, " + b) << organ << 0.5 << 511 << blocks;
        QTest::newRow("released in the attack, onset 1, " + b) << odd << 0.2 << 1 << blocks;
    }
}

void TestPlugin::sampleExact()
{
    QFETCH(NoteSettings, settings);
    QFETCH(double, hold);
    QFETCH(int, onset);
    QFETCH(int, blocks);
    const std::vector<double> rendered = NoteRender::samples(settings, hold);
    Instance plugin(kSampleRate);
    QVERIFY(plugin.ok());
    plugin.set(settings);
    std::vector<float> out;
    const std::uint64_t on = std::uint64_t(onset);
    const std::uint64_t total = on + rendered.size() + 2048;
    std::vector<Midi> events { noteOn(on, settings.note),
        noteOff(on + releaseFrame(hold), settings.note) };
    if (blocks)
        plugin.play(out, total, events, std::uint32_t(blocks));
    else
        plugin.play(out, total, events, varyingBlocks());
    for (std::size_t i = 0; i < on; i++)
        QCOMPARE(out[i], 0.0f);
    for (std::size_t i = 0; i < rendered.size(); i++)
        if (out[on + i] != float(rendered[i]))
            QFAIL(qPrintable(QStringLiteral("frame %1 of the note: %2, rendered %3")
                                 .arg(i)
                                 .arg(double(out[on + i]), 0, 'g', 9)
                                 .arg(float(rendered[i]), 0, 'g', 9)));
    for (std::size_t i = on + rendered.size(); i < out.size(); i++)
        QCOMPARE(out[i], 0.0f);
}

// A note-off, a bend and all sound off at frame k of a block act from
// frame k: the output is the same in blocks of 1 as in any other.
void TestPlugin::eventAtItsFrame_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("at"); // within the block the events fall in
    QTest::newRow("block 64, frame 0") << 64 << 0;
    QTest::newRow("block 64, frame 63") << 64 << 63;
    QTest::newRow("block 512, frame 100") << 512 << 100;
    QTest::newRow("block 8192, frame 4099") << 8192 << 4099;
    QTest::newRow("varying") << 0 << 0;
}

void TestPlugin::eventAtItsFrame()
{
    QFETCH(int, blocks);
    QFETCH(int, at);
    const NoteSettings s = settingsOf(50, 50, 70, 100, 50, 69);
    // Events at frames that are not on anybody's grid but the block's.
    const std::uint64_t b = blocks ? std::uint64_t(blocks) : 1;
    const std::uint64_t base = (20000 / b) * b + std::uint64_t(at);
    const std::vector<Midi> events { noteOn(3, 69), bend(base, 12000), noteOff(base + 2 * b, 69),
        noteOn(base + 5000, 72), cc(base + 6000 + 3 * b, MidiRules::kAllSoundOff, 0) };
    const std::uint64_t off = base + 6000 + 3 * b;
    const std::uint64_t total = off + 5000;
    std::vector<float> reference, out;
    {
        Instance plugin(kSampleRate);
        plugin.set(s);
        plugin.play(reference, total, events, 1);
    }
    Instance plugin(kSampleRate);
    plugin.set(s);
    if (blocks)
        plugin.play(out, total, events, std::uint32_t(blocks));
    else
        plugin.play(out, total, events, varyingBlocks());
    QCOMPARE(out.size(), reference.size());
    for (std::size_t i = 0; i < out.size(); i++)
        if (out[i] != reference[i])
            QFAIL(qPrintable(QStringLiteral("frame %1 differs from blocks of 1").arg(i)));
    // And the events did act there: the bend changes the pitch from its
    // frame, all sound off leaves silence after the fade.
    const double unbent = frequencyOf(out, 10000, base, kSampleRate);
    QVERIFY2(std::fabs(unbent - 440.0) < 0.01, qPrintable(QString::number(unbent, 'f', 4)));
    QVERIFY(peak(out, off - 100, off) > 0.1);
    QCOMPARE(peak(out, off + VoicePool::kFadeFrames, out.size()), 0.0);
}

// At any rate the pitch is right to 0.01 Hz and each stage turns within a
// sample of its time.
void TestPlugin::anyRate_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("note");
    QTest::newRow("48000, A4") << 48000.0 << 69;
    QTest::newRow("48000, C8") << 48000.0 << 108;
    QTest::newRow("48000, A0") << 48000.0 << 21;
    QTest::newRow("96000, A4") << 96000.0 << 69;
    QTest::newRow("22050, C6") << 22050.0 << 84;
}

void TestPlugin::anyRate()
{
    QFETCH(double, rate);
    QFETCH(int, note);
    const NoteSettings s = settingsOf(120, 330, 50, 470, 50);
    Instance plugin(rate);
    QVERIFY(plugin.ok());
    plugin.set(s);
    const double perMs = rate / 1000.0;
    const auto frames = [perMs](double ms) { return std::int64_t(std::llround(ms * perMs)); };
    const std::int64_t hold = frames(1500);
    // Frame by frame, the stage and level the voice reports after it. The
    // release's time is the frame its level reaches 0 (the stage machine
    // ends the note at the sample after).
    std::vector<float> out;
    std::int64_t attackEnd = -1, decayEnd = -1, releaseEnd = -1;
    const std::int64_t total = hold + frames(s.releaseMs) + 100;
    for (std::int64_t i = 0; i < total; i++) {
        std::vector<Midi> events;
        if (i == 0)
            events.push_back(noteOn(0, note));
        if (i == hold)
            events.push_back(noteOff(0, note));
        plugin.play(out, 1, events, 1);
        const std::vector<float> voice = plugin.positions();
        const int stage = voice.empty() ? -1 : int(voice[0]);
        if (attackEnd < 0 && stage >= 1)
            attackEnd = i + 1;
        if (decayEnd < 0 && stage >= 2)
            decayEnd = i + 1;
        if (i >= hold && releaseEnd < 0 && (stage < 0 || voice[1] < 1e-9f))
            releaseEnd = i + 1;
    }
    const auto within = [](std::int64_t actual, std::int64_t expected) {
        return std::llabs(actual - expected) <= 1;
    };
    QVERIFY2(within(attackEnd, frames(s.attackMs)), qPrintable(QString::number(attackEnd)));
    QVERIFY2(
        within(decayEnd, frames(s.attackMs + s.decayMs)), qPrintable(QString::number(decayEnd)));
    QVERIFY2(within(releaseEnd - hold, frames(s.releaseMs)),
        qPrintable(QString::number(releaseEnd - hold)));
    const double hz = frequencyOf(out, std::size_t(decayEnd), std::size_t(hold), rate);
    QVERIFY2(std::fabs(hz - noteFrequency(note)) < 0.01,
        qPrintable(QStringLiteral("%1 Hz, not %2").arg(hz, 0, 'f', 5).arg(noteFrequency(note))));
}

// Two instances in one process, at two rates with two envelopes, run block
// for block in turn: each plays what it plays alone.
void TestPlugin::twoInstances()
{
    const NoteSettings pluck = settingsOf(10, 400, 0, 200, 60, 72);
    const NoteSettings pad = settingsOf(800, 1000, 60, 1000, 40, 48);
    const std::vector<Midi> a { noteOn(100, 72), noteOff(30000, 72) };
    const std::vector<Midi> b { noteOn(0, 48), noteOn(700, 55), noteOff(40000, 48) };
    const std::uint64_t total = 96000;
    std::vector<float> aloneA, aloneB;
    {
        Instance x(kSampleRate), y(48000);
        x.set(pluck);
        y.set(pad);
        y.set(Voices, 4);
        x.play(aloneA, total, a, 256);
        y.play(aloneB, total, b, 256);
    }
    Instance x(kSampleRate), y(48000);
    x.set(pluck);
    y.set(pad);
    y.set(Voices, 4);
    std::vector<float> outA, outB;
    for (std::uint64_t done = 0; done < total; done += 256) {
        std::vector<Midi> ea, eb;
        for (const Midi& m : a)
            if (m.frame >= done && m.frame < done + 256)
                ea.push_back({ m.frame - done, m.bytes });
        for (const Midi& m : b)
            if (m.frame >= done && m.frame < done + 256)
                eb.push_back({ m.frame - done, m.bytes });
        x.play(outA, 256, ea, 256);
        y.play(outB, 256, eb, 256);
    }
    QVERIFY(outA == aloneA);
    QVERIFY(outB == aloneB);
    QVERIFY(outA != outB);
    QVERIFY(peak(outB, 1000, total) > 0.1);
}

// Each built-in preset, applied as a host applies it, sounds as --render
// does with the preset's settings; the host's saved state of the controls,
// restored into another instance, sounds the same again.
void TestPlugin::presetsAndRestore()
{
    World& w = world();
    const auto setValue = [](const char* symbol, void* data, const void* value, std::uint32_t size,
                              std::uint32_t type) {
        auto* instance = static_cast<Instance*>(data);
        const LilvPlugin* plugin = world().plugin;
        LilvNode* sym = lilv_new_string(world().world, symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, sym);
        lilv_node_free(sym);
        UridMap& u = world().urids;
        float number = 0;
        if (type == u(LV2_ATOM__Float) && size == sizeof(float))
            number = *static_cast<const float*>(value);
        else if (type == u(LV2_ATOM__Double) && size == sizeof(double))
            number = float(*static_cast<const double*>(value));
        else if (type == u(LV2_ATOM__Int) && size == sizeof(std::int32_t))
            number = float(*static_cast<const std::int32_t*>(value));
        else
            QFAIL("a port value of another type");
        QVERIFY(port);
        instance->set(Port(lilv_port_get_index(plugin, port)), number);
    };
    for (const Preset::Named& named : Preset::builtIns()) {
        std::string slug;
        for (const QChar c : named.name.toLower())
            if (c.isLetterOrNumber())
                slug += char(c.toLatin1());
        const std::string uri = std::string(kPluginUri) + ":preset:" + slug;
        LilvNode* node = w.node(uri.c_str());
        lilv_world_load_resource(w.world, node);
        LilvState* state = lilv_state_new_from_world(w.world, &w.urids.map, node);
        lilv_node_free(node);
        QVERIFY2(state, uri.c_str());
        Instance plugin(kSampleRate);
        lilv_state_restore(state, plugin.lilv(), +setValue, &plugin, 0, nullptr);
        lilv_state_free(state);

        NoteSettings s;
        s.attackMs = named.preset.attackMs;
        s.decayMs = named.preset.decayMs;
        s.sustainSteps = int(std::lround(named.preset.sustain * 100));
        s.releaseMs = named.preset.releaseMs;
        s.volumeSteps = int(std::lround(named.preset.volume * 100));
        s.note = named.preset.startNote;
        const std::vector<double> rendered = NoteRender::samples(s, 1.5);
        std::vector<float> out;
        const std::vector<Midi> events { noteOn(0, s.note), noteOff(releaseFrame(1.5), s.note) };
        plugin.play(out, rendered.size(), events, 333);
        bool same = true;
        for (std::size_t i = 0; i < rendered.size(); i++)
            same = same && out[i] == float(rendered[i]);
        QVERIFY2(same, qPrintable(named.name));

        // Saved from the instance's controls and restored into another.
        LilvState* saved = lilv_state_new_from_instance(
            w.plugin, plugin.lilv(), &w.urids.map, nullptr, nullptr, nullptr, nullptr,
            [](const char* symbol, void* data, std::uint32_t* size, std::uint32_t* type) {
                auto* instance = static_cast<Instance*>(data);
                LilvNode* sym = lilv_new_string(world().world, symbol);
                const LilvPort* port = lilv_plugin_get_port_by_symbol(world().plugin, sym);
                lilv_node_free(sym);
                static float value;
                value = instance->get(Port(lilv_port_get_index(world().plugin, port)));
                *size = sizeof(float);
                *type = world().urids(LV2_ATOM__Float);
                return static_cast<const void*>(&value);
            },
            &plugin, 0, nullptr);
        QVERIFY(saved);
        char* text = lilv_state_to_string(
            w.world, &w.urids.map, &w.urids.unmap, saved, "urn:adsr-synth:test:saved", nullptr);
        lilv_state_free(saved);
        LilvState* loaded = lilv_state_new_from_string(w.world, &w.urids.map, text);
        lilv_free(text);
        QVERIFY(loaded);
        Instance again(kSampleRate);
        lilv_state_restore(loaded, again.lilv(), +setValue, &again, 0, nullptr);
        lilv_state_free(loaded);
        std::vector<float> restored;
        again.play(restored, rendered.size(), events, 333);
        QVERIFY2(restored == out, qPrintable(named.name));
    }
}

// run() allocates nothing and takes no lock, with every kind of event the
// plugin takes, 16 voices, control changes and the notify port written.
void TestPlugin::runAllocatesNothing()
{
    Instance plugin(48000);
    plugin.set(Voices, 16);
    plugin.set(Velocity, 1);
    std::vector<Midi> events;
    for (int i = 0; i < 20; i++)
        events.push_back(noteOn(std::uint64_t(i), 50 + i, 30 + i));
    events.push_back(cc(30, MidiRules::kPedal, 127));
    for (int i = 0; i < 20; i++)
        events.push_back(noteOff(std::uint64_t(40 + i), 50 + i));
    events.push_back(bend(70, 0));
    events.push_back(cc(80, MidiRules::kPedal, 0));
    events.push_back(cc(90, MidiRules::kAllNotesOff, 0));
    events.push_back(noteOn(100, 60));
    events.push_back(cc(110, MidiRules::kAllSoundOff, 0));
    std::vector<float> out;
    out.reserve(1 << 16);
    // Instantiated and run once: the host's first block may meet the
    // controls' defaults.
    plugin.play(out, 8192);
    for (std::uint32_t block : { 128u, 1u, 8192u, 300u }) {
        std::sort(events.begin(), events.end(),
            [](const Midi& a, const Midi& b) { return a.frame < b.frame; });
        plugin.set(Attack, float(block % 1000 + 10));
        plugin.set(Voices, block == 1 ? 8 : 16);
        counting = true;
        allocations = 0;
        locks = 0;
        for (std::size_t e = 0, done = 0; done < 8192; done += block) {
            std::size_t end = e;
            while (end < events.size() && events[end].frame < done + block)
                end++;
            plugin.block(block, events.data() + e, end - e, done);
            e = end;
        }
        counting = false;
        QCOMPARE(allocations, 0L);
        QCOMPARE(locks, 0L);
    }
}

// The pedal, all notes off, all sound off and the bend as the window's MIDI
// input plays them: the pedal keeps released keys until it comes up (63 is
// up, 64 down), all notes off releases held and kept notes alike, all sound
// off silences at once, a bend moves every voice by up to 2 semitones.
void TestPlugin::controllers()
{
    Instance plugin(kSampleRate);
    plugin.set(settingsOf(10, 10, 80, 200, 40));
    plugin.set(Voices, 4);
    std::vector<float> out;
    plugin.play(out, 2048, { noteOn(0, 60), noteOn(1, 64), cc(2, MidiRules::kPedal, 64) });
    QCOMPARE(plugin.stages(), std::vector<int>({ 2, 2 }));
    plugin.play(out, 512, { noteOff(0, 60), noteOff(0, 64) });
    QCOMPARE(plugin.stages(), std::vector<int>({ 2, 2 })); // kept by the pedal
    plugin.play(out, 512, { cc(0, MidiRules::kPedal, 63) });
    QCOMPARE(plugin.stages(), std::vector<int>({ 3, 3 }));

    // All notes off: a held key and a kept one.
    plugin.play(out, 20000);
    plugin.play(out, 2048, { noteOn(0, 60), noteOn(0, 67), cc(1, MidiRules::kPedal, 100) });
    plugin.play(out, 512, { noteOff(0, 67) });
    QCOMPARE(plugin.stages(), std::vector<int>({ 2, 2 }));
    plugin.play(out, 512, { cc(0, MidiRules::kAllNotesOff, 0) });
    QCOMPARE(plugin.stages(), std::vector<int>({ 3, 3 }));
    // Forgotten: the pedal's coming up releases nothing again, and the key
    // struck anew is held.
    plugin.play(out, 2048, { noteOn(0, 67), cc(1, MidiRules::kPedal, 0) });
    QCOMPARE(plugin.stages().back(), 2);
    plugin.play(out, 20000, { noteOff(0, 67) });

    // A key struck again while its note sounds, let go once: both of its
    // notes go to their release, none is left held.
    plugin.play(out, 20000);
    plugin.play(out, 2048, { noteOn(0, 62), noteOn(1000, 62) });
    QCOMPARE(plugin.stages(), std::vector<int>({ 3, 2 }));
    plugin.play(out, 512, { noteOff(0, 62) });
    QCOMPARE(plugin.stages(), std::vector<int>({ 3, 3 }));
    plugin.play(out, 20000);
    // Under the pedal the struck-again note is kept with the new one, and
    // both go when it comes up.
    plugin.play(out, 2048, { cc(0, MidiRules::kPedal, 127), noteOn(1, 62), noteOn(1000, 62) });
    plugin.play(out, 512, { noteOff(0, 62) });
    QCOMPARE(plugin.stages(), std::vector<int>({ 2, 2 }));
    plugin.play(out, 512, { cc(0, MidiRules::kPedal, 0) });
    QCOMPARE(plugin.stages(), std::vector<int>({ 3, 3 }));
    plugin.play(out, 20000);

    // All sound off at frame 3000: silent after the steal's fade.
    out.clear();
    plugin.play(out, 4096, { noteOn(0, 60), noteOn(0, 72), cc(3000, MidiRules::kAllSoundOff, 0) });
    QVERIFY(peak(out, 2900, 3000) > 0.2);
    QCOMPARE(peak(out, 3000 + VoicePool::kFadeFrames, out.size()), 0.0);
    QVERIFY(plugin.stages().empty());

    // Bend: +2 semitones at the top, -2 at the bottom, every voice.
    const struct {
        int value;
        double factor;
    } bends[] = { { 16383, std::exp2(2.0 / 12 * 8191 / 8192) }, { 0, std::exp2(-2.0 / 12) },
        { MidiRules::kBendCentre, 1.0 } };
    for (const auto& b : bends) {
        out.clear();
        plugin.play(out, 20000, { bend(0, b.value), noteOn(0, 69) });
        const double hz = frequencyOf(out, 2000, out.size(), kSampleRate);
        QVERIFY2(std::fabs(hz - 440.0 * b.factor) < 0.01, qPrintable(QString::number(hz, 'f', 4)));
        plugin.play(out, 20000, { noteOff(0, 69) });
    }
}

// 17 notes into 16 voices: the oldest is taken, faded out, and its key's
// note-off then releases nothing; a voice count of 1 plays one note at a
// time. With a MIDI channel chosen only its notes play; velocity on sets a
// note's level by (v/127)^2.
void TestPlugin::stealAndChannel()
{
    Instance plugin(kSampleRate);
    plugin.set(settingsOf(10, 10, 50, 100, 50));
    plugin.set(Voices, 16);
    std::vector<float> out;
    std::vector<Midi> notes;
    for (int i = 0; i < 17; i++)
        notes.push_back(noteOn(std::uint64_t(i * 10), 40 + i));
    plugin.play(out, 2048, notes);
    std::vector<int> stages = plugin.stages();
    QCOMPARE(int(stages.size()), 16);
    plugin.play(out, 512, { noteOff(0, 40) }); // the stolen note
    stages = plugin.stages();
    QCOMPARE(int(std::count(stages.begin(), stages.end(), 2)), 16);
    plugin.play(out, 512, { noteOff(0, 41) });
    stages = plugin.stages();
    QCOMPARE(int(std::count(stages.begin(), stages.end(), 3)), 1);
    plugin.play(out, 512, { cc(0, MidiRules::kAllSoundOff, 0) });

    // Channel 5 only.
    plugin.set(Channel, 5);
    plugin.set(Voices, 1);
    out.clear();
    plugin.play(out, 4096, { noteOn(0, 60, 100, 1), noteOn(10, 61, 100, 16) });
    QCOMPARE(peak(out, 0, out.size()), 0.0);
    plugin.play(out, 4096, { noteOn(0, 62, 100, 5) });
    QVERIFY(peak(out, 4096, out.size()) > 0.2);
    plugin.play(out, 512, { noteOff(0, 62, 1) }); // another channel's off
    QCOMPARE(plugin.stages(), std::vector<int>({ 2 }));
    plugin.play(out, 20000, { noteOff(0, 62, 5) });
    QVERIFY(plugin.stages().empty());

    // Velocity: 64 at a quarter level (and the sustain's half).
    plugin.set(Channel, 0);
    plugin.set(Velocity, 1);
    out.clear();
    plugin.play(out, 8192, { noteOn(0, 69, 64) });
    const double expected = 0.5 * 0.5 * MidiRules::velocityGain(64);
    QVERIFY2(std::fabs(peak(out, 4096, 8192) - expected) < 1e-3,
        qPrintable(QString::number(peak(out, 4096, 8192))));
}

QTEST_GUILESS_MAIN(TestPlugin)
#include "tst_plugin.moc"
