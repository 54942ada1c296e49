// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PREFERENCES_H
#define PREFERENCES_H

#include <QObject>
#include <QString>
#include <QVariant>

class MidiInput;
class MidiLearn;
class QMainWindow;

// What belongs to the user's set-up rather than to a sound, kept in the
// settings file (AppSettings) whether or not "Start with the last settings"
// is on: the MIDI channel and the MIDI controllers' switch as chosen in the
// Settings menu, and the controllers learned for the sliders. The output is
// kept the same way, by OutputSelection.
//
// The window applies them as it is made, over the last settings. What a
// preset or the command line sets afterwards holds for that run only: the
// preference changes when the user chooses in the menu, or learns or forgets
// a controller. Voices, velocity and going back to a held note are a
// preset's, not preferences.
//
// In the file:
//
//     [midi]
//     channel=0          (0: every channel, else 1 to 16)
//     controls=true
//     [midi-learn]
//     volume=7           (one line per slider that has a controller)
//
// A value that makes no sense is said, naming the file and the key, and
// left unused; a file that cannot be read is said and left as it is.
class Preferences : public QObject {
    Q_OBJECT

public:
    // After the window's Settings menu and the last settings: finds the
    // menu's MIDI channel and controllers items by their names.
    Preferences(QMainWindow* window, MidiInput* midi, MidiLearn* learn);

private:
    void apply();
    void keep(const QString& key, const QVariant& value);
    void keepMappings();
    // On standard error.
    static void warn(const QString& message);

    QMainWindow* m_window;
    MidiInput* m_midi;
    MidiLearn* m_learn;
};

#endif // PREFERENCES_H
