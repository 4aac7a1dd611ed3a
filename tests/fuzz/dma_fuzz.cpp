// libFuzzer target: DMA savestate blocks of the exact size through
// dma_snapshot_read over the real devices, each taken block followed by a
// script of DICR writes and cycles, the way a loaded state runs on; the
// state the controller reaches must be one the reader takes back, and a
// refused block must change nothing. The first byte picks the block: the
// input as it stands (zero-padded to size), or our own block of a busy
// controller (a list walk part-way, sound and ordering-table transfers) with
// bytes replaced at the offsets the input names.

#include <cstring>
#include <vector>

#include "devices/dma.h"
#include "runtime/memory.h"
#include "tests/fuzz/block_fuzz.h"
#include "tests/savestate/machine_state.h"

namespace {

std::vector<u8> s_busy;

const block_fuzz::Device k_dma{"dma", dma_snapshot_bytes, dma_snapshot_write, dma_snapshot_read};

void put(u32 address, u32 value) { std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFC), &value, 4); }

void start(int ch, u32 madr, u32 bcr, u32 chcr)
{
    const u32 base = 0x1F801080u + 16u * (u32)ch;
    dma_write(0x1F8010F0u, dma_get_dpcr() | 8u << (4 * ch));
    dma_write(base, madr);
    dma_write(base + 4, bcr);
    dma_write(base + 8, chcr);
}

void build_busy()
{
    machine_power_on();
    // A list of 64 nodes, every third one empty, the others fill commands.
    for (u32 n = 0; n < 64; n++) {
        const u32 at = 0x10000 + 0x40 * n, words = n % 3 == 0 ? 0 : 3;
        put(at, words << 24 | (n == 63 ? 0xFFFFFF : at + 0x40));
        put(at + 4, 0x02000000u | n);
        put(at + 8, n << 16 | n);
        put(at + 12, 0x00100010u);
    }
    start(2, 0x10000, 0, 0x01000401u); // linked list to the GPU
    dma_advance(37);
    start(6, 0x20000, 96, 0x11000002u); // ordering table, backwards
    dma_advance(5);
    start(4, 0x30000, 0x00040010u, 0x01000201u); // sound RAM, blocks
    dma_write(0x1F8010F4u, 0x00FF8000u);
    dma_advance(3);
    s_busy = block_fuzz::take(k_dma);
}

// Pairs of (op, value): op bit 0 a write of DICR (the value spread over the
// word), else up to 2,041 cycles to run (a stream into the MDEC moves a word a
// cycle, and each word costs a decode step). The channel registers and DPCR
// stay out: they start transfers, and an impossible one halts the program by
// design.
void run_on(const u8* data, size_t size)
{
    for (size_t i = 2; i + 1 < size && i < 2 + 2 * 64; i += 2) {
        const u8 op = data[i], v = data[i + 1];
        if (op & 1)
            dma_write(0x1F8010F4u, (u32)v * 0x01010101u ^ (u32)op << 16);
        else
            dma_advance(1u + (u32)v * (1u + (op >> 5))); // at most 2,041 cycles
    }
    (void)dma_cycles_to_irq(0xFFFFFFFFu);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    static bool started = false;
    if (!started) {
        build_busy();
        started = true;
    }
    block_fuzz::one_input(k_dma, s_busy, data, size, 64, [&] { run_on(data, size); });
    return 0;
}
