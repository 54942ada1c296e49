// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulseroom.h"

#include "audio/nextdefinition.h"

#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// The thread that opens a stream, while it does.
std::atomic<std::thread::id> openingThread {};

// What the open made; read by the stream's thread, which the library starts
// after the open has made both.
std::atomic<pa_threaded_mainloop*> mainloop { nullptr };
std::atomic<pa_stream*> stream { nullptr };

bool opening()
{
    return openingThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

} // namespace

PulseRoom::StreamOpen::StreamOpen()
{
    openingThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

PulseRoom::StreamOpen::~StreamOpen()
{
    openingThread.store(std::thread::id {}, std::memory_order_relaxed);
}

void PulseRoom::forget()
{
    stream.store(nullptr, std::memory_order_relaxed);
    mainloop.store(nullptr, std::memory_order_relaxed);
}

namespace {

// Bytes of room a buffer of `frames` waits for. A server that has not yet
// started the stream, or stopped it on an underrun, asks for nothing more
// until it holds its `prebuf` bytes: no more room than leaves it that much
// is waited for, so the queue always fills.
size_t roomFor(pa_stream* s, unsigned int frames)
{
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(s);
    const size_t buffer = frames * pa_frame_size(pa_stream_get_sample_spec(s));
    if (!attr || attr->prebuf >= attr->tlength)
        return std::min<size_t>(buffer, 1);
    return std::min<size_t>(buffer, attr->tlength - attr->prebuf);
}

// PipeWire's pulse service counts its queue its own way: stopped on an
// underrun, it can ask for less than the room above and wait for data that
// this would wait for it to ask. Its timing reports (libpulse asks for them
// while the stream plays, and wakes the wait with each) say so.
bool serverWaits(pa_stream* s)
{
    const pa_timing_info* timing = pa_stream_get_timing_info(s);
    return timing && !timing->playing;
}

} // namespace

long PulseRoom::laterFrames(unsigned int bufferFrames)
{
    pa_stream* const s = stream.load(std::memory_order_acquire);
    pa_threaded_mainloop* const m = mainloop.load(std::memory_order_acquire);
    if (!s || !m)
        return 0;
    pa_threaded_mainloop_lock(m);
    const long frames
        = long(roomFor(s, bufferFrames) / pa_frame_size(pa_stream_get_sample_spec(s)));
    pa_threaded_mainloop_unlock(m);
    return frames;
}

void PulseRoom::waitForBuffer(unsigned int frames)
{
    pa_stream* const s = stream.load(std::memory_order_acquire);
    pa_threaded_mainloop* const m = mainloop.load(std::memory_order_acquire);
    if (!s || !m)
        return;
    pa_threaded_mainloop_lock(m);
    const size_t wanted = roomFor(s, frames);
    while (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
        const size_t room = pa_stream_writable_size(s);
        if (room == size_t(-1) || room >= wanted || serverWaits(s))
            break;
        // Woken by every request of the server, every timing report and
        // every change of the stream's state (libpulse's simple API signals
        // on all three).
        pa_threaded_mainloop_wait(m);
    }
    pa_threaded_mainloop_unlock(m);
}

extern "C" {

pa_threaded_mainloop* pa_threaded_mainloop_new(void)
{
    using New = pa_threaded_mainloop* (*)();
    static const auto real = nextDefinition<New>("pa_threaded_mainloop_new");
    pa_threaded_mainloop* m = real();
    if (opening())
        mainloop.store(m, std::memory_order_release);
    return m;
}

int pa_stream_connect_playback(pa_stream* s, const char* dev, const pa_buffer_attr* attr,
    pa_stream_flags_t flags, const pa_cvolume* volume, pa_stream* syncStream)
{
    using Connect = int (*)(pa_stream*, const char*, const pa_buffer_attr*, pa_stream_flags_t,
        const pa_cvolume*, pa_stream*);
    static const auto real = nextDefinition<Connect>("pa_stream_connect_playback");
    const int result = real(s, dev, attr, flags, volume, syncStream);
    if (opening() && result == 0)
        stream.store(s, std::memory_order_release);
    return result;
}

} // extern "C"
