#include "tests/recomp/native_fixture.h"

#include <cstring>

#include "runtime/code_validity.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/icache.h"
#include "runtime/interp.h"
#include "runtime/memory.h"
#include "tests/runtime/guest_loader.h"

int native_boot(CPUState& cpu, const std::string& rom_path)
{
    fake_devices_install();
    guest_time_reset();
    memory_init(rom_path.c_str());
    psx_icache_reset();
    dirty_ram_ld_delay_discard();
    g_unsupported_seen = 0;
    cpu = make_cpu();
    const int ok = bios_boot();
    // The interrupt check's first call does the host polls, before which generated code
    // lands a load it holds over a branch; the runs start past it, with quiet checks, as the
    // interpreted runs they are compared with make none.
    psx_check_interrupts(&cpu);
    return ok;
}

u32 native_load_game(CPUState& cpu, const std::string& exe_path)
{
    u32 load = 0;
    std::vector<u8> text;
    const u32 entry = guest_load_exe(exe_path, cpu, &load, &text);
    if (entry)
        dirty_ram_register_text_image(load & 0x1FFFFFu, text.data(), (u32)text.size());
    return entry;
}

RunSnapshot NativeTest::snapshot()
{
    psx_cyc_batch_flush();
    const u8* ram = memory_get_ram_ptr();
    return RunSnapshot{cpu, std::vector<u8>(ram, ram + PSX_RAM_SIZE), psx_cycle_count};
}

void NativeTest::expect_same_run(const RunSnapshot& native, const RunSnapshot& interpreted, bool same_cycles)
{
    for (int r = 1; r < 32; r++)
        EXPECT_EQ(native.cpu.gpr[r], interpreted.cpu.gpr[r]) << "register " << r;
    EXPECT_EQ(native.cpu.hi, interpreted.cpu.hi);
    EXPECT_EQ(native.cpu.lo, interpreted.cpu.lo);
    EXPECT_EQ(native.cpu.cop0[12], interpreted.cpu.cop0[12]);
    size_t first = 0;
    while (first < native.ram.size() && native.ram[first] == interpreted.ram[first])
        first++;
    EXPECT_EQ(first, native.ram.size()) << "RAM differs first at offset 0x" << std::hex << first;
    if (same_cycles) {
        EXPECT_EQ(native.cycles, interpreted.cycles)
            << "native minus interpreted: " << (long long)(native.cycles - interpreted.cycles) << " cycles";
    }
}
