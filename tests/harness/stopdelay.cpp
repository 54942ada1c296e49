// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a test: sleeps ADSR_STOP_DELAY_US microseconds before a
// stop takes the stream's lock. A thread preempted there on a loaded machine
// opens the same window; here every stop has it.
// - RtAudio's ALSA back end marks the stream stopped in its abort before it
//   takes the stream's lock: the sleep goes in between.
// - The program's PulseAudio back end checks the stream's state and then
//   takes libpulse's main loop lock for its start, stop and abort, which the
//   GUI thread (the process's first) calls: each of its waits for that lock
//   is preceded by the sleep, while libpulse's thread, which holds the lock
//   whenever it runs the stream's callbacks, goes on.
#include <dlfcn.h>
#include <pthread.h>
#include <pulse/thread-mainloop.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using LockFn = int (*)(pthread_mutex_t*);
using LoopLockFn = void (*)(pa_threaded_mainloop*);

struct Shim {
    LockFn lock = nullptr;
    LoopLockFn loopLock = nullptr;
    useconds_t delay = 0;
    std::uintptr_t aborts[1] = {};

    Shim()
    {
        lock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        loopLock = reinterpret_cast<LoopLockFn>(dlsym(RTLD_NEXT, "pa_threaded_mainloop_lock"));
        if (const char* us = std::getenv("ADSR_STOP_DELAY_US"))
            delay = useconds_t(std::atoi(us));
        const char* names[] = { "_ZN9RtApiAlsa11abortStreamEv" };
        for (int i = 0; i < 1; i++)
            aborts[i] = reinterpret_cast<std::uintptr_t>(dlsym(RTLD_DEFAULT, names[i]));
    }

    bool calledFromAbort(void* returnAddress) const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(returnAddress);
        for (std::uintptr_t start : aborts) {
            if (!start || at < start || at > start + 0x1000)
                continue;
            Dl_info info;
            if (dladdr(returnAddress, &info) && info.dli_sname
                && std::strstr(info.dli_sname, "abortStream"))
                return true;
        }
        return false;
    }
};

Shim& shim()
{
    static Shim s;
    return s;
}

} // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    Shim& s = shim();
    if (s.delay && s.calledFromAbort(__builtin_return_address(0)))
        usleep(s.delay);
    return s.lock(mutex);
}

extern "C" void pa_threaded_mainloop_lock(pa_threaded_mainloop* loop)
{
    Shim& s = shim();
    if (s.delay && syscall(SYS_gettid) == getpid())
        usleep(s.delay);
    s.loopLock(loop);
}
