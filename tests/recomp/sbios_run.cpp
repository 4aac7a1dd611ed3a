/*
 * Boots a ROM with a guest program's text registered and ends the run from a wrapped hook: the
 * runner sets a shared stop address, the hook compares block addresses with it and requests the
 * return that ends the scheduler's loop.
 */
#include "tests/recomp/sbios_run.h"

#include <cstring>

#include "runtime/bios_backend.h"
#include "runtime/code_validity.h"
#include "runtime/cycles.h"
#include "runtime/icache.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/root_counters.h"
#include "runtime/scheduler.h"
#include "tests/runtime/runtime_fixture.h"

static u32 s_stop_pc;
extern "C" void __wrap_debug_server_cyc_observe(u32 pc)
{
    // Zero means no stop is set; the mask drops the segment bits, so 0x80010010 and 0x00010010
    // match.
    if (s_stop_pc && ((pc ^ s_stop_pc) & 0x1FFFFFFFu) == 0)
        psx_request_return_to_lobby();
}

u32 sbios_run_program(CPUState& cpu, const char* rom, const std::vector<u8>& exe, const std::vector<u8>* text)
{
    psx_sched_set_devices(nullptr);
    psx_cycles_reset_for_boot();
    // The text starts after a 2048-byte header, so a shorter file would underflow the size below.
    if (exe.size() <= 2048 || psx_bios_activate(psx_bios_registry[0]) != 1)
        return 0;
    memory_init(rom);
    timers_init();
    interrupts_init();
    psx_icache_reset();
    u32 load, entry;
    std::memcpy(&entry, &exe[0x10], 4);
    std::memcpy(&load, &exe[0x18], 4);
    if (text)
        dirty_ram_register_text_image(load & 0x1FFFFFu, text->data(), static_cast<u32>(text->size()));
    else
        dirty_ram_register_text_image(load & 0x1FFFFFu, exe.data() + 2048, static_cast<u32>(exe.size() - 2048));

    cpu = make_cpu();
    memory_set_sr_ptr(&cpu.cop0[12]);
    psx_irq_set_cause_ptr(&cpu.cop0[13]);
    s_stop_pc = entry + 0x10;
    psx_cyc_observe_arm(PSX_OBSERVE_HOOK, 1); // block leaders reach the wrapped hook only when armed
    psx_clear_return_to_lobby();
    const u32 result = psx_scheduler_run(&cpu);
    s_stop_pc = 0;
    psx_cyc_observe_arm(PSX_OBSERVE_HOOK, 0);
    psx_clear_return_to_lobby();
    // These pointed into the caller's cpu, which may not outlive this call.
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    return result;
}
