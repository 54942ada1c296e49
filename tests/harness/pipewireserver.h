// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PIPEWIRESERVER_H
#define PIPEWIRESERVER_H

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace harness {

// A private PipeWire desktop: a session bus, PipeWire with one stereo null
// sink ("null-sink", FL FR) as its only device and the graph held at one
// rate, WirePlumber as session manager, and pipewire-pulse for PulseAudio
// clients. Everything lives in a private XDG_RUNTIME_DIR, HOME and
// XDG_CONFIG_HOME, so no other server or setting on the machine is seen.
class PipeWireServer {
public:
    explicit PipeWireServer(unsigned rate = 48000);
    ~PipeWireServer();

    // Starts the servers (again, after kill()) and waits until the PulseAudio
    // side answers with the null sink as its default.
    bool start();
    // Ends every server at once, the way a crash would.
    void kill();
    // True while all of them run.
    bool isRunning() const;

    unsigned rate() const { return m_rate; }
    QString sinkName() const { return QStringLiteral("null-sink"); }
    QString monitorName() const { return sinkName() + ".monitor"; }
    static QString sinkDescription() { return QStringLiteral("Null Output"); }

    // More null sinks like the first (stereo, at the graph's rate), made and
    // destroyed while the servers run, as a device that is plugged in or
    // pulled out. The first one too can be destroyed, and made again with its
    // own description. False if the server refused.
    bool addSink(const QString& name, const QString& description);
    bool removeSink(const QString& name);
    bool hasSink(const QString& name) const;
    // The server's default sink as a PulseAudio client is told it; empty if
    // there is none.
    QString defaultSink() const;
    bool setDefaultSink(const QString& name);

    // A PulseAudio client's environment: it reaches pipewire-pulse, and a JACK
    // client (jackd2's libjack) finds no server.
    QProcessEnvironment pulseEnvironment() const;
    // The same with PipeWire's libjack in front, as pw-jack runs a program: a
    // JACK client then joins the PipeWire graph.
    QProcessEnvironment jackEnvironment() const;
    // The directory of PipeWire's libjack, as pw-jack puts it in front of
    // LD_LIBRARY_PATH (with ${LIB} for the dynamic loader to fill in).
    static QString jackLibraryPath();

    // The servers' output, for a failing test to print.
    QByteArray log() const;

private:
    // A null sink's node properties, as the configuration and pw-cli take them.
    QString sinkProperties(const QString& name, const QString& description) const;
    bool startOne(QProcess& process, const QString& program, const QStringList& args);

    unsigned m_rate;
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_pipewire;
    QProcess m_wireplumber;
    QProcess m_pulse;
};

} // namespace harness

#endif // PIPEWIRESERVER_H
