// The snapshot ring: its depth rules, replacing a tick, eviction of the
// smallest tick when full, dropping newer ticks, and the delegating save and
// load. Every blob is a heap block holding its tick, so a peek shows which
// store it came from and a leak or a double release shows under ASan.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "savestate/snap_ring.h"

namespace {

// A heap blob of n bytes starting with the tick and a version word.
void* blob(u32 tick, u32 version = 0, u64 n = 16)
{
    // Blobs come from malloc because the tests hand refused and displaced ones to std::free; n
    // must be at least 8 to hold the two words written here.
    u32* b = static_cast<u32*>(std::malloc(n));
    b[0] = tick;
    b[1] = version;
    return b;
}

// Both ends are included, so range(10, 49) holds 40 ticks, exactly one full ring of depth 40. last
// must stay below 0xFFFFFFFF, since t <= last would otherwise hold for every t.
std::vector<u32> range(u32 first, u32 last)
{
    std::vector<u32> v;
    for (u32 t = first; t <= last; t++)
        v.push_back(t);
    return v;
}

constexpr u32 kNoDrop = 0xFFFFFFFFu;

TEST(SnapRing, DepthReplaceEvictAndDrop)
{
    // One row: the stores made in order, an optional drop, then the state expected afterwards.
    // held and absent are samples of ticks to probe, not full lists.
    struct Case {
        const char* what;
        u32 depth;
        std::vector<u32> stores;
        u32 drop_after;
        // An empty ring reports 0 as both its oldest and newest tick, so only the count tells it
        // from a ring holding tick 0.
        u32 want_depth, want_count, want_dropped, oldest, newest;
        std::vector<u32> held, absent;
    };
    // In the last row, storing 5 evicts 1 and storing 6 evicts 2, leaving 3..6; dropping after 4
    // then removes 5 and 6, so two are dropped and two remain.
    const Case cases[] = {
        {"depth 0 gives the default", 0, {}, kNoDrop, 40, 0, 0, 0, 0, {}, {0}},
        {"depth above 512 is capped", 1000, {}, kNoDrop, 512, 0, 0, 0, 0, {}, {}},
        {"the same tick twice keeps one slot", 40, {7, 7}, kNoDrop, 40, 1, 0, 7, 7, {7}, {}},
        {"ticks 10..49 fill the ring", 40, range(10, 49), kNoDrop, 40, 40, 0, 10, 49, {10, 49}, {50}},
        {"tick 50 evicts tick 10", 40, range(10, 50), kNoDrop, 40, 40, 0, 11, 50, {11, 50}, {10}},
        {"drop after 20 keeps 10..20", 40, range(10, 49), 20, 40, 11, 29, 10, 20, {10, 20}, {21, 49}},
        {"a drop after evictions keeps the older ticks", 4, {1, 2, 3, 4, 5, 6}, 4, 4, 2, 2, 3, 4, {3, 4}, {2, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RbeSnapRing* ring = rbe_snap_ring_create(c.depth);
        ASSERT_NE(ring, nullptr);
        u32 version = 0;
        for (u32 t : c.stores) {
            // A return of 1 means the ring has taken the blob, so the test must not free it.
            ASSERT_EQ(rbe_snap_ring_store(ring, t, blob(t, ++version), 16), 1);
        }
        // The drop comes before the queries, so all the expectations below describe the ring after
        // it.
        if (c.drop_after != kNoDrop) {
            EXPECT_EQ(rbe_snap_ring_drop_after(ring, c.drop_after), c.want_dropped);
        }
        EXPECT_EQ(rbe_snap_ring_depth(ring), c.want_depth);
        EXPECT_EQ(rbe_snap_ring_count(ring), c.want_count);
        EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), c.oldest);
        EXPECT_EQ(rbe_snap_ring_newest_tick(ring), c.newest);
        for (u32 t : c.held) {
            u64 size = 0;
            // The peeked blob still belongs to the ring: it is read here and not freed.
            const u32* b = static_cast<const u32*>(rbe_snap_ring_peek(ring, t, &size));
            ASSERT_NE(b, nullptr) << t;
            EXPECT_EQ(b[0], t);
            EXPECT_EQ(size, 16u);
            EXPECT_EQ(rbe_snap_ring_has(ring, t), 1);
        }
        for (u32 t : c.absent) {
            // Starts at a non-zero value so the check passes only if a failed peek writes 0.
            u64 size = 99;
            EXPECT_EQ(rbe_snap_ring_peek(ring, t, &size), nullptr) << t;
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(rbe_snap_ring_has(ring, t), 0);
        }
        rbe_snap_ring_destroy(ring);
    }
}

TEST(SnapRing, ASecondStoreOfATickReplacesTheFirstBlob)
{
    RbeSnapRing* ring = rbe_snap_ring_create(40);
    ASSERT_EQ(rbe_snap_ring_store(ring, 7, blob(7, 1), 16), 1);
    // A different version and a different size, so both the contents and the recorded size must
    // come from the second store.
    ASSERT_EQ(rbe_snap_ring_store(ring, 7, blob(7, 2, 24), 24), 1);
    u64 size = 0;
    const u32* b = static_cast<const u32*>(rbe_snap_ring_peek(ring, 7, &size));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[1], 2u);
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(rbe_snap_ring_count(ring), 1u);
    rbe_snap_ring_destroy(ring);
}

TEST(SnapRing, RefusalsNullRingsAndTheDisplacedBlob)
{
    // A null ring reads as an empty one, and destroying it does nothing.
    EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_drop_after(nullptr, 0), 0u);
    rbe_snap_ring_destroy(nullptr);

    RbeSnapRing* ring = rbe_snap_ring_create(2);
    // The same blob is offered with a zero size and to a null ring, then freed once below; had
    // either call released it, that free would be a double release.
    void* b = blob(1);
    // A refused blob stays the caller's.
    EXPECT_EQ(rbe_snap_ring_store(ring, 1, b, 0), 0);
    EXPECT_EQ(rbe_snap_ring_store(ring, 1, nullptr, 16), 0);
    EXPECT_EQ(rbe_snap_ring_store(nullptr, 1, b, 16), 0);
    EXPECT_EQ(rbe_snap_ring_count(ring), 0u);
    std::free(b);

    // The swap hands back what it displaced: nothing, then the evicted tick's blob.
    void* old = reinterpret_cast<void*>(1);
    // Both outputs start non-zero, so the swap has to clear them when it displaces nothing.
    u64 old_size = 1;
    ASSERT_EQ(rbe_snap_ring_store_swap(ring, 5, blob(5), 16, &old, &old_size), 1);
    EXPECT_EQ(old, nullptr);
    EXPECT_EQ(old_size, 0u);
    // This fills the second of two slots with 5 and 6 held, so storing 9 must push out 5, the
    // smaller tick.
    ASSERT_EQ(rbe_snap_ring_store(ring, 6, blob(6), 16), 1);
    ASSERT_EQ(rbe_snap_ring_store_swap(ring, 9, blob(9), 16, &old, &old_size), 1);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(static_cast<u32*>(old)[0], 5u);
    EXPECT_EQ(old_size, 16u);
    // A blob handed back by the swap is the caller's to free.
    std::free(old);

    // The ring holds 6 and 9 here; the second drop of 6 finds nothing and returns 0, leaving only
    // 9.
    EXPECT_EQ(rbe_snap_ring_drop_tick(ring, 6), 1);
    EXPECT_EQ(rbe_snap_ring_drop_tick(ring, 6), 0);
    EXPECT_EQ(rbe_snap_ring_count(ring), 1u);
    rbe_snap_ring_clear(ring);
    EXPECT_EQ(rbe_snap_ring_count(ring), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring), 0u);
    rbe_snap_ring_destroy(ring);
}

// The client's callbacks: save makes a blob for the tick (or fails for tick
// 13), load reports the tick it found in the blob.
int client_save(void* ctx, u32 tick, void** out, u64* size)
{
    // Counted before the refusal below, so a failed save still shows that the callback ran.
    ++*static_cast<int*>(ctx);
    if (tick == 13)
        return 0;
    *out = blob(tick);
    *size = 16;
    return 1;
}
int client_load(void*, u32 tick, const void* b, u64 size)
{
    // Adding 100 keeps a successful load apart from the ring's own 0 and from the -1 of a
    // mismatch: tick 3 gives 103.
    return size == 16 && static_cast<const u32*>(b)[0] == tick ? 100 + (int)tick : -1;
}

TEST(SnapRing, SaveAndLoadGoThroughTheClient)
{
    int saves = 0;
    const RbeSnapOps ops{&saves, client_save, client_load};
    const RbeSnapOps no_load{&saves, client_save, nullptr};
    RbeSnapRing* ring = rbe_snap_ring_create(4);
    EXPECT_EQ(rbe_snap_ring_save(ring, 3, &ops), 1);
    EXPECT_EQ(rbe_snap_ring_save(ring, 13, &ops), 0);
    // Both saves reached the callback, but only tick 3 produced a blob, hence a count of one.
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(rbe_snap_ring_count(ring), 1u);
    EXPECT_EQ(rbe_snap_ring_load(ring, 3, &ops), 103);
    // Nothing is stored for tick 13, so the result is 0 rather than the callback's 113 or -1.
    EXPECT_EQ(rbe_snap_ring_load(ring, 13, &ops), 0);
    EXPECT_EQ(rbe_snap_ring_load(ring, 3, &no_load), 0);
    EXPECT_EQ(rbe_snap_ring_save(ring, 4, nullptr), 0);
    EXPECT_EQ(rbe_snap_ring_save(nullptr, 4, &ops), 0);
    rbe_snap_ring_destroy(ring);
}

} // namespace
