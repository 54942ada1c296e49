// SPDX-License-Identifier: GPL-3.0-or-later
#include "jackrouting.h"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>

namespace {

// The library's names for the stream's ports.
std::string outputPort(const std::string& clientName, unsigned int channel)
{
    return clientName + ":outport " + std::to_string(channel);
}

std::vector<std::string> linksOf(jack_client_t* client, jack_port_t* port)
{
    std::vector<std::string> names;
    const char** found = jack_port_get_all_connections(client, port);
    if (!found)
        return names;
    for (const char** p = found; *p; p++)
        names.emplace_back(*p);
    jack_free(found);
    return names;
}

} // namespace

JackRouting::~JackRouting()
{
    // A client of a server that went away is left as it is: closing it
    // crashes in libjack.
    if (m_client && !m_gone.load(std::memory_order_acquire))
        jack_client_close(m_client);
}

void JackRouting::onShutdown(void* self)
{
    static_cast<JackRouting*>(self)->m_gone.store(true, std::memory_order_release);
}

jack_client_t* JackRouting::client()
{
    if (m_client && m_gone.load(std::memory_order_acquire)) {
        // Its server went away; a new one may be there. The dead client is
        // kept, never closed (that crashes in libjack): a few hundred bytes
        // per server lost.
        static auto* const dead = new std::vector<jack_client_t*>;
        dead->push_back(m_client);
        m_client = nullptr;
        m_gone.store(false, std::memory_order_relaxed);
    }
    if (!m_client) {
        m_client = jack_client_open("adsr-synth-routing", JackNoStartServer, nullptr);
        if (m_client)
            jack_on_shutdown(m_client, &JackRouting::onShutdown, this);
    }
    return m_client;
}

bool JackRouting::keeps(Links links) const
{
    Links kept = m_links;
    for (auto* side : { &links, &kept })
        for (std::vector<std::string>& port : *side)
            std::sort(port.begin(), port.end());
    return links == kept;
}

JackRouting::Links JackRouting::read(const std::string& clientName, unsigned int channels)
{
    Links links;
    jack_client_t* c = client();
    if (!c)
        return links;
    for (unsigned int i = 0; i < channels; i++) {
        jack_port_t* port = jack_port_by_name(c, outputPort(clientName, i).c_str());
        if (!port)
            return {};
        links.push_back(linksOf(c, port));
    }
    return links;
}

bool JackRouting::restore(const std::string& clientName)
{
    jack_client_t* c = m_links.empty() ? nullptr : client();
    if (!c)
        return false;
    bool all = true;
    for (unsigned int i = 0; i < m_links.size(); i++) {
        const std::string name = outputPort(clientName, i);
        jack_port_t* port = jack_port_by_name(c, name.c_str());
        if (!port)
            return false;
        for (const std::string& now : linksOf(c, port))
            if (std::find(m_links[i].begin(), m_links[i].end(), now) == m_links[i].end())
                jack_disconnect(c, name.c_str(), now.c_str());
        for (const std::string& to : m_links[i]) {
            const int result = jack_connect(c, name.c_str(), to.c_str());
            // EEXIST: linked already.
            all = all && (result == 0 || result == EEXIST);
        }
    }
    return all;
}
