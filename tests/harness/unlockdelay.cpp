// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a test: every release of a lock that libjack makes comes
// ADSR_UNLOCK_DELAY_US microseconds later, and so does every lock it takes on
// a thread other than the main one, the time spent busy (no cancellation
// point) before the call. A notification thread that wakes late and is
// preempted while it holds libjack's lock, on a loaded machine, opens the
// same window; here every notice has it.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using MutexFn = int (*)(pthread_mutex_t*);

std::int64_t nowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Shim {
    MutexFn lock = nullptr;
    MutexFn unlock = nullptr;
    std::int64_t delayNs = 0;
    // libjack's code in memory.
    std::uintptr_t from = 0, to = 0;
    bool searched = false;

    Shim()
    {
        lock = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        unlock = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, "pthread_mutex_unlock"));
        if (const char* us = std::getenv("ADSR_UNLOCK_DELAY_US"))
            delayNs = std::int64_t(std::atol(us)) * 1000;
    }

    // libjack is loaded after this library: looked for at the first release.
    void findLibjack()
    {
        searched = true;
        dl_iterate_phdr(
            [](dl_phdr_info* object, size_t, void* data) {
                if (!object->dlpi_name || !std::strstr(object->dlpi_name, "/libjack.so"))
                    return 0;
                auto* s = static_cast<Shim*>(data);
                for (int k = 0; k < object->dlpi_phnum; k++) {
                    const ElfW(Phdr)& segment = object->dlpi_phdr[k];
                    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X)) {
                        s->from = object->dlpi_addr + segment.p_vaddr;
                        s->to = s->from + segment.p_memsz;
                    }
                }
                return 1;
            },
            this);
    }

    bool fromLibjack(void* returnAddress)
    {
        if (!searched)
            findLibjack();
        const auto at = reinterpret_cast<std::uintptr_t>(returnAddress);
        return from <= at && at < to;
    }

    void wait() const
    {
        const std::int64_t until = nowNs() + delayNs;
        while (nowNs() < until) { }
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
    if (s.delayNs && gettid() != getpid() && s.fromLibjack(__builtin_return_address(0)))
        s.wait();
    return s.lock(mutex);
}

extern "C" int pthread_mutex_unlock(pthread_mutex_t* mutex)
{
    Shim& s = shim();
    if (s.delayNs && s.fromLibjack(__builtin_return_address(0)))
        s.wait();
    return s.unlock(mutex);
}
