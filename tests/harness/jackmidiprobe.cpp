// SPDX-License-Identifier: GPL-3.0-or-later
#include "jackmidiprobe.h"

#include "jackserver.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace harness {

// Plays timed MIDI events into a JACK server and records the sound that comes back, both on the
// server's frame clock, so a test can compare when an event went out with when it was heard. One
// client sends, another listens. The test thread fills slots and the sender's process callback
// moves each from 0 (asked) through 2 (frame fixed) to 3 (written). The recording grows in the
// listener's callback. Both sides meet in atomics alone, with a release store after the data and
// an acquire load before it, so no callback waits for a lock.
JackMidiProbe::JackMidiProbe(const JackServer& server, double maxSeconds)
    : m_serverName(server.name())
    , m_maxSeconds(maxSeconds)
{
}

JackMidiProbe::~JackMidiProbe()
{
    close();
}

bool JackMidiProbe::open()
{
    const QByteArray server = m_serverName.toLocal8Bit();
    const auto options = JackOptions(JackNoStartServer | JackServerName);
    m_sender = jack_client_open("midi-probe", options, nullptr, server.constData());
    m_listener = jack_client_open("listener", options, nullptr, server.constData());
    if (!m_sender || !m_listener) {
        close();
        return false;
    }
    // All room is made before the clients are activated, because the process callback must not
    // allocate. Two seconds at 48000 Hz take 96000 samples.
    m_recording.assign(size_t(m_maxSeconds * jack_get_sample_rate(m_listener)), 0.0f);
    m_out = jack_port_register(m_sender, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    // These flags make the ports look like a sound card's outputs to a client that searches for
    // physical playback ports.
    const auto physical = JackPortIsInput | JackPortIsPhysical | JackPortIsTerminal;
    m_in[0] = jack_port_register(m_listener, "playback_1", JACK_DEFAULT_AUDIO_TYPE, physical, 0);
    m_in[1] = jack_port_register(m_listener, "playback_2", JACK_DEFAULT_AUDIO_TYPE, physical, 0);
    // JACK wants the callbacks set before jack_activate(), and the short-circuit order keeps to
    // that. The ports come first because the callbacks use them.
    if (!m_out || !m_in[0] || !m_in[1]
        || jack_set_process_callback(m_sender, &JackMidiProbe::sendProcess, this) != 0
        || jack_set_process_callback(m_listener, &JackMidiProbe::listenProcess, this) != 0
        || jack_set_port_registration_callback(m_sender, &JackMidiProbe::portRegistered, this) != 0
        || jack_set_port_connect_callback(m_listener, &JackMidiProbe::portLinked, this) != 0
        || jack_activate(m_sender) != 0 || jack_activate(m_listener) != 0) {
        close();
        return false;
    }
    // The watched port may have existed before the callback was active. If both notice it, seen()
    // keeps the earlier store.
    if (!m_watched.empty() && jack_port_by_name(m_sender, m_watched.c_str()))
        seen(m_portSeenAt, m_sender);
    return true;
}

void JackMidiProbe::close()
{
    for (jack_client_t** client : { &m_sender, &m_listener })
        if (*client) {
            // Deactivating stops the callbacks before the client goes away. The pointer is then
            // cleared, so the destructor can call close() again after a failed open().
            jack_deactivate(*client);
            jack_client_close(*client);
            *client = nullptr;
        }
}

QString JackMidiProbe::midiOutput() const
{
    return m_out ? QString::fromLocal8Bit(jack_port_name(m_out)) : QString();
}

bool JackMidiProbe::connectMidi(const QString& input)
{
    const int result
        = jack_connect(m_sender, jack_port_name(m_out), input.toLocal8Bit().constData());
    // JACK reports EEXIST for ports that are already connected, which is just as good here.
    return result == 0 || result == EEXIST;
}

bool JackMidiProbe::send(
    const std::vector<std::uint8_t>& bytes, unsigned frame, unsigned periodsAhead)
{
    const unsigned asked = m_asked.load(std::memory_order_relaxed);
    // A message longer than 8 bytes or one beyond the last slot is refused, and nothing is queued.
    if (asked == kSlots || bytes.size() > 8)
        return false;
    Slot& slot = m_slots[asked];
    std::copy(bytes.begin(), bytes.end(), slot.bytes.begin());
    slot.size = unsigned(bytes.size());
    slot.frame = frame;
    slot.periodsAhead = periodsAhead;
    slot.state.store(0, std::memory_order_relaxed);
    // The count is published last: the callback reads it with acquire, so it finds the slot's
    // bytes, frame and state complete. Calls to send() must come from one thread at a time.
    m_asked.store(asked + 1, std::memory_order_release);
    return true;
}

bool JackMidiProbe::waitSent(int ms) const
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        bool all = true;
        // A slot still waiting for the go signal is not in state 3 either, so without that signal
        // this runs until the timeout. With no slots asked it returns true at once.
        for (unsigned i = 0; i < m_asked.load(); i++)
            all = all && m_slots[i].state.load(std::memory_order_acquire) == 3;
        if (all)
            return true;
        if (waited.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
}

std::vector<std::uint64_t> JackMidiProbe::sentFrames() const
{
    std::vector<std::uint64_t> frames;
    // Events not yet written are left out, so an index here matches the order of sending only
    // after waitSent() has succeeded.
    for (unsigned i = 0; i < m_asked.load(); i++)
        if (m_slots[i].state.load(std::memory_order_acquire) == 3)
            frames.push_back(m_slots[i].at);
    return frames;
}

std::vector<std::uint64_t> JackMidiProbe::onsets(long quiet) const
{
    std::vector<std::uint64_t> found;
    const size_t n = m_frames.load(std::memory_order_acquire);
    const std::uint64_t first = m_firstFrame.load(std::memory_order_acquire);
    long silent = 0;
    for (size_t i = 0; i < n; i++) {
        // An onset is a nonzero sample after at least `quiet` zero ones. With first 1000, quiet
        // 100 and 150 zeros at the start, sound at index 150 gives frame 1150. A lone zero
        // crossing within a tone counts 1 and falls short.
        if (m_recording[i] == 0.0f) {
            silent++;
            continue;
        }
        if (silent >= quiet)
            found.push_back(first + i);
        silent = 0;
    }
    return found;
}

std::vector<float> JackMidiProbe::recorded(std::uint64_t from, std::size_t count) const
{
    const size_t n = m_frames.load(std::memory_order_acquire);
    const std::uint64_t first = m_firstFrame.load(std::memory_order_acquire);
    // Testing from < first beforehand keeps the unsigned subtraction from wrapping.
    if (from < first || from - first >= n)
        return {};
    // With first 1000 and n 500, asking for 200 samples from frame 1400 gives begin 400 and an end
    // cut to 500, so 100 samples come back.
    const size_t begin = size_t(from - first);
    return std::vector<float>(
        m_recording.begin() + long(begin), m_recording.begin() + long(std::min(n, begin + count)));
}

int JackMidiProbe::sendProcess(jack_nframes_t frames, void* arg)
{
    auto* self = static_cast<JackMidiProbe*>(arg);
    const std::uint64_t start = jack_last_frame_time(self->m_sender);
    void* out = jack_port_get_buffer(self->m_out, frames);
    // JACK requires a MIDI output buffer to be cleared in every cycle before events are written;
    // otherwise the last cycle's could go out again.
    jack_midi_clear_buffer(out);
    // The exchange takes the signal once, so all slots waiting at that moment get their frames
    // from the same cycle start.
    const bool go = self->m_go.exchange(false, std::memory_order_acq_rel);
    const unsigned asked = self->m_asked.load(std::memory_order_acquire);
    for (unsigned i = 0; i < asked; i++) {
        Slot& slot = self->m_slots[i];
        int state = slot.state.load(std::memory_order_acquire);
        if (state == 0 && go) {
            // With start 10240, 256 frames a period, periodsAhead 0 and frame 10, the event is due
            // at 10240 + 256 + 10 = 10506, in the next period. With kFirstCycle it is due at
            // 10250, in this one.
            const std::uint64_t ahead
                = slot.periodsAhead == kFirstCycle ? 0 : std::uint64_t(slot.periodsAhead) + 1;
            slot.at = start + ahead * frames + slot.frame;
            slot.state.store(state = 2, std::memory_order_release);
        }
        // An event written at an earlier frame than the last one is refused:
        // the slots are taken in order, so a period's come in frame order.
        if (state == 2 && slot.at < start + frames) {
            // An event whose frame has already passed goes out at offset 0. If the write fails,
            // the slot stays in state 2 and is tried again in the next cycle.
            const jack_nframes_t at = slot.at > start ? jack_nframes_t(slot.at - start) : 0;
            if (jack_midi_event_write(out, at, slot.bytes.data(), slot.size) == 0)
                slot.state.store(3, std::memory_order_release);
        }
    }
    return 0;
}

void JackMidiProbe::seen(std::atomic<std::uint64_t>& at, jack_client_t* client)
{
    // The exchange succeeds only while the value is still 0, so the first sighting stays and later
    // ones change nothing.
    std::uint64_t none = 0;
    // Never 0: that means "not yet".
    at.compare_exchange_strong(
        none, std::max<std::uint64_t>(1, jack_frame_time(client)), std::memory_order_acq_rel);
}

void JackMidiProbe::portRegistered(jack_port_id_t port, int registered, void* arg)
{
    auto* self = static_cast<JackMidiProbe*>(arg);
    if (!registered || self->m_watched.empty())
        return;
    jack_port_t* p = jack_port_by_id(self->m_sender, port);
    if (p && self->m_watched == jack_port_name(p))
        self->seen(self->m_portSeenAt, self->m_sender);
}

void JackMidiProbe::portLinked(jack_port_id_t a, jack_port_id_t b, int linked, void* arg)
{
    auto* self = static_cast<JackMidiProbe*>(arg);
    if (!linked)
        return;
    // Either end of the new connection may be the listener's port, so both are checked.
    for (jack_port_id_t id : { a, b }) {
        jack_port_t* p = jack_port_by_id(self->m_listener, id);
        if (p && (p == self->m_in[0] || p == self->m_in[1]))
            self->seen(self->m_linkedAt, self->m_listener);
    }
}

int JackMidiProbe::listenProcess(jack_nframes_t frames, void* arg)
{
    auto* self = static_cast<JackMidiProbe*>(arg);
    // The first cycle's frame becomes the time of sample 0. It is stored before m_frames, so a
    // reader that sees samples also sees their origin.
    if (!self->m_started.exchange(true, std::memory_order_relaxed))
        self->m_firstFrame.store(jack_last_frame_time(self->m_listener), std::memory_order_release);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self->m_in[0], frames));
    const size_t done = self->m_frames.load(std::memory_order_relaxed);
    // Once the recording is full, n falls to 0 and further sound is dropped: with room for 96000
    // and 95900 done, a block of 256 adds 100.
    const size_t n = std::min<size_t>(frames, self->m_recording.size() - done);
    std::memcpy(self->m_recording.data() + done, in, n * sizeof(float));
    // The count is released after the copy, so samples below it are complete for onsets() and
    // recorded().
    self->m_frames.store(done + n, std::memory_order_release);
    return 0;
}

} // namespace harness
