// SPDX-License-Identifier: GPL-3.0-or-later
#include "polyphony.h"

#include "app/mainwindow.h"
#include "app/playhead.h"
#include "audio/framemidi.h"
#include "audio/sessionstream.h"
#include "synth/midirules.h"
#include "synth/notesettings.h"
#include "synth/voicepositions.h"

#include <QPushButton>

#include <cmath>

Polyphony::Polyphony(MainWindow* window, SessionStream& stream)
    : QObject(window)
    , m_window(window)
    , m_stream(stream)
{
    setObjectName(QStringLiteral("polyphony"));
    // Stop silences the pool's voices too, and for good: none may come back
    // when the stream starts again.
    if (auto* stop = window->findChild<QPushButton*>(QStringLiteral("pushButton_Stop")))
        connect(stop, &QPushButton::clicked, this, [this] {
            // Only the audio thread empties the ring, and only while the
            // pool plays; the one-voice renderer's Stops must not fill it.
            if (VoicePool::playing() == &m_pool)
                m_pool.clear();
            // What the voices sounded until now is not heard any more.
            voicePositions.forget();
            m_held.clear();
        });
}

Polyphony::~Polyphony()
{
    if (VoicePool::playing() == &m_pool)
        VoicePool::setPlaying(nullptr);
}

Polyphony* Polyphony::of(const QObject* window)
{
    return window->findChild<Polyphony*>(QStringLiteral("polyphony"), Qt::FindDirectChildrenOnly);
}

void Polyphony::stopSound()
{
    if (auto* stop = m_window->findChild<QPushButton*>(QStringLiteral("pushButton_Stop")))
        stop->click();
}

void Polyphony::choose()
{
    VoicePool::setPlaying(isActive() ? &m_pool : nullptr);
    FrameMidi::session().setVelocity(m_velocity);
    FrameMidi::session().setMemory(m_memory && m_voices == 1);
}

void Polyphony::setVoices(int count)
{
    count = qBound(1, count, VoicePool::kMaxVoices);
    if (count == m_voices)
        return;
    stopSound();
    m_voices = count;
    m_pool.setVoices(count);
    choose();
    emit changed();
}

void Polyphony::setVelocity(bool on)
{
    if (on == m_velocity)
        return;
    stopSound();
    m_velocity = on;
    choose();
    emit changed();
}

void Polyphony::setMemory(bool on)
{
    if (on == m_memory)
        return;
    stopSound();
    m_memory = on;
    m_held.clear();
    choose();
    emit changed();
}

double Polyphony::velocityGain(int velocity)
{
    return MidiRules::velocityGain(velocity);
}

double Polyphony::bendFactor(int value)
{
    return MidiRules::bendFactor(value);
}

NoteLifecycle::Token Polyphony::start(int midiNote, int velocity)
{
    const NoteLifecycle::Token token = kTokenBit | ++m_next;
    const double gain = MidiRules::noteGain(m_velocity, velocity);
    const double hz = noteFrequency(midiNote);
    if (m_memory && m_voices == 1)
        m_held.push_back({ token, hz, gain });
    if (m_pool.noteOn(token, hz, gain)) {
        // The marker follows the newest note.
        if (auto* playhead = m_window->findChild<Playhead*>())
            playhead->noteStarted();
        m_stream.addVoice();
    }
    return token;
}

void Polyphony::release(NoteLifecycle::Token token)
{
    if (m_memory && m_voices == 1) {
        const bool sounding = !m_held.isEmpty() && m_held.last().token == token;
        for (int i = 0; i < m_held.size(); i++)
            if (m_held[i].token == token)
                m_held.remove(i--);
        if (sounding && !m_held.isEmpty()) {
            // The note held before it takes the voice again, from its attack,
            // and keeps its token for its own release.
            const Held& back = m_held.last();
            if (m_pool.noteOn(back.token, back.hz, back.gain))
                m_stream.addVoice();
            return;
        }
        if (!sounding)
            return;
    }
    m_pool.noteOff(token);
}

void Polyphony::releaseAll()
{
    m_held.clear();
    m_pool.releaseAll();
    wakeMarkers();
}

void Polyphony::silence()
{
    m_pool.silence();
    wakeMarkers();
}

void Polyphony::wakeMarkers()
{
    if (auto* playhead = m_window->findChild<Playhead*>())
        playhead->wake();
}

void Polyphony::setBend(int value)
{
    m_pool.setBend(bendFactor(value));
}
