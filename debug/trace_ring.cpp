// Trace-ring storage: anonymous mappings, so that a ring of 128 MiB costs
// only the pages the run writes, and a reset gives them back instead of
// writing zeros over all of them.

#include "debug/trace_ring.h"

#include <sys/mman.h>

#include <cstring>

void* trace_ring_alloc(std::size_t bytes)
{
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void trace_ring_zero(void* ring, std::size_t bytes)
{
    if (!ring)
        return;
    // A private anonymous page reads zero again once it is dropped.
    if (madvise(ring, bytes, MADV_DONTNEED) != 0)
        std::memset(ring, 0, bytes);
}
