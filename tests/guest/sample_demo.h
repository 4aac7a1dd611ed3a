// What the sample BIOS demo (guest/sample-bios/demo.c) prints, from its first
// line on, whichever way it runs.
#pragma once

#include <cstring>
#include <string>

#include "guest/sample-bios/sample_bios.h"
#include "runtime/memory.h"

constexpr const char* kSampleDemoText = "demo: start\n"
                                        "demo: vblank callback ran 3 times\n"
                                        "demo: vblank event delivered\n"
                                        "worker: round 1\n"
                                        "demo: main resumed after round 1\n"
                                        "worker: round 2\n"
                                        "demo: main resumed after round 2\n"
                                        "worker: round 3\n"
                                        "demo: main resumed after round 3\n"
                                        "demo: done\n";

// The kernel's text ring in guest RAM, oldest character first.
inline std::string sample_text_ring()
{
    const u8* ram = memory_get_ram_ptr();
    u32 capacity, written;
    std::memcpy(&capacity, ram + SBIOS_TEXT_RING + SBIOS_TR_CAPACITY, 4);
    std::memcpy(&written, ram + SBIOS_TEXT_RING + SBIOS_TR_WRITTEN, 4);
    std::string text;
    for (u32 n = written > capacity ? written - capacity : 0; n < written; n++)
        text += (char)ram[SBIOS_TEXT_RING + SBIOS_TR_DATA + (n & (capacity - 1))];
    return text;
}
