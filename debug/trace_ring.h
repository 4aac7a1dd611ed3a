// Storage and the dump walk shared by the trace rings of the store and I/O
// hooks. A ring has a power-of-two capacity, a count of records ever written
// and a head (the slot of the next record); record n sits in slot n mod
// capacity and carries n.
#pragma once

#include <cstddef>

#include "runtime/psx_runtime.h"

// Zero-filled memory of bytes for a ring that lives for the run; null when it
// cannot be had. Pages stay uncommitted until a record lands on them.
void* trace_ring_alloc(std::size_t bytes);
// Zeroes a ring from trace_ring_alloc again, handing its pages back.
void trace_ring_zero(void* ring, std::size_t bytes);
// A ring of entries records at *ring, allocated when missing and emptied
// when not; false when it cannot be had.
template <class T> bool trace_ring_ready(T** ring, u32 entries)
{
    if (!*ring)
        *ring = (T*)trace_ring_alloc(sizeof(T) * entries);
    else
        trace_ring_zero(*ring, sizeof(T) * entries);
    return *ring != nullptr;
}

// Visits the records held, oldest first (slot 0 on, or the head once the ring
// has wrapped) or newest first (back from head - 1). emit(slot) returns 1 for
// a record it listed, 0 for one its filters skipped, -1 to stop (its reply is
// nearly full). Stops after count listed records; returns how many were.
template <class Emit> u32 trace_ring_walk(u64 total, u32 capacity, u32 head, bool newest, u32 count, Emit&& emit)
{
    const u32 mask = capacity - 1;
    const u32 available = total < capacity ? (u32)total : capacity;
    u32 slot = newest ? (head - 1) & mask : total < capacity ? 0 : head & mask;
    u32 emitted = 0;
    for (u32 i = 0; i < available && emitted < count; i++) {
        const int r = emit(slot);
        if (r < 0)
            break;
        emitted += (u32)r;
        slot = (newest ? slot - 1 : slot + 1) & mask;
    }
    return emitted;
}
