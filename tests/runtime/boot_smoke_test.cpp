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

// The compiled reset vector: LUI t0,0x8001 / ADDIU t0,t0,0 / JR t0.
void reset_vector(CPUState* c)
{
    c->gpr[8] = 0x80010000u;
    c->pc = 0x80010000u;
}

void boot_and_check(void)
{
    // The ROM: the reset vector's four words, the rest zero.
    std::vector<u8> rom(PSX_BIOS_SIZE, 0);
    const u32 words[4] = {0x3C088001u, 0x25080000u, 0x01000008u, 0};
    std::memcpy(rom.data(), words, sizeof words);
    char path[] = "/tmp/qv_boot_rom_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_EQ(write(fd, rom.data(), rom.size()), (ssize_t)rom.size());
    close(fd);

    static PsxBiosImage image = OpenBIOS_psx_bios_image;
    image.rom_crc32 = crc32_compute(rom.data(), rom.size());
    static PsxBiosBackend backend = OpenBIOS_psx_bios_backend;
    backend.image = &image;

    // Start-up in the launcher's order.
    psx_sched_set_devices(nullptr);
    psx_cycles_reset_for_boot();
    ASSERT_EQ(image.rom_size, rom.size());
    ASSERT_EQ(psx_bios_activate(&backend), 1);
    memory_init(path);
    unlink(path);
    timers_init();
    interrupts_init();
    psx_event_step_conservative_env_init();
    psx_icache_reset();
    fakegen_reset();
    fakegen_set_hook(0x1FC00000u, reset_vector);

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
