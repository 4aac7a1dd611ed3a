// A guest CPU test program embedded in the sample BIOS ROM, booted natively:
// the BIOS through its table, the program through the game's function table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/bios_backend.h"
#include "runtime/code_validity.h"
#include "runtime/cycles.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/icache.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/root_counters.h"
#include "runtime/scheduler.h"
#include "tests/runtime/runtime_fixture.h"

// The program parks in its exit loop 16 bytes after its entry; the block
// leader hook ends the run there.
static u32 s_stop_pc;
extern "C" void __wrap_debug_server_cyc_observe(u32 pc)
{
    if (s_stop_pc && ((pc ^ s_stop_pc) & 0x1FFFFFFFu) == 0)
        psx_request_return_to_lobby();
}

namespace {

TEST(SampleBiosProgram, BootsNativelyAndMatchesItsRecordedResults)
{
    psx_sched_set_devices(nullptr);
    psx_cycles_reset_for_boot();
    ASSERT_EQ(psx_bios_activate(psx_bios_registry[0]), 1);
    memory_init(QV_PROGRAM_ROM);
    timers_init();
    interrupts_init();
    psx_icache_reset();
    const std::vector<u8> exe = read_binary_file(QV_PROGRAM_EXE);
    ASSERT_GT(exe.size(), 2048u);
    u32 load, entry;
    std::memcpy(&entry, &exe[0x10], 4);
    std::memcpy(&load, &exe[0x18], 4);
    dirty_ram_register_text_image(load & 0x1FFFFFu, exe.data() + 2048, (u32)exe.size() - 2048);

    CPUState cpu = make_cpu();
    memory_set_sr_ptr(&cpu.cop0[12]);
    psx_irq_set_cause_ptr(&cpu.cop0[13]);
    s_stop_pc = entry + 0x10;
    psx_cyc_observe_arm(PSX_OBSERVE_HOOK, 1); // block leaders reach the wrapped hook only when armed
    const u64 interpreted = g_dirty_ram_insns_run;
    psx_clear_return_to_lobby();
    EXPECT_EQ(psx_scheduler_run(&cpu), 4u) << "the program did not reach its exit loop";
    s_stop_pc = 0;
    psx_cyc_observe_arm(PSX_OBSERVE_HOOK, 0);
    psx_clear_return_to_lobby();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    EXPECT_EQ(g_dirty_ram_insns_run, interpreted) << "some guest code ran interpreted";

    const std::vector<u32> want = read_guest_expectations(QV_PROGRAM_EXPECT);
    ASSERT_EQ(psx_read_word(kGuestResults), kGuestDone);
    ASSERT_EQ(psx_read_word(kGuestResults + 4), (u32)want.size());
    for (size_t i = 0; i < want.size(); i++)
        ASSERT_EQ(psx_read_word(kGuestResults + 8 + 4 * (u32)i), want[i]) << "result " << i;
}

} // namespace
