// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef JACKOUTPUTFOLLOWER_H
#define JACKOUTPUTFOLLOWER_H

#include <QObject>
#include <QTimer>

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
// It looks through the program's one client (JackClient). No JACK server
// tells a change of default, so the graph is looked at four times a second on
// the GUI thread: a few port lookups in the client's own copy of the graph.
class JackOutputFollower : public QObject {
    Q_OBJECT

public:
    explicit JackOutputFollower(QObject* parent = nullptr);

    // The stream is open and running, its first `channels` ports linked to
    // `device` by the back end: followed from now on.
    void watch(const std::string& device, unsigned int channels);
    // The clients the ports are linked to, as the status line names them
    // (" + " between two): the program's choice or the user's.
    const std::string& playsTo() const { return m_playsTo; }

signals:
    // The ports are linked to another output (playsTo()).
    void deviceChanged();

private:
    void check();
    std::vector<std::string> portsOf(const std::string& client, unsigned long flags) const;
    // What the ports were last linked to.
    std::string lastOutput() const;
    void moveTo(const std::string& target, const std::vector<std::string>& ours,
        const std::vector<std::pair<std::string, std::string>>& links, bool outputGone);

    QTimer m_timer;
    unsigned int m_channels = 0;
    // The client the program links the ports to.
    std::string m_device;
    std::string m_playsTo;
    // The ports the stream was last seen linked to.
    std::set<std::string> m_lastLinked;
    int m_unlinkedChecks = 0;
};

#endif // JACKOUTPUTFOLLOWER_H
