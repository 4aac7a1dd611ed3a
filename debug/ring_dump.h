// One-piece ring dumps of the device commands: a reply buffer sized from the
// requested count, a "total"/"oldest" header, and the closing "emitted".
#pragma once

#include <cstddef>
#include <cstdio>

#include "debug/debug_commands.h"

// The text length after an append that snprintf may have cut at size.
inline size_t ring_dump_grown(size_t len, int n, size_t size)
{
    return n < 0 ? len : len + static_cast<size_t>(n) < size ? len + static_cast<size_t>(n) : size - 1;
}

// The oldest sequence a ring of capacity still holds after total records.
inline u64 ring_dump_oldest(u64 total, u64 capacity) { return total > capacity ? total - capacity : 0; }

// A one-piece dump's buffer of count records of per_entry bytes with its
// header written: "total", "oldest" and the opened "entries" list; false after
// the "oom" reply.
struct RingDump {
    char* buf;
    size_t size, len;
};
inline bool ring_dump_open(RingDump& d, int id, int count, size_t per_entry, u64 total, u64 oldest)
{
    d.size = static_cast<size_t>(count) * per_entry + 256;
    d.buf = debug_reply_buffer(id, d.size, "oom");
    if (!d.buf)
        return false;
    d.len = ring_dump_grown(0,
                  std::snprintf(d.buf, d.size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[",
                                id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest)),
                  d.size);
    return true;
}

inline void ring_dump_close(RingDump& d, int emitted)
{
    std::snprintf(d.buf + d.len, d.size - d.len, "],\"emitted\":%d}", emitted);
    debug_reply_send_free(d.buf);
}

