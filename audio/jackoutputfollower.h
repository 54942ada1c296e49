// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef JACKOUTPUTFOLLOWER_H
#define JACKOUTPUTFOLLOWER_H

#include <QObject>
#include <QTimer>

#include <jack/types.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Keeps a JACK stream's ports linked to the server's default output, as a
// PulseAudio stream follows the default sink. When the output it plays into
// goes away (a device pulled out, a PipeWire sink removed) the ports are
// linked to the default that takes its place, or to the next output that
// appears; when the default changes (PipeWire's JACK lists the default sink
// first) they move to it. Each move is said in one line on standard error.
// The stream's client is neither closed nor reopened for it: a held note goes
// on where it was.
//
// A routing made by hand is left alone: ports linked to anything but the
// output the program chose, or unlinked while that output is still there.
// Only when what they were linked to goes away, leaving them unlinked, are
// they linked to the default again.
//
// It looks through a client of its own that is never activated and has no
// ports, so it is no part of the graph. PipeWire's JACK calls back active
// clients only (and no JACK server tells a change of default), so the graph
// is looked at four times a second on the GUI thread: a few port lookups in
// the client's own copy of the graph.
class JackOutputFollower : public QObject {
    Q_OBJECT

public:
    // Joins the server before the stream's client opens, so that the
    // stream's client is the one named `streamName...` that is new later.
    explicit JackOutputFollower(const std::string& streamName, QObject* parent = nullptr);
    ~JackOutputFollower() override;

    // The stream is open and running, its ports linked to `device` by the
    // library: followed from now on.
    void watch(const std::string& device);
    // The server went away (or stopped answering): the client is left to it,
    // never closed (closing a client of a dead jackd can crash in libjack).
    void serverLost();
    // The clients the ports are linked to, as the status line names them
    // (" + " between two): the program's choice or the user's.
    const std::string& playsTo() const { return m_playsTo; }

signals:
    // The ports are linked to another output (playsTo()).
    void deviceChanged();

private:
    struct Watch;

    void check();
    std::set<std::string> streamClients() const;
    std::vector<std::string> portsOf(const std::string& client, unsigned long flags) const;
    // What the ports were last linked to.
    std::string lastOutput() const;
    void moveTo(const std::string& target, const std::vector<std::string>& ours,
        const std::vector<std::pair<std::string, std::string>>& links, bool outputGone);

    std::string m_streamName;
    std::unique_ptr<Watch> m_watch;
    QTimer m_timer;
    // The stream's clients there were before it opened, then its own.
    std::set<std::string> m_before;
    std::string m_stream;
    // The client the program links the ports to.
    std::string m_device;
    std::string m_playsTo;
    // The ports the stream was last seen linked to.
    std::set<std::string> m_lastLinked;
    int m_unlinkedChecks = 0;
};

#endif // JACKOUTPUTFOLLOWER_H
