// A fixed number of opaque snapshot blobs keyed by a 32-bit tick: rewind's
// in-memory containers, one per captured frame. The ring owns what it holds
// (heap blobs, released with free()); when it is full a new tick evicts the
// smallest one. It knows nothing of what a blob holds: the two delegating
// operations let a client produce and consume blobs through callbacks.
#pragma once

#include <stddef.h>

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RBE_SNAP_RING_DEFAULT_DEPTH 40u
#define RBE_SNAP_RING_MAX_DEPTH 512u

typedef struct RbeSnapEntry {
    u32 used;
    u32 tick;
    void* blob;
    u64 size;
} RbeSnapEntry;

typedef struct RbeSnapRing {
    RbeSnapEntry* entries;
    u32 depth;
    u32 count;
    u32 cursor; // where the search for a free slot starts
} RbeSnapRing;

// save: a new heap blob for the tick, non-zero on success; load: the client's result.
typedef struct RbeSnapOps {
    void* context;
    int (*save)(void* context, u32 tick, void** out_blob, u64* out_size);
    int (*load)(void* context, u32 tick, const void* blob, u64 size);
} RbeSnapOps;

// Depth 0 gives 40, above 512 gives 512; null when memory runs out.
RbeSnapRing* rbe_snap_ring_create(u32 depth);
// Releases every blob, the slots and the ring; null is ignored.
void rbe_snap_ring_destroy(RbeSnapRing* ring);
void rbe_snap_ring_clear(RbeSnapRing* ring);
// Queries of a null ring answer 0.
u32 rbe_snap_ring_depth(const RbeSnapRing* ring);
u32 rbe_snap_ring_count(const RbeSnapRing* ring);
int rbe_snap_ring_has(const RbeSnapRing* ring, u32 tick);
// Takes the blob under tick: replaces the same tick's, fills a free slot, or
// evicts the smallest tick. 0 (the blob stays the caller's) for a null ring
// or blob or a size of 0.
int rbe_snap_ring_store(RbeSnapRing* ring, u32 tick, void* blob, u64 size);
// The same, handing the blob the store displaced (the same tick's, or the
// evicted one) back to the caller instead of releasing it: a capture can
// write its next container into memory that is already faulted in.
int rbe_snap_ring_store_swap(RbeSnapRing* ring, u32 tick, void* blob, u64 size, void** out_old, u64* out_old_size);
// The blob under tick, still the ring's, and its size; null and 0 when absent.
const void* rbe_snap_ring_peek(const RbeSnapRing* ring, u32 tick, u64* out_size);
// ops.save's blob stored under tick: the store's result, or the callback's 0.
int rbe_snap_ring_save(RbeSnapRing* ring, u32 tick, const RbeSnapOps* ops);
// ops.load on the tick's blob; 0 when it is absent or empty, or ops lacks load.
int rbe_snap_ring_load(const RbeSnapRing* ring, u32 tick, const RbeSnapOps* ops);
// 1 when the tick was there (its blob released).
int rbe_snap_ring_drop_tick(RbeSnapRing* ring, u32 tick);
// Releases every tick greater than the given one; how many went.
u32 rbe_snap_ring_drop_after(RbeSnapRing* ring, u32 tick);
// The smallest and largest tick held; 0 when none is.
u32 rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);
u32 rbe_snap_ring_newest_tick(const RbeSnapRing* ring);

#ifdef __cplusplus
}
#endif
