// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef JACKSERVER_H
#define JACKSERVER_H

#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace harness {

// A private jackd on the dummy driver: no hardware, a clock of its own. Each
// instance has a server name of its own while it lives, so tests never share
// a server, even when CTest runs them side by side.
class JackServer {
public:
    // systemPorts is the dummy driver's playback port count ("system:playback_N"),
    // which a client that auto-connects links to. With 0 the server has no
    // device ports at all and a JackRecorder can stand in for the device.
    explicit JackServer(unsigned rate = 44100, unsigned period = 512, unsigned systemPorts = 2);
    ~JackServer();

    // Starts the server (again, after kill()) and waits until it answers.
    bool start();
    // Ends the server at once, the way a crash would.
    void kill();
    // Ends the server the orderly way: its clients are told it shut down.
    void stop();
    bool isRunning() const;

    QString name() const { return m_name; }
    unsigned rate() const { return m_rate; }
    unsigned period() const { return m_period; }
    // The environment that makes a JACK client (RtAudio) use this server and
    // no other, with no PulseAudio server reachable and none autospawned.
    QProcessEnvironment clientEnvironment() const;
    // The same, applied to this process: an in-process client then uses it.
    void applyToThisProcess() const;

private:
    bool startOnce();
    void removeLeftovers() const;

    unsigned m_rate;
    unsigned m_period;
    unsigned m_systemPorts;
    std::unique_ptr<QLockFile> m_nameLock;
    QString m_name;
    QTemporaryDir m_dir;
    QProcess m_server;
};

} // namespace harness

#endif // JACKSERVER_H
