// SPDX-License-Identifier: GPL-3.0-or-later
#include "jackrecorder.h"

#include "jackserver.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstring>

namespace harness {

// Joins a JACK server as a client with two input ports and copies what reaches them into memory
// sized in advance. open() allocates, registers the ports and callbacks and activates; start() and
// stop() then switch a flag that process() reads on JACK's own thread, so one opening can serve
// several recordings. The samples pass between the threads through m_frames, an atomic count that
// process() raises after writing and stop() reads before copying. With a pattern, a watcher thread
// links matching ports; port callbacks wake it through a flag guarded by m_mutex, and close()
// joins it before the client goes away.
JackRecorder::JackRecorder(
    const JackServer& server, const QString& pattern, double maxSeconds, const QString& clientName)
    : m_serverName(server.name())
    , m_pattern(pattern)
    , m_maxSeconds(maxSeconds)
    , m_name(clientName)
{
}

JackRecorder::JackRecorder(
    const QString& serverName, const QString& pattern, double maxSeconds, const QString& clientName)
    : m_serverName(serverName)
    , m_pattern(pattern)
    , m_maxSeconds(maxSeconds)
    , m_name(clientName)
{
}

JackRecorder::~JackRecorder()
{
    close();
}

bool JackRecorder::open()
{
    if (m_client)
        return true;
    const QByteArray server = m_serverName.toLocal8Bit();
    jack_status_t status;
    // jack_client_open reads the trailing server name only when JackServerName is set, so an empty
    // name leaves the choice to libjack. JackUseExactName makes a taken client name fail the
    // opening instead of being altered.
    const int named = m_serverName.isEmpty() ? 0 : JackServerName;
    m_client = jack_client_open(m_name.toLocal8Bit().constData(),
        jack_options_t(JackNoStartServer | named | JackUseExactName), &status, server.constData());
    if (!m_client)
        return false;
    // Frames per channel: 60 seconds at 48000 Hz give 2,880,000.
    const size_t capacity = size_t(m_maxSeconds * jack_get_sample_rate(m_client));
    unsigned long flags = JackPortIsInput;
    if (m_pattern.isEmpty())
        flags |= JackPortIsPhysical | JackPortIsTerminal;
    for (int c = 0; c < 2; c++) {
        m_buffer[c].assign(capacity, 0.0f);
        const QByteArray port
            = (m_pattern.isEmpty() ? "playback_" : "in_") + QByteArray::number(c + 1);
        m_in[c] = jack_port_register(m_client, port.constData(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
    }
    if (!m_in[0] || !m_in[1]) {
        close();
        return false;
    }
    // JACK wants its callbacks set before activation, and process() may run as soon as
    // jack_activate is called, so the buffers and ports are ready by here.
    jack_set_process_callback(m_client, &JackRecorder::process, this);
    jack_set_xrun_callback(m_client, &JackRecorder::xrun, this);
    jack_set_graph_order_callback(m_client, &JackRecorder::graphOrder, this);
    jack_set_client_registration_callback(m_client, &JackRecorder::clientRegistration, this);
    jack_set_port_registration_callback(m_client, &JackRecorder::portRegistration, this);
    if (jack_activate(m_client) != 0) {
        close();
        return false;
    }
    if (!m_pattern.isEmpty()) {
        m_quit = false;
        // Set in advance so that the watcher's first pass links ports that already exist, without
        // waiting for a registration.
        m_portsChanged = true;
        m_watcher = std::thread(&JackRecorder::watch, this);
    }
    // What activation itself caused is not the graph's doing.
    m_xruns = 0;
    m_clientRegistrations = 0;
    m_portRegistrations = 0;
    m_graphOrders = 0;
    return true;
}

void JackRecorder::close()
{
    // The watcher calls JACK through m_client, so it has to end before the client is closed. It
    // may be in the middle of a linking pass, which join() waits out.
    if (m_watcher.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_one();
        m_watcher.join();
    }
    if (m_client) {
        jack_client_close(m_client);
        m_client = nullptr;
    }
    m_in[0] = m_in[1] = nullptr;
}

bool JackRecorder::start()
{
    if (!open())
        return false;
    m_recording.store(false);
    m_overflow.store(false);
    m_frames.store(0, std::memory_order_release);
    // The release store pairs with the acquire load in process(): a period that sees the flag set
    // also sees the count back at zero.
    m_recording.store(true, std::memory_order_release);
    return true;
}

std::vector<std::vector<float>> JackRecorder::stop()
{
    m_recording.store(false, std::memory_order_release);
    // Frames are counted after they are written: everything below the count
    // is complete, whatever period is running now.
    const size_t frames = m_frames.load(std::memory_order_acquire);
    // The count is left as it is, so recordedFrames() still tells the length afterwards. Without
    // any recording both vectors come back empty.
    std::vector<std::vector<float>> out(2);
    for (int c = 0; c < 2; c++)
        out[size_t(c)].assign(m_buffer[c].begin(), m_buffer[c].begin() + long(frames));
    return out;
}

int JackRecorder::process(jack_nframes_t nframes, void* arg)
{
    auto* self = static_cast<JackRecorder*>(arg);
    self->m_runningPeriod.store(nframes, std::memory_order_relaxed);
    if (!self->m_recording.load(std::memory_order_acquire))
        return 0;
    const size_t at = self->m_frames.load(std::memory_order_relaxed);
    const size_t capacity = self->m_buffer[0].size();
    // The last period is cut to the room left. With 2,880,000 frames of capacity and periods of
    // 1024, 2812 periods fill 2,879,488, so the next one stores 512 and ends the recording as
    // overflowed. A recording that fills the buffer exactly is marked only at the following
    // period, where n is 0.
    const size_t n = std::min<size_t>(nframes, capacity - at);
    for (int c = 0; c < 2; c++) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->m_in[c], nframes));
        std::memcpy(self->m_buffer[c].data() + at, in, n * sizeof(float));
    }
    self->m_frames.store(at + n, std::memory_order_release);
    if (n < nframes) {
        self->m_overflow.store(true);
        self->m_recording.store(false);
    }
    return 0;
}

int JackRecorder::xrun(void* arg)
{
    static_cast<JackRecorder*>(arg)->m_xruns++;
    return 0;
}

int JackRecorder::graphOrder(void* arg)
{
    static_cast<JackRecorder*>(arg)->m_graphOrders++;
    return 0;
}

void JackRecorder::clientRegistration(const char*, int registered, void* arg)
{
    // JACK also calls this when a client leaves, with registered at 0; only arrivals count.
    if (registered)
        static_cast<JackRecorder*>(arg)->m_clientRegistrations++;
}

void JackRecorder::portRegistration(unsigned, int registered, void* arg)
{
    auto* self = static_cast<JackRecorder*>(arg);
    if (registered)
        self->m_portRegistrations++;
    if (!self->m_pattern.isEmpty()) {
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_portsChanged = true;
        }
        self->m_wake.notify_one();
    }
}

void JackRecorder::watch()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        m_wake.wait(lock, [&] { return m_quit || m_portsChanged; });
        if (m_quit)
            break;
        // Cleared before the linking pass, so a port that appears during it sets the flag again
        // and brings another pass.
        m_portsChanged = false;
        // Linking calls into the server, and portRegistration() takes this mutex on JACK's
        // notification thread; holding it here would block that callback for the whole pass.
        lock.unlock();
        connectMatching();
        lock.lock();
    }
}

void JackRecorder::connectMatching()
{
    const char** found = jack_get_ports(
        m_client, m_pattern.toLocal8Bit().constData(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (!found)
        return;
    QStringList names;
    for (const char** p = found; *p; p++)
        names << QString::fromLocal8Bit(*p);
    jack_free(found);
    // The order is by text, not by number: "out_10" comes before "out_2". The first two names go
    // to inputs 0 and 1, and a single match leaves input 1 unlinked.
    names.sort();
    for (int c = 0; c < 2 && c < names.size(); c++) {
        const QByteArray source = names[c].toLocal8Bit();
        // The watcher passes here after every port change, so links made earlier are skipped.
        if (!jack_port_connected_to(m_in[c], source.constData()))
            jack_connect(m_client, source.constData(), jack_port_name(m_in[c]));
    }
}

unsigned JackRecorder::sampleRate() const
{
    return m_client ? jack_get_sample_rate(m_client) : 0;
}

unsigned JackRecorder::period() const
{
    return m_client ? jack_get_buffer_size(m_client) : 0;
}

QString JackRecorder::clientName() const
{
    return m_client ? QString::fromLocal8Bit(jack_get_client_name(m_client)) : m_name;
}

QStringList JackRecorder::ports() const
{
    QStringList names;
    if (!m_client)
        return names;
    const char** found = jack_get_ports(m_client, nullptr, nullptr, 0);
    if (!found)
        return names;
    for (const char** p = found; *p; p++)
        names << QString::fromLocal8Bit(*p);
    jack_free(found);
    return names;
}

QStringList JackRecorder::clients() const
{
    QStringList names;
    for (const QString& port : ports()) {
        // "recorder:playback_1" gives "recorder"; a client with several ports is listed once.
        const QString client = port.section(':', 0, 0);
        if (!names.contains(client))
            names << client;
    }
    return names;
}

QStringList JackRecorder::connections(const QString& port) const
{
    QStringList names;
    if (!m_client)
        return names;
    jack_port_t* p = jack_port_by_name(m_client, port.toLocal8Bit().constData());
    if (!p)
        return names;
    // This call, unlike jack_port_get_connections, also works for ports that belong to other
    // clients.
    const char** found = jack_port_get_all_connections(m_client, p);
    if (!found)
        return names;
    for (const char** c = found; *c; c++)
        names << QString::fromLocal8Bit(*c);
    jack_free(found);
    return names;
}

bool JackRecorder::connect(const QString& source, const QString& destination)
{
    // JACK reports an existing link as an error, so linking the same two ports twice returns false
    // the second time.
    return m_client
        && jack_connect(
               m_client, source.toLocal8Bit().constData(), destination.toLocal8Bit().constData())
        == 0;
}

bool JackRecorder::disconnect(const QString& source, const QString& destination)
{
    return m_client
        && jack_disconnect(
               m_client, source.toLocal8Bit().constData(), destination.toLocal8Bit().constData())
        == 0;
}

bool JackRecorder::setBufferSize(unsigned frames)
{
    return m_client && jack_set_buffer_size(m_client, frames) == 0;
}

QStringList JackRecorder::inputs() const
{
    QStringList names;
    for (jack_port_t* port : m_in)
        if (port)
            names << QString::fromLocal8Bit(jack_port_name(port));
    return names;
}

} // namespace harness
