// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef VOICEPOOL_H
#define VOICEPOOL_H

#include "synth/constants.h"
#include "synth/plainvoice.h"

#include <array>
#include <atomic>
#include <cstdint>

// Several voices at once, each the renderer's stage machine
// (synth/voiceloop.h) on a state of its own; the envelope's steps, the
// sustain level and the volume are one Shape for every voice, taken at the
// start of each buffer, so a slider move is heard in every voice at once.
// The stream's render() takes them from the sliders' shared state; a host of
// its own (the LV2 plugin) hands them to mix(), which touches no shared state.
//
// The GUI thread sends note events through a single-producer ring; the audio
// thread takes them at the start of each buffer, so it never allocates,
// locks or waits. A note takes a voice that is silent; with none, the one
// released longest ago, else the one held longest. A voice taken while it
// sounds fades out over kFadeFrames beside the new note, which starts from
// silence, so a steal does not click.
//
// Gain: each voice plays at the volume (times its velocity's gain), as the
// one-voice renderer does, whatever the number of voices; the mix passes a
// soft knee (synth/softknee.h) that leaves it untouched up to 0.8 and keeps
// any chord within full scale.
// A stolen voice's fade: 3 ms at a rate.
constexpr unsigned stealFadeFramesAt(double rate)
{
    return unsigned(rate * 3 / 1000);
}

class VoicePool {
public:
    static constexpr int kMaxVoices = 16;
    static constexpr unsigned kFadeFrames = stealFadeFramesAt(kSampleRate);
    using Id = std::uint64_t;

    // What every voice plays with: the envelope's steps per sample (at the
    // pool's rate), the sustain level and the volume.
    struct Shape {
        double attackInc;
        double decayInc;
        double releaseInc;
        double level;
        double volume;
    };

    // At the renderer's rate unless told another; pitches and the fade are
    // formed for it, the Shape's steps are the caller's.
    explicit VoicePool(double sampleRate = kSampleRate);

    // The pool the stream plays; null while the one-voice renderer plays.
    static VoicePool* playing() { return s_playing.load(std::memory_order_acquire); }
    static void setPlaying(VoicePool* pool) { s_playing.store(pool, std::memory_order_release); }

    // GUI thread. False when the ring is full (the event is dropped).
    bool setVoices(int count);
    bool noteOn(Id id, double hz, double gain);
    bool noteOff(Id id);
    // Every voice to its release.
    bool releaseAll();
    // Every voice fades out at once.
    bool silence();
    // Every voice silent from the next buffer, without a fade: the stream
    // is being stopped, and must not resume a voice at the next start.
    bool clear();
    // A frequency factor for every voice, read at the start of each buffer.
    void setBend(double factor) { m_bend.store(factor, std::memory_order_relaxed); }

    // Audio thread, between two mixes: a note-on, a note-off or a silence
    // taken at once, for MIDI played on the thread that renders (the ring is
    // the GUI thread's alone).
    void startNow(Id id, double hz, double gain) { take({ Event::On, 0, id, hz, gain }); }
    void releaseNow(Id id) { take({ Event::Off, 0, id, 0, 0 }); }
    void silenceNow() { take({ Event::Silence, 0, 0, 0, 0 }); }
    // Audio thread: the ring's events taken now, as a mix takes them first;
    // before a player's, which came after them.
    void takeQueued();

    // Audio thread: the mix of every voice into out, with the sliders'
    // envelope and volume; the newest voice's stage and level go to the one
    // voice's shared state, which the stream and the playhead follow.
    // Returns 1 when nothing sounds (out is silent), 0 otherwise, as the
    // one-voice renderer does.
    int render(double* out, unsigned int nFrames, unsigned int status);
    // The same mix with a shape of the caller's, and nothing shared read or
    // written.
    int mix(double* out, unsigned int nFrames, const Shape& shape);

    // Audio thread, or a test between buffers.
    int voices() const { return m_count; }
    int sounding() const;
    // The stage of a voice, -1 when it is silent.
    int stageOf(int voice) const;
    // Whether a voice plays the note.
    bool holds(Id id) const;
    // What the playhead places a voice's marker by.
    struct VoiceView {
        unsigned note; // a serial of each note the voice takes, 0 before any
        int stage;
        double amplitude;
        bool over;
    };
    VoiceView viewOf(int voice) const;

private:
    struct Event {
        enum Kind : std::uint8_t { On, Off, AllOff, Silence, Clear, Count } kind;
        int count;
        Id id;
        double hz;
        double gain;
    };

    struct Slot {
        // Silent and released until a note takes it. Its envelope and
        // volume are the pool's Shape, taken at the start of each buffer.
        PlainVoice voice { true, true };
        double scale = 0.0; // the velocity's gain
        double phase = 0.0;
        double hz = 0.0; // before the bend
        double gain = 0.0; // velocity
        Id id = 0;
        std::uint64_t startedAt = 0;
        std::uint64_t releasedAt = 0;
        // The note this voice played before it was taken, fading out.
        double fadePhase = 0.0;
        double fadeStep = 0.0;
        double fadeLevel = 0.0;
        unsigned fadeLeft = 0;
    };

    bool push(const Event& e);
    void take(const Event& e);
    void start(const Event& e);
    void fadeOut(Slot& slot);
    int choose() const;
    void renderSlot(Slot& slot, double bend, const Shape& shape, double* out, unsigned int n);

    static std::atomic<VoicePool*> s_playing;

    static constexpr unsigned kRing = 256;
    std::array<Event, kRing> m_ring {};
    std::atomic<unsigned> m_head { 0 };
    std::atomic<unsigned> m_tail { 0 };
    std::atomic<double> m_bend { 1.0 };

    const double m_phasePerHz;
    const unsigned m_fadeFrames;

    // Audio thread only.
    std::array<Slot, kMaxVoices> m_slots {};
    int m_count = 1;
    std::uint64_t m_clock = 0;
    int m_newest = -1;
    double m_scratch[kBufferFrames] = {};
};

#endif // VOICEPOOL_H
