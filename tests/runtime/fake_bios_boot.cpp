// Boot of the fake generated set and the dispatcher fixture over it, apart
// from the shared fixture so that test programs linking a real generated set
// can use the fixture.
#include <cstdlib>

#include "runtime/bios_backend.h"
#include "runtime/code_validity.h"
#include "runtime/icache.h"
#include "runtime/interrupts.h"
#include "runtime/traps.h"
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
    g_text_image_lo = 0x10000;
    g_overlay_region_floor = 0x98000;
    g_psx_call_bail = 0;
    cpu->cop0[12] = 0;
    cpu->gpr[29] = 0x801FFF00u;
}
