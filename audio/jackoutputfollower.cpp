// SPDX-License-Identifier: GPL-3.0-or-later
#include "jackoutputfollower.h"

#include "audio/outputchoice.h"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <utility>

namespace {

constexpr int kCheckMs = 250;
// Checks with the stream's ports never seen linked before the program links
// them itself: the library links them as it starts, and what it did may
// reach this client's copy of the graph a little later.
constexpr int kChecksBeforeLinking = 3;
// RtAudio's JACK back end names its output ports "outport 0", "outport 1".
const std::string kOutPort = "outport ";

std::string shortName(const std::string& port)
{
    const size_t colon = port.find(':');
    return colon == std::string::npos ? port : port.substr(colon + 1);
}

} // namespace

struct JackOutputFollower::Watch {
    jack_client_t* client = nullptr;
    std::atomic<bool> gone { false };

    static void onShutdown(void* data)
    {
        static_cast<Watch*>(data)->gone.store(true, std::memory_order_release);
    }
};

JackOutputFollower::JackOutputFollower(const std::string& streamName, QObject* parent)
    : QObject(parent)
    , m_streamName(streamName)
    , m_watch(std::make_unique<Watch>())
{
    m_watch->client
        = jack_client_open((streamName + "-output").c_str(), JackNoStartServer, nullptr);
    if (!m_watch->client)
        return;
    jack_on_shutdown(m_watch->client, &Watch::onShutdown, m_watch.get());
    m_before = streamClients();
    connect(&m_timer, &QTimer::timeout, this, &JackOutputFollower::check);
}

JackOutputFollower::~JackOutputFollower()
{
    if (m_watch->gone.load(std::memory_order_acquire)) {
        serverLost();
        return;
    }
    if (m_watch->client)
        jack_client_close(m_watch->client);
}

void JackOutputFollower::serverLost()
{
    m_timer.stop();
    // Kept for the process: libjack may still call back into it.
    static auto* const remains = new std::vector<std::unique_ptr<Watch>>;
    if (m_watch->client)
        remains->push_back(std::move(m_watch));
    m_watch = std::make_unique<Watch>();
}

void JackOutputFollower::watch(const std::string& device)
{
    m_device = device;
    m_playsTo = device;
    if (m_watch->client)
        m_timer.start(kCheckMs);
}

std::set<std::string> JackOutputFollower::streamClients() const
{
    std::set<std::string> clients;
    const char** ports
        = jack_get_ports(m_watch->client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    for (const char** p = ports; p && *p; p++) {
        const std::string client = jackClientOf(*p);
        if (client.compare(0, m_streamName.size(), m_streamName) == 0
            && shortName(*p).compare(0, kOutPort.size(), kOutPort) == 0)
            clients.insert(client);
    }
    jack_free(ports);
    return clients;
}

std::vector<std::string> JackOutputFollower::portsOf(
    const std::string& client, unsigned long flags) const
{
    std::vector<std::string> found;
    const char** ports = jack_get_ports(m_watch->client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    for (const char** p = ports; p && *p; p++)
        if (jackClientOf(*p) == client)
            found.emplace_back(*p);
    jack_free(ports);
    return found;
}

void JackOutputFollower::check()
{
    jack_client_t* const client = m_watch->client;
    if (!client || m_watch->gone.load(std::memory_order_acquire))
        return;
    if (m_stream.empty()) {
        for (const std::string& c : streamClients())
            if (!m_before.count(c))
                m_stream = c;
        if (m_stream.empty())
            return;
    }
    std::vector<std::string> ours = portsOf(m_stream, JackPortIsOutput);
    ours.erase(std::remove_if(ours.begin(), ours.end(),
                   [](const std::string& p) {
                       return shortName(p).compare(0, kOutPort.size(), kOutPort) != 0;
                   }),
        ours.end());
    std::sort(ours.begin(), ours.end());
    if (ours.empty())
        return; // closed, or not seen yet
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
    jack_client_t* const client = m_watch->client;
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
