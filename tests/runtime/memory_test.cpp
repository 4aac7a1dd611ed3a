// The guest memory map and bus entry points.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/diagnostics.h"
#include "runtime/code_validity.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"
#include "tests/common/scratch_dir.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

// A BIOS image of the given size whose words are their own offsets.
std::string bios_bytes(size_t size)
{
    std::string bytes(size, '\0');
    // The bound keeps the four-byte copy inside the string. With size 524287 the last copy is at
    // 524280, so the three bytes from 524284 on stay zero.
    for (size_t i = 0; i + 3 < size; i += 4) {
        const u32 w = (u32)i;
        std::memcpy(&bytes[i], &w, 4);
    }
    return bytes;
}

// Each test starts from a ROM whose words equal their offsets, so a value read back also tells
// which offset the bus decoded. The settings made here are process globals, which is why TearDown
// undoes them as well.
class Memory : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        memory_init(scratch_.write("bios.bin", bios_bytes(PSX_BIOS_SIZE)).c_str());
        memory_set_sr_ptr(nullptr);
        fntrace_set_game_range(0, 0);
        g_debug_last_store_pc = 0;
    }
    void TearDown() override
    {
        // CacheIsolationAndTheCacheControlWord registers the address of a local variable; dropping
        // the pointer here keeps later accesses from reading through it after that test has
        // returned.
        memory_set_sr_ptr(nullptr);
        fntrace_set_game_range(0, 0);
        g_ls_mode = 0;
        // Follows the change of g_ls_mode, as in ReplayStoresChangeNothing, so that the mode in
        // effect is brought in line with the variable.
        psx_modes_refresh();
        RuntimeTest::TearDown();
    }
    ScratchDir scratch_;
};

// All the addresses reduce to the first 2 MiB: 0xA0200004 loses its segment bits and then wraps to
// offset 4. The bytes there are 0D F0 FE CA, so the half at 6 is 0xCAFE and the byte at 5 is 0xF0.
TEST_F(Memory, RamMirrorsInEverySegment)
{
    psx_write_word(0xA0200004u, 0xCAFEF00Du);
    EXPECT_EQ(memory_get_ram_ptr()[4], 0x0Du);
    EXPECT_EQ(psx_read_word(0x00600004u), 0xCAFEF00Du);
    EXPECT_EQ(psx_read_half(0x80000006u), 0xCAFEu);
    EXPECT_EQ(psx_read_byte(0x80600005u), 0xF0u);
}

TEST_F(Memory, RomReadsAndIgnoresStores)
{
    // Physical 0x1FC7FFFC is ROM offset 0x7FFFC, the last word; the next line reads just past the
    // image and gets 0.
    EXPECT_EQ(psx_read_word(0x9FC7FFFCu), 0x7FFFCu);
    EXPECT_EQ(psx_read_word(0x1FC80000u), 0u);
    psx_write_word(0xBFC00004u, 0x12345678u);
    EXPECT_EQ(psx_read_word(0xBFC00004u), 4u);
    // Sum of the words 0, 4, 8, ... 0x7FFFC.
    EXPECT_EQ(memory_get_bios_checksum(), (u32)((u64)0x7FFFC * 0x20000 / 2));
}

// Accesses that would run past the end of a region fall through to open bus.
TEST_F(Memory, AccessesStraddlingRegionEndsFallThrough)
{
    struct Case {
        u32 address;
        int width;
        u32 want;
    };
    // Written through the host pointer, so the expected values do not depend on the bus stores.
    // Little-endian, the word is 0x44332211 and its upper half is 0x4433.
    std::memcpy(memory_get_scratchpad_ptr() + 0x3FC, "\x11\x22\x33\x44", 4);
    const Case cases[] = {
        {0x1F8003FCu, 4, 0x44332211u}, {0x1F8003FEu, 2, 0x4433u}, {0x1F8003FEu, 4, 0},
        {0x1F8003FFu, 2, 0},           {0x1F8003FFu, 1, 0x44u},   {0x1FC7FFFCu, 4, 0x7FFFCu},
        {0x1FC7FFFEu, 4, 0},           {0x1FC7FFFFu, 2, 0},       {0x1FC7FFFEu, 2, 0x0007u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.address << " width " << c.width);
        const u32 v = c.width == 4 ? psx_read_word(c.address) : c.width == 2 ? psx_read_half(c.address)
                                                                           : psx_read_byte(c.address);
        EXPECT_EQ(v, c.want);
    }
    // The store starts two bytes before the end, so it is dropped whole; even the two bytes that
    // would fit keep their values.
    psx_write_word(0x1F8003FEu, 0xFFFFFFFFu); // must not write past the scratchpad
    EXPECT_EQ(psx_read_word(0x1F8003FCu), 0x44332211u);
}

// The last bytes of RAM and of expansion region 1 decode like the rest, at
// every width; KSEG2 outside the cache-control word is no RAM mirror.
TEST_F(Memory, RegionEndsAndKseg2)
{
    struct Case {
        u32 address;
        int width;
        u32 want;
    };
    std::memcpy(memory_get_ram_ptr() + 0x1FFFFC, "\x11\x22\x33\x44", 4);
    // Gives RAM offset 4 a nonzero value: if 0xC0000004 were decoded as a mirror, the word case
    // would read 0x88776655 and not 0.
    std::memcpy(memory_get_ram_ptr() + 4, "\x55\x66\x77\x88", 4);
    const Case cases[] = {
        {0x801FFFFCu, 4, 0x44332211u}, {0x801FFFFEu, 2, 0x4433u}, {0xA07FFFFFu, 1, 0x44u},
        {0x1F7FFFFCu, 4, 0xFFFFFFFFu}, {0x1F7FFFFEu, 2, 0xFFFFu}, {0x1F7FFFFFu, 1, 0xFFu},
        {0x1F400000u, 2, 0xFFFFu},     {0xC0000004u, 4, 0},       {0xC0000004u, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.address << " width " << c.width);
        const u32 v = c.width == 4 ? psx_read_word(c.address) : c.width == 2 ? psx_read_half(c.address)
                                                                           : psx_read_byte(c.address);
        EXPECT_EQ(v, c.want);
    }
    psx_write_word(0x801FFFFCu, 0xA1B2C3D4u);
    EXPECT_EQ(std::memcmp(memory_get_ram_ptr() + 0x1FFFFC, "\xD4\xC3\xB2\xA1", 4), 0);
}

// Allocations live for the whole process, so addresses are taken relative
// to the first block this test gets.
TEST_F(Memory, ModMemoryAllocationAndDecode)
{
    // A return of 0 means refusal. These three requests fail on an empty size, an alignment that
    // is no power of two and an alignment that is too large.
    EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(16, 3), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(16, 8192), 0u);
    const u32 block = psx_mod_memory_alloc(16, 4);
    ASSERT_NE(block, 0u);
    // Allocations are returned as KSEG0 addresses from 0x9F000000 on; the same bytes answer at the
    // physical address, so 0x9F000040 is also 0x1F000040.
    const u32 phys = 0x1F000000u + (block - 0x9F000000u);
    EXPECT_EQ(psx_read_word(phys + 16), 0xFFFFFFFFu); // past the allocation: region 1 reads all ones
    EXPECT_EQ(psx_read_byte(phys + 16), 0xFFu);
    psx_write_word(block + 12, 0x01020304u);
    EXPECT_EQ(psx_read_word(phys + 12), 0x01020304u);
    EXPECT_EQ(psx_read_word(phys), 0u);                // zeroed
    EXPECT_EQ(psx_read_word(phys + 14), 0xFFFFFFFFu);  // does not fit in the block
    EXPECT_EQ(psx_mod_memory_alloc(1, 0), block + 16); // alignment 0 counts as 1
    // The one-byte block ended at block + 17. With block on a multiple of 8, the next multiple of
    // 8 is block + 24.
    EXPECT_EQ(psx_mod_memory_alloc(8, 8), block + 24);
    EXPECT_EQ(psx_mod_memory_alloc(0x100000, 4), 0u);  // past the end
    // The refused request must not have used up any space.
    EXPECT_NE(psx_mod_memory_alloc(64, 4), 0u);        // a smaller one still fits
}

// A request for exactly the bytes left fills the area to its last byte.
TEST_F(Memory, ModMemoryFillsToItsEnd)
{
    // Filling the area would leave nothing for other tests in the same process, hence a process of
    // its own.
    expect_in_own_process([] {
        const u32 first = psx_mod_memory_alloc(1, 1);
        ASSERT_NE(first, 0u);
        EXPECT_EQ(psx_read_byte(0x1F0FFFFFu), 0xFFu);
        // The area ends at 0x9F100000. If first is 0x9F000000, the request is for 0xFFFFF bytes.
        // The last byte reads 0xFF before it and 0 after it, which shows that it now belongs to an
        // allocation.
        EXPECT_EQ(psx_mod_memory_alloc(0x9F100000u - (first + 1), 1), first + 1);
        EXPECT_EQ(psx_read_byte(0x1F0FFFFFu), 0u);
        EXPECT_EQ(psx_mod_memory_alloc(1, 1), 0u);
    });
}

// This memory sits at low 24-bit offsets from 0xF00000 on, beyond the 2 MiB of RAM. Inside a block
// the resolver keeps the offset; elsewhere it wraps it into RAM, as 0xFFFFF0 becomes 0x1FFFF0.
TEST_F(Memory, ModGpuDmaMemoryDecodesByLow24Bits)
{
    // Not allocated: a RAM offset.
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80FFFFF0u), 0x1FFFF0u);
    const u32 block = psx_mod_gpu_dma_memory_alloc(32, 4);
    ASSERT_EQ(block & 0xFFF00000u, 0x80F00000u);
    const u32 low = block & 0xFFFFFFu;
    psx_write_word(block, 0xDEADBEEFu);
    // Any address past RAM whose low 24 bits fall in the block reaches it.
    EXPECT_EQ(psx_read_word(0x00000000u | low), 0xDEADBEEFu);
    EXPECT_EQ(psx_read_word(0x1F000000u | low), 0xDEADBEEFu);
    EXPECT_EQ(psx_read_word(0x1F000000u | (low + 32)), 0u); // past the block: unmapped
    // The resolver clears the two lowest bits, so block + 2 gives the start of the block and
    // 0x012346 gives 0x012344.
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(block + 2), low);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80012346u), 0x012344u);
}

TEST_F(Memory, CacheIsolationAndTheCacheControlWord)
{
    // Bit 16 of SR isolates the cache. The bus reads the variable through the pointer, so
    // assigning to sr later is enough to end the isolation.
    u32 sr = 1u << 16;
    memory_set_sr_ptr(&sr);
    const u64 stores = g_guest_store_count;
    psx_write_word(0x80000100u, 0x1234u);
    EXPECT_EQ(psx_read_word(0x80000100u), 0u);
    // Isolated stores still count as guest stores: one here, three after the half and the byte
    // below.
    EXPECT_EQ(g_guest_store_count, stores + 1);
    psx_write_half(0x80000100u, 0x1234u);
    psx_write_byte(0x1F800000u, 0x12u);
    EXPECT_EQ(psx_read_word(0x80000100u), 0u);
    // Looks at the scratchpad through the host pointer, because a bus load under isolation would
    // not show what is stored there.
    EXPECT_EQ(memory_get_scratchpad_ptr()[0], 0u);
    EXPECT_EQ(g_guest_store_count, stores + 3);
    psx_write_word(0xFFFE0130u, 0x1E988u); // reaches the register even while isolated
    EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x1E988u);
    sr = 0;
    const u64 ignored = g_kseg2_ignored_writes;
    // Only a word access reaches the cache-control register; a half store to its address is
    // counted as ignored and a half load gives 0.
    psx_write_half(0xFFFE0130u, 1);
    EXPECT_EQ(g_kseg2_ignored_writes, ignored + 1);
    EXPECT_EQ(psx_read_half(0xFFFE0130u), 0u);
    EXPECT_EQ(memory_get_sr(), 0u);
}

TEST_F(Memory, ReplayStoresChangeNothing)
{
    g_ls_mode = 2;
    psx_modes_refresh();
    const u64 stores = g_guest_store_count;
    psx_write_word(0x80000200u, 7);
    // Leaves the replay before the check, so that the load below sees RAM itself.
    g_ls_mode = 0;
    psx_modes_refresh();
    EXPECT_EQ(psx_read_word(0x80000200u), 0u);
    EXPECT_EQ(g_guest_store_count, stores);
}

// A store is dropped only when game start, address, storing PC and word width all fit. The cases
// vary these in turn: 0x80012434 is stopped at address 0 but not at 4, while 0xBFC10A00 is stopped
// at 4 but not at 0x10.
TEST_F(Memory, TitleStoreFiltersAfterGameStart)
{
    struct Case {
        bool started;
        u32 address, store_pc;
        int width;
        bool dropped;
    };
    const Case cases[] = {
        {false, 0x80000000u, 0x80012434u, 4, false}, {true, 0x80000000u, 0x80012434u, 4, true},
        {true, 0x80000004u, 0xBFC10A00u, 4, true},   {true, 0x80000010u, 0xBFC10A00u, 4, false},
        {true, 0x80000004u, 0x80012434u, 4, false},  {true, 0x80000000u, 0x80012434u, 2, false},
        {true, 0x80000000u, 0xBFC10A00u, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.address << " pc " << c.store_pc << " w" << c.width);
        // Clears past the highest address used, 0x80000010, so a zero read back means that this
        // case's store was dropped.
        std::memset(memory_get_ram_ptr(), 0, 32);
        c.started ? fntrace_mark_game_started(nullptr) : fntrace_set_game_range(0, 0);
        // No guest code runs here, so the PC that the filter looks at has to be set by hand.
        g_debug_last_store_pc = c.store_pc;
        if (c.width == 4)
            psx_write_word(c.address, 0x55);
        else if (c.width == 2)
            psx_write_half(c.address, 0x55);
        else
            psx_write_byte(c.address, 0x55);
        EXPECT_EQ(psx_read_byte(c.address), c.dropped ? 0u : 0x55u);
    }
}

TEST_F(Memory, CardEventFilterReadsOnlyInsideRam)
{
    expect_in_own_process([] {
        setenv("PSX_VESK_CARD_EVCB_PROTECT", "1", 1);
        fntrace_mark_game_started(nullptr);
        // The event block around offset o: class, status, mode and spec (as far as RAM goes).
        auto put = [](u32 o, u32 v) {
            // Copies only the bytes that still fit: for o = 0x1FFFFD that is three, so the test
            // itself stays inside RAM.
            std::memcpy(memory_get_ram_ptr() + o, &v, o + 4 <= PSX_RAM_SIZE ? 4 : PSX_RAM_SIZE - o);
        };
        struct Case {
            u32 offset;
            bool dropped;
        };
        // The spec word is at offset + 8. For 0x1FFFF4 it is at 0x1FFFFC and just fits; for
        // 0x1FFFF5 it would need one byte past the end, so the filter must let the store through.
        for (const Case& c : {Case{0x1000, true}, Case{0x1FFFF4, true}, Case{0x1FFFF5, false}, Case{0x1FFFF7, false}}) {
            SCOPED_TRACE(::testing::Message() << std::hex << c.offset);
            put(c.offset - 4, 0xF0000011u);
            put(c.offset + 4, 0x2000u);
            put(c.offset + 8, 0x2000u);
            put(c.offset, 0x4000u);
            g_debug_last_store_pc = 0xBFC117E4u;
            psx_write_word(0x80000000u + c.offset, 0x2000u);
            u32 status;
            std::memcpy(&status, memory_get_ram_ptr() + c.offset, 4);
            EXPECT_EQ(status, c.dropped ? 0x4000u : 0x2000u); // a spec word past the end is no match
        }
    });
}

TEST_F(Memory, LowRamStoresMarkDirtyPages)
{
    const u32 gen = g_dirty_ram_code_gen;
    psx_write_byte(0x800FFF00u, 1);
    EXPECT_EQ(dirty_ram_get_bitmap(), 0u);
    psx_write_byte(0x8000FF00u, 1);
    // Offset 0xFF00 lies in the 4 KiB page 15, which is bit 15. The store at 0x800FFF00 above is
    // too high to be tracked.
    EXPECT_EQ(dirty_ram_get_bitmap(), 1u << 15);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    psx_write_byte(0x8000FF01u, 1);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1); // only the first time
}

TEST_F(Memory, WatchRingOfTheTitleWord)
{
    const u64 seq = g_d44_seq;
    psx_write_word(0x80079D44u, 0x11u);
    psx_write_word(0x80079D44u, 0x22u);
    // The ring has 32 entries and the sequence number runs on across tests, so the slot is taken
    // relative to seq: from 31, the second store lands in slot 0.
    const D44Entry& e = g_d44_ring[(seq + 1) & 31];
    EXPECT_EQ(g_d44_seq, seq + 2);
    EXPECT_EQ(e.value, 0x22u);
    EXPECT_EQ(e.old_value, 0x11u);
}

TEST_F(Memory, IoAccessesSyncTheDevicesAndCount)
{
    psx_advance_cycles(1); // devices synced, service point ahead
    for (int i = 0; i < 10; i++)
        psx_cyc_charge(1);
    // Forgets the advance made by the first sync, so the list below holds just the ten cycles that
    // the register store had to catch up on.
    for (FakeDevice& d : g_fake)
        d.advances.clear();
    const u64 io = g_mmio_access_count;
    psx_write_word(0x1F801074u, 0x5);
    EXPECT_EQ(g_fake[0].advances, (std::vector<u32>{10}));
    EXPECT_EQ(g_mmio_access_count, io + 1);
    EXPECT_EQ(psx_read_word(0x1F801074u), 0x5u);
    EXPECT_EQ(psx_read_word(0xBF801074u), 0x5u);
    psx_write_word(0x1F801074u, 0x705u);
    EXPECT_EQ(psx_read_half(0x1F801074u), 0x705u);
    EXPECT_EQ(psx_read_byte(0x1F801075u), 0x07u);
}

using MemoryDeathTest = Memory;

TEST_F(MemoryDeathTest, ShortOrMissingBiosEndsTheProgram)
{
    // In this style the child runs the test again from its start up to the death statement, so the
    // set-up before each EXPECT_EXIT is repeated there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ChildScratch child_scratch;
    const std::string short_bios = scratch_.write("short.bin", bios_bytes(524287));
    EXPECT_EXIT(memory_init(short_bios.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file .* is 524287 bytes \\(expected 524288\\)");
    EXPECT_EXIT(memory_init("/nonexistent/bios.bin"), ::testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: /nonexistent/bios.bin");
    const std::string long_bios = scratch_.write("long.bin", bios_bytes(PSX_BIOS_SIZE + 100));
    memory_init(long_bios.c_str()); // longer files use their first 512 KiB
    EXPECT_EQ(psx_read_word(0xBFC00010u), 0x10u);
}

} // namespace
