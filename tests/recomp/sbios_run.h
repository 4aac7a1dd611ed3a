// A guest program embedded in a sample BIOS ROM, booted from the ROM with the
// real devices and run until it parks in its exit loop (16 bytes after its
// entry). Test programs that use it link with
// -Wl,--wrap=debug_server_cyc_observe, whose wrapper ends the run there.
#pragma once

#include <vector>

#include "runtime/psx_runtime.h"

// Boots rom (the generated set's BIOS backend active) and registers text as
// the game text image at the EXE's load address (the EXE's own text when
// null); a text that differs from the loaded code makes every page of it
// changed code, which the dirty-RAM dispatcher interprets. Returns the
// scheduler's result: 4 when the program reached its exit loop.
u32 sbios_run_program(CPUState& cpu, const char* rom, const std::vector<u8>& exe, const std::vector<u8>* text = nullptr);
