// libFuzzer target: GPU savestate blocks of the exact size through
// gpu_snapshot_read, each taken block followed by a script of GP0, GP1 and
// GPUREAD accesses, the way a loaded state runs on; the state the GPU reaches
// must be one the reader takes back, and a refused block must change nothing.
// The first byte picks the block: the input as it stands (zero-padded to
// size), or one of our own blocks (an upload, a VRAM read and a polyline, each
// part-way) with bytes replaced at the offsets the input names.

#include <vector>

#include "gpu/gpu.h"
#include "runtime/psx_runtime.h"
#include "tests/fuzz/block_fuzz.h"

namespace {

std::vector<u8> s_states[3];

const block_fuzz::Device k_gpu{"gpu", gpu_snapshot_bytes, [](u8* b) { gpu_snapshot_write(b); },
                               [](const u8* b, u32 n) { return gpu_snapshot_read(b, n); }};

std::vector<u8> take() { return block_fuzz::take(k_gpu); }

void settle()
{
    gpu_reset_state(1);
    gpu_write_gp1(0x08000001u); // 320 wide, NTSC
    gpu_write_gp1(0x05000000u | 40u << 10 | 16u);
    gpu_write_gp0(0xE1000608u);
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
    gpu_write_gp0(0xE5000000u | 8u << 11 | 16u);
}

void build_states()
{
    gpu_init();
    settle();
    gpu_write_gp0(0xA0000000u); // an upload of 17 x 9, five words in
    gpu_write_gp0(0x00200010u);
    gpu_write_gp0(0x00090011u);
    for (u32 i = 0; i < 5; i++)
        gpu_write_gp0(0x7FFF0000u | i);
    s_states[0] = take();
    settle();
    gpu_write_gp0(0xC0000000u); // a read of 13 x 7, three words out
    gpu_write_gp0(0x00100008u);
    gpu_write_gp0(0x0007000Du);
    for (int i = 0; i < 3; i++)
        (void)gpu_read_gpuread();
    s_states[1] = take();
    settle();
    gpu_write_gp0(0x5A00FF00u); // a shaded polyline, two points in
    gpu_write_gp0(0x00100010u);
    gpu_write_gp0(0x000000FFu);
    gpu_write_gp0(0x00300040u);
    s_states[2] = take();
}

// Words of (kind, value): kind 0-5 GP0, 6 GP1, 7 a GPUREAD.
void run_on(const u8* data, size_t size)
{
    for (size_t i = 2; i + 4 < size && i < 2 + 5 * 96; i += 5) {
        const u32 w = data[i + 1] | data[i + 2] << 8 | data[i + 3] << 16 | (u32)data[i + 4] << 24;
        switch (data[i] & 7) {
        case 6: gpu_write_gp1(w); break;
        case 7: (void)gpu_read_gpuread(); break;
        default: gpu_write_gp0(w); break;
        }
    }
    (void)gpu_read_gpustat();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    static bool started = false;
    if (!started) {
        build_states();
        started = true;
    }
    if (size >= 2)
        block_fuzz::one_input(k_gpu, s_states[(data[0] >> 1) % 3], data, size, 64, [&] { run_on(data, size); });
    return 0;
}
