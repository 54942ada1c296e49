// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef POLYPHONY_H
#define POLYPHONY_H

#include <QObject>
#include <QVector>

#include "controls/notelifecycle.h"
#include "synth/voicepool.h"

class MainWindow;
class SessionStream;

// The voice settings and, when they ask for it, the voice pool's notes.
// One voice with velocity off (the start) plays through the one-voice
// renderer as ever; more voices, or velocity on, play through the pool
// (synth/voicepool.h), where every note of every input takes a voice of its
// own. Its notes have tokens of their own (kTokenBit set), which the window's
// release passes back here.
//
// A change of the settings stops what sounds.
class Polyphony : public QObject {
    Q_OBJECT

public:
    static constexpr NoteLifecycle::Token kTokenBit = NoteLifecycle::Token(1) << 63;

    Polyphony(MainWindow* window, SessionStream& stream);
    ~Polyphony() override;

    void setVoices(int count);
    int voices() const { return m_voices; }
    void setVelocity(bool on);
    bool velocity() const { return m_velocity; }
    // One voice with memory: a release of the sounding note while others
    // are held goes back to the one pressed last among them.
    void setMemory(bool on);
    bool memory() const { return m_memory; }
    // Whether notes play through the pool.
    bool isActive() const { return m_voices > 1 || m_velocity || m_memory; }

    // A note through the pool; velocity 1 to 127 (MIDI), -1 for the other
    // inputs, which play at the volume slider's level.
    NoteLifecycle::Token start(int midiNote, int velocity = -1);
    static bool owns(NoteLifecycle::Token token) { return token & kTokenBit; }
    void release(NoteLifecycle::Token token);
    void releaseAll();
    // Every voice fades out within a few milliseconds.
    void silence();
    // Pitch bend, 0 to 16383 with 8192 the centre, over +-2 semitones.
    void setBend(int value);
    // MidiRules' (synth/midirules.h), which the LV2 plugin plays by too.
    static double bendFactor(int value);
    static double velocityGain(int velocity);

    // The window's Polyphony.
    static Polyphony* of(const QObject* window);

signals:
    void changed();

private:
    void stopSound();
    void choose();
    // The playhead's markers may move on from where they hold.
    void wakeMarkers();

    MainWindow* m_window;
    SessionStream& m_stream;
    VoicePool m_pool;
    int m_voices = 1;
    bool m_velocity = false;
    bool m_memory = false;
    struct Held {
        NoteLifecycle::Token token;
        double hz;
        double gain;
    };
    // With memory: the notes held, in the order they were pressed.
    QVector<Held> m_held;
    NoteLifecycle::Token m_next = 0;
};

#endif // POLYPHONY_H
