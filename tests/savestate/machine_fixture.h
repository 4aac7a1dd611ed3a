// A whole machine for the savestate tests: the real devices, powered on and
// put in a busy state (mixed RAM, VRAM and sound RAM, device registers away
// from their reset values), a CPU record, every digest of it, and the
// records of a container taken apart and put back together.
#pragma once

#include <gtest/gtest.h>

#include <string>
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

// A container's records.
struct Record {
    u32 id = 0, flag = 0;
    std::vector<u8> payload;
};
struct Container {
    std::vector<u8> header;
    std::vector<Record> records;
};
Container parse_container(const std::vector<u8>& bytes);
// With the header's section count set to the number of records.
std::vector<u8> join_container(const Container& c);
Record* find_record(Container& c, u32 id);
std::vector<u8> inflate_payload(const Record& r); // zlib's own inflate
std::vector<u8> save_raw(const CPUState& cpu);
std::vector<u8> save_compressed(const CPUState& cpu);

class Machine : public testing::Test {
protected:
    void SetUp() override;
    CPUState cpu{};
};
