// The DMA controller's channels and interrupt register: what each channel
// moves at the CHCR write, when it completes, the DICR line's edges, the
// stepped MDEC and CD-ROM streams and the scheduler queries.

#include <stdexcept>

#include "runtime/memory.h"
#include "tests/devices/dma_fixture.h"

namespace {

const u32 DICR = 0x1F8010F4u;

TEST_F(DmaTest, OrderingTableClearWritesADescendingList)
{
    struct Case {
        u32 madr, bs;
        std::vector<std::pair<u32, u32>> words; // (address, value)
    };
    const Case cases[] = {
        {0x100, 1, {{0x100, 0x00FFFFFF}}},
        // The walk wraps to the top of RAM.
        {8, 4, {{8, 4}, {4, 0}, {0, 0x00FFFFFC}, {0x1FFFFC, 0x00FFFFFF}}},
    };
    for (const Case& c : cases) {
        g_fake.ram.assign(g_fake.ram.size(), 0xDEADBEEF);
        start(6, c.madr, c.bs, DMA_START);
        u32 changed = 0;
        for (u32 w : g_fake.ram)
            changed += w != 0xDEADBEEF;
        EXPECT_EQ(changed, c.words.size());
        for (auto [addr, value] : c.words)
            EXPECT_EQ(ram(addr), value) << std::hex << addr;
        EXPECT_FALSE(busy(6));
        EXPECT_EQ(dma_read(reg(6, 0)), c.madr); // MADR is left alone
    }
}

TEST_F(DmaTest, GpuBlockMovesAtTheWriteAndCompletesAWordLater)
{
    for (u32 i = 0; i < 16; i++)
        set_ram(0x1000 + 4 * i, 0xE1000000u + i);
    start(2, 0x1000, 16, DMA_START | DMA_TO_DEVICE | DMA_SYNC(0));
    ASSERT_EQ(g_fake.gp0.size(), 16u);
    EXPECT_EQ(g_fake.gp0[15], 0xE100000Fu);
    EXPECT_EQ(g_fake.gp0_sources[15], 0x103Cu);
    EXPECT_EQ(dma_read(reg(2, 0)), 0x1040u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 16u);
    dma_advance(10);
    dma_advance(5);
    EXPECT_TRUE(busy(2));
    dma_advance(1);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(DmaTest, BlockModeTakesBsTimesBaLiterally)
{
    // GPU block mode: a zero field moves nothing and completes at once.
    for (u32 bcr : {0x00000010u, 0x00040000u}) {
        g_fake.gp0.clear();
        start(2, 0x80001002u, bcr, DMA_START | DMA_TO_DEVICE | DMA_SYNC(1));
        EXPECT_TRUE(g_fake.gp0.empty());
        EXPECT_FALSE(busy(2));
        EXPECT_EQ(dma_read(reg(2, 0)), 0x1000u);
    }
    // Elsewhere BS = 0 means 65536 words.
    start(5, 0, 0, DMA_START);
    EXPECT_EQ(dma_read(reg(5, 0)), 0x40000u);
    // GPU to RAM in block mode reads GPUREAD; outside block mode it moves nothing.
    start(2, 0x2000, 0x00020002u, DMA_START | DMA_SYNC(1));
    EXPECT_EQ(ram(0x2000), 0x1000u);
    EXPECT_EQ(ram(0x200C), 0x1003u);
    dma_advance(4);
    EXPECT_FALSE(busy(2));
    start(2, 0x3000, 4, DMA_START | DMA_SYNC(0));
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(ram(0x3000), 0u);
}

// BS of 0 means 65536 and BA of 0 means 1; BA counts only in block mode.
TEST_F(DmaTest, WordCountFollowsTheSyncMode)
{
    struct Case {
        const char* name;
        int ch;
        u32 bcr, chcr;
        u32 words;
    };
    const Case cases[] = {
        {"spu block, BA 3", 4, 0x00030002u, DMA_TO_DEVICE | DMA_SYNC(1), 6},
        {"spu block, BA 0", 4, 0x00000004u, DMA_TO_DEVICE | DMA_SYNC(1), 4},
        {"spu list mode ignores BA", 4, 0x00030002u, DMA_TO_DEVICE | DMA_SYNC(2), 2},
        {"cdrom block, BA 0", 3, 0x00000004u, DMA_SYNC(1), 4},
        {"gpu immediate, BS 0", 2, 0x00000000u, DMA_TO_DEVICE | DMA_SYNC(0), 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (u32 i = 0; i < 8; i++)
            g_fake.cd_fifo.push_back(i);
        start(c.ch, 0x10000, c.bcr, DMA_START | c.chcr);
        dma_advance(64);
        EXPECT_EQ(dma_read(reg(c.ch, 0)), 0x10000u + 4 * c.words);
    }
}

// A start drops the manual trigger bit; a cancel drops the pending completion
// with it, so no flag and no interrupt follow.
TEST_F(DmaTest, StartDropsTheTriggerAndCancelDropsTheCompletion)
{
    enable_irq(4);
    start(4, 0x4000, 4, DMA_START | (1u << 28) | DMA_TO_DEVICE);
    EXPECT_EQ(chcr(4), DMA_START | DMA_TO_DEVICE);
    dma_write(reg(4, 8), DMA_TO_DEVICE);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    dma_advance(4 * 48);
    EXPECT_EQ(dma_get_dicr(), 1u << 20 | 1u << 23);
    EXPECT_TRUE(g_fake.irqs.empty());
}

TEST_F(DmaTest, SpuTransferCompletesAfter48CyclesAWord)
{
    for (u32 i = 0; i < 100; i++)
        set_ram(0x4000 + 4 * i, i);
    start(4, 0x4000, 100, DMA_START | DMA_TO_DEVICE);
    ASSERT_EQ(g_fake.spu_in.size(), 100u);
    EXPECT_EQ(g_fake.spu_in[99], 99u);
    dma_advance(4799);
    EXPECT_TRUE(busy(4));
    dma_advance(1);
    EXPECT_FALSE(busy(4));

    // And back, with the address stepping down.
    start(4, 0x5000, 2, DMA_START | 2u);
    EXPECT_EQ(ram(0x5000), 0x5000u);
    EXPECT_EQ(ram(0x4FFC), 0x5001u);
    EXPECT_EQ(dma_read(reg(4, 0)), 0x4FF8u);
}

TEST_F(DmaTest, MdecOutMovesOneWordPer14Cycles)
{
    struct Case {
        u32 cycles, moved, banked;
    };
    for (const Case& c : {Case{140, 10, 0}, Case{139, 9, 13}}) {
        SetUp();
        for (u32 i = 0; i < 10; i++)
            g_fake.mdec_out.push_back(0x7700 + i);
        start(1, 0x6000, 10, DMA_START);
        dma_advance(c.cycles);
        u32 moved = 0;
        while (moved < 10 && ram(0x6000 + 4 * moved) == 0x7700 + moved)
            moved++;
        EXPECT_EQ(moved, c.moved) << c.cycles;
        DmaDebugState st;
        dma_debug_get_state(&st);
        EXPECT_EQ(st.ch[1].cycles_accum, c.banked) << c.cycles;
        EXPECT_EQ(busy(1), c.moved < 10);
    }
    EXPECT_EQ(g_fake.mdec_events, (std::vector<std::string>{"out_start 6000 A"}));
}

TEST_F(DmaTest, MdecStreamsStallWithoutBankingAndRefuseTheWrongDirection)
{
    // No output yet: cycles are not banked.
    start(1, 0x6000, 2, DMA_START);
    dma_advance(1000);
    DmaDebugState st;
    dma_debug_get_state(&st);
    EXPECT_EQ(st.ch[1].cycles_accum, 0u);
    g_fake.mdec_out = {1, 2};
    dma_advance(27);
    EXPECT_TRUE(busy(1));
    dma_advance(1);
    EXPECT_FALSE(busy(1));

    // MDEC in runs from RAM in bulk, one cycle a word.
    for (u32 i = 0; i < 8; i++)
        set_ram(0x7000 + 4 * i, 0xA0 + i);
    start(0, 0x7000, 8, DMA_START | DMA_TO_DEVICE);
    dma_advance(5);
    EXPECT_EQ(g_fake.mdec_in.size(), 5u);
    dma_advance(3);
    EXPECT_EQ(g_fake.mdec_in.back(), 0xA7u);
    EXPECT_FALSE(busy(0));

    // Channel 0 pointed at RAM completes at its first advance, nothing moved.
    g_fake.mdec_in.clear();
    start(0, 0x7000, 8, DMA_START);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(1);
    EXPECT_FALSE(busy(0));
    EXPECT_TRUE(g_fake.mdec_in.empty());
    EXPECT_EQ(g_fake.mdec_events.back(), "in_end 7000 8");
}

TEST_F(DmaTest, SecondStartOfAnArmedStreamChangesNothing)
{
    start(1, 0x6000, 4, DMA_START);
    start(1, 0x9000, 7, DMA_START);
    DmaDebugState st;
    dma_debug_get_state(&st);
    EXPECT_EQ(st.ch[1].remaining_words, 4u);
    EXPECT_EQ(g_fake.mdec_events.size(), 1u);
}

TEST_F(DmaTest, DicrLineRaisesInterrupt3OnEdgesOnly)
{
    // Force bit: one interrupt; a completion while it stays set raises nothing more.
    dma_write(DICR, 1u << 15 | 1u << 22 | 1u << 23);
    EXPECT_EQ(g_fake.irqs.size(), 1u);
    EXPECT_EQ(dma_get_dicr() >> 31, 1u);
    start(6, 0x100, 1, DMA_START);
    EXPECT_EQ(g_fake.irqs.size(), 1u);
    EXPECT_EQ((dma_get_dicr() >> 30) & 1, 1u); // the flag is still set

    // Clearing the flag by writing 1 raises and lowers nothing by itself.
    dma_write(DICR, 1u << 30);
    EXPECT_EQ(dma_get_dicr(), 0u);
    EXPECT_EQ(g_fake.irqs.size(), 1u);

    // A completion without the master enable sets no flag; CHCR still drops bit 24.
    dma_write(DICR, 1u << 22);
    start(6, 0x100, 1, DMA_START);
    EXPECT_FALSE(busy(6));
    EXPECT_EQ(dma_get_dicr(), 1u << 22);

    // With both enables the completion raises, carrying the flag bits.
    enable_irq(6);
    start(6, 0x100, 1, DMA_START);
    ASSERT_EQ(g_fake.irqs.size(), 2u);
    EXPECT_EQ(g_fake.irqs[1], std::make_pair(3, 0x40));

    // Writing 0 to a flag keeps it; dropping then restoring the master enable is a new edge.
    dma_write(DICR, 1u << 22 | 1u << 23);
    EXPECT_EQ(dma_get_dicr() >> 24, 0xC0u);
    dma_write(DICR, 1u << 22);
    EXPECT_EQ(dma_get_dicr() >> 31, 0u);
    dma_write_masked(DICR, 0x00C00000u, 0x00FF0000u); // the enable byte: master and channel 6 on
    EXPECT_EQ(g_fake.irqs.size(), 3u);
    // A narrow write outside the flag byte cannot clear a flag.
    dma_write_masked(DICR, 0xFF000000u, 0x0000FF00u);
    EXPECT_EQ((dma_get_dicr() >> 30) & 1, 1u);

    // Channel 6's enable turned off with its flag left standing: that flag no
    // longer holds the line (bit 31 = master AND some flag AND its enable), so
    // channel 2's completion is an edge of its own.
    dma_write(DICR, 1u << 18 | 1u << 23);
    EXPECT_EQ(dma_get_dicr(), 0x40840000u);
    start(2, 0x200, 4, DMA_START | DMA_TO_DEVICE);
    dma_advance(16);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(dma_get_dicr(), 0xC4840000u);
    ASSERT_EQ(g_fake.irqs.size(), 4u);
    // Turning channel 6's enable back on with its flag standing raises nothing: the line is already high.
    dma_write(DICR, 1u << 18 | 1u << 22 | 1u << 23);
    EXPECT_EQ(g_fake.irqs.size(), 4u);
}

TEST_F(DmaTest, RegisterDecodeAndOpenBus)
{
    start(3, 0x1234, 0x00050006, 0x100u);
    EXPECT_EQ(dma_read(reg(3, 0)), 0x1234u);
    EXPECT_EQ(dma_read(reg(3, 4)), 0x00050006u);
    EXPECT_EQ(dma_read(reg(3, 12)), 0u);
    EXPECT_EQ(g_io_openbus_reads, 0u);
    EXPECT_EQ(dma_read(0x1F8010F8u), 0u); // the word after DICR
    EXPECT_EQ(dma_read(reg(3, 2)), 0u);   // unaligned
    EXPECT_EQ(g_io_openbus_reads, 2u);
    dma_write(0x1F8010FCu, 1);
    dma_write(reg(3, 12), 1);
    EXPECT_EQ(g_io_openbus_writes, 1u);
    EXPECT_EQ(dma_get_dpcr(), 0x07654321u | 8u << 12);
    // A byte store to DPCR changes its own byte only.
    dma_write(0x1F8010F0u, 0x0FEDCBA9u);
    dma_write_masked(0x1F8010F0u, 0x00008800u, 0x0000FF00u);
    EXPECT_EQ(dma_get_dpcr(), 0x0FED88A9u);
}

TEST_F(DmaTest, NarrowChcrWriteStartsOnlyWhenItCoversBit24)
{
    dma_write(0x1F8010F0u, 8u << 24);
    dma_write(reg(6, 0), 0x100);
    dma_write(reg(6, 4), 1);
    dma_write(reg(6, 8), 0);
    dma_write_masked(reg(6, 8), DMA_START | 0x10000000u, 0xFF000000u);
    EXPECT_EQ(ram(0x100), 0x00FFFFFFu);
    EXPECT_FALSE(busy(6));
    set_ram(0x100, 0);
    // The low half only merges: bit 24 stays as it was, nothing starts.
    dma_write(0x1F8010F0u, 0);
    dma_write(reg(6, 8), DMA_START);
    dma_write(0x1F8010F0u, 8u << 24);
    dma_write_masked(reg(6, 8), 0x2u, 0x0000FFFFu);
    EXPECT_EQ(chcr(6), DMA_START | 2u);
    EXPECT_EQ(ram(0x100), 0u); // enabling the channel later does not start it either
}

TEST_F(DmaTest, CdromStreamWaitsForDataThenMovesAWordPerCycle)
{
    g_fake.setloc_lba = 24;
    start(3, 0x8000, 20, DMA_START);
    EXPECT_EQ(dma_cdrom_transfer_active(), 1);
    dma_advance(5000);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    DmaDebugState st;
    dma_debug_get_state(&st);
    EXPECT_EQ(st.ch[3].cycles_accum, 0u);

    for (u32 i = 0; i < 20; i++)
        g_fake.cd_fifo.push_back(0xCD00 + i);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(19);
    EXPECT_EQ(ram(0x8000 + 4 * 18), 0xCD12u);
    EXPECT_TRUE(busy(3));
    dma_advance(1);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(g_fake.captures, (std::vector<std::string>{"before 8000 50", "on 8000 50"}));

    const CdromDmaHistoryEntry* h = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&h), 1u);
    EXPECT_EQ(h[0].moved_words, 20u);
    EXPECT_EQ(h[0].completed, 1);
    EXPECT_EQ(h[0].first_words[15], 0xCD0Fu);
    EXPECT_EQ(h[0].last_words[0], 0xCD04u);
    EXPECT_EQ(h[0].last_words[15], 0xCD13u);
    EXPECT_EQ(h[0].final_addr, 0x8050u);
    s32 lba = 0;
    u32 dest = 0, size = 0;
    cd_dma_log_get_entry(cd_dma_log_get_total() - 1, &lba, &dest, &size);
    EXPECT_EQ(lba, 24);
    EXPECT_EQ(dest, 0x8000u);
    EXPECT_EQ(size, 0x50u);
}

TEST_F(DmaTest, CdromCancelClosesTheHistoryEntryIncomplete)
{
    g_fake.cd_sector_words = 3; // BS = 0 asks the drive for the sector's size
    start(3, 0x8000, 0, DMA_START);
    g_fake.cd_fifo = {1};
    dma_advance(10);
    dma_write(reg(3, 8), 0);
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
    const CdromDmaHistoryEntry* h = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&h), 1u);
    EXPECT_EQ(h[0].requested_words, 3u);
    EXPECT_EQ(h[0].moved_words, 1u);
    EXPECT_EQ(h[0].completed, 0);
    EXPECT_TRUE(g_fake.irqs.empty());
    // Towards the drive the start bits simply drop.
    start(3, 0x8000, 4, DMA_START | DMA_TO_DEVICE);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(dma_debug_get_cdrom_history(nullptr), 1u);
}

TEST_F(DmaTest, LinkedListRunsThroughTheWalker)
{
    set_ram(0x100, 0x02000200u);
    set_ram(0x104, 0x11);
    set_ram(0x108, 0x22);
    set_ram(0x200, 0x00FFFFFFu);
    GpuOtStats before; // the statistics live for the whole program
    dma_debug_get_gpu_ot_stats(&before);
    enable_irq(2);
    start(2, 0x80000100u, 0, DMA_START | DMA_TO_DEVICE | DMA_SYNC(2));
    EXPECT_EQ(g_fake.ws, (std::vector<std::string>{"begin", "prepass 100 0"}));
    // The walk's event is its completing step: header, two words, the last header.
    EXPECT_EQ(dma_cycles_to_internal_event(), 4u);
    EXPECT_EQ(dma_cycles_to_irq(1u << 3), 4u);
    EXPECT_EQ(dma_cycles_to_irq(0), 0xFFFFFFFFu);
    dma_advance(3);
    EXPECT_TRUE(busy(2));
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    EXPECT_EQ(g_fake.gp0, (std::vector<u32>{0x11, 0x22}));
    // A second start while the walk runs is dropped and counted.
    dma_write(reg(2, 8), DMA_START | DMA_TO_DEVICE | DMA_SYNC(2));
    (void)dma_read(reg(2, 8));
    dma_advance(1);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(dma_read(reg(2, 0)), 0x00FFFFFFu);
    EXPECT_EQ(g_fake.irqs.size(), 1u);
    EXPECT_EQ(g_fake.ws.back(), "end");
    GpuOtStats stats;
    dma_debug_get_gpu_ot_stats(&stats);
    EXPECT_EQ(stats.starts - before.starts, 1u);
    EXPECT_EQ(stats.starts_dropped - before.starts_dropped, 1u);
    EXPECT_EQ(stats.completes - before.completes, 1u);
    EXPECT_EQ(stats.words_last, 4u);
    EXPECT_EQ(stats.reads_in_walk - before.reads_in_walk, 2u); // busy(2) polled too
}

// A walk advanced from event to event leaves what one advanced cycle by cycle
// leaves: the words in order, the completion at the same cycle, the
// interrupt and the statistics; and it takes few steps to do it.
TEST_F(DmaTest, WalkAdvancedByEventsMatchesOneAdvancedCycleByCycle)
{
    struct Node {
        u32 words;
        bool empty_after; // an empty node follows
    };
    struct Case {
        const char* name;
        std::vector<Node> nodes;
        u32 stall_at; // cycle at which DPCR disables the channel for 50 cycles (0: never)
        u32 most_steps; // event-driven advances at most
    };
    std::vector<Node> long_list(400, Node{60, false}); // 24,400 steps: past the scheduler's horizon
    const Case cases[] = {
        {"one node", {{2, false}}, 0, 2},
        {"empty nodes between", {{3, true}, {1, true}, {0, false}, {5, false}}, 0, 2},
        {"stalled part-way", {{10, false}, {10, true}, {10, false}}, 17, 4},
        {"longer than the horizon", long_list, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Run {
            std::vector<u32> gp0;
            u64 done_at = 0;
            size_t irqs = 0;
            u32 madr = 0, words = 0, advances = 0;
        } runs[2];
        for (int by_events = 0; by_events < 2; by_events++) {
            SetUp();
            u32 at = 0x1000;
            u32 word = 1;
            for (size_t i = 0; i < c.nodes.size(); i++) {
                const Node& n = c.nodes[i];
                const u32 after = at + 4 * (n.words + 1);
                u32 next = after;
                if (n.empty_after) {
                    set_ram(after, after + 4);
                    next = after;
                }
                const bool last = i + 1 == c.nodes.size();
                set_ram(at, (n.words << 24) | (last && !n.empty_after ? 0x00FFFFFFu : next));
                for (u32 k = 0; k < n.words; k++)
                    set_ram(at + 4 + 4 * k, word++);
                at = n.empty_after ? after + 4 : after;
                if (last && n.empty_after)
                    set_ram(after, 0x00FFFFFFu);
            }
            enable_irq(2);
            start(2, 0x1000, 0, DMA_START | DMA_TO_DEVICE | DMA_SYNC(2));
            Run& r = runs[by_events];
            u64 now = 0;
            bool stalled = false;
            while (busy(2) && now < 100000) {
                if (c.stall_at && now >= c.stall_at && now < c.stall_at + 50 && !stalled) {
                    dma_write(0x1F8010F0u, dma_read(0x1F8010F0u) & ~0x800u);
                    stalled = true;
                } else if (stalled && now >= c.stall_at + 50) {
                    dma_write(0x1F8010F0u, dma_read(0x1F8010F0u) | 0x800u);
                    stalled = false;
                }
                u32 step = 1;
                if (by_events) {
                    const u32 e = dma_cycles_to_internal_event();
                    step = e > 0x4000u ? 0x4000u : e;
                    if (c.stall_at && now < c.stall_at && now + step > c.stall_at)
                        step = c.stall_at - (u32)now; // the guest's DPCR write comes at its cycle
                    if (stalled)
                        step = c.stall_at + 50 - (u32)now;
                }
                dma_advance(step);
                now += step;
                r.advances++;
            }
            r.gp0 = g_fake.gp0;
            r.done_at = now;
            r.irqs = g_fake.irqs.size();
            r.madr = dma_read(reg(2, 0));
            GpuOtStats stats;
            dma_debug_get_gpu_ot_stats(&stats);
            r.words = stats.words_last;
        }
        EXPECT_EQ(runs[0].gp0, runs[1].gp0);
        EXPECT_EQ(runs[0].done_at, runs[1].done_at);
        EXPECT_EQ(runs[0].irqs, 1u);
        EXPECT_EQ(runs[1].irqs, 1u);
        EXPECT_EQ(runs[0].madr, runs[1].madr);
        EXPECT_EQ(runs[0].words, runs[1].words);
        EXPECT_EQ(runs[0].done_at, runs[0].words + (c.stall_at ? 50u : 0u)); // a step per cycle
        EXPECT_LE(runs[1].advances, c.most_steps);
    }
}

TEST_F(DmaTest, CancellingAWalkIsRecordedAndTheNinthOverwritesTheFirst)
{
    set_ram(0x100, 0x01000100u); // a loop
    GpuOtStats before;
    dma_debug_get_gpu_ot_stats(&before);
    for (u32 i = 0; i < 9; i++) {
        g_debug_last_store_pc = 0x80010000u + i;
        start(2, 0x100, 0, DMA_START | DMA_TO_DEVICE | DMA_SYNC(2));
        dma_advance(2 + i);
        dma_write(reg(2, 8), 0);
    }
    GpuOtStats s;
    dma_debug_get_gpu_ot_stats(&s);
    EXPECT_EQ(s.cancels - before.cancels, 9u);
    EXPECT_EQ(s.cancel_ring_count - before.cancel_ring_count, 9u);
    EXPECT_EQ(s.cancel[(before.cancel_ring_count + 8) % 8].pc, 0x80010008u);
    EXPECT_EQ(s.cancel[(before.cancel_ring_count + 8) % 8].words, 10u);
    EXPECT_EQ(s.active, 0u);
}

// The maxima hold the largest walk, the last fields the newest; the
// statistics live for the whole program, so the sizes outgrow every other case.
TEST_F(DmaTest, ListStatisticsKeepTheLargestWalkAndTheLast)
{
    const struct {
        u32 nodes, words;
    } walks[] = {{3000000, 2000000}, {5, 9000000}, {7, 4}};
    for (const auto& w : walks) {
        dma_diag_ot_start();
        dma_diag_ot_end(w.nodes, w.words, 1, 0, 0);
    }
    GpuOtStats s;
    dma_debug_get_gpu_ot_stats(&s);
    EXPECT_EQ(s.nodes_max, 3000000u);
    EXPECT_EQ(s.words_max, 9000000u);
    EXPECT_EQ(s.nodes_last, 7u);
    EXPECT_EQ(s.words_last, 4u);
}

TEST_F(DmaTest, CompletionQueriesFollowTheDicrEnables)
{
    start(4, 0x4000, 10, DMA_START | DMA_TO_DEVICE);
    EXPECT_EQ(dma_cycles_to_irq(8), 480u);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 0xFFFFFFFFu);
    dma_write(DICR, 1u << 20); // the channel's enable without the master sets no flag
    EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 0xFFFFFFFFu);
    enable_irq(4);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 480u);
    dma_advance(480);
    EXPECT_EQ(dma_cycles_to_irq(8), 0xFFFFFFFFu);
}

TEST_F(DmaTest, OversizedBlockRequestHalts)
{
    EXPECT_NO_THROW(start(4, 0, 0x80000010u, DMA_START | DMA_TO_DEVICE | DMA_SYNC(1))); // all of RAM
    EXPECT_THROW(start(4, 0, 0x00200000u, DMA_START | DMA_TO_DEVICE | DMA_SYNC(1)), std::runtime_error);
    EXPECT_EQ(g_fake.halt, "DMA ch4 insane transfer length 0x200000 words (MADR=0x00000000 BCR=0x00200000 "
                           "CHCR=0x01000201)");
}

TEST_F(DmaTest, ExecutionContextIsSetOnlyWhileWordsMove)
{
    EXPECT_EQ(g_dma_cur_ch, -1);
    g_debug_last_store_pc = 0x80012345u;
    start(6, 0x100, 4, DMA_START);
    EXPECT_EQ(g_fake.write_ch, 6);
    EXPECT_EQ(g_fake.write_depth, 1);
    EXPECT_EQ(g_dma_cur_ch, -1);
    EXPECT_EQ(g_dma_exec_depth, 0);
    EXPECT_EQ(g_dma_initiator_pc, 0x80012345u);
    const DmaTraceRecord* t = nullptr;
    const u64 n = dma_debug_get_trace(&t);
    ASSERT_GE(n, 2u);
    EXPECT_EQ(t[(n - 2) % DMA_TRACE_RING].kind, (u32)DMA_TRACE_START);
    EXPECT_EQ(t[(n - 2) % DMA_TRACE_RING].words, 4u);
    EXPECT_EQ(t[(n - 1) % DMA_TRACE_RING].kind, (u32)DMA_TRACE_COMPLETE);

    // The stepped streams name the word being written.
    g_fake.cd_fifo = {1, 2};
    start(3, 0x8000, 2, DMA_START);
    dma_advance(2);
    EXPECT_EQ(g_fake.write_ch, 3);
    EXPECT_EQ(g_fake.write_madr, 0x8004u);
    g_fake.mdec_out = {1};
    start(1, 0x6000, 1, DMA_START);
    dma_advance(14);
    EXPECT_EQ(g_fake.write_ch, 1);
    EXPECT_EQ(g_fake.write_madr, 0x6000u);
    EXPECT_GE(g_fake.write_depth, 1);
    EXPECT_EQ(g_dma_cur_ch, -1);
    EXPECT_EQ(g_dma_exec_depth, 0);
}

} // namespace
