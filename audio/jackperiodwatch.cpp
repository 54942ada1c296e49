// SPDX-License-Identifier: GPL-3.0-or-later
#include "jackperiodwatch.h"

#include "audio/audiostream.h"
#include "audio/jackthreads.h"
#include "audio/nextdefinition.h"
#include "audio/outputchoice.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// JACK's largest period, and the stream's most channels (two: see
// OutputChoice). The buffers hold a server's period and one of the
// library's: 128 KiB, touched only once a period is bridged.
constexpr unsigned int kMaxPeriod = 8192;
constexpr unsigned int kMaxChannels = 2;
constexpr unsigned int kHeld = 2 * kMaxPeriod;

// Looked up before main: the process thread never takes the lock of a
// function's first call.
using GetBuffer = void* (*)(jack_port_t*, jack_nframes_t);
const auto realGetBuffer = nextDefinition<GetBuffer>("jack_port_get_buffer");

// A stream's open is under way (on the GUI thread; read by whichever
// thread registers a port or a callback).
std::atomic<bool> streamOpening { false };
// The library's process callback for the stream (the same function for every
// stream it opens) and the period that stream was opened at; 0 until known.
std::atomic<JackProcessCallback> libraryProcess { nullptr };
std::atomic<unsigned int> openedPeriod { 0 };
// The stream's client and its output ports, in the library's order; set
// during the open, before the client runs.
std::atomic<jack_client_t*> streamClient { nullptr };
// Every output port is counted; more than the buffers hold, and the stream
// cannot be bridged.
jack_port_t* streamPorts[kMaxChannels] = {};
std::atomic<unsigned int> portCount { 0 };

// Process thread only, while the stream runs: what the library made and the
// ports have not had yet, from the start of each channel's buffer.
float held[kMaxChannels][kHeld];
unsigned int heldFrames = 0;
// Set on the process thread while the library renders into `held`.
thread_local bool intoHeld = false;

// For the GUI thread.
std::atomic<unsigned int> bridged { 0 };
std::atomic<long> lead { 0 };

int bridge(JackProcessCallback library, jack_nframes_t frames, unsigned int opened,
    unsigned int channels, void* arg)
{
    // Told before the library makes the buffers: the newest one (published
    // as it is made) begins `opened` before the end of what will have been
    // made; the period's first frame, which the device's latency is counted
    // from, lies `frames` plus what is then still held before that end.
    if (heldFrames < frames) {
        const unsigned int calls = (frames - heldFrames + opened - 1) / opened;
        lead.store(long(heldFrames) + long(calls - 1) * long(opened), std::memory_order_relaxed);
    }
    int result = 0;
    while (heldFrames < frames) {
        for (unsigned int c = 0; c < channels; c++)
            std::fill(held[c] + heldFrames, held[c] + heldFrames + opened, 0.0f);
        intoHeld = true;
        result |= library(opened, arg);
        intoHeld = false;
        heldFrames += opened;
    }
    for (unsigned int c = 0; c < channels; c++) {
        auto* out = static_cast<float*>(realGetBuffer(streamPorts[c], frames));
        if (out)
            std::memcpy(out, held[c], frames * sizeof(float));
        std::memmove(held[c], held[c] + frames, (heldFrames - frames) * sizeof(float));
    }
    heldFrames -= frames;
    if (bridged.exchange(frames, std::memory_order_relaxed) != frames)
        streamPeriodBridged(frames);
    return result;
}

int watchedProcess(jack_nframes_t frames, void* arg)
{
    const JackProcessCallback library = libraryProcess.load(std::memory_order_relaxed);
    const unsigned int opened = openedPeriod.load(std::memory_order_relaxed);
    if (opened == 0 || (frames == opened && heldFrames == 0)) {
        if (bridged.exchange(0, std::memory_order_relaxed) != 0) {
            lead.store(0, std::memory_order_relaxed);
            streamPeriodBridged(frames);
        }
        return library(frames, arg);
    }
    const unsigned int ports = portCount.load(std::memory_order_acquire);
    if (frames > kMaxPeriod || opened > kMaxPeriod || ports == 0 || ports > kMaxChannels) {
        streamPeriodSeen(frames);
        return library(frames, arg);
    }
    return bridge(library, frames, opened, ports, arg);
}

} // namespace

JackPeriodWatch::StreamOpen::StreamOpen()
{
    openedPeriod.store(0, std::memory_order_relaxed);
    streamClient.store(nullptr, std::memory_order_relaxed);
    portCount.store(0, std::memory_order_relaxed);
    heldFrames = 0;
    // Touched here, so that the process thread's first bridged period takes
    // no page faults.
    std::fill(&held[0][0], &held[0][0] + kMaxChannels * kHeld, 0.0f);
    bridged.store(0, std::memory_order_relaxed);
    lead.store(0, std::memory_order_relaxed);
    streamOpening.store(true, std::memory_order_relaxed);
}

JackPeriodWatch::StreamOpen::~StreamOpen()
{
    streamOpening.store(false, std::memory_order_relaxed);
}

void JackPeriodWatch::StreamOpen::expect(unsigned int frames)
{
    openedPeriod.store(frames, std::memory_order_relaxed);
}

unsigned int JackPeriodWatch::bridgedPeriod()
{
    return bridged.load(std::memory_order_relaxed);
}

long JackPeriodWatch::bridgeLead()
{
    return lead.load(std::memory_order_relaxed);
}

long JackPeriodWatch::deviceLatency(const std::string& device)
{
    jack_client_t* client = streamClient.load(std::memory_order_relaxed);
    if (!client)
        return -1;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    if (!ports)
        return -1;
    long latency = -1;
    for (const char** p = ports; *p; p++) {
        if (jackClientOf(*p) != device)
            continue;
        if (jack_port_t* port = jack_port_by_name(client, *p)) {
            jack_latency_range_t range { 0, 0 };
            jack_port_get_latency_range(port, JackPlaybackLatency, &range);
            latency = long(range.min);
        }
        break;
    }
    jack_free(ports);
    return latency;
}

extern "C" {

int jack_set_process_callback(jack_client_t* client, JackProcessCallback process, void* arg)
{
    using Set = int (*)(jack_client_t*, JackProcessCallback, void*);
    static const auto real = nextDefinition<Set>("jack_set_process_callback");
    if (!streamOpening.load(std::memory_order_relaxed) || !process)
        return real(client, process, arg);
    libraryProcess.store(process, std::memory_order_relaxed);
    streamClient.store(client, std::memory_order_relaxed);
    return real(client, &watchedProcess, arg);
}

jack_port_t* jack_port_register(jack_client_t* client, const char* name, const char* type,
    unsigned long flags, unsigned long bufferSize)
{
    using Register
        = jack_port_t* (*)(jack_client_t*, const char*, const char*, unsigned long, unsigned long);
    static const auto real = nextDefinition<Register>("jack_port_register");
    jack_port_t* port;
    {
        const JackClientThreads::PortChange change;
        port = real(client, name, type, flags, bufferSize);
    }
    if (!streamOpening.load(std::memory_order_relaxed) || !port || !(flags & JackPortIsOutput))
        return port;
    const unsigned int n = portCount.load(std::memory_order_relaxed);
    if (n < kMaxChannels)
        streamPorts[n] = port;
    portCount.store(n + 1, std::memory_order_release);
    return port;
}

void* jack_port_get_buffer(jack_port_t* port, jack_nframes_t frames)
{
    if (intoHeld) {
        // Only bridged streams render into `held`: their ports all fit.
        const unsigned int channels = portCount.load(std::memory_order_acquire);
        for (unsigned int c = 0; c < channels; c++)
            if (streamPorts[c] == port)
                return held[c] + heldFrames;
    }
    return realGetBuffer(port, frames);
}

} // extern "C"
