// SPDX-License-Identifier: GPL-3.0-or-later
#include "jackthreads.h"

#include "audio/nextdefinition.h"

#include <cerrno>
#include <new>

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
    opening = true;
}

JackClientThreads::Opening::~Opening()
{
    opening = m_outer;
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
    if (!cancelOnlyInRead)
        return real(fd, buffer, count);
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    const ssize_t got = real(fd, buffer, count);
    const int error = errno;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    errno = error;
    return got;
}

} // extern "C"
