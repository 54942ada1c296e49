// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PRESET_H
#define PRESET_H

#include "controls/midiinput.h"

#include <QString>
#include <QVector>

#include <optional>

class QWidget;

// The window's settings as a value: the envelope, the volume and the start
// note. A default-constructed preset holds the settings the window starts
// with.
//
// As text (a .preset file):
//
//     adsr-synth preset 2
//     attack = 500
//     decay = 500
//     sustain = 0.25
//     release = 500
//     volume = 0.5
//     start-note = 60
//     voices = 1
//     velocity = off
//     mono-memory = off
//     midi-channel = omni
//     midi-controls = on
//
// The first line names the format and its version. Then one "key = value" a
// line, each of the version's keys once, in any order; blank lines and lines
// starting with '#' are skipped. Times are whole milliseconds, 10 to 1000 in
// steps of 10; sustain and volume 0 to 1 in steps of 0.01; the start note
// 24 to 96 in steps of 12; voices 1 to 16; the MIDI channel "omni" or 1 to
// 16; the switches "on" or "off". Anything else (an unknown key, a value off
// its scale, a missing key) rejects the whole file: a preset is applied whole
// or not at all.
//
// Version 1 had the first six keys only; such a file is read with the voice
// and MIDI settings the window starts with (one voice, velocity and mono
// memory off, every channel, the MIDI controllers on). Settings added later come as new keys with
// the next version number, read the same way; a file of a newer version than the reader knows is
// refused with a message that says so, since its unknown keys would change the sound.
class Preset {
public:
    static constexpr int kFormatVersion = 2;
    // Larger files are refused unread.
    static constexpr qint64 kMaxFileSize = 64 * 1024;

    int attackMs = 500;
    int decayMs = 500;
    double sustain = 0.25;
    int releaseMs = 500;
    double volume = 0.5;
    int startNote = 60;
    // Version 2.
    int voices = 1;
    bool velocity = false;
    bool monoMemory = false;
    int midiChannel = 0; // 0: every channel
    bool midiControls = MidiInput::kControlsAtStart;

    bool operator==(const Preset& other) const;
    bool operator!=(const Preset& other) const { return !(*this == other); }

    QString toText() const;
    // On failure *error says what is wrong, with the line number and the key
    // where there is one.
    static std::optional<Preset> fromText(const QString& text, QString* error);

    // Reads the window's sliders and start-note box, and its voice and MIDI
    // settings.
    static Preset fromWindow(const QWidget* window);
    // Sets them through the widgets, so that the window's own slots run.
    void applyTo(QWidget* window) const;

    // On failure *error starts with the file's name; nothing is changed.
    // Only a regular file (or a link to one) is read.
    static std::optional<Preset> load(const QString& path, QString* error);
    // Written as a TargetFile: a file whole or not at all (an existing one
    // stays as it was on failure), a device or a FIFO directly.
    bool save(const QString& path, QString* error) const;

    struct Named;
    // The presets the program comes with, the start settings first.
    static const QVector<Named>& builtIns();
};

struct Preset::Named {
    QString name;
    Preset preset;
};

#endif // PRESET_H
