// The savestate tests' machine (machine_state.h) as a fixture, and the
// records of a container taken apart and put back together.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/psx_runtime.h"
#include "tests/savestate/machine_state.h"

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
