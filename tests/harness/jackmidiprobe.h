// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef JACKMIDIPROBE_H
#define JACKMIDIPROBE_H

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;
typedef unsigned int jack_nframes_t;
typedef unsigned int jack_port_id_t;

namespace harness {

class JackServer;

// Two JACK clients of the test: "midi-probe" sends MIDI events at chosen
// frames of chosen periods, and "listener" stands in for the device (its
// input ports are physical playback ports) and records its first input.
// Both place what they do on the server's frame clock, so the frames from
// an event to the sound it makes can be counted.
class JackMidiProbe {
public:
    explicit JackMidiProbe(const JackServer& server, double maxSeconds = 30);
    ~JackMidiProbe();
    JackMidiProbe(const JackMidiProbe&) = delete;
    JackMidiProbe& operator=(const JackMidiProbe&) = delete;

    bool open();
    void close();
    bool connectMidi(const QString& input);
    QString midiOutput() const;

    // Up to 8 bytes as one event at `frame` of the period that starts
    // `periodsAhead` periods after the sender's first cycle after go(). In
    // the order they are to go out; false if every slot is taken. With
    // kFirstCycle, at `frame` of that first cycle itself: as soon as can be.
    static constexpr unsigned kFirstCycle = ~0u;
    bool send(const std::vector<std::uint8_t>& bytes, unsigned frame, unsigned periodsAhead);
    // Places every event asked for since the last go() on the clock at once.
    void go() { m_go.store(true, std::memory_order_release); }
    // Waits (without an event loop) until every event sent has gone out.
    bool waitSent(int ms) const;
    // The server's frame of each event sent so far, in the order sent.
    std::vector<std::uint64_t> sentFrames() const;
    // The server's frames at which the recording rises from at least
    // `quiet` frames of exact silence.
    std::vector<std::uint64_t> onsets(long quiet) const;
    // What the listener recorded from the server's frame `from` on, `count`
    // frames at most.
    std::vector<float> recorded(std::uint64_t from, std::size_t count) const;

    // Set before open(): the port (a full name, another client's) whose
    // registration is watched for.
    void watchPort(const QString& port) { m_watched = port.toStdString(); }
    // The server's frame at which the watched port was seen (at the open if
    // it was there already), and at which some client first linked a port
    // to the listener's; 0 until then.
    std::uint64_t portSeenAt() const { return m_portSeenAt.load(std::memory_order_acquire); }
    std::uint64_t linkedAt() const { return m_linkedAt.load(std::memory_order_acquire); }

private:
    static int sendProcess(jack_nframes_t frames, void* arg);
    static int listenProcess(jack_nframes_t frames, void* arg);
    static void portRegistered(jack_port_id_t port, int registered, void* arg);
    static void portLinked(jack_port_id_t a, jack_port_id_t b, int linked, void* arg);
    void seen(std::atomic<std::uint64_t>& at, jack_client_t* client);

    struct Slot {
        std::array<std::uint8_t, 8> bytes {};
        unsigned size = 0;
        unsigned frame = 0;
        unsigned periodsAhead = 0;
        std::uint64_t at = 0;
        // 0 asked for, 2 placed on the clock, 3 sent.
        std::atomic<int> state { 0 };
    };
    static constexpr unsigned kSlots = 64;

    QString m_serverName;
    double m_maxSeconds;
    jack_client_t* m_sender = nullptr;
    jack_client_t* m_listener = nullptr;
    jack_port_t* m_out = nullptr;
    jack_port_t* m_in[2] = { nullptr, nullptr };
    std::array<Slot, kSlots> m_slots;
    std::atomic<unsigned> m_asked { 0 };
    std::atomic<bool> m_go { false };
    std::vector<float> m_recording;
    std::atomic<std::uint64_t> m_firstFrame { 0 };
    std::atomic<bool> m_started { false };
    std::atomic<std::size_t> m_frames { 0 };
    std::string m_watched;
    std::atomic<std::uint64_t> m_portSeenAt { 0 };
    std::atomic<std::uint64_t> m_linkedAt { 0 };
};

} // namespace harness

#endif // JACKMIDIPROBE_H
