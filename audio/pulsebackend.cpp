// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulsebackend.h"

#include "audio/audiostream.h"

#include "synth/constants.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// How long an open waits for the server before it gives up.
constexpr pa_usec_t kOpenTimeoutUs = 5 * PA_USEC_PER_SEC;

// The rates a device record offers; the server resamples any other.
const std::vector<unsigned int> kRates
    = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000 };

// The main loop's lock for a scope; taken only off the loop's own thread,
// which holds it already whenever it runs the back end's code.
class Locked {
public:
    // A null loop, or a call on the loop's own thread (the audio callback stopping its stream,
    // say), leaves m_loop null, and the destructor then unlocks nothing either.
    explicit Locked(pa_threaded_mainloop* loop)
        : m_loop(loop && !pa_threaded_mainloop_in_thread(loop) ? loop : nullptr)
    {
        if (m_loop)
            pa_threaded_mainloop_lock(m_loop);
    }
    ~Locked()
    {
        if (m_loop)
            pa_threaded_mainloop_unlock(m_loop);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

// The name the server shows for the program (its application name), by
// which the program finds its stream again (pulsesink.h).
std::string streamNameOf(const RtAudio::StreamOptions* options)
{
    return options && !options->streamName.empty() ? options->streamName : std::string("RtAudio");
}

pa_sample_format_t sampleFormatOf(RtAudioFormat format)
{
    switch (format) {
    case RTAUDIO_SINT16:
        return PA_SAMPLE_S16LE;
    case RTAUDIO_SINT32:
        return PA_SAMPLE_S32LE;
    default:
        // The rest are converted to 32-bit floats, which lose nothing of them.
        return PA_SAMPLE_FLOAT32LE;
    }
}

// The counterpart of sampleFormatOf(), for the conversion's target format. The two must change
// together, or convertBuffer() would write samples of another kind than the server was told to
// expect.
RtAudioFormat rtFormatOf(pa_sample_format_t format)
{
    switch (format) {
    case PA_SAMPLE_S16LE:
        return RTAUDIO_SINT16;
    case PA_SAMPLE_S32LE:
        return RTAUDIO_SINT32;
    default:
        return RTAUDIO_FLOAT32;
    }
}

} // namespace

PulseBackend::~PulseBackend()
{
    if (stream_.state != STREAM_CLOSED)
        closeStream();
}

unsigned int PulseBackend::getDeviceCount()
{
    // Device indices are places in this list. A new count may reorder it, so an index is good only
    // until the next one.
    m_sinks = listPulseSinks();
    return unsigned(m_sinks.size());
}

RtAudio::DeviceInfo PulseBackend::getDeviceInfo(unsigned int device)
{
    if (device >= m_sinks.size())
        m_sinks = listPulseSinks();
    RtAudio::DeviceInfo info {};
    if (device >= m_sinks.size()) {
        errorText_ = "RtApiPulse::getDeviceInfo: invalid device ID!";
        error(RtAudioError::INVALID_USE);
        return info;
    }
    const PulseSink& sink = m_sinks[device];
    info.probed = true;
    // The record shows the sink's description, while connect() opens the sink by its name; the two
    // are not interchangeable.
    info.name = sink.description;
    info.outputChannels = sink.channels;
    info.isDefaultOutput = sink.isDefault;
    info.sampleRates = kRates;
    info.preferredSampleRate = sink.rate;
    info.nativeFormats = RTAUDIO_SINT16 | RTAUDIO_SINT32 | RTAUDIO_FLOAT32;
    return info;
}

// Checks the request, fills in stream_, allocates the buffers and connects. The refusals before
// stream_ is touched just return; from the allocation on, each failure goes through release(),
// which copes with a half-built stream. The index refers to the sinks as last listed, which are
// not asked for again here.
bool PulseBackend::probeDeviceOpen(unsigned int device, StreamMode mode, unsigned int channels,
    unsigned int firstChannel, unsigned int sampleRate, RtAudioFormat format,
    unsigned int* bufferSize, RtAudio::StreamOptions* options)
{
    if (mode != OUTPUT) {
        errorText_ = "RtApiPulse::probeDeviceOpen: only output streams are supported.";
        return FAILURE;
    }
    if (device >= m_sinks.size()) {
        errorText_ = "RtApiPulse::probeDeviceOpen: invalid device ID!";
        return FAILURE;
    }
    if (firstChannel != 0) {
        errorText_ = "RtApiPulse::probeDeviceOpen: PulseAudio does not support channel offset "
                     "mapping.";
        return FAILURE;
    }
    pa_sample_spec spec;
    spec.format = sampleFormatOf(format);
    spec.rate = sampleRate;
    // The field has 8 bits: a plain cast would turn 258 channels into 2 and let them pass. Limited
    // to one above the maximum, any excessive count fails the validity check below.
    spec.channels = uint8_t(std::min(channels, unsigned(PA_CHANNELS_MAX) + 1));
    if (!pa_sample_spec_valid(&spec)) {
        errorText_ = "RtApiPulse::probeDeviceOpen: PulseAudio does not play that sample format, "
                     "rate or channel count.";
        return FAILURE;
    }
    // The size goes back to the caller through the pointer, as its callback will be asked for that
    // many frames.
    if (*bufferSize == 0)
        *bufferSize = kBufferFrames;

    stream_.mode = OUTPUT;
    stream_.device[OUTPUT] = device;
    stream_.userFormat = format;
    stream_.deviceFormat[OUTPUT] = rtFormatOf(spec.format);
    stream_.nUserChannels[OUTPUT] = channels;
    stream_.nDeviceChannels[OUTPUT] = channels;
    stream_.channelOffset[OUTPUT] = 0;
    stream_.userInterleaved = !(options && (options->flags & RTAUDIO_NONINTERLEAVED));
    stream_.deviceInterleaved[OUTPUT] = true;
    stream_.doByteSwap[OUTPUT] = false;
    // With one channel, interleaved and non-interleaved data are laid out alike, so the layout
    // alone calls for a conversion only from two channels on.
    stream_.doConvertBuffer[OUTPUT] = stream_.userFormat != stream_.deviceFormat[OUTPUT]
        || (channels > 1 && !stream_.userInterleaved);
    stream_.sampleRate = sampleRate;
    stream_.bufferSize = *bufferSize;
    stream_.nBuffers = 1;
    stream_.userBuffer[OUTPUT]
        = static_cast<char*>(calloc(size_t(*bufferSize) * channels, formatBytes(format)));
    // Counted in the server's format, not the user's: 512 stereo frames of 64-bit floats take 8192
    // bytes in the user buffer but 4096 here, as they are sent as 32-bit floats. The writes and
    // the request sizes use this count.
    m_bufferBytes = *bufferSize * pa_frame_size(&spec);
    if (stream_.doConvertBuffer[OUTPUT]) {
        stream_.deviceBuffer = static_cast<char*>(calloc(m_bufferBytes, 1));
        setConvertInfo(OUTPUT, 0);
    }
    stream_.callbackInfo.object = this;
    if (!stream_.userBuffer[OUTPUT] || (stream_.doConvertBuffer[OUTPUT] && !stream_.deviceBuffer)) {
        errorText_ = "RtApiPulse::probeDeviceOpen: error allocating buffer memory.";
        release();
        return FAILURE;
    }
    if (!connect(device, options)) {
        errorText_ = "RtApiPulse::probeDeviceOpen: error connecting output to PulseAudio server.";
        release();
        return FAILURE;
    }
    // Else a sink that sat idle may hold the first note back for seconds.
    restartIdleSink(streamNameOf(options));
    return SUCCESS;
}

// Call with the loop's lock held: the wait gives it up while it sleeps, so the callbacks can run,
// and takes it back. Any signal ends a wait, so the condition is tested again each time. The
// timeout flag stays set, so all waits of one open share a single deadline. True means only that
// `done` held, which may also be a failure; the caller has to look.
template <typename Done> bool PulseBackend::waitUntil(Done done)
{
    while (!done()) {
        if (m_timedOut)
            return false;
        pa_threaded_mainloop_wait(m_loop);
    }
    return true;
}

// Builds the loop, the context and the stream in that order, each needing the one before. On
// failure it leaves what it made in the members for the caller's release(). m_kick is made only
// once the stream is ready, and onStreamState() takes it as the sign that the stream is open.
bool PulseBackend::connect(unsigned int device, const RtAudio::StreamOptions* options)
{
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    m_context = pa_context_new(api, streamNameOf(options).c_str());
    if (!m_context)
        return false;
    pa_context_set_state_callback(m_context, onContextState, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        return false;

    // Locked before the loop's thread starts, so no callback runs until the first wait. The guard
    // unlocks on every return, which release() relies on: stopping the loop with its lock held
    // would hang.
    pa_threaded_mainloop_lock(m_loop);
    struct Unlock {
        pa_threaded_mainloop* loop;
        ~Unlock() { pa_threaded_mainloop_unlock(loop); }
    } unlock { m_loop };
    if (pa_threaded_mainloop_start(m_loop) < 0)
        return false;
    timeval deadline;
    pa_timeval_add(pa_gettimeofday(&deadline), kOpenTimeoutUs);
    m_timer = api->time_new(api, &deadline, onTimeout, this);
    // A failed connection ends the wait as well, rather than letting the whole timeout pass; hence
    // the second look at the state below.
    const bool connected = waitUntil([&] {
        const pa_context_state_t s = pa_context_get_state(m_context);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!connected || pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return false;

    const pa_sample_spec spec { sampleFormatOf(stream_.userFormat), stream_.sampleRate,
        uint8_t(stream_.nDeviceChannels[OUTPUT]) };
    m_stream = pa_stream_new(m_context, "Playback", &spec, nullptr);
    if (!m_stream)
        return false;
    pa_stream_set_state_callback(m_stream, onStreamState, this);
    pa_stream_set_write_callback(m_stream, onWrite, this);
    pa_stream_set_underflow_callback(m_stream, onUnderflow, this);
    pa_stream_set_started_callback(m_stream, onStarted, this);
    // The queue as a whole, the sink's part included; the server chooses
    // how often it asks and how much it holds before it plays.
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    // The queue keeps its length in time at any rate: at twice kSampleRate it holds twice the
    // frames. The product is made in 64 bits so that it cannot overflow before the division, and
    // the frame size comes last so that the result is whole frames.
    attr.tlength = uint32_t((unsigned long long)kPulseQueueFrames * stream_.sampleRate / kSampleRate
        * pa_frame_size(&spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    if (pa_stream_connect_playback(m_stream, m_sinks[device].name.c_str(), &attr,
            PA_STREAM_ADJUST_LATENCY, nullptr, nullptr)
        < 0)
        return false;
    const bool ready = waitUntil([&] {
        const pa_stream_state_t s = pa_stream_get_state(m_stream);
        return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (!ready || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return false;

    // The sink's part of the latency, as the server has it now.
    m_signalled = false;
    // The result of this wait is left aside: without an answer in time the stream still opens, and
    // queueLatency() works with the timing it has, or none.
    if (pa_operation* op = pa_stream_update_timing_info(m_stream, onSignal, this)) {
        waitUntil([&] { return m_signalled; });
        pa_operation_unref(op);
    }
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(m_stream);
    // Never more than a buffer, since room for one is enough to write one: with buffers of 2048
    // bytes, a minimum request of 1024 stays 1024, and one of 4096 becomes 2048.
    m_request = std::min<size_t>(m_bufferBytes, granted->minreq);
    stream_.latency[OUTPUT] = (unsigned long)queueLatency();
    // The deadline is for the open only. The pointer is cleared so that release() does not free
    // the timer again.
    api->time_free(m_timer);
    m_timer = nullptr;

    // A deferred event is enabled when made; it is switched off here so that nothing is asked of
    // the audio callback before startStream().
    m_kick = api->defer_new(api, onKick, this);
    api->defer_enable(m_kick, 0);
    if (options && (options->flags & RTAUDIO_SCHEDULE_REALTIME)) {
        const int least = sched_get_priority_min(SCHED_RR);
        const int most = sched_get_priority_max(SCHED_RR);
        // The user's priority is brought into the system's range for this policy. It is applied by
        // a one-time call on the loop's thread, because onLoopStarted() changes the thread it runs
        // on.
        m_priority = std::clamp(options->priority, least, most);
        pa_mainloop_api_once(api, onLoopStarted, this);
    }
    return true;
}

// In frames, from a buffer's writing to its sound. Needs the loop's lock and a connected stream.
long PulseBackend::queueLatency() const
{
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(m_stream);
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
    if (!attr)
        return 0;
    const size_t frame = pa_frame_size(pa_stream_get_sample_spec(m_stream));
    // A buffer is written behind what the server holds then: its target
    // less the room it asked for, which lies between one request and a
    // buffer more. The sink plays that after its own part, no more than it
    // was configured for, less where another stream holds it lower.
    const size_t room = (m_request + m_bufferBytes) / 2;
    const size_t ahead = attr->tlength > room ? attr->tlength - room : 0;
    const pa_usec_t sink = timing ? std::min(timing->sink_usec, timing->configured_sink_usec) : 0;
    // With a target of 8192 bytes, a request of 1024 and a buffer of 2048, room is 1536 and ahead
    // 6656: 1664 frames of 4 bytes. A sink part of 10000 microseconds at 44100 Hz adds 441, so
    // 2105 in all.
    return long(ahead / frame + sink * stream_.sampleRate / PA_USEC_PER_SEC);
}

void PulseBackend::onContextState(pa_context* context, void* self)
{
    auto* backend = static_cast<PulseBackend*>(self);
    // A lost connection takes the stream with it, so it is handled as the stream's failure. Before
    // there is a stream, the signal alone tells connect().
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && backend->m_stream)
        onStreamState(backend->m_stream, self);
    pa_threaded_mainloop_signal(backend->m_loop, 0);
}

void PulseBackend::onStreamState(pa_stream* stream, void* self)
{
    auto* backend = static_cast<PulseBackend*>(self);
    // Signalled before any return below, as connect() waits for these changes while m_kick is
    // still null. A failure during the open is its return value, not a warning.
    pa_threaded_mainloop_signal(backend->m_loop, 0);
    // A failure of the open stream (a server gone) is reported once, as
    // RtAudio's write reports it.
    const bool open = backend->m_kick != nullptr;
    if (!open || backend->m_failureReported || PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        return;
    backend->m_failureReported = true;
    backend->m_feeding = false;
    backend->errorStream_ << "RtApiPulse::callbackEvent: audio write error, "
                          << pa_strerror(pa_context_errno(backend->m_context)) << ".";
    backend->errorText_ = backend->errorStream_.str();
    backend->error(RtAudioError::WARNING);
}

void PulseBackend::onWrite(pa_stream*, size_t, void* self)
{
    static_cast<PulseBackend*>(self)->fill();
}

void PulseBackend::onUnderflow(pa_stream*, void* self)
{
    // From here until the stream plays again, fill() accepts requests smaller than m_request.
    static_cast<PulseBackend*>(self)->m_waiting = true;
}

void PulseBackend::onStarted(pa_stream*, void* self)
{
    static_cast<PulseBackend*>(self)->m_waiting = false;
}

void PulseBackend::onKick(pa_mainloop_api* api, pa_defer_event* event, void* self)
{
    // An enabled deferred event runs at every turn of the loop; one run is enough, as the server's
    // write requests carry on from there.
    api->defer_enable(event, 0);
    static_cast<PulseBackend*>(self)->fill();
}

void PulseBackend::onLoopStarted(pa_mainloop_api*, void* self)
{
    // The scheduling RtAudio gives its stream threads; refused without the
    // right to it, and the thread plays on as it is.
    sched_param param {};
    param.sched_priority = static_cast<PulseBackend*>(self)->m_priority;
    pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

void PulseBackend::onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
{
    auto* backend = static_cast<PulseBackend*>(self);
    backend->m_timedOut = true;
    pa_threaded_mainloop_signal(backend->m_loop, 0);
}

void PulseBackend::onSignal(pa_stream*, int, void* self)
{
    auto* backend = static_cast<PulseBackend*>(self);
    backend->m_signalled = true;
    pa_threaded_mainloop_signal(backend->m_loop, 0);
}

// Makes buffers for as long as the server has room. Runs on the loop's thread with its lock held,
// from onWrite() and onKick(), so two runs never overlap. The audio callback's answer decides what
// follows: 0 goes on, 1 plays this buffer and stops, 2 drops it and stops at once.
void PulseBackend::fill()
{
    const auto callback = reinterpret_cast<RtAudioCallback>(stream_.callbackInfo.callback);
    while (m_feeding) {
        // A buffer for each request of the server's, which asks for at
        // least its minimum request (less than a buffer with the program's
        // queue) once it has room for it. One that waits for data before it
        // plays may ask for less and nothing more until it has it: it gets a
        // whole buffer all the same.
        const size_t room = pa_stream_writable_size(m_stream);
        // The largest size_t is the library's sign of an error. With m_request at 1024, room for
        // 600 bytes is passed over while the stream plays, but gets a whole buffer while it waits
        // for data.
        if (room == size_t(-1) || room == 0 || (room < m_request && !m_waiting))
            return;
        const int done = callback(stream_.userBuffer[OUTPUT], nullptr, stream_.bufferSize,
            stream_.streamTime, 0, stream_.callbackInfo.userData);
        if (done == 2) {
            stopFeeding(true);
            stream_.state = STREAM_STOPPED;
            return;
        }
        const char* out = stream_.userBuffer[OUTPUT];
        if (stream_.doConvertBuffer[OUTPUT]) {
            convertBuffer(
                stream_.deviceBuffer, stream_.userBuffer[OUTPUT], stream_.convertInfo[OUTPUT]);
            out = stream_.deviceBuffer;
        }
        // Without a free function the library copies the data, so the same buffer can be filled
        // again in the next round. The stream time moves on only after a write that succeeded.
        if (pa_stream_write(m_stream, out, m_bufferBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        tickStreamTime();
        // Checked after the write, so the last buffer is queued and the server plays out what it
        // holds.
        if (done == 1) {
            stopFeeding(false);
            stream_.state = STREAM_STOPPED;
            return;
        }
    }
}

// Ends the requests to the audio callback; call with the loop's lock held. A flush also throws
// away what the server has queued and does not wait for its answer.
void PulseBackend::stopFeeding(bool flush)
{
    m_feeding = false;
    if (!flush)
        return;
    // An emptied stream waits for data before it plays again, and its next request may be small;
    // fill() would otherwise pass it over after a restart.
    m_waiting = true;
    if (pa_operation* op = pa_stream_flush(m_stream, nullptr, nullptr))
        pa_operation_unref(op);
}

void PulseBackend::startStream()
{
    if (stream_.state == STREAM_CLOSED) {
        errorText_ = "RtApiPulse::startStream(): the stream is not open!";
        error(RtAudioError::INVALID_USE);
        return;
    }
    if (stream_.state == STREAM_RUNNING) {
        errorText_ = "RtApiPulse::startStream(): the stream is already running!";
        error(RtAudioError::WARNING);
        return;
    }
    {
        const Locked locked(m_loop);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) {
            // Set before the kick is enabled, as fill() does nothing without it. The first buffer
            // is made on the loop's thread too, not on the caller's.
            m_feeding = true;
            stream_.state = STREAM_RUNNING;
            // What the server asked for while the stream was stopped is made now.
            pa_threaded_mainloop_get_api(m_loop)->defer_enable(m_kick, 1);
            return;
        }
        errorStream_ << "RtApiPulse::startStream: the stream has failed, "
                     << pa_strerror(pa_context_errno(m_context)) << ".";
        errorText_ = errorStream_.str();
    }
    // Raised outside the block above, so the loop's lock is free again while the error is handled.
    error(RtAudioError::SYSTEM_ERROR);
}

void PulseBackend::stopStream()
{
    halt("stopStream", false);
}

void PulseBackend::abortStream()
{
    halt("abortStream", true);
}

// `call` serves only the messages. Without a flush this returns at once while the queue plays on;
// it does not wait for the end.
void PulseBackend::halt(const char* call, bool flush)
{
    if (stream_.state == STREAM_CLOSED) {
        errorText_ = std::string("RtApiPulse::") + call + "(): the stream is not open!";
        error(RtAudioError::INVALID_USE);
        return;
    }
    if (stream_.state == STREAM_STOPPED) {
        errorText_ = std::string("RtApiPulse::") + call + "(): the stream is already stopped!";
        error(RtAudioError::WARNING);
        return;
    }
    // Another thread waits here until a running fill() is done, so the audio callback is not
    // called after the return. If the callback itself stops the stream, the buffer it is making is
    // still written unless it returns 2, and then fill() ends.
    const Locked locked(m_loop);
    stopFeeding(flush);
    stream_.state = STREAM_STOPPED;
}

// Not for the audio callback: release() waits for the loop's thread to end, and the callback runs
// on that thread.
void PulseBackend::closeStream()
{
    if (stream_.state == STREAM_CLOSED) {
        errorText_ = "RtApiPulse::closeStream(): no open stream to close!";
        error(RtAudioError::WARNING);
        return;
    }
    release();
    stream_.mode = UNINITIALIZED;
    stream_.state = STREAM_CLOSED;
}

// Undoes an open, whole or broken off at any step: each pointer is tested, and the flags go back
// to their values for the next open.
void PulseBackend::release()
{
    // The loop's thread ends first: nothing runs the callbacks after it.
    if (m_loop)
        pa_threaded_mainloop_stop(m_loop);
    // The events belong to the loop, so they are freed while it still exists but no longer runs.
    if (m_loop) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
        if (m_kick)
            api->defer_free(m_kick);
        if (m_timer)
            api->time_free(m_timer);
    }
    if (m_stream) {
        // Taken off first: disconnecting ends the stream's good state, and with m_kick still set
        // onStreamState() would report the close as a failure.
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    // Last of the three, since the context and the stream use the loop's interface until they are
    // let go.
    if (m_loop)
        pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
    m_context = nullptr;
    m_stream = nullptr;
    m_kick = nullptr;
    m_timer = nullptr;
    free(stream_.userBuffer[OUTPUT]);
    stream_.userBuffer[OUTPUT] = nullptr;
    free(stream_.deviceBuffer);
    stream_.deviceBuffer = nullptr;
    m_feeding = false;
    m_waiting = true;
    m_timedOut = false;
    m_failureReported = false;
}

void PulseAudioOutput::install(RtAudio& audio)
{
    BackEndSlot::replace(audio, new PulseBackend);
}

bool PulseAudioOutput::installedIn(RtAudio& audio)
{
    // Naming the protected member through this class is allowed and gives a pointer to a member of
    // RtAudio, which then works on any RtAudio object. The cast gives null for another back end.
    RtApi* RtAudio::*api = &PulseAudioOutput::rtapi_;
    return dynamic_cast<PulseBackend*>(audio.*api) != nullptr;
}
