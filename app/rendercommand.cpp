// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/rendercommand.h"

#include "app/preset.h"
#include "audio/audiostream.h"
#include "synth/noterender.h"
#include "synth/slidersteps.h"

#include <cmath>
#include <cstdio>

namespace {

// Turns the command line into one rendered note. run() starts a Job from the preset or the
// defaults, readOptions() lays the given options over it, and write() pulls blocks from a
// NoteRender into a WavFile. Values are checked as they are read, and the first bad one ends the
// run before a file is opened. The reading helpers leave their target alone when an option is
// absent, which is how preset values and defaults survive. The parser must parse between the
// constructor and the other calls.
QCommandLineOption valueOption(const char* name, const char* description, const char* value)
{
    return QCommandLineOption(
        QString::fromLatin1(name), QString::fromLatin1(description), QString::fromLatin1(value));
}

QString badValue(const QCommandLineOption& option, const QString& value, const char* what)
{
    // The three strings go in with one arg() call: with chained calls, a "%3" typed in the value
    // would be taken for a place marker.
    return QStringLiteral("--%1 %2: %3").arg(option.names().first(), value, QLatin1String(what));
}

// An envelope time as a slider gives it.
bool readTime(
    const QCommandLineParser& parser, const QCommandLineOption& option, int& ms, QString* error)
{
    if (!parser.isSet(option))
        return true;
    const QString text = parser.value(option);
    bool ok = false;
    const int value = text.toInt(&ok);
    // Nothing is rounded to the nearest step: with steps of 10, 250 passes and 255 is refused,
    // since 255 % 10 is 5. Text such as "250ms" already fails in toInt().
    if (!ok || value < NoteSettings::kMinTimeMs || value > NoteSettings::kMaxTimeMs
        || value % NoteSettings::kTimeStepMs != 0) {
        *error = badValue(option, text, "not a time of 10 to 1000 ms in steps of 10");
        return false;
    }
    ms = value;
    return true;
}

// A level 0 to 1 in the sliders' steps of 0.01: another would not be what
// the window plays.
bool readLevel(
    const QCommandLineParser& parser, const QCommandLineOption& option, int& steps, QString* error)
{
    if (!parser.isSet(option))
        return true;
    const QString text = parser.value(option);
    bool ok = false;
    const double value = text.toDouble(&ok);
    const double scaled = value * NoteSettings::kLevelSteps;
    if (!ok || !(value >= 0.0 && value <= 1.0) || std::fabs(scaled - std::round(scaled)) > 1e-6) {
        *error = badValue(option, text, "not a level of 0 to 1 in steps of 0.01");
        return false;
    }
    // Rounded, because a plain cast would cut 28.999999999999996 down to 28.
    steps = static_cast<int>(std::lround(scaled));
    return true;
}

} // namespace

RenderCommand::RenderCommand(QCommandLineParser& parser)
    : m_render(valueOption("render",
        "Writes a note as a WAV file and ends; needs neither a display nor a sound server.",
        "file"))
    , m_note(valueOption("note", "The note's MIDI number, 0 to 127 (default 60).", "n"))
    , m_hold(valueOption("hold", "Seconds the key is held, 0 to 3600 (default 1).", "seconds"))
    , m_attack(valueOption("attack", "Attack, 10 to 1000 ms in steps of 10 (default 500).", "ms"))
    , m_decay(valueOption("decay", "Decay, 10 to 1000 ms in steps of 10 (default 500).", "ms"))
    , m_sustain(
          valueOption("sustain", "Sustain level, 0 to 1 in steps of 0.01 (default 0.25).", "level"))
    , m_release(
          valueOption("release", "Release, 10 to 1000 ms in steps of 10 (default 500).", "ms"))
    , m_volume(valueOption("volume", "Volume, 0 to 1 in steps of 0.01 (default 0.5).", "v"))
    , m_format(valueOption(
          "format", "Samples of the file: float (32-bit, default) or 16 (16-bit PCM).", "format"))
{
    // The parser keeps copies; the members stay here as the keys by which isSet() and value() find
    // each option.
    for (const QCommandLineOption* o : { &m_render, &m_note, &m_hold, &m_attack, &m_decay,
             &m_sustain, &m_release, &m_volume, &m_format })
        parser.addOption(*o);
}

// Counts the note options as well as --render, so that a lone --note can be led to run() and get
// its error message there.
bool RenderCommand::isRequested(const QCommandLineParser& parser) const
{
    for (const QCommandLineOption* o : { &m_render, &m_note, &m_hold, &m_attack, &m_decay,
             &m_sustain, &m_release, &m_volume, &m_format })
        if (parser.isSet(*o))
            return true;
    return false;
}

// Stops at the first bad value, when earlier options are already written into the job. After a
// false return the job is half filled and must not be rendered.
bool RenderCommand::readOptions(const QCommandLineParser& parser, Job& job, QString* error) const
{
    if (!parser.isSet(m_render)) {
        for (const QCommandLineOption* o :
            { &m_note, &m_hold, &m_attack, &m_decay, &m_sustain, &m_release, &m_volume, &m_format })
            if (parser.isSet(*o)) {
                *error = QStringLiteral("--%1 needs --render FILE").arg(o->names().first());
                return false;
            }
    }
    job.file = parser.value(m_render);
    // Reached also when none of the options was given, since value() is empty then, just as for
    // --render with an empty name.
    if (job.file.isEmpty()) {
        *error = QStringLiteral("--render: no file named");
        return false;
    }
    if (parser.isSet(m_note)) {
        const QString text = parser.value(m_note);
        bool ok = false;
        const int note = text.toInt(&ok);
        if (!ok || note < 0 || note > 127) {
            *error = badValue(m_note, text, "not a MIDI note of 0 to 127");
            return false;
        }
        job.settings.note = note;
    }
    if (parser.isSet(m_hold)) {
        const QString text = parser.value(m_hold);
        bool ok = false;
        const double hold = text.toDouble(&ok);
        // Both ends are allowed, so a key held for 0 seconds is valid. The negated test refuses
        // "nan", and "inf" fails the upper bound.
        if (!ok || !(hold >= 0.0 && hold <= NoteRender::kMaxHoldSeconds)) {
            *error = badValue(m_hold, text, "not a time of 0 to 3600 seconds");
            return false;
        }
        job.holdSeconds = hold;
    }
    // The chain ends at the first failure, so the error keeps the message of the option that
    // caused it.
    if (!readTime(parser, m_attack, job.settings.attackMs, error)
        || !readTime(parser, m_decay, job.settings.decayMs, error)
        || !readLevel(parser, m_sustain, job.settings.sustainSteps, error)
        || !readTime(parser, m_release, job.settings.releaseMs, error)
        || !readLevel(parser, m_volume, job.settings.volumeSteps, error))
        return false;
    if (parser.isSet(m_format)) {
        const QString text = parser.value(m_format);
        if (text == QLatin1String("float")) {
            job.format = WavFile::Format::Float;
        } else if (text == QLatin1String("16")) {
            job.format = WavFile::Format::Pcm16;
        } else {
            *error = badValue(m_format, text, "not float or 16");
            return false;
        }
    }
    return true;
}

int RenderCommand::run(const QCommandLineParser& parser, const Preset* preset) const
{
    // The window's start settings or the preset's, then the options over
    // them. The preset's start note is the lowest key's, the note played.
    Job job;
    if (preset) {
        job.settings.note = preset->startNote;
        job.settings.attackMs = preset->attackMs;
        job.settings.decayMs = preset->decayMs;
        // The preset holds levels as numbers and the job holds counts of slider steps: with a step
        // of 0.01, a sustain of 0.25 becomes 25.
        job.settings.sustainSteps = int(std::lround(preset->sustain / kLevelPerStep));
        job.settings.releaseMs = preset->releaseMs;
        job.settings.volumeSteps = int(std::lround(preset->volume / kLevelPerStep));
    }
    QString error;
    if (!readOptions(parser, job, &error)) {
        std::fprintf(stderr, "adsr-synth: %s\n", qPrintable(error));
        return 2;
    }
    if (!write(job, &error)) {
        std::fprintf(
            stderr, "adsr-synth: cannot write %s: %s\n", qPrintable(job.file), qPrintable(error));
        return 1;
    }
    return 0;
}

// One flag carries the outcome: a failed open() skips the loop, a failed write() ends it, and in
// both cases commit() is not reached. A failed commit() leaves by the same path, with the reason
// taken from the file.
bool RenderCommand::write(const Job& job, QString* error)
{
    WavFile file(job.file);
    bool ok = file.open(job.format);
    NoteRender render(job.settings, job.holdSeconds);
    double buffer[RTA::kBufferFrames];
    while (ok) {
        const unsigned int n = render.next(buffer);
        if (n == 0)
            break;
        // Writes the n samples just rendered, not the whole buffer, so a short block brings no
        // stale samples along.
        ok = file.write(buffer, n);
    }
    if (ok && file.commit())
        return true;
    *error = file.errorString();
    return false;
}
