// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef FRAMEMIDI_H
#define FRAMEMIDI_H

#include "controls/midiring.h"
#include "synth/midiplayer.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

class VoicePool;

// JACK MIDI played on the JACK stream's own thread, each message at its
// frame: the process callback hands every event of a period over with its
// place on the client's timeline (frames since the client first ran), and
// the stream's callback, which renders the period's 512-frame buffers, plays
// each at the first frame not yet rendered at or after it, splitting its
// buffer there. So a note sounds a fixed number of frames after it was
// played, whatever the GUI thread does. The notes go to the voice pool when
// it plays, else to the one voice, by the engine's MidiPlayer; a malformed
// or incomplete message (a SysEx cut short) is dropped whole.
//
// The GUI thread only hears of it: the messages played, in their order (it
// shows the keys and feeds MIDI learn), and that a note has started (it
// follows the note's life). It never starts or releases one of these notes.
//
// One voice: a note of this thread's and one of the GUI thread's supersede
// each other through noteHolder (synth/voicestate.h): the later start holds
// the voice, and a superseded holder's release does nothing.
class FrameMidi {
public:
    using Message = MidiRing::Message;
    // Or-ed into the tokens of the notes this thread plays.
    static constexpr MidiPlayer::Token kTokenBit = MidiPlayer::Token(1) << 62;

    // What the audio thread asks of the stream whose buffers it renders.
    class Stream {
    public:
        virtual ~Stream() = default;
        // Whether a note may start now: not while the GUI thread writes one.
        virtual bool mayStart() const = 0;
        // A note has started (the voice state is written): the stream takes
        // it from the next frame it renders.
        virtual void started() = 0;
    };

    // The program's one.
    static FrameMidi& session();

    // GUI thread. Whether the JACK stream's thread plays JACK's MIDI; off,
    // it goes to the GUI thread as ALSA's does.
    void setActive(bool on) { m_active.store(on, std::memory_order_release); }
    void setChannel(int channel) { m_channel.store(channel, std::memory_order_relaxed); }
    void setControls(bool on) { m_controls.store(on, std::memory_order_relaxed); }
    void setVelocity(bool on) { m_velocity.store(on, std::memory_order_relaxed); }
    // One voice with memory: the release of the sounding note goes back to
    // the note held before it, among this thread's notes.
    void setMemory(bool on) { m_memory.store(on, std::memory_order_relaxed); }
    // Every note this thread holds to its release, at its next buffer (their
    // source went away).
    void askReleaseAll() { m_releaseAll.store(true, std::memory_order_release); }
    // The messages played since the last look, one at a time.
    bool takePlayed(Message& message) { return m_played.pop(message); }
    // Whether a note started since the last look.
    bool takeStarted() { return m_started.exchange(false, std::memory_order_acquire); }

    // JACK's process thread. Whether the period's events come here.
    bool takes() const { return m_active.load(std::memory_order_acquire); }
    // An event at frame `at` of the client's timeline; false if dropped
    // (malformed, or a full queue).
    bool receive(std::uint64_t at, const unsigned char* data, std::size_t size);
    // Forgets what waits: a stream starts anew.
    void dropQueued() { m_tail = m_head; }
    // The stream's callback is about to render frames [start, start + frames).
    void beginBuffer(std::uint64_t start, unsigned int frames);
    // Whether anything was published since the last call.
    bool takeNews();

    // The stream's callback, within the buffer begun. The frame of the
    // buffer at which the next event waiting is due; frames() if none.
    unsigned int nextFrame() const;
    unsigned int frames() const { return m_frames; }
    // Plays every event due by `frame` of the buffer, or none while the
    // stream may not start a note (they wait for a later frame).
    void playUntil(unsigned int frame, Stream& stream);

private:
    // The one voice's shared state, as the GUI thread's notes have it.
    class OneVoice : public MidiPlayer::Voices {
    public:
        Stream* stream = nullptr;
        void start(MidiPlayer::Token token, int note, double gain) override;
        void release(MidiPlayer::Token token) override;
        void silence() override;
        void bend(double factor) override;

    private:
        MidiPlayer::Token m_last = 0;
        int m_lastNote = -1;
        double m_bend = 1.0;
    };
    // The voice pool that plays.
    class Pool : public MidiPlayer::Voices {
    public:
        Stream* stream = nullptr;
        VoicePool* pool = nullptr;
        bool memory = false; // one voice with memory
        void start(MidiPlayer::Token token, int note, double gain) override;
        void release(MidiPlayer::Token token) override;
        void silence() override;
        void bend(double factor) override;

    private:
        void startVoice(MidiPlayer::Token token, double hz, double gain);
        struct Held {
            MidiPlayer::Token token;
            double hz;
            double gain;
        };
        // With memory: the notes held, in the order they were struck.
        std::array<Held, HeldNotes::kNotes> m_held {};
        unsigned m_count = 0;
    };
    struct Event {
        std::uint64_t at;
        Message message;
    };

    std::atomic<bool> m_active { false };
    std::atomic<int> m_channel { 0 };
    std::atomic<bool> m_controls { true };
    // The stream's thread: whether the controllers were on at its last look.
    bool m_controlsOn = true;
    std::atomic<bool> m_velocity { false };
    std::atomic<bool> m_memory { false };
    std::atomic<bool> m_releaseAll { false };
    std::atomic<bool> m_started { false };
    MidiRing m_played;

    // JACK's process thread only.
    static constexpr unsigned kQueue = 512;
    std::array<Event, kQueue> m_queue {};
    unsigned m_head = 0;
    unsigned m_tail = 0;
    std::uint64_t m_start = 0;
    unsigned int m_frames = 0;
    bool m_news = false;
    MidiPlayer m_player { kTokenBit };
    OneVoice m_oneVoice;
    Pool m_pool;
};

#endif // FRAMEMIDI_H
