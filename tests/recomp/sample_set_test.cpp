// The default generated code set: the sample BIOS ROM as built is accepted by
// the backend record translated from it, the record describes the ROM's
// kernel body and shell as the runtime expects them, and the scheduler loop
// boots the ROM natively (kernel, shell, the demo with its vblanks and
// thread switches) exactly as it boots it with the demo interpreted, and a
// ROM whose demo lies above the code set's text boots with the demo in the
// interpreter's block runs.
#include <gtest/gtest.h>

#include <cstring>

#include "guest/sample-bios/sample_bios.h"
#include "runtime/bios_backend.h"
#include "runtime/bios_hle.h"
#include "runtime/code_validity.h"
#include "runtime/cycles.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/game_tables.h"
#include "runtime/hash.h"
#include "runtime/icache.h"
#include "runtime/interp.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/root_counters.h"
#include "runtime/scheduler.h"
#include "tests/guest/sample_demo.h"
#include "tests/runtime/runtime_fixture.h"

// The demo parks in its exit loop (16 bytes after its entry) once it is done;
// the block leader hook (compiled code and the interpreter's runs call it)
// ends the run there.
static u32 s_stop_pc;
extern "C" void __wrap_debug_server_cyc_observe(u32 pc)
{
    if (s_stop_pc && ((pc ^ s_stop_pc) & 0x1FFFFFFFu) == 0)
        psx_request_return_to_lobby();
}

// An armed hook keeps the interpreter from starting block runs, so a boot
// that lets them run ends at the first poll after the demo marked its results
// done instead; the runs are counted on their way in.
static bool s_stop_when_done;
static u64 s_run_insns;
extern "C" void __real_debug_server_poll(void);
extern "C" void __wrap_debug_server_poll(void)
{
    __real_debug_server_poll();
    u32 mark;
    std::memcpy(&mark, memory_get_ram_ptr() + (kGuestResults & 0x1FFFFFu), 4);
    if (s_stop_when_done && mark == kGuestDone)
        psx_request_return_to_lobby();
}
extern "C" u32 __real_exec_run_plain_gated(CPUState* cpu, u32 pc, u32 stop, u32 max, int* branched,
                                           const ExecRunGate* gate);
extern "C" u32 __wrap_exec_run_plain_gated(CPUState* cpu, u32 pc, u32 stop, u32 max, int* branched,
                                           const ExecRunGate* gate)
{
    const u32 ran = __real_exec_run_plain_gated(cpu, pc, stop, max, branched, gate);
    s_run_insns += ran;
    return ran;
}

namespace {

TEST(SampleSet, ShippedRomIsAcceptedByItsOwnBackend)
{
    const std::vector<u8> rom = read_binary_file(QV_SAMPLE_ROM);
    ASSERT_EQ(rom.size(), 524288u);
    ASSERT_EQ(psx_bios_registry_count, 1u);
    const PsxBiosBackend* backend = psx_bios_match_rom((u32)rom.size(), crc32_compute(rom.data(), rom.size()));
    ASSERT_EQ(backend, psx_bios_registry[0]);
    EXPECT_EQ(psx_bios_bundled(), backend);
    EXPECT_EQ(psx_bios_find("OPENBIOS"), backend);

    // The reset vector and the shell entry have rows; kernel rows are bodies.
    const PsxBiosDispatchRow* rows = backend->dispatch_table;
    const u32 n = backend->dispatch_table_rows;
    auto has_row = [&](u32 key) {
        for (u32 i = 0; i < n; i++)
            if (rows[i].key == key)
                return true;
        return false;
    };
    EXPECT_TRUE(has_row(psx_dispatch_key(0xBFC00000u)));
    EXPECT_TRUE(has_row(psx_dispatch_key(0x80030000u)));
    u32 kernel_rows = 0;
    for (u32 i = 0; i < n; i++)
        kernel_rows += rows[i].key >= 0x500u && rows[i].key < 0x4BA0u;
    EXPECT_GT(kernel_rows, 0u);
    EXPECT_EQ(backend->kernel_body_count, kernel_rows);
    for (u32 i = 0; i < backend->kernel_body_count; i++) {
        const PsxBiosKernelBody& b = backend->kernel_bodies[i];
        EXPECT_LE(b.body_start, b.entry);
        EXPECT_LT(b.entry, b.body_end);
        EXPECT_LE(b.body_end, 0x4BA0u);
    }
    EXPECT_GT(k_psx_game_dispatch_count, 0u) << "the demo's functions";
    EXPECT_EQ(g_psx_cps_mode, 1);
}


u32 ram_word(u32 address)
{
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + (address & 0x1FFFFCu), 4);
    return v;
}

std::string text_ring()
{
    const u32 base = SBIOS_TEXT_RING;
    const u32 capacity = ram_word(base + SBIOS_TR_CAPACITY), written = ram_word(base + SBIOS_TR_WRITTEN);
    std::string text;
    for (u32 n = written > capacity ? written - capacity : 0; n < written; n++)
        text += (char)memory_get_ram_ptr()[(base & 0x1FFFFFu) + SBIOS_TR_DATA + (n & (capacity - 1))];
    return text;
}

// What a boot leaves: the text ring, the registers, RAM and the cycle count.
struct BootResult {
    std::string text;
    CPUState cpu;
    std::vector<u8> ram;
    u64 cycles;
    u64 interpreted;
    u64 run_insns; // interpreted in block runs
};

struct Rom {
    const char* rom;
    const char* exe; // the EXE the ROM boots
};
const Rom kSample{QV_SAMPLE_ROM, QV_SAMPLE_EXE};
// The demo at 1 MiB: no compiled function covers it and, outside the code
// set's text, the interpreter runs its plain stretches in block runs.
const Rom kHighDemo{QV_HIGH_DEMO_ROM, QV_HIGH_DEMO_EXE};

// Boots a sample ROM in the launcher's order and runs the scheduler loop
// until the demo parks in its exit loop. With game_compiled 0 the text image
// registered is not the EXE's, so none of the game's compiled functions
// counts as unchanged and the dirty-RAM dispatcher interprets the game (the
// BIOS stays compiled). With observed 0 the run ends once the demo is done.
BootResult boot(bool game_compiled, bool skip_shell = false, bool observed = true, const Rom& rom = kSample)
{
    psx_sched_set_devices(nullptr);
    psx_cycles_reset_for_boot();
    EXPECT_EQ(psx_bios_activate(psx_bios_registry[0]), 1);
    psx_bios_hle_configure(0, skip_shell);
    memory_init(rom.rom);
    timers_init();
    interrupts_init();
    psx_icache_reset();
    // The launcher registers the text of the EXE the BIOS boots.
    const std::vector<u8> exe = read_binary_file(rom.exe);
    EXPECT_GT(exe.size(), 2048u);
    u32 load, entry;
    std::memcpy(&entry, &exe[0x10], 4);
    std::memcpy(&load, &exe[0x18], 4);
    if (game_compiled) {
        dirty_ram_register_text_image(load & 0x1FFFFFu, exe.data() + 2048, (u32)exe.size() - 2048);
    } else {
        static const u8 elsewhere[4] = {0};
        dirty_ram_register_text_image(0x100000u, elsewhere, sizeof elsewhere);
    }
    BootResult r;
    r.cpu = make_cpu();
    memory_set_sr_ptr(&r.cpu.cop0[12]);
    psx_irq_set_cause_ptr(&r.cpu.cop0[13]);
    if (observed) {
        s_stop_pc = entry + 0x10;
        psx_cyc_observe_arm(PSX_OBSERVE_HOOK, 1); // block leaders reach the wrapped hook only when armed
    } else {
        s_stop_when_done = true;
    }
    const u64 interpreted_before = g_dirty_ram_insns_run, runs_before = s_run_insns;
    psx_clear_return_to_lobby();
    EXPECT_EQ(psx_scheduler_run(&r.cpu), 4u) << "the demo did not reach its exit loop";
    s_stop_pc = 0;
    s_stop_when_done = false;
    psx_cyc_observe_arm(PSX_OBSERVE_HOOK, 0);
    psx_clear_return_to_lobby();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    r.text = text_ring();
    const u8* ram = memory_get_ram_ptr();
    r.ram.assign(ram, ram + PSX_RAM_SIZE);
    r.cycles = psx_cycle_count;
    r.interpreted = g_dirty_ram_insns_run - interpreted_before;
    r.run_insns = s_run_insns - runs_before;
    return r;
}

TEST(SampleSet, BootsNativelyAsItBootsWithTheGameInterpreted)
{
    const BootResult native = boot(true);
    EXPECT_EQ(native.interpreted, 0u) << "some guest code ran interpreted";
    EXPECT_EQ(native.text.substr(native.text.find("demo: start")), kSampleDemoText);
    EXPECT_EQ(ram_word(kGuestResults), kGuestDone);

    const BootResult interp = boot(false);
    EXPECT_GT(interp.interpreted, 0u);
    EXPECT_EQ(native.text, interp.text);
    for (int r = 1; r < 32; r++)
        EXPECT_EQ(native.cpu.gpr[r], interp.cpu.gpr[r]) << "register " << r;
    size_t diffs = 0, first = 0;
    for (size_t i = 0; i < native.ram.size(); i++)
        if (native.ram[i] != interp.ram[i] && diffs++ == 0)
            first = i;
    EXPECT_EQ(diffs, 0u) << "first at 0x" << std::hex << first;
    // Compiled code takes an interrupt at the head of the demo's vblank wait
    // loop, the interpreter at the instruction it arrives on: depending on
    // where in the loop the vblank falls (which the BIOS's boot time decides),
    // the handlers start up to one loop iteration apart.
    const u64 apart = native.cycles > interp.cycles ? native.cycles - interp.cycles : interp.cycles - native.cycles;
    EXPECT_LE(apart, 8u) << native.cycles << " native against " << interp.cycles << " interpreted";
}

TEST(SampleSet, BootsTheDemoAboveTheTextInBlockRuns)
{
    const BootResult runs = boot(false, false, false, kHighDemo);
    EXPECT_GT(runs.run_insns, 0u);
    EXPECT_LT(runs.run_insns, runs.interpreted);
    EXPECT_EQ(ram_word(kGuestResults), kGuestDone);
    EXPECT_EQ(runs.text.substr(runs.text.find("demo: start")), kSampleDemoText);
    // An armed hook keeps the runs from starting: the same boot one instruction at a time
    // prints the same.
    const BootResult steps = boot(false, false, true, kHighDemo);
    EXPECT_EQ(steps.run_insns, 0u);
    EXPECT_GT(steps.interpreted, 0u);
    EXPECT_EQ(steps.text, runs.text);
}

TEST(SampleSet, BootSkipLeavesTheShellOut)
{
    const BootResult full = boot(true);
    EXPECT_EQ(ram_word(SBIOS_STATUS + SBIOS_ST_SHELL_RUNS), 1u);
    const BootResult skipped = boot(true, true);
    EXPECT_EQ(ram_word(SBIOS_STATUS + SBIOS_ST_SHELL_RUNS), 0u);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    // The game runs the same (its end is paced by vblanks, not by the boot).
    EXPECT_EQ(skipped.text.substr(skipped.text.find("demo: start")), kSampleDemoText);
    EXPECT_EQ(full.text.substr(full.text.find("demo: start")), kSampleDemoText);
    psx_bios_hle_configure(0, 0);
}

} // namespace
