// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef JACKROUTING_H
#define JACKROUTING_H

#include <atomic>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;

// The links of the stream's JACK output ports, kept across a reopen of the
// stream: the library's new client has new ports, which it would link to the
// default device, and a routing the user made by hand would be lost. The
// library does not hand out its client, so this asks through a client of its
// own (no ports, never activated, so no part of the graph).
class JackRouting {
public:
    JackRouting() = default;
    ~JackRouting();
    JackRouting(const JackRouting&) = delete;
    JackRouting& operator=(const JackRouting&) = delete;

    // Joins the stream's server ahead of time: a client that has just joined
    // may not see the graph's links yet, and joining takes a while.
    void join() { client(); }
    // Per output port, in the library's order: the ports it is linked to.
    using Links = std::vector<std::vector<std::string>>;
    // What each of the client's first `channels` output ports (as the
    // library names them) is linked to now; empty if the server cannot be
    // asked or the ports are not there.
    Links read(const std::string& clientName, unsigned int channels);
    // The links to make again at the next restore().
    void keep(Links links) { m_links = std::move(links); }
    bool hasKept() const { return !m_links.empty(); }
    // Whether `links` (as read) are the kept ones, in any order.
    bool keeps(Links links) const;
    // Links the client's output ports as they were kept; links it has that
    // were not kept are undone. False if nothing was kept or a link failed.
    bool restore(const std::string& clientName);

private:
    jack_client_t* client();
    static void onShutdown(void* self);

    jack_client_t* m_client = nullptr;
    std::atomic<bool> m_gone { false };
    Links m_links;
};

#endif // JACKROUTING_H
