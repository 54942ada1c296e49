// SPDX-License-Identifier: GPL-3.0-or-later
#include "preset.h"

#include "audio/targetfile.h"
#include "controls/midiinput.h"
#include "controls/polyphony.h"
#include "synth/constants.h"
#include "synth/slidersteps.h"

#include <QComboBox>
#include <QFile>
#include <QSlider>
#include <QStringList>
#include <QTextCodec>

#include <cmath>

namespace {

// The form's slider scales: A, D and R count tens of milliseconds, SL and
// volume hundredths.
constexpr int kLevelSteps = 100;
// Both bounds are allowed. They hold for times read from text; parseMs() also asks for a multiple
// of kMsPerStep.
constexpr int kMinMs = 10;
constexpr int kMaxMs = 1000;

const char kMagic[] = "adsr-synth preset";

constexpr int kMidiChannels = 16;

QString quoted(const QString& text)
{
    return QStringLiteral("\"%1\"").arg(text);
}

// Leaves *error untouched on success, so callers hand in an empty string and test that. A number
// too large for int fails in toInt() and is reported as not whole. The number returned along with
// an error is not to be used.
int parseWhole(const QString& value, int low, int high, QString* error)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok)
        *error = QStringLiteral("%1 is not a whole number").arg(quoted(value));
    else if (n < low || n > high)
        *error = QStringLiteral("%1 is out of range (%2 to %3)").arg(n).arg(low).arg(high);
    return n;
}

bool parseSwitch(const QString& value, QString* error)
{
    if (value == QLatin1String("on"))
        return true;
    if (value != QLatin1String("off"))
        *error = QStringLiteral("%1 is neither on nor off").arg(quoted(value));
    return false;
}

// The word omni becomes 0, and a written 0 is refused because parseWhole() starts at 1. Its
// message is replaced by one that names both choices: "16" gives 16, "17" is an error.
int parseChannel(const QString& value, QString* error)
{
    if (value == QLatin1String("omni"))
        return 0;
    QString wrong;
    const int channel = parseWhole(value, 1, kMidiChannels, &wrong);
    if (!wrong.isEmpty())
        *error = QStringLiteral("%1 is neither omni nor a channel 1 to %2")
                     .arg(quoted(value))
                     .arg(kMidiChannels);
    return channel;
}

QString switchText(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// A time in ms, on the sliders' scale; empty *error on success.
int parseMs(const QString& value, QString* error)
{
    bool ok = false;
    const int ms = value.toInt(&ok);
    if (!ok)
        *error = QStringLiteral("%1 is not a whole number of milliseconds").arg(quoted(value));
    else if (ms < kMinMs || ms > kMaxMs)
        *error = QStringLiteral("%1 is out of range (%2 to %3 ms)").arg(ms).arg(kMinMs).arg(kMaxMs);
    else if (ms % kMsPerStep != 0)
        *error = QStringLiteral("%1 is not a multiple of %2 ms").arg(ms).arg(kMsPerStep);
    return ms;
}

// A level 0 to 1 in hundredths.
double parseLevel(const QString& value, QString* error)
{
    bool ok = false;
    const double level = value.toDouble(&ok);
    // The distance to the nearest whole step decides, not equality: 0.29 times 100 comes out a
    // hair under 29 in binary and passes, while 0.125 gives 12.5 and is refused.
    const double steps = level * kLevelSteps;
    if (!ok || !std::isfinite(level))
        *error = QStringLiteral("%1 is not a number").arg(quoted(value));
    else if (level < 0.0 || level > 1.0)
        *error = QStringLiteral("%1 is out of range (0 to 1)").arg(value);
    else if (std::abs(steps - std::round(steps)) > 1e-6)
        *error = QStringLiteral("%1 is not a multiple of 0.01").arg(value);
    // The same double the slider's position gives back.
    return std::round(steps) / kLevelSteps;
}

int parseStartNote(const QString& value, QString* error)
{
    bool ok = false;
    const int note = value.toInt(&ok);
    if (!ok)
        *error = QStringLiteral("%1 is not a whole number").arg(quoted(value));
    else if (startNoteIndex(note) < 0)
        *error = QStringLiteral("%1 is not a start note (%2 to %3 in steps of %4)")
                     .arg(note)
                     .arg(kLowestStartNote)
                     .arg(startNoteOfIndex(kStartNoteCount - 1))
                     .arg(kOctave);
    return note;
}

// Rounds first, so that a level is written in the hundredths parseLevel() takes: 0.35 is written
// as 0.35, and 1.0 as 1.
QString levelText(double level)
{
    return QString::number(std::round(level * kLevelSteps) / kLevelSteps);
}

// The format's keys in the order they are written, each with the version
// that brought it and how its value is written and read (a read that fails
// leaves its error in *error).
struct Field {
    const char* key;
    // A file of a lower version that holds this key is refused for an unknown key, and one that
    // lacks it keeps the default.
    int since;
    QString (*write)(const Preset&);
    void (*read)(Preset&, const QString& value, QString* error);
};

// toText(), fromText() and the check for missing keys all run from this table, so a new key needs
// a row here as well as a place in operator==, fromWindow() and applyTo(). Its since must not
// exceed kFormatVersion: toText() writes every row, and fromText() would refuse the key in the
// program's own output.
const Field kFields[] = {
    { "attack", 1, [](const Preset& p) { return QString::number(p.attackMs); },
        [](Preset& p, const QString& v, QString* e) { p.attackMs = parseMs(v, e); } },
    { "decay", 1, [](const Preset& p) { return QString::number(p.decayMs); },
        [](Preset& p, const QString& v, QString* e) { p.decayMs = parseMs(v, e); } },
    { "sustain", 1, [](const Preset& p) { return levelText(p.sustain); },
        [](Preset& p, const QString& v, QString* e) { p.sustain = parseLevel(v, e); } },
    { "release", 1, [](const Preset& p) { return QString::number(p.releaseMs); },
        [](Preset& p, const QString& v, QString* e) { p.releaseMs = parseMs(v, e); } },
    { "volume", 1, [](const Preset& p) { return levelText(p.volume); },
        [](Preset& p, const QString& v, QString* e) { p.volume = parseLevel(v, e); } },
    { "start-note", 1, [](const Preset& p) { return QString::number(p.startNote); },
        [](Preset& p, const QString& v, QString* e) { p.startNote = parseStartNote(v, e); } },
    { "voices", 2, [](const Preset& p) { return QString::number(p.voices); },
        [](Preset& p, const QString& v, QString* e) {
            p.voices = parseWhole(v, 1, VoicePool::kMaxVoices, e);
        } },
    { "velocity", 2, [](const Preset& p) { return switchText(p.velocity); },
        [](Preset& p, const QString& v, QString* e) { p.velocity = parseSwitch(v, e); } },
    { "mono-memory", 2, [](const Preset& p) { return switchText(p.monoMemory); },
        [](Preset& p, const QString& v, QString* e) { p.monoMemory = parseSwitch(v, e); } },
    { "midi-channel", 2,
        [](const Preset& p) {
            return p.midiChannel ? QString::number(p.midiChannel) : QStringLiteral("omni");
        },
        [](Preset& p, const QString& v, QString* e) { p.midiChannel = parseChannel(v, e); } },
    { "midi-controls", 2, [](const Preset& p) { return switchText(p.midiControls); },
        [](Preset& p, const QString& v, QString* e) { p.midiControls = parseSwitch(v, e); } },
};

const Field* fieldOf(const QString& key)
{
    for (const Field& f : kFields)
        if (key == QLatin1String(f.key))
            return &f;
    return nullptr;
}

// An envelope, a volume and a start note; everything else as at the start.
Preset shaped(int attackMs, int decayMs, double sustain, int releaseMs, double volume,
    int startNote = Preset().startNote)
{
    Preset preset;
    preset.attackMs = attackMs;
    preset.decayMs = decayMs;
    preset.sustain = sustain;
    preset.releaseMs = releaseMs;
    preset.volume = volume;
    preset.startNote = startNote;
    return preset;
}

// Searches all descendants by object name and gives nullptr if none fits. fromWindow() and
// applyTo() use the result unchecked, so the window has to hold every slider they name.
QSlider* slider(const QWidget* window, const char* name)
{
    return window->findChild<QSlider*>(QString::fromLatin1(name));
}

QComboBox* startNoteBox(const QWidget* window)
{
    return window->findChild<QComboBox*>(QStringLiteral("comboBox"));
}

} // namespace

// The levels can be compared exactly because parseLevel() and fromWindow() both get them as whole
// steps divided by 100; a level worked out in another way could differ in its last bits.
bool Preset::operator==(const Preset& other) const
{
    return attackMs == other.attackMs && decayMs == other.decayMs && sustain == other.sustain
        && releaseMs == other.releaseMs && volume == other.volume && startNote == other.startNote
        && voices == other.voices && velocity == other.velocity && monoMemory == other.monoMemory
        && midiChannel == other.midiChannel && midiControls == other.midiControls;
}

// Written in the current version with every key, whatever version the preset was read from, so
// saving an old preset brings it up to date.
QString Preset::toText() const
{
    QString text = QStringLiteral("%1 %2\n").arg(QLatin1String(kMagic)).arg(kFormatVersion);
    for (const Field& f : kFields)
        text += QStringLiteral("%1 = %2\n").arg(QLatin1String(f.key), f.write(*this));
    return text;
}

// Checks the header, then each line, then what is missing, and stops at the first fault, described
// in *error. No half-read preset gets out: the result is a full Preset or nullopt, and on success
// *error is left alone.
std::optional<Preset> Preset::fromText(const QString& text, QString* error)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    QString header = lines.first().trimmed();
    const QString magic = QLatin1String(kMagic);
    if (!header.startsWith(magic + QLatin1Char(' '))) {
        *error = QStringLiteral("not an adsr-synth preset (the first line is not \"%1 %2\")")
                     .arg(magic)
                     .arg(kFormatVersion);
        return std::nullopt;
    }
    // For "adsr-synth preset 1" the magic is 17 characters and the space one more, so the version
    // is read from index 18 and gives 1.
    const QString versionText = header.mid(magic.size() + 1).trimmed();
    bool ok = false;
    const int version = versionText.toInt(&ok);
    if (!ok || version < 1) {
        *error = QStringLiteral("line 1: unknown format version %1").arg(quoted(versionText));
        return std::nullopt;
    }
    if (version > kFormatVersion) {
        *error = QStringLiteral("line 1: format version %1 is newer than this program reads (%2)")
                     .arg(version)
                     .arg(kFormatVersion);
        return std::nullopt;
    }

    // Starts from the defaults, which is what the keys of later versions keep when a version 1
    // file is read.
    Preset preset;
    QStringList seen;
    for (int i = 1; i < lines.size(); i++) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString where = QStringLiteral("line %1: ").arg(i + 1);
        // The first equals sign divides the line: in "volume = 0.5=1" the value is "0.5=1", which
        // the field's reader then refuses.
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            *error = where + QStringLiteral("%1 is not \"key = value\"").arg(quoted(line));
            return std::nullopt;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (seen.contains(key)) {
            *error = where + QStringLiteral("%1 is given twice").arg(key);
            return std::nullopt;
        }
        QString wrong;
        const Field* field = fieldOf(key);
        if (field && field->since <= version)
            field->read(preset, value, &wrong);
        else
            wrong = QStringLiteral("unknown key");
        if (!wrong.isEmpty()) {
            *error = where + key + QStringLiteral(": ") + wrong;
            return std::nullopt;
        }
        seen << key;
    }
    QStringList missing;
    for (const Field& f : kFields)
        if (f.since <= version && !seen.contains(QLatin1String(f.key)))
            missing << QLatin1String(f.key);
    if (!missing.isEmpty()) {
        const int last = lines.size() - (lines.last().isEmpty() ? 1 : 0);
        *error = QStringLiteral("line %1: the file ends without %2")
                     .arg(last)
                     .arg(missing.join(QStringLiteral(", ")));
        return std::nullopt;
    }
    return preset;
}

// The sliders hold whole steps, so a sustain position of 29 gives 29 / 100. Voices, velocity and
// memory keep their defaults when the window has no Polyphony child, and the MIDI values when it
// has no MidiInput.
Preset Preset::fromWindow(const QWidget* window)
{
    Preset preset;
    preset.attackMs = slider(window, "verticalSlider_A")->value() * kMsPerStep;
    preset.decayMs = slider(window, "verticalSlider_D")->value() * kMsPerStep;
    preset.sustain = double(slider(window, "verticalSlider_SL")->value()) / kLevelSteps;
    preset.releaseMs = slider(window, "verticalSlider_R")->value() * kMsPerStep;
    preset.volume = double(slider(window, "verticalSlider_volume")->value()) / kLevelSteps;
    preset.startNote = startNoteOfIndex(startNoteBox(window)->currentIndex());
    if (const auto* polyphony = window->findChild<Polyphony*>()) {
        preset.voices = polyphony->voices();
        preset.velocity = polyphony->velocity();
        preset.monoMemory = polyphony->memory();
    }
    if (const auto* midi = window->findChild<MidiInput*>()) {
        preset.midiChannel = midi->channel();
        preset.midiControls = midi->controls();
    }
    return preset;
}

// The inverse of fromWindow(). A slider or box that changes gives off its signals at once, so
// whatever is connected sees the preset arrive one value at a time.
void Preset::applyTo(QWidget* window) const
{
    slider(window, "verticalSlider_A")->setValue(attackMs / kMsPerStep);
    slider(window, "verticalSlider_D")->setValue(decayMs / kMsPerStep);
    // Rounded, not cut off: 0.29 times 100 is slightly under 29, and a plain conversion to int
    // would put the slider at 28.
    slider(window, "verticalSlider_SL")->setValue(int(std::lround(sustain * kLevelSteps)));
    slider(window, "verticalSlider_R")->setValue(releaseMs / kMsPerStep);
    slider(window, "verticalSlider_volume")->setValue(int(std::lround(volume * kLevelSteps)));
    startNoteBox(window)->setCurrentIndex(startNoteIndex(startNote));
    if (auto* polyphony = window->findChild<Polyphony*>()) {
        polyphony->setVoices(voices);
        polyphony->setVelocity(velocity);
        polyphony->setMemory(monoMemory);
    }
    if (auto* midi = window->findChild<MidiInput*>()) {
        midi->setChannel(midiChannel);
        midi->setControls(midiControls);
    }
}

// Each failure goes through fail(), which puts the path in front of the reason, since fromText()
// knows no path. *error is written only on failure.
std::optional<Preset> Preset::load(const QString& path, QString* error)
{
    auto fail = [&](const QString& what) {
        *error = QStringLiteral("%1: %2").arg(path, what);
        return std::nullopt;
    };
    // Not opened: a FIFO's open waits for a writer, a device may never end.
    const QString kind = TargetFile::specialKind(path);
    if (!kind.isEmpty())
        return fail(QStringLiteral("cannot be read (%1, not a regular file)").arg(kind));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    // Read one byte past the limit, rather than trust the size.
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    if (bytes.size() > kMaxFileSize)
        return fail(
            QStringLiteral("too large for a preset (more than %1 KiB)").arg(kMaxFileSize / 1024));
    if (bytes.isEmpty())
        return fail(QStringLiteral("the file is empty"));

    // The state counts invalid sequences, which toUnicode() would otherwise replace without a
    // word. The zero byte is looked for in the bytes themselves, as it is valid UTF-8 but has no
    // place in a preset.
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    QString text = QTextCodec::codecForName("UTF-8")->toUnicode(
        bytes.constData(), int(bytes.size()), &state);
    if (state.invalidChars > 0 || bytes.contains('\0'))
        return fail(QStringLiteral("not an adsr-synth preset (not a text file)"));
    // A byte order mark left here would stand before the header, and fromText() would refuse the
    // file for its first line.
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);

    QString wrong;
    std::optional<Preset> preset = fromText(text, &wrong);
    if (!preset)
        return fail(wrong);
    return preset;
}

bool Preset::save(const QString& path, QString* error) const
{
    TargetFile file(path);
    // The steps run from left to right and stop at the first that fails, so commit() is reached
    // only after open() and the write of the whole text have succeeded.
    if (!file.open() || !file.write(toText().toUtf8()) || !file.commit()) {
        *error = QStringLiteral("%1: cannot be written (%2)").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Built on the first call and kept until the program ends, so a reference to the list stays valid.
// shaped() checks nothing: times have to be multiples of kMsPerStep and levels whole hundredths,
// or applyTo() would set a slider to a slightly different value.
const QVector<Preset::Named>& Preset::builtIns()
{
    static const QVector<Named> presets = {
        { QStringLiteral("Start settings"), Preset() },
        // Short attack and release, no sustain: a plucked string's quick fall.
        { QStringLiteral("Pluck"), shaped(10, 400, 0.0, 200, 0.6) },
        // Slow in, slow out, a held middle: a pad under a tune, an octave down.
        { QStringLiteral("Pad"), shaped(800, 1000, 0.6, 1000, 0.4, 48) },
        // On and off at once, full level while held, as an organ pipe.
        { QStringLiteral("Organ"), shaped(10, 10, 1.0, 50, 0.35, 48) },
        // Rises over a second to full level and holds it.
        { QStringLiteral("Swell"), shaped(1000, 10, 1.0, 300, 0.4) },
    };
    return presets;
}
