// libFuzzer target: savestate blocks through mdec_snapshot_read, and
// arbitrary run-length streams through a decode, each followed by the reads
// and writes a guest would make next. Built by clang only; it links the MDEC
// alone, with the few runtime and diagnostics symbols it needs defined here.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/diagnostics.h"
#include "devices/mdec.h"
#include "devices/mdec_core.h"

extern "C" {
u64 psx_cycle_count;
u64 s_frame_count;
int debug_server_fmv_quiet(void) { return 0; }
void psx_fatal_halt(const char*) { std::abort(); }
}

static void drain_and_check()
{
    u32 words[64];
    while (mdec_dma_read_words(words, 64) != 0) {
    }
    if (mdec.output_pos > mdec.output_size || mdec.input_count > mdec.input_capacity)
        std::abort();
}

static void resave()
{
    std::vector<u8> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    if (!s.empty() && mdec_snapshot_read(s.data(), static_cast<u32>(s.size())) != 1)
        std::abort(); // our own block must always be taken back
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    static bool started = false;
    if (!started) {
        mdec_init();
        started = true;
    }
    if (size < 2)
        return 0;
    mdec_write(0x1F801824u, 0x80000000u);
    psx_cycle_count += data[1] * 1000u;
    const u8 mode = data[0] % 3;
    if (mode == 1 || mode == 2) {
        std::vector<u8> block(data + 2, data + size);
        if (mode == 2) {
            // Our own block of a state with output waiting and a command half
            // received, with bytes replaced at the offsets the input names.
            const u32 mono[3] = {0x30000002u, 0xFE000040u, 0xFE000005u};
            const u32 half[3] = {0x30000010u, 0xFE000010u, 0x04020011u};
            for (u32 w : mono)
                mdec_write(0x1F801820u, w);
            for (int i = 0; i < 3; i++)
                (void)mdec_read(0x1F801820u);
            for (u32 w : half)
                mdec_write(0x1F801820u, w);
            block.assign(mdec_snapshot_bytes(), 0);
            mdec_snapshot_write(block.data());
            for (size_t i = 2; i + 2 < size; i += 3)
                block[(data[i] | data[i + 1] << 8) % block.size()] = data[i + 2];
            if (data[1] & 0x80)
                block.resize(block.size() - (data[1] & 0x7F));
        }
        if (mdec_snapshot_read(block.data(), static_cast<u32>(block.size())) == 1) {
            (void)mdec_read(0x1F801824u);
            const u32 w[4] = {0x30000002u, 0x0001FE00u, 0xFE000002u, 0x60000000u};
            mdec_dma_write_words(w, 4);
            resave();
            drain_and_check();
            for (int i = 0; i < 40 && mdec.busy; i++)
                mdec_dma_write_word(0xFE00FE00u);
        }
    } else {
        // A decode of the rest, at the depth and flags the first byte names.
        const u32 n = static_cast<u32>((size - 2) / 4);
        std::vector<u32> words(n + 1);
        words[0] = 1u << 29 | static_cast<u32>((data[0] >> 1) & 0xF) << 25 | n;
        if (n)
            std::memcpy(&words[1], data + 2, 4 * size_t{n});
        u32 at = 0;
        while (at < words.size()) {
            const u32 took = mdec_dma_write_words(words.data() + at, static_cast<u32>(words.size() - at));
            at += took;
            if (took == 0)
                drain_and_check();
        }
        if (mdec.decode_input_pos > mdec.decode_input_end)
            std::abort();
        resave();
    }
    drain_and_check();
    return 0;
}
