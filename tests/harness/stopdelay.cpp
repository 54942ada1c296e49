// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a test: widens the window inside RtAudio's abort of a
// PulseAudio or ALSA stream, between its marking the stream stopped and its
// taking the stream's lock, by sleeping ADSR_STOP_DELAY_US microseconds
// before that lock. A thread preempted there on a loaded machine opens the
// same window; here every stop has it.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using LockFn = int (*)(pthread_mutex_t*);

struct Shim {
    LockFn lock = nullptr;
    useconds_t delay = 0;
    std::uintptr_t aborts[2] = {};

    Shim()
    {
        lock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        if (const char* us = std::getenv("ADSR_STOP_DELAY_US"))
            delay = useconds_t(std::atoi(us));
        const char* names[] = { "_ZN10RtApiPulse11abortStreamEv", "_ZN9RtApiAlsa11abortStreamEv" };
        for (int i = 0; i < 2; i++)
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
