// Boot of the fake generated set and the dispatcher fixture over it, apart
// from the shared fixture so that test programs linking a real generated set
// can use the fixture.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/bios_backend.h"
#include "runtime/code_validity.h"
#include "runtime/cycles.h"
#include "runtime/hash.h"
#include "runtime/icache.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/root_counters.h"
#include "runtime/scheduler.h"
#include "runtime/traps.h"
#include "tests/common/scratch_dir.h"
#include "tests/fakegen/fakegen.h"
#include "tests/runtime/runtime_fixture.h"

int fake_bios_boot()
{
    fakegen_reset();
    return bios_boot();
}

void DirtyRuntimeTest::SetUp()
{
    RuntimeTest::SetUp();
    dirty_runtime_boot(&cpu);
}

void dirty_runtime_boot(CPUState* cpu)
{
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    fakegen_reset();
    interrupts_init();
    dirty_ram_reset_for_boot();
    psx_bios_activate(&OpenBIOS_psx_bios_backend);
    psx_next_service_cycle = 1ull << 40;
    g_psx_icache_active = 0;
    psx_modes_refresh();
    g_text_image_lo = 0x10000;
    g_overlay_region_floor = 0x98000;
    g_psx_call_bail = 0;
    cpu->cop0[12] = 0;
    cpu->gpr[29] = 0x801FFF00u;
}

// The compiled reset vector: LUI t0,0x8001 / ADDIU t0,t0,0 / JR t0.
static void reset_vector(CPUState* c)
{
    c->gpr[8] = 0x80010000u;
    c->pc = 0x80010000u;
}

int boot_reset_vector_rom()
{
    // The ROM: the reset vector's four words, the rest zero.
    std::vector<u8> rom(PSX_BIOS_SIZE, 0);
    const u32 words[4] = {0x3C088001u, 0x25080000u, 0x01000008u, 0};
    std::memcpy(rom.data(), words, sizeof words);
    const ScratchDir dir;
    const std::string path = dir.write("rom.bin", std::string(rom.begin(), rom.end())).string();
    std::error_code ec;
    const bool written = std::filesystem::file_size(path, ec) == rom.size();

    static PsxBiosImage image = OpenBIOS_psx_bios_image;
    image.rom_crc32 = crc32_compute(rom.data(), rom.size());
    static PsxBiosBackend backend = OpenBIOS_psx_bios_backend;
    backend.image = &image;

    // Start-up in the launcher's order.
    psx_sched_set_devices(nullptr);
    psx_cycles_reset_for_boot();
    if (!written || image.rom_size != rom.size() || psx_bios_activate(&backend) != 1)
        return 0;
    memory_init(path.c_str());
    timers_init();
    interrupts_init();
    psx_event_step_conservative_env_init();
    psx_icache_reset();
    fakegen_reset();
    fakegen_set_hook(0x1FC00000u, reset_vector);
    return 1;
}
