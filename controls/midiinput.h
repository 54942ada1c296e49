// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef MIDIINPUT_H
#define MIDIINPUT_H

#include <QObject>
#include <QPointer>

#include <RtMidi.h>

#include "controls/notelifecycle.h"
#include "synth/heldnotes.h"
#include "synth/midirules.h"

#include <array>
#include <bitset>
#include <memory>
#include <string>
#include <vector>

class MainWindow;
class QComboBox;
class QSocketNotifier;
class QToolButton;

// MIDI input: a port named after the program that other programs can
// connect to, and a connection from every MIDI source, those that exist at
// start-up and those that appear later (looked for once a second). JACK is
// used when a JACK server runs, through the program's one client
// (JackClient); else ALSA's sequencer, through RtMidi.
//
// While the JACK stream plays, JACK's MIDI is played on its thread at each
// message's frame (FrameMidi); this only shows the keys and hears the
// controllers. Otherwise (ALSA, or JACK's MIDI with the sound elsewhere)
// note-on and note-off reach the window on the GUI thread and go through
// its note start and release; velocity is used by the voice pool when asked
// for. Unless turned off also the sustain pedal (CC 64), all sound off (CC 120),
// all notes off (CC 123) and pitch bend (+-2 semitones).
class MidiInput : public QObject {
    Q_OBJECT

public:
    explicit MidiInput(MainWindow* window);
    ~MidiInput() override;

    // False when no MIDI system was found; the reason went to standard error.
    bool isOn() const { return m_api != RtMidi::UNSPECIFIED; }
    RtMidi::Api api() const { return m_api; }
    // The JACK server it used went away; it is looked for again.
    bool isLost() const { return m_lost; }
    // The MIDI sources connected now.
    int sourceCount() const { return int(m_sources.size()); }
    // 1 to 16: only that channel's messages play; 0: every channel's.
    void setChannel(int channel);
    int channel() const { return m_channel; }
    // Whether the pedal, all sound off, all notes off and pitch bend are
    // taken; off, they are ignored as every other message. On at the start:
    // a player who presses the pedal expects it to hold.
    static constexpr bool kControlsAtStart = true;
    void setControls(bool on);
    bool controls() const { return m_controls; }

    static const char* const portName;

signals:
    void settingsChanged();

public:
    struct Source;

signals:
    // A source came or went, or the MIDI system was lost or is back.
    void stateChanged();
    // A control change of the channel played, whether or not controls() is
    // on: for the controllers learned (see MidiLearn).
    void controllerMoved(int number, int value);

private:
    bool open(RtMidi::Api api, std::string& why);
    void connectNewSources();
    void takeMessages();
    // What the JACK stream's thread played since the last look.
    void showPlayed();
    void noteOn(Source& source, int note, int velocity);
    // pedal: whether a held sustain pedal keeps the note.
    void noteOff(Source& source, int note, bool pedal);
    void control(int number, int value);
    void bend(int value);
    void bendOneVoice();
    // Every MIDI note let go of, unreleased: their tokens.
    std::vector<NoteLifecycle::Token> forgetAll();
    void showKey(int note, bool down);
    // Lets go of every note the source holds: it went away.
    void releaseHeld(Source& source);
    // The JACK server went away: its notes are let go. And it is back.
    void serverGone();
    void serverBack();
    // The MIDI outputs of the other clients there are now.
    std::vector<std::string> sourceNames() const;

    MainWindow* m_window;
    QPointer<QComboBox> m_startNote;
    RtMidi::Api m_api = RtMidi::UNSPECIFIED;
    int m_wake = -1; // eventfd: the MIDI threads' doorbell for the GUI thread
    QSocketNotifier* m_wakeNotifier = nullptr;
    std::unique_ptr<Source> m_own; // the program's port; also lists the sources
    std::vector<std::unique_ptr<Source>> m_sources;
    bool m_lost = false; // the JACK server went away; looked for again
    // The messages of one look, in the order they came; kept for its storage.
    std::vector<std::pair<Source*, std::array<unsigned char, 3>>> m_batch;
    // The token of each MIDI note held down, whichever source holds it, and
    // those the pedal keeps.
    HeldNotes m_notes;
    std::array<QPointer<QToolButton>, 128> m_shownKeys;
    int m_bend = MidiRules::kBendCentre;
    int m_lastNote = -1;
    NoteLifecycle::Token m_lastToken = NoteLifecycle::kNone;
    int m_channel = 0; // 1 to 16; 0 takes every channel
    bool m_controls = kControlsAtStart;
};

#endif // MIDIINPUT_H
