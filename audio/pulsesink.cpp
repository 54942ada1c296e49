// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulsesink.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// One short-lived connection, run on the calling thread: a GUI-thread call
// at start-up or after an open, never from the audio thread.
class Connection {
public:
    // The deadline is fixed here, once, and shared by the connect and by later calls of wait():
    // with 3000 ms, a connect that takes 1000 leaves 2000 for all the queries together. A step
    // that fails returns early with m_ready still false; the destructor then frees whatever had
    // been made.
    explicit Connection(int timeoutMs)
        : m_deadline(Clock::now() + std::chrono::milliseconds(timeoutMs))
    {
        m_loop = pa_mainloop_new();
        if (!m_loop)
            return;
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "adsr-synth probe");
        if (!m_context)
            return;
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            return;
        // The loop ends on a broken connection as well as on a ready one, so the state is read
        // once more to tell the two apart.
        m_ready = runUntil([this] {
            const pa_context_state_t s = pa_context_get_state(m_context);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        }) && pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }

    ~Connection()
    {
        // The context goes first, because it runs on the loop's API. Either pointer is null if the
        // constructor gave up before making it.
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop)
            pa_mainloop_free(m_loop);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ready() const { return m_ready; }
    pa_context* context() const { return m_context; }

    // Runs the loop until the operation is done (and drops it), false at the
    // deadline or when the connection breaks.
    bool wait(pa_operation* op)
    {
        // libpulse returns a null operation when it could not issue the request, which counts as a
        // failed one.
        if (!op)
            return false;
        // An operation also leaves RUNNING by being cancelled, as when the connection drops, so
        // only DONE counts as success. DONE means that the reply was handled, not that the server
        // agreed: callers check what their callback stored.
        const bool done = runUntil([&] {
            return pa_operation_get_state(op) != PA_OPERATION_RUNNING;
        }) && pa_operation_get_state(op) == PA_OPERATION_DONE;
        // The callbacks write through userdata into locals of the calling function. Cancelling
        // makes sure that none of them runs for this operation after those locals are gone.
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_operation_cancel(op);
        pa_operation_unref(op);
        return done;
    }

private:
    // Turns the loop by hand until done() holds. The condition is tested before the deadline, so a
    // result that is already there counts even when the time is up.
    template <typename Done> bool runUntil(Done done)
    {
        while (!done()) {
            const auto left
                = std::chrono::duration_cast<std::chrono::microseconds>(m_deadline - Clock::now());
            if (left.count() <= 0 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
                return false;
            // The timeout is in microseconds, at most 3,000,000 for 3000 ms. The check above keeps
            // it positive; a negative one would block with no limit.
            if (pa_mainloop_prepare(m_loop, int(left.count())) < 0 || pa_mainloop_poll(m_loop) < 0
                || pa_mainloop_dispatch(m_loop) < 0)
                return false;
        }
        return true;
    }

    Clock::time_point m_deadline;
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_ready = false;
};

struct ServerNames {
    std::string server;
    bool hasSink = false;
    std::string sink;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* names = static_cast<ServerNames*>(userdata);
    if (!info)
        return;
    if (info->server_name)
        names->server = info->server_name;
    names->hasSink = info->default_sink_name != nullptr;
    if (names->hasSink)
        names->sink = info->default_sink_name;
}

void onListedSink(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* sinks = static_cast<std::vector<PulseSink>*>(userdata);
    if (eol || !info)
        return;
    PulseSink sink;
    sink.name = info->name;
    const char* description = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_DESCRIPTION);
    sink.description = description ? description : info->name;
    sink.channels = info->channel_map.channels;
    sink.rate = info->sample_spec.rate;
    sinks->push_back(std::move(sink));
}

struct OurStream {
    std::string name;
    std::string pid;
    uint32_t index = PA_INVALID_INDEX;
    uint32_t sink = PA_INVALID_INDEX;
};

// The name alone would also match a second running copy of the program, hence the process id,
// which the property list holds as text. Clients may leave out either property, so both are
// checked for null. If several streams match, the last one listed is kept.
void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
{
    auto* stream = static_cast<OurStream*>(userdata);
    if (eol || !info)
        return;
    const char* app = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
    const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (app && pid && stream->name == app && stream->pid == pid) {
        stream->index = info->index;
        stream->sink = info->sink;
    }
}

// This process's stream of that name, found among the server's sink inputs.
bool findOurStream(Connection& c, const std::string& streamName, OurStream& stream)
{
    stream.name = streamName;
    stream.pid = std::to_string(getpid());
    // The callback never resets the index, so "not found" shows only if the caller passes a fresh
    // OurStream.
    return c.wait(pa_context_get_sink_input_info_list(c.context(), onSinkInput, &stream))
        && stream.index != PA_INVALID_INDEX;
}

// How far ahead of the speaker a sink has rendered, and whether it is
// suspended.
struct SinkAhead {
    pa_usec_t latency = 0;
    bool suspended = false;
};

void onSinkAhead(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* ahead = static_cast<SinkAhead*>(userdata);
    if (!eol && info) {
        ahead->latency = info->latency;
        ahead->suspended = info->state == PA_SINK_SUSPENDED;
    }
}

// Stores the server's verdict: a refused request still completes its operation, with success 0.
void onSuccess(pa_context*, int success, void* userdata)
{
    *static_cast<bool*>(userdata) = success != 0;
}

} // namespace

std::vector<PulseSink> listPulseSinks(int timeoutMs)
{
    std::vector<PulseSink> sinks;
    Connection c(timeoutMs);
    ServerNames names;
    if (!c.ready() || !c.wait(pa_context_get_server_info(c.context(), onServerInfo, &names))
        || !c.wait(pa_context_get_sink_info_list(c.context(), onListedSink, &sinks)))
        return {};
    const auto isDefault
        = [&](const PulseSink& sink) { return names.hasSink && sink.name == names.sink; };
    for (PulseSink& sink : sinks)
        sink.isDefault = isDefault(sink);
    std::stable_partition(sinks.begin(), sinks.end(), isDefault);
    return sinks;
}

bool restartIdleSink(const std::string& streamName, int timeoutMs)
{
    // A sink that rewinds for a new stream (an ALSA one) holds about the
    // stream's latency (9 ms) once the stream is there; one that could not
    // holds what is left of its idle block.
    constexpr pa_usec_t kFarAheadUs = 50'000;
    Connection c(timeoutMs);
    if (!c.ready())
        return false;
    // PipeWire's PulseAudio service takes a new stream at once (and reports
    // its graph's quantum, which may be long, as the sink's latency).
    ServerNames names;
    if (!c.wait(pa_context_get_server_info(c.context(), onServerInfo, &names))
        || names.server.find("PipeWire") != std::string::npos)
        return false;
    OurStream stream;
    if (!findOurStream(c, streamName, stream))
        return false;
    SinkAhead ahead;
    // The stream's own sink is asked, not the default one. A sink 9,000 µs ahead is left alone, as
    // is one at exactly 50,000; one at 2,000,000 goes on to the restart. If no sink was reported,
    // the latency stays 0 and nothing is restarted.
    if (!c.wait(pa_context_get_sink_info_by_index(c.context(), stream.sink, onSinkAhead, &ahead))
        || ahead.suspended || ahead.latency <= kFarAheadUs)
        return false;
    bool suspended = false;
    bool resumed = false;
    // 1 suspends and 0 resumes. The && chain sends the resume only after the server has confirmed
    // the suspend, and the result is true only if both were confirmed before the deadline.
    return c.wait(
               pa_context_suspend_sink_by_index(c.context(), stream.sink, 1, onSuccess, &suspended))
        && suspended
        && c.wait(
            pa_context_suspend_sink_by_index(c.context(), stream.sink, 0, onSuccess, &resumed))
        && resumed;
}
