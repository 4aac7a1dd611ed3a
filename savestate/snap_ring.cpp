// The snapshot ring. Lookups by tick scan the slots from index 0; free slots
// are searched from the cursor, which follows the last slot filled, so
// consecutive captures land in consecutive slots.

#include "savestate/snap_ring.h"

#include <cstdlib>

namespace {

// Keeps blobs in a fixed array of slots and finds them by tick with a linear scan. Storing reuses
// the slot of the same tick, else a free one, else the slot of the smallest tick; a stored blob
// belongs to the ring until it is displaced, dropped or cleared. The count must equal the number
// of used slots, because storing relies on it to know that a free slot exists. Pointers handed out
// by peeking are good only until that blob is replaced or released.
RbeSnapEntry* find(const RbeSnapRing* ring, u32 tick)
{
    if (!ring)
        return nullptr;
    for (u32 i = 0; i < ring->depth; i++)
        if (ring->entries[i].used && ring->entries[i].tick == tick)
            return &ring->entries[i];
    return nullptr;
}

// Frees the blob and marks the slot free while keeping count in step. The cursor stays put, since
// the search for a free slot wraps round the whole array.
void release(RbeSnapRing* ring, RbeSnapEntry& e)
{
    std::free(e.blob);
    e = RbeSnapEntry{};
    if (ring->count > 0)
        ring->count--;
}

u32 index_of(const RbeSnapRing* ring, const RbeSnapEntry* e) { return (u32)(e - ring->entries); }

} // namespace

RbeSnapRing* rbe_snap_ring_create(u32 depth)
{
    if (depth == 0)
        depth = RBE_SNAP_RING_DEFAULT_DEPTH;
    if (depth > RBE_SNAP_RING_MAX_DEPTH)
        depth = RBE_SNAP_RING_MAX_DEPTH;
    RbeSnapRing* ring = (RbeSnapRing*)std::calloc(1, sizeof(RbeSnapRing));
    if (!ring)
        return nullptr;
    // Zeroed memory makes each slot start unused with a null blob, which the scans and free depend
    // on.
    ring->entries = (RbeSnapEntry*)std::calloc(depth, sizeof(RbeSnapEntry));
    if (!ring->entries) {
        std::free(ring);
        return nullptr;
    }
    ring->depth = depth;
    return ring;
}

void rbe_snap_ring_destroy(RbeSnapRing* ring)
{
    if (!ring)
        return;
    // Blobs go first, while the slot array that points to them still exists.
    rbe_snap_ring_clear(ring);
    std::free(ring->entries);
    std::free(ring);
}

void rbe_snap_ring_clear(RbeSnapRing* ring)
{
    if (!ring)
        return;
    // Goes over unused slots as well; their blob is null, which free accepts.
    for (u32 i = 0; i < ring->depth; i++) {
        std::free(ring->entries[i].blob);
        ring->entries[i] = RbeSnapEntry{};
    }
    ring->count = 0;
    ring->cursor = 0;
}

u32 rbe_snap_ring_depth(const RbeSnapRing* ring) { return ring ? ring->depth : 0; }
u32 rbe_snap_ring_count(const RbeSnapRing* ring) { return ring ? ring->count : 0; }
int rbe_snap_ring_has(const RbeSnapRing* ring, u32 tick) { return find(ring, tick) ? 1 : 0; }

int rbe_snap_ring_store_swap(RbeSnapRing* ring, u32 tick, void* blob, u64 size, void** out_old, u64* out_old_size)
{
    // Cleared before the checks, so after a refused store the caller does not mistake an old value
    // for a returned blob.
    if (out_old)
        *out_old = nullptr;
    if (out_old_size)
        *out_old_size = 0;
    if (!ring || !blob || size == 0)
        return 0;
    RbeSnapEntry* slot = find(ring, tick);
    if (!slot && ring->count < ring->depth) {
        // Starts at the cursor and wraps: with depth 4 and cursor 3 it tries 3, 0, 1, 2. A count
        // below depth guarantees that a free slot turns up.
        for (u32 n = 0; n < ring->depth && !slot; n++) {
            RbeSnapEntry& e = ring->entries[(ring->cursor + n) % ring->depth];
            if (!e.used)
                slot = &e;
        }
        ring->count++;
        ring->cursor = (index_of(ring, slot) + 1) % ring->depth;
    } else if (!slot) {
        // The ring is full, so one blob leaves as one enters and count does not change. The
        // smallest tick goes even if the new tick is smaller still: storing 3 over 5, 6, 7 evicts
        // 5.
        slot = &ring->entries[0];
        for (u32 i = 1; i < ring->depth; i++)
            if (ring->entries[i].tick < slot->tick)
                slot = &ring->entries[i];
        ring->cursor = (index_of(ring, slot) + 1) % ring->depth;
    }
    // Handing back needs both outputs, as a blob without its size is of little use; with either
    // one missing the displaced blob is freed. A slot that was free gives null and 0.
    if (out_old && out_old_size) {
        *out_old = slot->blob;
        *out_old_size = slot->blob ? slot->size : 0;
    } else {
        std::free(slot->blob);
    }
    *slot = RbeSnapEntry{1, tick, blob, size};
    return 1;
}

int rbe_snap_ring_store(RbeSnapRing* ring, u32 tick, void* blob, u64 size)
{
    return rbe_snap_ring_store_swap(ring, tick, blob, size, nullptr, nullptr);
}

const void* rbe_snap_ring_peek(const RbeSnapRing* ring, u32 tick, u64* out_size)
{
    const RbeSnapEntry* e = find(ring, tick);
    if (out_size)
        *out_size = e ? e->size : 0;
    return e ? e->blob : nullptr;
}

// Passes the callback's own value on when it is 0. After a successful callback the blob is the
// ring's to store or to free.
int rbe_snap_ring_save(RbeSnapRing* ring, u32 tick, const RbeSnapOps* ops)
{
    if (!ring || !ops || !ops->save)
        return 0;
    void* blob = nullptr;
    u64 size = 0;
    const int got = ops->save(ops->context, tick, &blob, &size);
    if (!got)
        return got;
    // A success without usable data counts as a failure; the blob is freed here because no slot
    // took it.
    if (!blob || size == 0) {
        std::free(blob);
        return 0;
    }
    if (rbe_snap_ring_store(ring, tick, blob, size))
        return 1;
    std::free(blob);
    return 0;
}

// The callback gets a pointer to the ring's own blob and must neither free it nor keep it beyond
// the slot's life.
int rbe_snap_ring_load(const RbeSnapRing* ring, u32 tick, const RbeSnapOps* ops)
{
    const RbeSnapEntry* e = find(ring, tick);
    if (!e || !e->blob || e->size == 0 || !ops || !ops->load)
        return 0;
    return ops->load(ops->context, tick, e->blob, e->size);
}

int rbe_snap_ring_drop_tick(RbeSnapRing* ring, u32 tick)
{
    RbeSnapEntry* e = find(ring, tick);
    if (!e)
        return 0;
    release(ring, *e);
    return 1;
}

// The given tick itself stays: with 5, 6, 7 held, dropping after 5 releases 6 and 7 and returns 2.
u32 rbe_snap_ring_drop_after(RbeSnapRing* ring, u32 tick)
{
    if (!ring)
        return 0;
    u32 dropped = 0;
    // Checks every slot, because ticks need not lie in order in the array once slots have been
    // reused.
    for (u32 i = 0; i < ring->depth; i++)
        if (ring->entries[i].used && ring->entries[i].tick > tick) {
            release(ring, ring->entries[i]);
            dropped++;
        }
    return dropped;
}

// Tick 0 is a legal key, so a result of 0 can also mean that it is held; the count tells the two
// apart.
u32 rbe_snap_ring_oldest_tick(const RbeSnapRing* ring)
{
    const RbeSnapEntry* best = nullptr;
    for (u32 i = 0; ring && i < ring->depth; i++)
        if (ring->entries[i].used && (!best || ring->entries[i].tick < best->tick))
            best = &ring->entries[i];
    return best ? best->tick : 0;
}

u32 rbe_snap_ring_newest_tick(const RbeSnapRing* ring)
{
    const RbeSnapEntry* best = nullptr;
    // The null test sits in the loop condition, so a null ring skips the scan and gives 0 like an
    // empty one.
    for (u32 i = 0; ring && i < ring->depth; i++)
        if (ring->entries[i].used && (!best || ring->entries[i].tick > best->tick))
            best = &ring->entries[i];
    return best ? best->tick : 0;
}
