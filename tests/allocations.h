// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef ALLOCATIONS_H
#define ALLOCATIONS_H

// Allocation and lock counters for the calling thread, for the tests of code
// that runs on the audio thread: while `counting` is set, every allocation
// and every mutex lock on this thread is counted. It replaces the allocator
// and pthread_mutex_lock for the whole program, so one source file of a test
// binary includes it.
//
// The C allocator itself is counted, so a C library's allocations (as
// libsamplerate's) are seen too. A sanitizer brings an allocator of its own,
// which replacing malloc would bypass: there only operator new is counted,
// and COUNTS_C_ALLOCATIONS is not defined.

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long locks = 0;

void countAllocation()
{
    if (counting)
        allocations++;
}
} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define COUNTS_C_ALLOCATIONS 1
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size)
{
    countAllocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size)
{
    countAllocation();
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** p, size_t alignment, size_t size)
{
    countAllocation();
    *p = __libc_memalign(alignment, size);
    return *p ? 0 : ENOMEM;
}
void free(void* p)
{
    if (p)
        countAllocation();
    __libc_free(p);
}
}
#else
void* operator new(std::size_t size)
{
    countAllocation();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#endif

extern "C" int pthread_mutex_lock(pthread_mutex_t* m)
{
    using Fn = int (*)(pthread_mutex_t*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (counting)
        locks++;
    return real(m);
}

#endif // ALLOCATIONS_H
