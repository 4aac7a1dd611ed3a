// The DMA snapshot block: a byte-identical round trip of a busy controller,
// blocks that are refused whole (wrong size, impossible walk), the resumed
// walk's widescreen hooks, and the CD-ROM DMA log's window.

#include <cstring>

#include "tests/devices/dma_fixture.h"

namespace {

const u32 WALK = 146; // offset of the list walk in the block

class DmaSnapshot : public DmaTest {
protected:
    // A controller with every kind of state in flight.
    static std::vector<u8> busy_block()
    {
        // Two empty nodes, then three words; saved after the first of them.
        set_ram(0x100, 0x00000110u);
        set_ram(0x110, 0x00000120u);
        set_ram(0x120, 0x03FFFFFFu);
        start(2, 0x100, 0, DMA_START | DMA_TO_DEVICE | DMA_SYNC(2));
        dma_advance(4);
        start(4, 0x4000, 7, DMA_START | DMA_TO_DEVICE);
        start(1, 0x6000, 5, DMA_START);
        start(3, 0x8000, 9, DMA_START);
        dma_write(0x1F8010F4u, 0x00A5007Fu);
        std::vector<u8> block(dma_snapshot_bytes());
        dma_snapshot_write(block.data());
        return block;
    }
    static std::vector<u8> current()
    {
        std::vector<u8> block(DMA_SNAPSHOT_BYTES);
        dma_snapshot_write(block.data());
        return block;
    }
};

TEST_F(DmaSnapshot, RoundTripIsByteIdentical)
{
    ASSERT_EQ(dma_snapshot_bytes(), 253u);
    const std::vector<u8> saved = busy_block();
    EXPECT_EQ(saved[WALK], 1);     // walk active
    EXPECT_EQ(saved[WALK + 1], 3); // moving words
    dma_init();
    g_fake.ws.clear();
    ASSERT_EQ(dma_snapshot_read(saved.data(), (u32)saved.size()), 1);
    EXPECT_EQ(current(), saved);
    // The resumed walk re-runs the prepass from its start and restores the rank.
    EXPECT_EQ(g_fake.ws, (std::vector<std::string>{"begin", "prepass 100 0", "rank 1 0"}));
    // Loaded over a walk in progress: that one ends before the restored one begins.
    g_fake.ws.clear();
    ASSERT_EQ(dma_snapshot_read(saved.data(), (u32)saved.size()), 1);
    EXPECT_EQ(g_fake.ws, (std::vector<std::string>{"end", "begin", "prepass 100 0", "rank 1 0"}));
    // And it carries on where it was: two words left.
    g_fake.gp0.clear();
    dma_advance(1);
    EXPECT_TRUE(busy(2));
    dma_advance(1);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(g_fake.gp0.size(), 2u);
}

TEST_F(DmaSnapshot, RefusedBlocksChangeNothing)
{
    std::vector<u8> good = busy_block();
    // Impossible walks: the busy one has 3 nodes, rank 1 and the limit 0x40000.
    const struct {
        const char* what;
        u32 at, width, value;
    } walks[] = {
        {"phase 4", WALK + 1, 1, 4},
        {"word_index above word_count", WALK + 20, 4, 9},
        {"moving words with none left", WALK + 20, 4, 3},
        {"a stream longer than any transfer", 112, 4, 0x80001u},
        {"a stream with more words left than it had", 116, 4, 6},
        {"the CD-ROM stream with words all ones", 134, 4, 0xFFFFFFFFu},
        {"node_limit all ones", WALK + 32, 4, 0xFFFFFFFFu},
        {"node_limit above ours", WALK + 32, 4, 0x40001u},
        {"nodes above the limit", WALK + 28, 4, 0x40001u},
        {"empty_node_rank past the nodes", WALK + 40, 4, 4},
        {"empty_node_rank at the top", WALK + 40, 4, 0x7FFFFFFFu},
        {"empty_node_rank below -1", WALK + 40, 4, 0xFFFFFFFEu},
        {"a node of 256 words", WALK + 16, 4, 256},
        {"a node of all ones words", WALK + 16, 4, 0xFFFFFFFFu},
        {"a wait of two cycles", WALK + 24, 4, 2},
        {"a wait of all ones cycles", WALK + 24, 4, 0xFFFFFFFFu},
    };

    dma_init();
    start(6, 0x100, 1, DMA_START | 2u);
    dma_write(0x1F8010F4u, 0x00400000u);
    const std::vector<u8> before = current();
    g_fake.ws.clear();
    std::vector<u8> big = good;
    big.push_back(0);
    EXPECT_EQ(dma_snapshot_read(good.data(), 252), 0);
    EXPECT_EQ(dma_snapshot_read(big.data(), 254), 0);
    EXPECT_EQ(dma_snapshot_read(nullptr, 253), 0);
    for (const auto& w : walks) {
        std::vector<u8> bad = good;
        for (u32 i = 0; i < w.width; i++)
            bad[w.at + i] = (u8)(w.value >> (8 * i));
        EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 0) << w.what;
    }
    EXPECT_EQ(current(), before);
    EXPECT_TRUE(g_fake.ws.empty());
    // The largest node and the one-cycle wait are taken.
    std::vector<u8> edge = good;
    edge[WALK + 16] = 255;
    edge[WALK + 24] = 1;
    EXPECT_EQ(dma_snapshot_read(edge.data(), 253), 1);
}

TEST_F(DmaSnapshot, EdgesOfAPossibleWalkAreAccepted)
{
    std::vector<u8> block = busy_block();
    block[WALK + 1] = 3;
    block[WALK + 16] = 2; // word_count
    block[WALK + 20] = 1; // word_index: the last word of the node
    EXPECT_EQ(dma_snapshot_read(block.data(), 253), 1);
    // From there the walk sends that one word and ends where a block takes it back.
    const std::vector<u8> edge = block;
    g_fake.gp0.clear();
    set_ram(0x128, 0xE1234567u);
    dma_advance(8);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(g_fake.gp0, std::vector<u32>{0xE1234567u});
    EXPECT_EQ(dma_snapshot_read(current().data(), 253), 1);
    // A node about to be begun has all its words left, so at least one.
    block = edge;
    block[WALK + 1] = 2;
    EXPECT_EQ(dma_snapshot_read(block.data(), 253), 1);
    block[WALK + 16] = 1;
    EXPECT_EQ(dma_snapshot_read(block.data(), 253), 0);
    block = edge;
    block[WALK + 40] = 3; // empty_node_rank equal to the node count
    EXPECT_EQ(dma_snapshot_read(block.data(), 253), 1);
    for (int i = 0; i < 4; i++)
        block[WALK + 40 + i] = 0xFF; // -1: no empty node yet
    EXPECT_EQ(dma_snapshot_read(block.data(), 253), 1);
}

TEST_F(DmaSnapshot, StoredDicrNeverCarriesTheLineBit)
{
    std::vector<u8> block = busy_block();
    block[91] |= 0x80;
    ASSERT_EQ(dma_snapshot_read(block.data(), 253), 1);
    EXPECT_EQ(current()[91] & 0x80, 0);
}

// Records the controller never leaves behind: a stream armed with no words
// left (every arming takes at least one word, and the last word ends the
// stream), and a delayed completion on a channel other than the GPU's and
// the SPU's (no other channel arms one).
const u32 MDEC_IN = 92, CD = 128, SLOTS = 190;

static void set_bytes(std::vector<u8>& block, u32 at, u32 width, u32 value)
{
    for (u32 i = 0; i < width; i++)
        block[at + i] = (u8)(value >> (8 * i));
}

// A delayed completion pending on channel n with one cycle left.
static void pend(std::vector<u8>& block, int n)
{
    block[SLOTS + 9 * n] = 1;
    set_bytes(block, SLOTS + 9 * n + 5, 4, 1);
}

TEST_F(DmaSnapshot, RecordsTheControllerNeverHoldsAreRefused)
{
    g_fake.mdec_in_ready = false;
    start(0, 0x1000, 4, DMA_START | DMA_TO_DEVICE);
    start(3, 0x2000, 9, DMA_START);
    const std::vector<u8> good = current();
    ASSERT_EQ(good[MDEC_IN], 1);
    ASSERT_EQ(good[CD], 1);
    const struct {
        const char* what;
        u32 stream_at; // remaining_words set to 0 here, or
        int slot;      // a completion pending on this channel
    } cases[] = {
        {"MDEC-in armed with no words left", MDEC_IN + 6, -1},
        {"CD-ROM armed with no words left", CD + 6, -1},
        {"a delayed completion on channel 0", 0, 0},
        {"a delayed completion on channel 1", 0, 1},
        {"a delayed completion on channel 3", 0, 3},
        {"a delayed completion on channel 5", 0, 5},
        {"a delayed completion on channel 6", 0, 6},
    };
    for (const auto& c : cases) {
        std::vector<u8> bad = good;
        if (c.slot < 0)
            set_bytes(bad, c.stream_at, 4, 0);
        else
            pend(bad, c.slot);
        dma_init();
        EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 0) << c.what;
    }
    // The two channels that do arm one.
    for (int n : {2, 4}) {
        std::vector<u8> held = good;
        pend(held, n);
        EXPECT_EQ(dma_snapshot_read(held.data(), 253), 1) << n;
    }
}

TEST(CdDmaLog, KeepsTheLast65536Records)
{
    const u32 base = cd_dma_log_get_total();
    for (u32 i = 0; i < 70000; i++)
        dma_diag_cd_log((s32)i, 0x10000u + i, 2048);
    const u32 total = cd_dma_log_get_total();
    ASSERT_EQ(total, base + 70000);
    s32 lba = 7;
    u32 dest = 0xAAAA, size = 0xBBBB;
    cd_dma_log_get_entry(0, &lba, &dest, &size);
    EXPECT_EQ(lba, -1);
    EXPECT_EQ(dest, 0xAAAAu); // untouched
    cd_dma_log_get_entry(total - 1, &lba, &dest, &size);
    EXPECT_EQ(lba, 69999);
    EXPECT_EQ(dest, 0x10000u + 69999);
    EXPECT_EQ(size, 2048u);
    cd_dma_log_get_entry(total - 65536, &lba, &dest, &size);
    EXPECT_EQ(lba, (s32)(70000 - 65536));
    cd_dma_log_get_entry(total - 65537, &lba, &dest, &size);
    EXPECT_EQ(lba, -1);
    cd_dma_log_get_entry(total, &lba, &dest, &size);
    EXPECT_EQ(lba, -1);
}

} // namespace
