// A first boot: a ROM whose reset vector jumps to RAM, a backend whose image
// matches it, and a cross-compiled program that takes vblank interrupts in its
// own handler, all run by the scheduler loop with the game code interpreted.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/bios_backend.h"
#include "runtime/cycles.h"
#include "runtime/exceptions.h"
#include "runtime/hash.h"
#include "runtime/icache.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/root_counters.h"
#include "runtime/scheduler.h"
#include "tests/fakegen/fakegen.h"
#include "tests/runtime/runtime_fixture.h"

#if QV_GUEST_AVAILABLE
namespace {

std::vector<u8> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

u32 le32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

// Resident set of this process in bytes (0 when /proc cannot tell).
u64 resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    u64 size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (u64)sysconf(_SC_PAGESIZE);
}

void boot_and_check(void)
{
    ASSERT_EQ(boot_reset_vector_rom(), 1);

    // The program, written into RAM through the bus.
    const std::vector<u8> exe = read_file(std::string(QV_GUEST_DIR) + "/vblank_boot.exe");
    ASSERT_GE(exe.size(), 2048u);
    const u32 load = le32(&exe[0x18]), size = le32(&exe[0x1C]);
    ASSERT_EQ(load, 0x80010000u);
    for (u32 i = 0; i < size; i += 4)
        psx_write_word(load + i, le32(&exe[2048 + i]));

    CPUState cpu = make_cpu();
    memory_set_sr_ptr(&cpu.cop0[12]);
    psx_irq_set_cause_ptr(&cpu.cop0[13]);
    const u64 delivered = g_vblank_deliver_count;
    EXPECT_EQ(psx_scheduler_run(&cpu), 0u);
    EXPECT_EQ(psx_read_word(0x801F0000u), 0xC0FFEEu);
    EXPECT_EQ(psx_read_word(0x801F0004u), 3u);
    EXPECT_EQ(g_vblank_deliver_count - delivered, 3u);
    EXPECT_GE(psx_cycle_count, 3ull * PSX_VBLANK_CYCLES_NTSC);
    EXPECT_LT(psx_cycle_count, 4ull * PSX_VBLANK_CYCLES_NTSC);
    // The diagnostic logs (the block log alone is 224 MiB) take pages only as they are written.
    const u64 resident = resident_bytes();
    std::printf("resident after boot: %llu KiB\n", (unsigned long long)(resident >> 10));
    EXPECT_GT(resident, 0u);
    EXPECT_LT(resident, 96ull << 20);
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
}

TEST(BootSmokeDeathTest, InterpretedProgramTakesVblanksAndReturns)
{
    // The switch is read once per process: the run gets a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_FORCE_INTERP", "1", 1);
            boot_and_check();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
#else
TEST(BootSmokeDeathTest, InterpretedProgramTakesVblanksAndReturns)
{
    GTEST_SKIP() << "the mipsel cross compiler is not installed: no guest programs";
}
#endif
