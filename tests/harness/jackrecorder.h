// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef JACKRECORDER_H
#define JACKRECORDER_H

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;
typedef unsigned int jack_nframes_t;

namespace harness {

class JackServer;

// A JACK client of the test process with two input ports that records what
// reaches them, and watches the server's graph while it is connected.
//
// With an empty pattern the recorder stands in for the device: its ports are
// physical playback ports ("recorder:playback_1", "recorder:playback_2"), so
// on a server without system ports a client that auto-connects to the first
// device links to them, and the recording is what a listener would hear.
// With a pattern (a regular expression as jack_get_ports takes it, such as
// "^RtApiJack:") the recorder links the matching output ports, in name order,
// to its inputs, now and whenever they appear.
class JackRecorder {
public:
    explicit JackRecorder(const JackServer& server, const QString& pattern = QString(),
        double maxSeconds = 60, const QString& clientName = QStringLiteral("recorder"));
    // On the server of that name; with an empty name, on the one libjack
    // finds by itself (PipeWire's graph, under PipeWire's libjack).
    JackRecorder(const QString& serverName, const QString& pattern, double maxSeconds,
        const QString& clientName);
    ~JackRecorder();
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    // Joins the server; the ports exist from here on. False if it is not there.
    bool open();
    void close();
    bool isOpen() const { return m_client != nullptr; }

    // Recording starts at the next period and ends at stop(), which returns
    // one vector per input port. Nothing is allocated while it records: the
    // memory for maxSeconds is taken by open().
    bool start();
    std::vector<std::vector<float>> stop();
    // Frames recorded so far; the recording stops by itself when full.
    long recordedFrames() const { return long(m_frames.load(std::memory_order_acquire)); }
    bool overflowed() const { return m_overflow.load(); }

    unsigned sampleRate() const;
    unsigned period() const;
    // The period the server last called this client with (0 before its first
    // call): a change that was asked for takes effect at a cycle of the
    // server's, which on PipeWire comes a while later.
    unsigned runningPeriod() const { return m_runningPeriod.load(std::memory_order_relaxed); }
    QString clientName() const;

    // Snapshots of the graph: every port's full name, and the clients that
    // own ports (a client with none, like RtAudio's device counter, shows
    // only in clientRegistrations()).
    QStringList ports() const;
    QStringList clients() const;
    // Ports that the given port is linked to.
    QStringList connections(const QString& port) const;
    // Links and unlinks two ports of any clients, as a patchbay does.
    bool connect(const QString& source, const QString& destination);
    bool disconnect(const QString& source, const QString& destination);
    // Asks the server for another period, as jack_bufsize does.
    bool setBufferSize(unsigned frames);
    // This recorder's own input ports' full names.
    QStringList inputs() const;

    // Counted since open().
    int xruns() const { return m_xruns.load(); }
    int clientRegistrations() const { return m_clientRegistrations.load(); }
    int portRegistrations() const { return m_portRegistrations.load(); }
    int graphOrderChanges() const { return m_graphOrders.load(); }

private:
    static int process(jack_nframes_t nframes, void* arg);
    static int xrun(void* arg);
    static int graphOrder(void* arg);
    static void clientRegistration(const char* name, int registered, void* arg);
    static void portRegistration(unsigned port, int registered, void* arg);
    void connectMatching();
    void watch();

    QString m_serverName;
    QString m_pattern;
    double m_maxSeconds;
    QString m_name;
    jack_client_t* m_client = nullptr;
    jack_port_t* m_in[2] = { nullptr, nullptr };
    std::vector<float> m_buffer[2];
    std::atomic<bool> m_recording { false };
    std::atomic<bool> m_overflow { false };
    std::atomic<size_t> m_frames { 0 };
    std::atomic<unsigned> m_runningPeriod { 0 };
    std::atomic<int> m_xruns { 0 };
    std::atomic<int> m_clientRegistrations { 0 };
    std::atomic<int> m_portRegistrations { 0 };
    std::atomic<int> m_graphOrders { 0 };

    // Linking is done by a thread of its own: JACK's notification callbacks
    // may not call back into the server.
    std::thread m_watcher;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_portsChanged = false;
    bool m_quit = false;
};

} // namespace harness

#endif // JACKRECORDER_H
