// Thread stack bounds from pthread_getattr_np, cached per thread.

#include "platform/stack.h"

#include <pthread.h>

void platform_thread_stack_bounds(uintptr_t* lo, uintptr_t* hi)
{
    thread_local uintptr_t s_lo, s_hi;
    if (!s_hi) {
        pthread_attr_t attr;
        void* base = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &base, &size);
            pthread_attr_destroy(&attr);
        }
        s_lo = (uintptr_t)base;
        s_hi = (uintptr_t)base + size;
    }
    *lo = s_lo;
    *hi = s_hi;
}
