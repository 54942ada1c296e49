// SPDX-License-Identifier: GPL-3.0-or-later
#include "jackclient.h"

#include "audio/outputchoice.h"
#include "synth/midirules.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace {

JackClient* theClient = nullptr;

// How long the GUI thread waits for the process thread to leave a stream:
// far more than a period, and a bound should the server hang.
constexpr int kLongestWaitMs = 200;
// A server that has not called the client for this long does not answer:
// at the end it is not waited for.
constexpr long long kAnswersWithinNs = 200'000'000;
constexpr int kRetryMs = 1000;

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A missing server is an answer, not a fault to print.
void quietJack(const char*) { }

std::string serverName()
{
    const QByteArray name = qgetenv("JACK_DEFAULT_SERVER");
    return name.isEmpty() ? std::string("default") : name.toStdString();
}

std::string outputPortName(unsigned int channel)
{
    return "outport " + std::to_string(channel);
}

} // namespace

// One client's, from its open on: what its callbacks need.
struct JackClient::Life {
    JackClient* owner = nullptr;
    jack_client_t* client = nullptr;
    jack_port_t* outputs[kOutputs] {};
    jack_port_t* midi = nullptr;
    std::atomic<bool> gone { false };
    // Process thread only: the period of the last call.
    unsigned int period = 0;
};

JackClient& JackClient::process()
{
    if (!theClient) {
        theClient = new JackClient(nullptr);
        // Never deleted: libjack may call back into it up to the process's
        // end. The client is closed as the application ends.
        qAddPostRoutine([] { theClient->end(); });
    }
    return *theClient;
}

void JackClient::catchUp()
{
    if (theClient)
        theClient->catchUpNow();
}

JackClient::JackClient(QObject* parent)
    : QObject(parent)
    , m_bell(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_bell >= 0 && QCoreApplication::instance()) {
        m_bellNotifier = new QSocketNotifier(m_bell, QSocketNotifier::Read, this);
        connect(m_bellNotifier, &QSocketNotifier::activated, this, [this] {
            std::uint64_t rings = 0;
            [[maybe_unused]] const ssize_t got = read(m_bell, &rings, sizeof rings);
            catchUpNow();
        });
    }
    m_retry = new QTimer(this);
    m_retry->setInterval(kRetryMs);
    connect(m_retry, &QTimer::timeout, this, &JackClient::join);
}

void JackClient::end()
{
    delete m_bellNotifier;
    m_bellNotifier = nullptr;
    delete m_retry;
    m_retry = nullptr;
    if (!m_life || m_life->gone.load(std::memory_order_acquire)
        || nowNs() - m_lastCycleNs.load(std::memory_order_relaxed) > kAnswersWithinNs)
        return;
    if (Stream* stream = m_stream.load())
        detach(stream);
    jack_client_t* client = m_life->client;
    m_life = nullptr;
    jack_deactivate(client);
    jack_client_close(client);
}

bool JackClient::join()
{
    catchUpNow();
    const std::string wanted = serverName();
    if (m_life)
        return wanted == m_server;
    if (!open())
        return false;
    m_server = wanted;
    if (m_retry)
        m_retry->stop();
    emit joined();
    return true;
}

bool JackClient::open()
{
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    // jackd, started a moment ago, now and then answers an open with a
    // server error and takes the same open a little later.
    jack_status_t status;
    jack_client_t* client = nullptr;
    for (int tries = 1;; tries++) {
        client = jack_client_open(kName, JackNoStartServer, &status);
        if (client || tries == 3 || !(status & JackServerError) || (status & JackServerFailed))
            break;
        QThread::msleep(20);
    }
    if (!client)
        return false;
    auto* life = new Life;
    life->owner = this;
    life->client = client;
    bool ok = true;
    for (unsigned int c = 0; c < kOutputs; c++) {
        life->outputs[c] = jack_port_register(
            client, outputPortName(c).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        ok = ok && life->outputs[c];
    }
    life->midi = jack_port_register(client, kName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    ok = ok && life->midi && jack_set_process_callback(client, &JackClient::process, life) == 0
        && jack_set_xrun_callback(client, &JackClient::xrun, life) == 0
        && jack_set_port_connect_callback(client, &JackClient::linksChanged, life) == 0;
    jack_on_shutdown(client, &JackClient::shutdown, life);
    m_period.store(0, std::memory_order_relaxed);
    m_lastCycleNs.store(nowNs(), std::memory_order_relaxed);
    if (!ok || jack_activate(client) != 0) {
        // Its server answers: closing it is safe, and no callback comes after.
        jack_client_close(client);
        delete life;
        return false;
    }
    m_life = life;
    m_links.assign(kOutputs, {});
    return true;
}

void JackClient::catchUpNow()
{
    if (m_life && m_life->gone.load(std::memory_order_acquire))
        lose();
    if (!m_life)
        return;
    Stream* stream = m_stream.load();
    if (m_periodNews.exchange(false, std::memory_order_acq_rel)) {
        if (stream)
            stream->periodChanged();
        emit periodChanged();
    }
    if (m_linkNews.exchange(false, std::memory_order_acq_rel))
        keepLinks();
    if (m_tell.exchange(false, std::memory_order_acq_rel) && stream)
        stream->told();
    if (m_midiNews.exchange(false, std::memory_order_acq_rel))
        emit midiArrived();
}

void JackClient::lose()
{
    // Left to libjack: never closed, never asked anything again.
    m_life = nullptr;
    m_lostLinks = m_links;
    m_links.clear();
    if (Stream* stream = m_stream.load()) {
        detach(stream);
        stream->serverLost();
    }
    emit lost();
    if (m_retry)
        m_retry->start();
}

jack_client_t* JackClient::handle() const
{
    if (!m_life || m_life->gone.load(std::memory_order_acquire))
        return nullptr;
    return m_life->client;
}

std::string JackClient::name() const
{
    jack_client_t* client = handle();
    return client ? std::string(jack_get_client_name(client)) : std::string();
}

std::string JackClient::outputName(unsigned int channel) const
{
    return handle() && channel < kOutputs ? std::string(jack_port_name(m_life->outputs[channel]))
                                          : std::string();
}

std::string JackClient::midiInputName() const
{
    return handle() ? std::string(jack_port_name(m_life->midi)) : std::string();
}

unsigned int JackClient::sampleRate() const
{
    jack_client_t* client = handle();
    return client ? jack_get_sample_rate(client) : 0;
}

unsigned int JackClient::period() const
{
    const unsigned int seen = m_period.load(std::memory_order_relaxed);
    jack_client_t* client = handle();
    return seen || !client ? seen : jack_get_buffer_size(client);
}

bool JackClient::attach(Stream* stream)
{
    Stream* none = nullptr;
    return m_stream.compare_exchange_strong(none, stream) || none == stream;
}

void JackClient::detach(Stream* stream)
{
    Stream* attached = stream;
    if (!m_stream.compare_exchange_strong(attached, nullptr))
        return;
    awaitRender();
}

void JackClient::awaitRender() const
{
    // Sequentially consistent with the process thread's mark and loads: a
    // call that took what was changed is seen inside until it has left.
    for (int waited = 0; m_rendering.load() && waited < 10 * kLongestWaitMs; waited++)
        QThread::usleep(100);
}

void JackClient::askToTell()
{
    m_tell.store(true, std::memory_order_release);
    ring();
}

void JackClient::linkOutputs(
    const std::string& device, unsigned int channels, unsigned int firstChannel)
{
    jack_client_t* client = handle();
    if (!client)
        return;
    bool restored = false;
    for (unsigned int c = 0; c < channels && c < m_lostLinks.size(); c++)
        for (const std::string& to : m_lostLinks[c]) {
            const int result = jack_connect(client, outputName(c).c_str(), to.c_str());
            restored = restored || result == 0 || result == EEXIST;
        }
    m_lostLinks.clear();
    if (restored)
        return;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    unsigned int index = 0;
    for (const char** p = ports; p && *p; p++) {
        if (jackClientOf(*p) != device)
            continue;
        if (index >= firstChannel && index < firstChannel + channels)
            jack_connect(client, outputName(index - firstChannel).c_str(), *p);
        index++;
    }
    jack_free(ports);
}

void JackClient::unlinkOutputs()
{
    if (jack_client_t* client = handle())
        for (jack_port_t* port : m_life->outputs)
            jack_port_disconnect(client, port);
}

void JackClient::keepLinks()
{
    jack_client_t* client = handle();
    if (!client)
        return;
    for (unsigned int c = 0; c < kOutputs; c++) {
        std::vector<std::string> now;
        const char** found = jack_port_get_all_connections(client, m_life->outputs[c]);
        for (const char** p = found; p && *p; p++)
            now.emplace_back(*p);
        jack_free(found);
        // A port left unlinked because what it was linked to went away (its
        // client closed, or the server is going and its clients with it)
        // keeps those links: they are the user's, and made again where the
        // ports are back. Unlinked from a port that is still there, it
        // keeps none.
        std::vector<std::string>& links = m_links[c];
        if (now.empty())
            links.erase(std::remove_if(links.begin(), links.end(),
                            [client](const std::string& to) {
                                return jack_port_by_name(client, to.c_str()) != nullptr;
                            }),
                links.end());
        else
            links = std::move(now);
    }
}

void JackClient::ring()
{
    // Cannot block: the counter would have to reach 2^64 - 1.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_bell, &one, sizeof one);
}

int JackClient::process(jack_nframes_t frames, void* data)
{
    auto* life = static_cast<Life*>(data);
    JackClient* self = life->owner;
    self->m_lastCycleNs.store(nowNs(), std::memory_order_relaxed);
    if (frames != life->period) {
        const bool first = life->period == 0;
        life->period = frames;
        self->m_period.store(frames, std::memory_order_relaxed);
        if (!first) {
            self->m_periodNews.store(true, std::memory_order_release);
            self->ring();
        }
    }
    void* midi = jack_port_get_buffer(life->midi, frames);
    float* ports[kOutputs];
    for (unsigned int c = 0; c < kOutputs; c++)
        ports[c] = static_cast<float*>(jack_port_get_buffer(life->outputs[c], frames));
    self->m_rendering.store(true);
    bool played = false;
    if (Stream* stream = self->m_stream.load())
        played = stream->render(ports, frames, midi);
    else
        for (float* port : ports)
            std::memset(port, 0, frames * sizeof(float));
    self->m_rendering.store(false, std::memory_order_release);
    // What no stream played goes to the GUI thread, whole messages alone: a
    // SysEx cut short is one event, dropped, and the next is whole again.
    const jack_nframes_t events = midi && !played ? jack_midi_get_event_count(midi) : 0;
    bool came = false;
    for (jack_nframes_t i = 0; i < events; i++) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, midi, i) == 0 && MidiRules::takes(event.buffer, event.size))
            came = self->m_midi.push({ event.buffer[0], event.buffer[1], event.buffer[2] }) || came;
    }
    if (came)
        self->tellMidi();
    return 0;
}

void JackClient::tellMidi()
{
    m_midiNews.store(true, std::memory_order_release);
    ring();
}

void JackClient::shutdown(void* data)
{
    // libjack's thread: only marked, and the GUI thread woken.
    auto* life = static_cast<Life*>(data);
    life->gone.store(true, std::memory_order_release);
    life->owner->ring();
}

int JackClient::xrun(void* data)
{
    static_cast<Life*>(data)->owner->m_xrun.store(true, std::memory_order_relaxed);
    return 0;
}

void JackClient::linksChanged(jack_port_id_t, jack_port_id_t, int, void* data)
{
    JackClient* self = static_cast<Life*>(data)->owner;
    self->m_linkNews.store(true, std::memory_order_release);
    self->ring();
}
