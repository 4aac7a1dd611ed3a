// What the device block targets share: the input picks a block (its own bytes
// zero-padded to size when the first byte is even, else our block with bytes
// replaced at the offsets the input names), the device starts from our block,
// a refused block must change nothing, and an accepted one runs the input's
// script, after which the state reached must be one the reader takes back.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/psx_runtime.h"

namespace block_fuzz {

// The device's block functions: its size, writer and reader.
struct Device {
    const char* name;
    u32 (*bytes)();
    void (*write)(u8* buffer);
    int (*read)(const u8* buffer, u32 size);
};

inline std::vector<u8> take(const Device& d)
{
    std::vector<u8> b(d.bytes());
    d.write(b.data());
    return b;
}

// Takes back the state the device reached; a refusal is the fault looked for.
inline void expect_taken_back(const Device& d)
{
    const std::vector<u8> later = take(d);
    if (d.read(later.data(), (u32)later.size()) != 1) {
        std::fprintf(stderr, "%s_fuzz: the reader refused a state the device produced\n", d.name);
        std::abort();
    }
}

// One input; patches is how many (offset, value) triples a patched block takes.
template <class Run> void one_input(const Device& d, const std::vector<u8>& own, const u8* data, size_t size,
                                    size_t patches, Run&& run)
{
    if (size < 2)
        return;
    std::vector<u8> block;
    if (data[0] & 1) {
        block = own;
        for (size_t i = 2; i + 2 < size && i < 2 + 3 * patches; i += 3)
            block[(data[i] | data[i + 1] << 8) % block.size()] = data[i + 2];
    } else {
        block.assign(data + 2, data + size);
        block.resize(own.size(), 0);
    }
    if (d.read(own.data(), (u32)own.size()) != 1)
        std::abort(); // our own block must always be taken back
    const std::vector<u8> before = take(d);
    if (d.read(block.data(), (u32)block.size()) == 1) {
        run();
        expect_taken_back(d);
    } else if (take(d) != before) {
        std::abort();
    }
}

} // namespace block_fuzz
