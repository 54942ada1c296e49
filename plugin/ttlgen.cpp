// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the LV2 bundle's Turtle: manifest.ttl, adsr-synth.ttl and
// presets.ttl, from the ports, the window's ranges and defaults and its
// built-in presets, so that each of those numbers is spelled once.
//
//     adsr-lv2ttl BUNDLE_DIR BINARY [UI_BINARY]
#include "app/preset.h"
#include "plugin/plugincontrols.h"
#include "plugin/ports.h"
#include "synth/midirules.h"
#include "synth/notesettings.h"
#include "synth/voicepool.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using namespace PluginPorts;

// Composes the bundle's three Turtle texts in memory and writes them out one after another. The
// manifest is what a host reads first: it names the plugin, its binaries and the presets, and
// refers to the other two files for the details. The three are tied together by the URIs and port
// symbols they share, so a symbol renamed in one writer has to be renamed in the others. Port
// indices, ranges and defaults come from the constants the DSP uses.
const char* const kPrefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                              "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                              "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                              "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                              "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
                              "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
                              "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                              "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                              "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                              "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
                              "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
                              "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                              "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// A Turtle decimal.
std::string num(double value)
{
    // A whole number gets ".0" so that it reads as a decimal and not an integer: 10 becomes 10.0,
    // while 0.25 stays as it is. From a million on, %.6g writes an exponent, such as 1e+06, which
    // is left alone.
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    std::string s = text;
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

std::string iri(const char* uri)
{
    return std::string("<") + uri + ">";
}

// One control port as writePlugin() states it. The default isn't here: it comes from
// PluginControls::defaultOf().
struct Control {
    Port port;
    const char* symbol;
    const char* name;
    double minimum;
    double maximum;
    int steps; // 0: none stated
    // The port's last statements, written without a closing semicolon.
    const char* extra;
};

// Keeps the lower-case letters and digits only: "Soft Pad 2" gives softpad2. Names that differ
// just in case, spaces or punctuation give the same slug, so the built-in names must differ in
// more than that.
std::string slug(const QString& name)
{
    std::string s;
    for (const QChar c : name.toLower())
        if (c.isLetterOrNumber())
            s += char(c.toLatin1());
    return s;
}

// Used for both the manifest and presets.ttl, since a host joins the two descriptions of a preset
// by their URI.
std::string presetUri(const QString& name)
{
    return std::string("<") + kPluginUri + ":preset:" + slug(name) + ">";
}

void writePlugin(std::ostream& out)
{
    const int minMs = NoteSettings::kMinTimeMs;
    const int maxMs = NoteSettings::kMaxTimeMs;
    // Both ends count, hence the 1: a range of 10 to 1000 ms in steps of 10 would have 990 / 10 +
    // 1 = 100 positions. The levels count their zero in the same way.
    const int msSteps = (maxMs - minMs) / NoteSettings::kTimeStepMs + 1;
    const int levels = NoteSettings::kLevelSteps + 1;
    // The symbols are what presets and the manifest's notifications refer to; the index comes from
    // the Port value, so the order of the rows doesn't matter.
    const Control controls[] = {
        { Attack, "attack", "Attack", double(minMs), double(maxMs), msSteps,
            "units:unit units:ms" },
        { Decay, "decay", "Decay", double(minMs), double(maxMs), msSteps, "units:unit units:ms" },
        { Sustain, "sustain", "Sustain", 0.0, 1.0, levels, "units:unit units:coef" },
        { Release, "release", "Release", double(minMs), double(maxMs), msSteps,
            "units:unit units:ms" },
        { Volume, "volume", "Volume", 0.0, 1.0, levels, "units:unit units:coef" },
        { Voices, "voices", "Voices", 1.0, double(VoicePool::kMaxVoices), 0,
            "lv2:portProperty lv2:integer" },
        { Velocity, "velocity", "Velocity", 0.0, 1.0, 0, "lv2:portProperty lv2:toggled" },
        { Channel, "channel", "MIDI channel", 0.0, double(MidiRules::kChannels), 0,
            "lv2:portProperty lv2:integer, lv2:enumeration" },
    };
    out << kPrefixes;
    out << "<" << kPluginUri << ":project>\n"
        << "    a doap:Project ;\n"
        << "    doap:name \"adsr-synth\" ;\n"
        << "    doap:maintainer [ foaf:name \"adsr-synth developers\" ] .\n\n";
    // The port list opened here stays open across the loop below: each port starts by closing the
    // one before it, and the notify port ends the list. ADSR_SYNTH_MINOR and ADSR_SYNTH_MICRO have
    // to be defined when this is compiled.
    out << iri(kPluginUri) << "\n"
        << "    a lv2:Plugin, lv2:InstrumentPlugin ;\n"
        << "    lv2:project <" << kPluginUri << ":project> ;\n"
        << "    doap:name \"ADSR Synth\" ;\n"
        << "    doap:license <https://spdx.org/licenses/GPL-3.0-or-later> ;\n"
        << "    rdfs:comment \"A sine voice shaped by an ADSR envelope: attack, decay, "
           "sustain and release, with up to "
        << VoicePool::kMaxVoices << " voices.\" ;\n"
        << "    lv2:minorVersion " << ADSR_SYNTH_MINOR << " ;\n"
        << "    lv2:microVersion " << ADSR_SYNTH_MICRO << " ;\n"
        << "    lv2:requiredFeature urid:map ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable ;\n"
        << "    lv2:port [\n"
        << "        a lv2:InputPort, atom:AtomPort ;\n"
        << "        atom:bufferType atom:Sequence ;\n"
        << "        atom:supports midi:MidiEvent ;\n"
        << "        lv2:designation lv2:control ;\n"
        << "        lv2:index " << MidiIn << " ;\n"
        << "        lv2:symbol \"midi_in\" ;\n"
        << "        lv2:name \"MIDI in\"\n"
        << "    ], [\n"
        << "        a lv2:OutputPort, lv2:AudioPort ;\n"
        << "        lv2:index " << Out << " ;\n"
        << "        lv2:symbol \"out\" ;\n"
        << "        lv2:name \"Output\"\n";
    for (const Control& c : controls) {
        out << "    ], [\n"
            << "        a lv2:InputPort, lv2:ControlPort ;\n"
            << "        lv2:index " << c.port << " ;\n"
            << "        lv2:symbol \"" << c.symbol << "\" ;\n"
            << "        lv2:name \"" << c.name << "\" ;\n"
            << "        lv2:default " << num(PluginControls::defaultOf(c.port)) << " ;\n"
            << "        lv2:minimum " << num(c.minimum) << " ;\n"
            << "        lv2:maximum " << num(c.maximum) << " ;\n";
        // A toggle, or a port of whole numbers, needs no step count.
        if (c.steps)
            out << "        pprop:rangeSteps " << c.steps << " ;\n";
        // The channel is declared an enumeration, so each value gets a label: 0 is Omni, and the
        // others carry their own number.
        if (c.port == Channel) {
            out << "        lv2:scalePoint [ rdfs:label \"Omni\" ; rdf:value 0.0 ]";
            for (int ch = 1; ch <= MidiRules::kChannels; ch++)
                out << ", [ rdfs:label \"" << ch << "\" ; rdf:value " << num(ch) << " ]";
            out << " ;\n";
        }
        out << "        " << c.extra << "\n";
    }
    // The minimum size is in bytes and has to hold a full message of SynthPlugin::notify(): two
    // floats, 8 bytes, for each of kMaxVoices voices, plus the atom headers around them.
    out << "    ], [\n"
        << "        a lv2:OutputPort, atom:AtomPort ;\n"
        << "        atom:bufferType atom:Sequence ;\n"
        << "        lv2:designation lv2:control ;\n"
        << "        rsz:minimumSize 4096 ;\n"
        << "        lv2:index " << Notify << " ;\n"
        << "        lv2:symbol \"notify\" ;\n"
        << "        lv2:name \"Voice positions\"\n"
        << "    ] .\n";
}

// The window's preset as the plugin's port values.
void writePresets(std::ostream& out)
{
    out << kPrefixes;
    for (const Preset::Named& named : Preset::builtIns()) {
        const Preset& p = named.preset;
        // Keyed by symbol, not index, and each value must be in its port's unit: milliseconds for
        // the times, 0 to 1 for the levels. A control port added to the plugin needs a row here
        // too, or the presets leave it unset.
        const std::pair<const char*, double> values[] = {
            { "attack", p.attackMs },
            { "decay", p.decayMs },
            { "sustain", p.sustain },
            { "release", p.releaseMs },
            { "volume", p.volume },
            { "voices", p.voices },
            { "velocity", p.velocity ? 1.0 : 0.0 },
            { "channel", p.midiChannel },
        };
        // The name goes into the label as it is, with no escaping, so a built-in's name must not
        // hold a double quote or a backslash.
        out << presetUri(named.name) << "\n"
            << "    a pset:Preset ;\n"
            << "    lv2:appliesTo " << iri(kPluginUri) << " ;\n"
            << "    rdfs:label \"" << named.name.toStdString() << "\" ;\n"
            << "    lv2:port ";
        // Empty before the first port and a comma after it, so the list has no trailing comma.
        const char* sep = "";
        for (const auto& [symbol, value] : values) {
            out << sep << "[ lv2:symbol \"" << symbol << "\" ; pset:value " << num(value) << " ]";
            sep = ", ";
        }
        out << " .\n\n";
    }
}

// The binaries are written as relative references, which resolve against the manifest's own place:
// they are to be file names within the bundle. An empty uiBinary leaves the UI out altogether.
void writeManifest(std::ostream& out, const std::string& binary, const std::string& uiBinary)
{
    out << kPrefixes;
    out << iri(kPluginUri) << "\n"
        << "    a lv2:Plugin, lv2:InstrumentPlugin ;\n"
        << "    lv2:binary <" << binary << "> ;\n"
        << "    rdfs:seeAlso <adsr-synth.ttl> .\n\n";
    // The UI: the controls it shows, and the voices' positions as the
    // notify port's events.
    if (!uiBinary.empty()) {
        out << iri(kUiUri) << "\n"
            << "    a ui:Qt5UI ;\n"
            << "    ui:binary <" << uiBinary << "> ;\n"
            << "    lv2:requiredFeature urid:map ;\n"
            << "    ui:portNotification ";
        // The UI is told of these ports as plain floats. Each entry ends in a comma because the
        // notify port's, which follows, closes the list.
        for (const char* symbol : { "attack", "decay", "sustain", "release", "volume" })
            out << "[\n        ui:plugin " << iri(kPluginUri) << " ;\n        lv2:symbol \""
                << symbol << "\" ;\n        ui:protocol ui:floatProtocol\n    ], ";
        out << "[\n        ui:plugin " << iri(kPluginUri)
            << " ;\n        lv2:symbol \"notify\" ;\n        ui:protocol atom:eventTransfer\n"
            << "    ] .\n\n"
            << iri(kPluginUri) << " ui:ui " << iri(kUiUri) << " .\n\n";
    }
    // Only enough for a host to find the presets and the plugin they belong to; the port values
    // are in presets.ttl.
    for (const Preset::Named& named : Preset::builtIns())
        out << presetUri(named.name) << "\n"
            << "    a pset:Preset ;\n"
            << "    lv2:appliesTo " << iri(kPluginUri) << " ;\n"
            << "    rdfs:seeAlso <presets.ttl> .\n\n";
}

// Replaces a file that is already there, but doesn't create the directory.
bool write(const std::string& path, const std::string& text)
{
    std::ofstream file(path);
    file << text;
    // Closed before the test, because buffered text may reach the disk only now, and a full disk
    // would show up here. A file that failed to open fails the same test.
    file.close();
    if (!file) {
        std::cerr << "adsr-lv2ttl: cannot write " << path << "\n";
        return false;
    }
    return true;
}

} // namespace

// Exits with 0 when all three files are written, 1 when one can't be and 2 for a wrong number of
// arguments.
int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: adsr-lv2ttl BUNDLE_DIR BINARY [UI_BINARY]\n";
        return 2;
    }
    const std::string dir = argv[1];
    std::ostringstream manifest, plugin, presets;
    // Without a third argument the manifest describes a plugin that has no UI.
    writeManifest(manifest, argv[2], argc == 4 ? argv[3] : "");
    writePlugin(plugin);
    writePresets(presets);
    // Stops at the first file that fails; those written before it stay in place.
    const bool ok = write(dir + "/manifest.ttl", manifest.str())
        && write(dir + "/adsr-synth.ttl", plugin.str())
        && write(dir + "/presets.ttl", presets.str());
    return ok ? 0 : 1;
}
