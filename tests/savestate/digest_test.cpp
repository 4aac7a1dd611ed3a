// The machine-state digests: stable on an unchanged machine, one RAM byte
// moving only the RAM entry and the combination, pending cycles invisible
// until flushed, the SPU switch, and zlib's CRC-32 as the reference for the
// entries that hash one thing whole.

#include <cstring>

#include <zlib.h>

#include "devices/spu.h"
#include "disc/cdrom_snapshot.h"
#include "devices/sio_snapshot.h"
#include "runtime/cycles.h"
#include "runtime/icache.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "savestate/state_digest.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/savestate/machine_fixture.h"

namespace {

std::vector<u32> core(const CPUState& cpu)
{
    NetplayCoreDigest d;
    netplay_core_digest_parts(&cpu, &d);
    return std::vector<u32>(d.part, d.part + 6);
}

TEST_F(Machine, CoreDigestNamesThePartThatChanged)
{
    const std::vector<u32> a = core(cpu);
    EXPECT_EQ(core(cpu), a);
    EXPECT_EQ(netplay_core_digest(&cpu), a[NETPLAY_DIGEST_COMBINED]);
    EXPECT_EQ(a[NETPLAY_DIGEST_RAM], (u32)crc32(0, memory_get_ram_ptr(), 0x200000));

    memory_get_ram_ptr()[0x12345] ^= 1;
    const std::vector<u32> b = core(cpu);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(b[i] != a[i], i == NETPLAY_DIGEST_RAM || i == NETPLAY_DIGEST_COMBINED) << i;
    memory_get_ram_ptr()[0x12345] ^= 1;

    // Registers outside the selection do not count; those in it do.
    CPUState other = cpu;
    other.cop0[9] ^= 1;
    other.muldiv_ready_cycle += 5;
    EXPECT_EQ(core(other), a);
    other.cop0[14] ^= 4;
    EXPECT_NE(core(other)[NETPLAY_DIGEST_CPU], a[NETPLAY_DIGEST_CPU]);
}

TEST_F(Machine, PendingCyclesCountOnceFlushed)
{
    const u32 before = core(cpu)[NETPLAY_DIGEST_TIMING];
    g_psx_cyc_batch += 100;
    EXPECT_EQ(core(cpu)[NETPLAY_DIGEST_TIMING], before);
    psx_cyc_batch_flush();
    EXPECT_NE(core(cpu)[NETPLAY_DIGEST_TIMING], before);
}

void put32(std::vector<u8>& b, u32 v)
{
    for (int i = 0; i < 4; i++)
        b.push_back((u8)(v >> (8 * i)));
}

// The timing entry over its items laid end to end: the whole 64-bit cycle
// count, the two interrupt words, the cycles since vblank and the tags.
TEST_F(Machine, TimingDigestIsTheCrcOfItsItems)
{
    psx_cycle_count = 0x123456789ull;
    i_stat = 0x5;
    i_mask = 0x4D;
    interrupts_set_cycles_since_vblank(0x2345);
    for (u32 i = 0; i < PSX_ICACHE_SLOTS; i++)
        g_psx_icache_tv[i] = i * 0x01010101u ^ 0x80000000u;
    std::vector<u8> items;
    for (u32 w : {0x23456789u, 0x1u, 0x5u, 0x4Du, 0x2345u})
        put32(items, w);
    for (u32 i = 0; i < PSX_ICACHE_SLOTS; i++)
        put32(items, i * 0x01010101u ^ 0x80000000u);
    EXPECT_EQ(core(cpu)[NETPLAY_DIGEST_TIMING], (u32)crc32(0, items.data(), (uInt)items.size()));
}

// The serial port's sections end at 10, 34, 471, 529 and 546; its digest
// leaves the last (the interrupt bookkeeping and after) out.
TEST_F(Machine, SerialDigestsCoverItsSections)
{
    std::vector<u8> block(sio_snapshot_bytes());
    ASSERT_EQ(block.size(), 546u);
    sio_snapshot_write(block.data());
    const u32 ends[5] = {10, 34, 471, 529, 546};
    NetplaySioDigestParts parts;
    netplay_sio_digest_parts(&parts);
    u32 from = 0;
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(parts.part[i], (u32)crc32(0, block.data() + from, ends[i] - from)) << i;
        from = ends[i];
    }
    EXPECT_EQ(netplay_sio_digest(), (u32)crc32(0, block.data(), 529));
}

TEST_F(Machine, DeviceDigestsAreTheCrcOfTheirBlocks)
{
    std::vector<u8> block(cdrom_snapshot_bytes());
    cdrom_snapshot_write(block.data());
    EXPECT_EQ(netplay_cdrom_digest(), (u32)crc32(0, block.data(), (uInt)block.size()));
    EXPECT_EQ(netplay_spad_digest(), (u32)crc32(0, memory_get_scratchpad_ptr(), 1024));
    // Five sections of the serial-port block, end to end.
    NetplaySioDigestParts parts;
    netplay_sio_digest_parts(&parts);
    for (u32 p : parts.part)
        EXPECT_NE(p, 0u);
    EXPECT_NE(netplay_master_digest(&cpu), 0u);
    EXPECT_NE(netplay_baseline_ext_digest(), 0u);
    EXPECT_EQ(netplay_core_digest(nullptr), 0u);
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
    NetplayCoreDigest none;
    std::memset(&none, 0xAA, sizeof none);
    netplay_core_digest_parts(nullptr, &none);
    for (u32 p : none.part)
        EXPECT_EQ(p, 0u);
}

TEST_F(Machine, SoundRamCountsInTheSpuDigest)
{
    const u32 spu = netplay_spu_digest(), aux = netplay_aux_digest();
    spu_get_ram_ptr()[0x4000] ^= 0x80;
    EXPECT_NE(netplay_spu_digest(), spu);
    EXPECT_NE(netplay_aux_digest(), aux);
}

// The switch is read once, so the case runs in a process of its own.
TEST_F(Machine, RegistersOnlySwitchLeavesSoundRamOut)
{
    expect_in_own_process([] {
        setenv("PSX_RB_SPU_DIG_REGS_ONLY", "1", 1);
        testing::internal::CaptureStderr();
        const u32 s = netplay_spu_digest(), a = netplay_aux_digest();
        spu_get_ram_ptr()[0x100] ^= 0x80;
        EXPECT_EQ(netplay_spu_digest(), s);
        EXPECT_EQ(netplay_aux_digest(), a);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "quorvalin: rb SPU digest REGS-ONLY "
                                                          "(PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n");
    });
}

} // namespace
