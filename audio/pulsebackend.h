// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PULSEBACKEND_H
#define PULSEBACKEND_H

#include "audio/pulsesink.h"

#include <RtAudio.h>

#include <pulse/pulseaudio.h>

#include <string>
#include <vector>

// RtAudio's PulseAudio back end as the program has it: libpulse's
// asynchronous API on its threaded main loop, where each buffer is made in
// the stream's write callback, when the server asks for it, and handed on at
// once. RtAudio's own makes a buffer and then waits in libpulse's blocking
// write until the server has room for it, so a key release taken at the
// buffer was heard up to a buffer later; its thread and libpulse's then
// handed every buffer over between them.
//
// A device is a sink, named by its description, the default sink first;
// the stream opens it by its name, so two sinks of one description stay
// apart. A sink that sat idle far ahead is restarted after the open
// (restartIdleSink, pulsesink.h). The stream asks the server for a queue
// of kPulseQueueFrames through its buffer attributes, the latency adjusted
// as a whole; libpulse puts a PULSE_LATENCY_MSEC of the user's in their
// place. Its latency is read off the server's answer: the queue granted
// and the sink's part of it.
//
// A stop feeds the server no more and lets it play what it holds; an abort
// also drops that with the stream's flush. Both take effect at once, from
// any thread, under the main loop's lock, and a start after them is never
// undone: the stream is never corked, so its sink stays as awake as with
// RtAudio's own. The callback's 1 and 2 stop and abort as RtAudio's do.
// Output only, one stream at a time; the stream's status is always 0.
class PulseBackend : public RtApi {
public:
    PulseBackend() = default;
    ~PulseBackend() override;
    PulseBackend(const PulseBackend&) = delete;
    PulseBackend& operator=(const PulseBackend&) = delete;

    RtAudio::Api getCurrentApi() override { return RtAudio::LINUX_PULSE; }
    unsigned int getDeviceCount() override;
    RtAudio::DeviceInfo getDeviceInfo(unsigned int device) override;
    void closeStream() override;
    void startStream() override;
    void stopStream() override;
    void abortStream() override;

protected:
    bool probeDeviceOpen(unsigned int device, StreamMode mode, unsigned int channels,
        unsigned int firstChannel, unsigned int sampleRate, RtAudioFormat format,
        unsigned int* bufferSize, RtAudio::StreamOptions* options) override;

private:
    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onWrite(pa_stream* stream, size_t bytes, void* self);
    static void onUnderflow(pa_stream* stream, void* self);
    static void onStarted(pa_stream* stream, void* self);
    static void onKick(pa_mainloop_api* api, pa_defer_event* event, void* self);
    static void onLoopStarted(pa_mainloop_api* api, void* self);
    static void onTimeout(
        pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
    static void onSignal(pa_stream* stream, int success, void* self);

    // Under the lock, on the opening thread: waits until `done()`, false if
    // the open timed out first.
    template <typename Done> bool waitUntil(Done done);
    bool connect(unsigned int device, const RtAudio::StreamOptions* options);
    long queueLatency() const;
    // Main loop thread: makes and writes every buffer the server has room for.
    void fill();
    void stopFeeding(bool flush);
    // A stop (flush false) or an abort, named `call` in its warnings.
    void halt(const char* call, bool flush);
    // Stops the main loop and frees the connection and the buffers.
    void release();

    std::vector<PulseSink> m_sinks;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    pa_defer_event* m_kick = nullptr;
    pa_time_event* m_timer = nullptr;
    // One buffer as the server takes it; the least room a buffer is made for.
    size_t m_bufferBytes = 0;
    size_t m_request = 0;
    // Under the lock: whether the stream is fed; whether the server waits for
    // data before it plays (opened, flushed, underrun); whether the open
    // gave up; whether a failure has been reported.
    bool m_feeding = false;
    bool m_waiting = true;
    bool m_timedOut = false;
    bool m_failureReported = false;
    bool m_signalled = false;
    // The main loop thread's real-time priority, when the options ask for one.
    int m_priority = 0;
};

// Gives an RtAudio the program's PulseAudio back end in place of RtAudio's own.
class PulseAudioOutput : public RtAudio {
public:
    // `audio` has no stream open; its back end, whatever it was, is replaced.
    static void install(RtAudio& audio);
    // Whether `audio` plays through it.
    static bool installedIn(RtAudio& audio);
};

#endif // PULSEBACKEND_H
