// A whole machine for the savestate tests, the container's fuzz target and
// its benchmark: the real devices, powered on and put in a busy state (mixed
// RAM, VRAM and sound RAM, device registers away from their reset values), a
// CPU record, and every digest of it in one comparable list.
#pragma once

#include <vector>

#include "runtime/psx_runtime.h"

constexpr u32 kBios = 0x1234ABCDu;
constexpr u32 kEntry = 0x80010000u;

// Real devices at power-on, the software renderer, guest time at 0.
void machine_power_on();
// Mixed contents everywhere a container looks; seed picks the pattern.
void machine_fill(CPUState& cpu, u32 seed);
// Every digest and every byte a load could change that no digest covers
// (CPU record, cycle counter), in one comparable list.
std::vector<u32> machine_fingerprint(const CPUState& cpu);
