// MDEC decode rate in macroblocks per second (a 320 x 240 frame of our own
// encoder's making, as DMA channel 0 feeds it and channel 1 drains it), at 24
// and 15 bits, and the speed of the vector IDCT against the plain one. A
// movie at 320 x 240 and 15 frames per second needs 4500 macroblocks a second.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "devices/mdec.h"
#include "devices/mdec_core.h"
#include "tests/devices/mdec_encoder.h"

// Times two separate paths. The decode runs build one command stream up front, then push it
// through the MDEC's input and output calls again and again, counting macroblocks. The IDCT run
// bypasses the stream: it fills the scale table in the shared mdec state itself and times two
// transforms on the same blocks. Both paths call mdec_init first, as they work on that one global
// decoder.
static std::vector<u32> frame_words(u32 depth)
{
    const int w = 320, h = 240;
    std::vector<u8> rgb(w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                rgb[3 * (w * y + x) + c] =
                    static_cast<u8>(128 + 60 * std::sin(0.05 * x * (c + 1) + 0.07 * y) + ((x ^ y) & 7));
    u8 q[64];
    // Steps rise with the index, from 2 at entry 0 to 17 at entry 63.
    for (int i = 0; i < 64; i++)
        q[i] = static_cast<u8>(2 + i / 4);
    std::vector<u32> words = mdec_enc_scale_words();
    const std::vector<u32> qw = mdec_enc_quant_words(q, q);
    words.insert(words.end(), qw.begin(), qw.end());
    const std::vector<u32> dw = mdec_enc_decode_words(depth, false, false, mdec_enc_picture(rgb.data(), w, h, q, q, 4));
    words.insert(words.end(), dw.begin(), dw.end());
    return words;
}

static void decode_frames(benchmark::State& state, u32 depth)
{
    mdec_init();
    const std::vector<u32> words = frame_words(depth);
    // Room for a whole 24-bit frame, 57,600 words, plus 4; a 15-bit frame needs only 38,400.
    std::vector<u32> out(320 * 240 * 3 / 4 + 4);
    u64 macroblocks = 0;
    for (auto _ : state) {
        u32 at = 0;
        while (at < words.size()) {
            // Advances only by the words accepted, so the output is drained after each write to
            // let the rest go in.
            at += mdec_dma_write_words(words.data() + at, static_cast<u32>(words.size()) - at);
            mdec_dma_read_words(out.data(), static_cast<u32>(out.size()));
        }
        macroblocks += mdec.decode_macroblocks;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["macroblocks_per_s"] = benchmark::Counter(static_cast<double>(macroblocks), benchmark::Counter::kIsRate);
}

static void BM_MdecDecode24(benchmark::State& state) { decode_frames(state, 2); }
static void BM_MdecDecode15(benchmark::State& state) { decode_frames(state, 3); }
BENCHMARK(BM_MdecDecode24);
BENCHMARK(BM_MdecDecode15);

// Ordinary coefficient blocks: a few low frequencies set, as movies have.
static std::vector<s16> idct_blocks()
{
    std::vector<s16> b(256 * 64, 0);
    u32 x = 7;
    for (size_t i = 0; i < 256; i++)
        for (int k = 0; k < 12; k++) {
            // The top ten bits, 0 to 1023, become coefficients from -512 to 511; the fixed seed
            // repeats the same blocks every run.
            x = x * 1664525u + 1013904223u;
            b[64 * i + zigzag_to_linear[k]] = static_cast<s16>(static_cast<s32>(x >> 22) - 512);
        }
    return b;
}

static double time_idct(void (*idct)(s16*), const std::vector<s16>& src, int rounds)
{
    alignas(16) s16 blk[64];
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; r++)
        for (size_t i = 0; i < src.size(); i += 64) {
            // The transform overwrites its block, so each call needs a fresh copy; both timings
            // include this copy.
            std::memcpy(blk, &src[i], sizeof blk);
            idct(blk);
            benchmark::DoNotOptimize(blk);
        }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

static void BM_MdecIdctVectorOverReference(benchmark::State& state)
{
    mdec_init();
    const std::vector<u16> basis = mdec_enc_scale_upload();
    // Stores the matrix transposed, entry 1 going to index 8. The inner cast makes the shift keep
    // the sign: 0xFFF8 gives -1, not 8191.
    for (int i = 0; i < 64; i++)
        mdec.scale[(i % 8) * 8 + i / 8] = static_cast<s16>(static_cast<s16>(basis[i]) >> 3);
    const std::vector<s16> src = idct_blocks();
    double vec = 0, ref = 0;
    u64 blocks = 0;
    for (auto _ : state) {
        vec += time_idct(idct_block_sse2, src, 20);
        ref += time_idct(mdec_idct_reference, src, 20);
        blocks += 20 * src.size() / 64;
    }
    state.counters["vector_blocks_per_s"] = static_cast<double>(blocks) / vec;
    state.counters["reference_blocks_per_s"] = static_cast<double>(blocks) / ref;
    // Both sides did the same number of blocks, so the ratio of times is the ratio of rates.
    state.counters["speedup"] = ref / vec;
}
BENCHMARK(BM_MdecIdctVectorOverReference);
