// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef JACKCLIENT_H
#define JACKCLIENT_H

#include "controls/midiring.h"

#include <QObject>

#include <jack/types.h>

#include <atomic>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

// The program's one JACK client: the sound's output ports and the MIDI
// input's port, and every question the program asks the server.
//
// It is opened once for each lifetime of a server, its ports registered
// before it is activated and never taken away while it lives; it runs from
// then on, silent while no stream plays through it. A stream that closes
// only unlinks its ports. So no other client of the program opens or closes
// beside it, and none of its ports changes while libjack's threads look at
// them: libjack's faults around those (a closing client's notification
// thread cancelled while it holds the process's lock, a port list walked
// unlocked while a port goes) have nothing to meet.
//
// When the server goes away, libjack's shutdown callback only marks the
// client gone and wakes the GUI thread, which lets the stream go and never
// touches that client again, not even to close it (libjack deletes a dead
// server's clients itself, at the next open). A new client is then looked
// for once a second, and by every join(); the first stream it plays gets the
// links the lost client's ports had, where those ports are there again. At
// the application's end it is deactivated and closed while its server still
// runs it; one that no longer answers is left to the process's end.
//
// GUI thread, but for Stream::render() and takeMidi()'s other side.
class JackClient : public QObject {
    Q_OBJECT

public:
    // The client's name, and its MIDI input port's, as on ALSA's sequencer.
    static constexpr const char* kName = "adsr-synth";
    // Its audio output ports, "outport 0" and "outport 1".
    static constexpr unsigned int kOutputs = 2;

    // What plays through the output ports.
    class Stream {
    public:
        virtual ~Stream() = default;
        // JACK's process thread, each period while attached: fills each of
        // the kOutputs ports with `frames` samples. `midi` is the MIDI input
        // port's buffer for the period; true if the stream played its events
        // (else the GUI thread is handed them). Never allocates, locks,
        // waits or prints.
        virtual bool render(float* const* ports, unsigned int frames, void* midi) = 0;
        // GUI thread: what render() asked to be told of (askToTell()).
        virtual void told() = 0;
        // GUI thread: the server calls the client at another period.
        virtual void periodChanged() = 0;
        // GUI thread: the server went away, and the client with it; the
        // stream has been detached.
        virtual void serverLost() = 0;
    };

    // The one of the process, made on first use (a child of the application,
    // which ends it).
    static JackClient& process();
    // Acts on what libjack's threads told since the GUI thread last looked
    // (a server gone lets the stream go), if the client was ever made.
    static void catchUp();

    // Makes sure a client is open on the server libjack is pointed at (the
    // JACK_DEFAULT_SERVER of now): opens one if there is none. Never starts
    // a server. False if none answers, or if the open client's server is
    // another one than that (the client stays for its own).
    bool join();
    // Null while no client is open.
    jack_client_t* handle() const;
    // The client's name as the server shows it.
    std::string name() const;
    std::string outputName(unsigned int channel) const;
    std::string midiInputName() const;
    unsigned int sampleRate() const;
    // The period the server calls the client with (asked of the server
    // before the first call).
    unsigned int period() const;

    // One stream at a time; false if another is attached. detach() returns
    // once render() is no longer running.
    bool attach(Stream* stream);
    void detach(Stream* stream);
    // Returns once a render() under way has ended (waiting a moment at most):
    // what the stream changed before it, sequentially consistent, is seen by
    // every later one.
    void awaitRender() const;
    // Process thread: the attached stream's told() is called on the GUI thread.
    void askToTell();
    // Links the first `channels` output ports to `device`'s audio inputs from
    // `firstChannel` on; the first time after a server came back, to what the
    // lost client's ports were linked to, where that is there again.
    void linkOutputs(const std::string& device, unsigned int channels, unsigned int firstChannel);
    void unlinkOutputs();

    // The MIDI messages that came in since the last look and that no stream
    // played, one at a time.
    bool takeMidi(MidiRing::Message& message) { return m_midi.pop(message); }
    // Process thread: midiArrived() is emitted on the GUI thread (a stream
    // played MIDI, and publishes what it played).
    void tellMidi();
    // Process thread: whether the server told of an xrun since the last call.
    bool takeXrun() { return m_xrun.exchange(false, std::memory_order_relaxed); }

signals:
    void lost();
    void joined();
    void midiArrived();
    void periodChanged();

private:
    struct Life;

    explicit JackClient(QObject* parent);
    ~JackClient() override = default;
    // As the application ends: deactivated and closed if its server answers.
    void end();

    bool open();
    void catchUpNow();
    void lose();
    void keepLinks();
    void ring();
    static int process(jack_nframes_t frames, void* life);
    static void shutdown(void* life);
    static int xrun(void* life);
    static void linksChanged(jack_port_id_t a, jack_port_id_t b, int connect, void* life);

    // The open client's; never freed (libjack may still call back with it).
    Life* m_life = nullptr;
    std::string m_server;
    int m_bell = -1;
    QSocketNotifier* m_bellNotifier = nullptr;
    QTimer* m_retry = nullptr;
    std::atomic<Stream*> m_stream { nullptr };
    // The process thread is inside render().
    std::atomic<bool> m_rendering { false };
    // News from libjack's threads for the GUI thread.
    std::atomic<bool> m_tell { false };
    std::atomic<bool> m_periodNews { false };
    std::atomic<bool> m_linkNews { false };
    std::atomic<bool> m_midiNews { false };
    std::atomic<unsigned int> m_period { 0 };
    // When the server last called the client, steady clock nanoseconds.
    std::atomic<long long> m_lastCycleNs { 0 };
    MidiRing m_midi;
    // Per output port: what it is linked to, as last seen; and what the lost
    // client's were, for the next stream.
    std::vector<std::vector<std::string>> m_links;
    std::vector<std::vector<std::string>> m_lostLinks;
    std::atomic<bool> m_xrun { false };
};

#endif // JACKCLIENT_H
