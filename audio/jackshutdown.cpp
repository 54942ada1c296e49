// SPDX-License-Identifier: GPL-3.0-or-later
#include "jackshutdown.h"

#include "audio/audiostream.h"
#include "audio/jackthreads.h"
#include "audio/nextdefinition.h"

#include <jack/jack.h>

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Static initialisation runs on the thread that later runs main.
const std::thread::id guiThread = std::this_thread::get_id();

bool onGuiThread()
{
    return std::this_thread::get_id() == guiThread;
}

// A shutdown callback asked for. Never freed: a libjack thread may still be
// on its way out of the callback when its client closes (a few dozen bytes
// for each client that asked).
struct Registration {
    jack_client_t* client = nullptr;
    JackShutdownCallback callback = nullptr;
    void* arg = nullptr;
    // The stream's client: its callback was the library's and never runs.
    bool stream = false;
    bool open = true; // under the mutex
    std::atomic<bool> told { false };
    // The threads that called back, so that the close can wait for them.
    static constexpr int kReporters = 4;
    std::atomic<int> reporters { 0 };
    std::atomic<pid_t> reporterIds[kReporters] {};
};

std::mutex registryLock;
std::vector<Registration*> registrations; // the open clients'
Registration* streamRegistration = nullptr;
RtAudio* streamDac = nullptr;
// GUI thread: the RtAudio whose open is under way in a StreamOpen.
RtAudio* claimingDac = nullptr;
// A server's end was told since the last open: libjack's next open closes
// and deletes every client of the dead server.
std::atomic<bool> serverEnded { false };

void told(void* data)
{
    auto* r = static_cast<Registration*>(data);
    const int slot = r->reporters.fetch_add(1, std::memory_order_relaxed);
    if (slot < Registration::kReporters)
        r->reporterIds[slot].store(gettid(), std::memory_order_relaxed);
    {
        // Not for a client that is closing.
        std::lock_guard<std::mutex> lock(registryLock);
        if (!r->open)
            return;
        serverEnded.store(true, std::memory_order_release);
    }
    // libjack may call it from two threads (the process thread and the
    // notification thread): once is enough.
    if (r->told.exchange(true, std::memory_order_acq_rel) || r->stream)
        return;
    r->callback(r->arg);
}

// GUI thread, before a client opens after a server's end: the stream is
// closed, and the owners of the other clients that libjack will delete hear
// of their server's end first, if they have not yet.
void beforeOpen()
{
    if (!serverEnded.exchange(false, std::memory_order_acq_rel))
        return;
    {
        // Gone with the others, whether or not its own thread has told yet.
        std::lock_guard<std::mutex> lock(registryLock);
        if (streamRegistration)
            streamRegistration->told.store(true, std::memory_order_release);
    }
    JackShutdown::closeIfGone();
    std::vector<Registration*> untold;
    {
        std::lock_guard<std::mutex> lock(registryLock);
        for (Registration* r : registrations) {
            r->open = false;
            if (!r->told.exchange(true, std::memory_order_acq_rel) && !r->stream)
                untold.push_back(r);
        }
        registrations.clear();
        streamRegistration = nullptr;
    }
    for (Registration* r : untold)
        r->callback(r->arg);
}

bool threadAlive(pid_t id)
{
    return access(("/proc/self/task/" + std::to_string(id)).c_str(), F_OK) == 0;
}

} // namespace

JackShutdown::StreamOpen::StreamOpen(RtAudio& dac)
{
    claimingDac = &dac;
}

JackShutdown::StreamOpen::~StreamOpen()
{
    claimingDac = nullptr;
}

bool JackShutdown::closeIfGone()
{
    {
        std::lock_guard<std::mutex> lock(registryLock);
        if (!streamRegistration || !streamRegistration->told.load(std::memory_order_acquire)
            || !streamDac || !streamDac->isStreamOpen())
            return false;
    }
    // What the library printed when it closed the stream itself.
    std::cerr << "\nRtApiJack: the Jack server is shutting down this client ... stream stopped "
                 "and closed!!\n"
              << std::endl;
    closeStreamSafely(*streamDac);
    return true;
}

void JackShutdown::settle()
{
    Registration* r;
    {
        std::lock_guard<std::mutex> lock(registryLock);
        r = streamRegistration;
    }
    if (!r || !r->told.load(std::memory_order_acquire))
        return;
    // They end right after the callback (jackd's library); another library
    // may keep its thread, which is then not waited for any longer.
    constexpr qint64 kLongestMs = 200;
    QElapsedTimer waited;
    waited.start();
    const int count
        = std::min(r->reporters.load(std::memory_order_relaxed), Registration::kReporters);
    for (int i = 0; i < count; i++) {
        const pid_t id = r->reporterIds[i].load(std::memory_order_relaxed);
        while (id != 0 && threadAlive(id) && waited.elapsed() < kLongestMs)
            QThread::usleep(500);
    }
}

// The program's definitions of three libjack functions, in front of libjack's
// for every caller in the process (RtAudio, RtMidi and the program itself).
extern "C" {

void jack_on_shutdown(jack_client_t* client, JackShutdownCallback callback, void* arg)
{
    static const auto real
        = nextDefinition<void (*)(jack_client_t*, JackShutdownCallback, void*)>("jack_on_shutdown");
    auto* r = new Registration;
    r->client = client;
    r->callback = callback;
    r->arg = arg;
    {
        std::lock_guard<std::mutex> lock(registryLock);
        if (onGuiThread() && claimingDac) {
            r->stream = true;
            streamRegistration = r;
            streamDac = claimingDac;
            claimingDac = nullptr;
        }
        registrations.push_back(r);
    }
    real(client, &told, r);
}

jack_client_t* jack_client_open(
    const char* clientName, jack_options_t options, jack_status_t* status, ...)
{
    using Open = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);
    static const auto real = nextDefinition<Open>("jack_client_open");
    // The arguments the options announce, in the order libjack reads them.
    const char* more[4] = {};
    int count = 0;
    va_list args;
    va_start(args, status);
    for (const int option : { JackServerName, JackLoadName, JackLoadInit, JackSessionID })
        if (options & option)
            more[count++] = va_arg(args, const char*);
    va_end(args);
    const JackClientThreads::Opening opening;
    if (!onGuiThread())
        return real(clientName, options, status, more[0], more[1], more[2], more[3]);
    beforeOpen();
    // jackd, started a moment ago, now and then answers an open that comes
    // right after another client's close with a server error, and takes the
    // same open a little later: the first note after a restart of the server
    // would be silent. Such an open is made again, twice at most.
    jack_status_t ownStatus;
    jack_status_t* const answer = status ? status : &ownStatus;
    for (int tries = 1;; tries++) {
        jack_client_t* client
            = real(clientName, options, answer, more[0], more[1], more[2], more[3]);
        if (client || tries == 3 || !(*answer & JackServerError) || (*answer & JackServerFailed))
            return client;
        QThread::msleep(20);
    }
}

int jack_client_close(jack_client_t* client)
{
    static const auto real = nextDefinition<int (*)(jack_client_t*)>("jack_client_close");
    {
        std::lock_guard<std::mutex> lock(registryLock);
        for (auto it = registrations.begin(); it != registrations.end(); ++it) {
            if ((*it)->client != client)
                continue;
            (*it)->open = false;
            if (*it == streamRegistration)
                streamRegistration = nullptr;
            registrations.erase(it);
            break;
        }
    }
    return real(client);
}

} // extern "C"
