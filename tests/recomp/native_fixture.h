// Shared set-up of the tests that run translated guest code: a guest booted
// with the linked generated set's BIOS backend, and snapshots of a finished
// run (registers, RAM, cycles) to compare a native run with an interpreted one.
#pragma once

#include <string>
#include <vector>

#include "tests/runtime/runtime_fixture.h"

// Fresh guest time, fake devices, the ROM in the bus, a cold instruction
// cache, the generated BIOS backend active and a new CPU record; 0 when the
// backend could not be activated.
int native_boot(CPUState& cpu, const std::string& rom_path);
// Copies a PS-X EXE into RAM and registers its text as the game text image;
// its entry, or 0 when the file is no EXE.
u32 native_load_game(CPUState& cpu, const std::string& exe_path);

struct RunSnapshot {
    CPUState cpu;
    std::vector<u8> ram;
    u64 cycles;
};

class NativeTest : public RuntimeTest {
protected:
    void boot(const std::string& rom_path) { ASSERT_EQ(native_boot(cpu, rom_path), 1); }
    u32 load_game(const std::string& exe_path) { return native_load_game(cpu, exe_path); }
    RunSnapshot snapshot();
    // The registers and the RAM of two runs of the same code, and with
    // same_cycles their cycle counts.
    static void expect_same_run(const RunSnapshot& native, const RunSnapshot& interpreted, bool same_cycles);
};
