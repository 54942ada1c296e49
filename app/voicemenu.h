// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef VOICEMENU_H
#define VOICEMENU_H

#include <QObject>

class MidiInput;
class Polyphony;
class QAction;
class QMainWindow;
class QMenu;

// Settings > Voices (1 to 16), Back to a held note (with one voice),
// Velocity, MIDI channel (every channel, or one of 1 to 16) and MIDI
// controllers. The Settings menu is shared with
// other settings: found by its name, or made and put before Help.
class VoiceMenu : public QObject {
    Q_OBJECT

public:
    VoiceMenu(QMainWindow* window, Polyphony* voices, MidiInput* midi);

    static QMenu* settingsMenu(QMainWindow* window);

private:
    void showSettings();

    Polyphony* m_voices;
    MidiInput* m_midi;
    QMenu* m_voicesMenu;
    QMenu* m_channelMenu;
    QAction* m_velocity;
    QAction* m_memory;
    QAction* m_controls;
};

#endif // VOICEMENU_H
