// SPDX-License-Identifier: GPL-3.0-or-later
#include "jackperiodwatch.h"

#include "audio/audiostream.h"

#include <jack/jack.h>

#include <atomic>

#include <dlfcn.h>

namespace {

// GUI thread: a stream's open is under way.
bool streamOpening = false;
// The library's process callback for the stream (the same function for every
// stream it opens) and the period that stream was opened at; 0 until known.
std::atomic<JackProcessCallback> libraryProcess { nullptr };
std::atomic<unsigned int> openedPeriod { 0 };

int watchedProcess(jack_nframes_t frames, void* arg)
{
    const unsigned int opened = openedPeriod.load(std::memory_order_relaxed);
    if (opened != 0 && frames != opened)
        streamPeriodSeen(frames);
    return libraryProcess.load(std::memory_order_relaxed)(frames, arg);
}

} // namespace

JackPeriodWatch::StreamOpen::StreamOpen()
{
    openedPeriod.store(0, std::memory_order_relaxed);
    streamOpening = true;
}

JackPeriodWatch::StreamOpen::~StreamOpen()
{
    streamOpening = false;
}

void JackPeriodWatch::StreamOpen::expect(unsigned int frames)
{
    openedPeriod.store(frames, std::memory_order_relaxed);
}

extern "C" int jack_set_process_callback(
    jack_client_t* client, JackProcessCallback process, void* arg)
{
    using Set = int (*)(jack_client_t*, JackProcessCallback, void*);
    static const auto real = reinterpret_cast<Set>(dlsym(RTLD_NEXT, "jack_set_process_callback"));
    if (!streamOpening || !process)
        return real(client, process, arg);
    libraryProcess.store(process, std::memory_order_relaxed);
    return real(client, &watchedProcess, arg);
}
