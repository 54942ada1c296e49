// SPDX-License-Identifier: GPL-3.0-or-later
#include "jackthreads.h"

#include "audio/nextdefinition.h"

#include <jack/jack.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// This thread is inside an open of a client.
thread_local bool opening = false;
// This thread was started inside one.
thread_local bool startedInOpen = false;
// This thread takes a cancel only while it waits in read().
thread_local bool cancelOnlyInRead = false;

struct Start {
    void* (*routine)(void*);
    void* arg;
};

// The notification threads that are between two reads of the server's
// socket, and whether a change of a client's ports holds them back.
std::mutex noticesLock;
std::condition_variable noticesChanged;
int handling = 0; // under noticesLock
bool portsChanging = false; // under noticesLock
// This thread counts in `handling`.
thread_local bool handlingHere = false;
// This thread is inside a change of a client's ports.
thread_local bool changingHere = false;

// The notification threads waiting in a read, and the socket each reads
// (under noticesLock; no thread: a free slot).
struct Reader {
    pid_t thread = 0;
    int socket = -1;
};
constexpr int kReaders = 64;
Reader readers[kReaders];
thread_local int readerSlot = -1;

// How long an open waits for the threads of a server that went away.
constexpr std::chrono::milliseconds kLongestEnd { 500 };

// No wait for the others is longer: a notification thread that is not back
// in its read by then is not waited for, and the change goes ahead as libjack
// would have it.
constexpr std::chrono::milliseconds kLongestHold { 200 };

// Under noticesLock.
void stopCounting()
{
    if (handlingHere)
        handling--;
    handlingHere = false;
    if (readerSlot >= 0)
        readers[readerSlot] = {};
    readerSlot = -1;
}

// Wherever a notification thread ends: cancelled in its read, or after a
// read that failed.
struct CountedUntilExit {
    ~CountedUntilExit()
    {
        {
            std::lock_guard<std::mutex> lock(noticesLock);
            stopCounting();
        }
        noticesChanged.notify_all();
    }
};
thread_local CountedUntilExit countedUntilExit;

// Before a notification thread's read: it waits for the server.
void enterRead(int socket)
{
    (void)&countedUntilExit;
    {
        std::lock_guard<std::mutex> lock(noticesLock);
        stopCounting();
        for (int i = 0; i < kReaders && readerSlot < 0; i++) {
            if (readers[i].thread == 0) {
                readers[i] = { gettid(), socket };
                readerSlot = i;
            }
        }
    }
    noticesChanged.notify_all();
}

// After it, with cancellation disabled (a wait on a condition is a
// cancellation point): it handles what it read, unless a change of ports
// holds it back first. Bounded as well: a library whose change of ports waits
// for its notification thread elsewhere than in a read is slowed, never
// stopped.
void leaveRead()
{
    std::unique_lock<std::mutex> lock(noticesLock);
    noticesChanged.wait_for(lock, kLongestHold, [] { return !portsChanging; });
    stopCounting();
    handling++;
    handlingHere = true;
}

// Under noticesLock.
bool aServerHungUp()
{
    for (const Reader& reader : readers) {
        if (reader.thread == 0)
            continue;
        pollfd socket { reader.socket, POLLRDHUP, 0 };
        if (poll(&socket, 1, 0) > 0 && (socket.revents & (POLLRDHUP | POLLHUP)))
            return true;
    }
    return false;
}

void awaitServerEnds()
{
    std::unique_lock<std::mutex> lock(noticesLock);
    const auto until = std::chrono::steady_clock::now() + kLongestEnd;
    while (handling > 0 || aServerHungUp()) {
        if (noticesChanged.wait_until(lock, until) == std::cv_status::timeout)
            return;
    }
}

void holdNotices()
{
    std::unique_lock<std::mutex> lock(noticesLock);
    // Another thread's change, which ends at its next read or return.
    noticesChanged.wait_for(lock, kLongestHold, [] { return !portsChanging; });
    portsChanging = true;
    noticesChanged.wait_for(lock, kLongestHold, [] { return handling == 0; });
}

void letNoticesOn()
{
    {
        std::lock_guard<std::mutex> lock(noticesLock);
        portsChanging = false;
    }
    noticesChanged.notify_all();
}

void* startFromOpen(void* start)
{
    const Start s = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    startedInOpen = true;
    return s.routine(s.arg);
}

} // namespace

JackClientThreads::Opening::Opening()
    : m_outer(opening)
{
    if (!m_outer && !handlingHere)
        awaitServerEnds();
    opening = true;
}

JackClientThreads::Opening::~Opening()
{
    opening = m_outer;
}

JackClientThreads::PortChange::PortChange()
    : m_holds(!handlingHere && !changingHere)
{
    if (!m_holds)
        return;
    holdNotices();
    changingHere = true;
}

JackClientThreads::PortChange::~PortChange()
{
    if (!m_holds)
        return;
    changingHere = false;
    letNoticesOn();
}

extern "C" {

int pthread_create(
    pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = nextDefinition<Create>("pthread_create");
    if (!opening)
        return real(thread, attr, routine, arg);
    auto* start = new (std::nothrow) Start { routine, arg };
    if (!start)
        return EAGAIN;
    const int error = real(thread, attr, startFromOpen, start);
    if (error != 0)
        delete start;
    return error;
}

int pthread_setcanceltype(int type, int* oldType)
{
    static const auto real = nextDefinition<int (*)(int, int*)>("pthread_setcanceltype");
    if (!startedInOpen || type != PTHREAD_CANCEL_ASYNCHRONOUS)
        return real(type, oldType);
    const int error = real(PTHREAD_CANCEL_DEFERRED, oldType);
    if (error == 0) {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        cancelOnlyInRead = true;
    }
    return error;
}

ssize_t read(int fd, void* buffer, size_t count)
{
    static const auto real = nextDefinition<ssize_t (*)(int, void*, size_t)>("read");
    if (changingHere) {
        // The server's answer to the change may need the notification
        // threads: they go on while it is awaited.
        letNoticesOn();
        const ssize_t got = real(fd, buffer, count);
        const int error = errno;
        holdNotices();
        errno = error;
        return got;
    }
    if (!cancelOnlyInRead)
        return real(fd, buffer, count);
    enterRead(fd);
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    const ssize_t got = real(fd, buffer, count);
    const int error = errno;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    leaveRead();
    errno = error;
    return got;
}

// jack_port_register's definition is the stream period watch's, which takes
// a PortChange too.
int jack_port_unregister(jack_client_t* client, jack_port_t* port)
{
    static const auto real
        = nextDefinition<int (*)(jack_client_t*, jack_port_t*)>("jack_port_unregister");
    const JackClientThreads::PortChange change;
    return real(client, port);
}

} // extern "C"
