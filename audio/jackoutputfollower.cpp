// SPDX-License-Identifier: GPL-3.0-or-later
#include "jackoutputfollower.h"

#include "audio/jackclient.h"
#include "audio/outputchoice.h"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <utility>

namespace {

constexpr int kCheckMs = 250;
// Checks with the stream's ports never seen linked before the program links
// them itself: the back end links them as the stream opens, and the server
// may show that in the client's copy of the graph a little later.
constexpr int kChecksBeforeLinking = 3;

} // namespace

JackOutputFollower::JackOutputFollower(QObject* parent)
    : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &JackOutputFollower::check);
}

void JackOutputFollower::watch(const std::string& device, unsigned int channels)
{
    m_device = device;
    m_playsTo = device;
    m_channels = channels;
    m_timer.start(kCheckMs);
}

std::vector<std::string> JackOutputFollower::portsOf(
    const std::string& client, unsigned long flags) const
{
    std::vector<std::string> found;
    const char** ports
        = jack_get_ports(JackClient::process().handle(), nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    for (const char** p = ports; p && *p; p++)
        if (jackClientOf(*p) == client)
            found.emplace_back(*p);
    jack_free(ports);
    return found;
}

void JackOutputFollower::check()
{
    JackClient& jack = JackClient::process();
    jack_client_t* const client = jack.handle();
    if (!client)
        return;
    std::vector<std::string> ours;
    for (unsigned int c = 0; c < m_channels; c++)
        ours.push_back(jack.outputName(c));
    if (ours.empty())
        return;
    std::vector<std::pair<std::string, std::string>> links;
    for (const std::string& port : ours) {
        jack_port_t* const own = jack_port_by_name(client, port.c_str());
        if (!own)
            continue;
        const char** linked = jack_port_get_all_connections(client, own);
        for (const char** l = linked; l && *l; l++)
            links.emplace_back(port, *l);
        jack_free(linked);
    }
    const std::string wanted = jackPlaybackClient(client);
    if (!links.empty()) {
        m_unlinkedChecks = 0;
        m_lastLinked.clear();
        bool programs = true;
        for (const auto& link : links) {
            m_lastLinked.insert(link.second);
            programs = programs && jackClientOf(link.second.c_str()) == m_device;
        }
        if (programs && !wanted.empty() && wanted != m_device) {
            moveTo(wanted, ours, links, false);
            return;
        }
        std::set<std::string> clients;
        for (const std::string& port : m_lastLinked)
            clients.insert(jackClientOf(port.c_str()));
        std::string playsTo;
        for (const std::string& c : clients)
            playsTo += (playsTo.empty() ? "" : " + ") + c;
        if (playsTo != m_playsTo) {
            m_playsTo = playsTo;
            emit deviceChanged();
        }
        return;
    }
    // Unlinked: the output went away, or the user unlinked the ports.
    bool outputGone = false;
    for (const std::string& port : m_lastLinked)
        outputGone = outputGone || !jack_port_by_name(client, port.c_str());
    const bool neverLinked = m_lastLinked.empty() && ++m_unlinkedChecks >= kChecksBeforeLinking;
    if ((outputGone || neverLinked) && !wanted.empty())
        moveTo(wanted, ours, links, true);
}

std::string JackOutputFollower::lastOutput() const
{
    // By hand, the ports may have been linked elsewhere than the program did.
    return m_lastLinked.empty() ? m_device : jackClientOf(m_lastLinked.begin()->c_str());
}

void JackOutputFollower::moveTo(const std::string& target, const std::vector<std::string>& ours,
    const std::vector<std::pair<std::string, std::string>>& links, bool outputGone)
{
    jack_client_t* const client = JackClient::process().handle();
    const std::vector<std::string> theirs = portsOf(target, JackPortIsInput);
    if (theirs.empty())
        return;
    // As the stream opens: one port each, in both ears where the output has
    // two or more; a mono stream feeds both, a mono output takes both.
    const size_t n = std::max(ours.size(), std::min<size_t>(theirs.size(), 2));
    bool linked = false;
    for (size_t i = 0; i < n; i++) {
        const int result = jack_connect(client, ours[std::min(i, ours.size() - 1)].c_str(),
            theirs[std::min(i, theirs.size() - 1)].c_str());
        linked = linked || result == 0 || result == EEXIST;
    }
    if (!linked)
        return; // tried again at the next check
    // Linked to the new output first, so no period between falls silent.
    for (const auto& link : links)
        jack_disconnect(client, link.first.c_str(), link.second.c_str());
    if (outputGone)
        std::cerr << "\nThe JACK output \"" << lastOutput()
                  << "\" is gone; the sound now plays to \"" << target << "\".\n\n";
    else
        std::cerr << "\nJACK's default output is now \"" << target
                  << "\"; the sound plays there.\n\n";
    m_device = target;
    m_playsTo = target;
    m_lastLinked.clear();
    m_unlinkedChecks = 0;
    emit deviceChanged();
}
