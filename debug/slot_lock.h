// Per-slot sequence locks for the rings a freeze dump copies from another
// thread. A slot's lock is odd while the emulation thread rewrites the slot;
// the writer pays a load and two stores (the fences cost nothing on x86).
#pragma once

template <typename L>
static inline L slot_write_begin(L* lock)
{
    const L odd = (L)(__atomic_load_n(lock, __ATOMIC_RELAXED) + 1);
    __atomic_store_n(lock, odd, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    return odd;
}

template <typename L>
static inline void slot_write_end(L* lock, L odd)
{
    __atomic_store_n(lock, (L)(odd + 1), __ATOMIC_RELEASE);
}
