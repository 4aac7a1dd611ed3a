// MDEC decoder core. The guest sends a command word, then its parameters; a
// decode runs completely, every macroblock at once, when its last parameter
// word arrives, and the pixels wait in the output buffer for the data port or
// DMA channel 1 (mdec.cpp). Buffers grow by doubling and stay allocated across
// commands, so nothing is allocated per block. The inverse DCT and the 24-bit
// row conversion are vector code (mdec_simd.cpp); mdec_init holds them to the
// plain arithmetic at every start, since a wrong bit there is a wrong movie.

#include "devices/mdec.h"
#include "devices/mdec_core.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "debug/diagnostics.h"

MdecState mdec;
u32 g_mdec_decode_count;
u64 mdec_last_color_decode_cycle = MDEC_NEVER;

// JPEG's zigzag with rows and columns exchanged: entry k = 8 x column + row.
const u8 zigzag_to_linear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

u32 mdec_grown_capacity(u32 capacity, u32 first, u32 need)
{
    u64 cap = capacity ? u64{capacity} * 2 : first;
    while (cap < need)
        cap *= 2;
    return cap > 0x80000000u ? 0 : static_cast<u32>(cap);
}

// Keeps the first `keep` items; false (old buffer intact) when the allocation fails.
template <typename T> static bool grow_buffer(T*& buf, u32& capacity, u32 first, u32 need, u32 keep)
{
    if (capacity >= need)
        return true;
    const u32 cap = mdec_grown_capacity(capacity, first, need);
    T* fresh = cap ? new (std::nothrow) T[cap]() : nullptr;
    if (!fresh)
        return false;
    if (buf && keep)
        std::memcpy(fresh, buf, sizeof(T) * keep);
    delete[] buf;
    buf = fresh;
    capacity = cap;
    return true;
}

static void end_command()
{
    mdec.expected_halfwords = 0;
    mdec.input_count = 0;
    mdec.busy = 0;
    mdec_trace_note(MDEC_TRACE_CMD_DONE, mdec.command);
}

u32 mdec_params_of(u32 word)
{
    switch (word >> 29) {
    case 1: return 2 * (word & 0xFFFF);
    case 2: return (word & 1) ? 64 : 32;
    case 3: return 64;
    default: return 0;
    }
}

static void begin_command(u32 word)
{
    mdec.command = word;
    mdec.current_block = 4;
    mdec.busy = 1;
    mdec.output_bit15 = (word >> 25) & 1;
    mdec.output_signed = (word >> 26) & 1;
    mdec.output_depth = (word >> 27) & 3;
    mdec.input_count = 0;
    mdec.expected_halfwords = mdec_params_of(word);
    if (mdec.expected_halfwords == 0 ||
        !grow_buffer(mdec.input, mdec.input_capacity, 256, mdec.expected_halfwords, 0)) {
        end_command();
        return;
    }
    mdec_trace_note(MDEC_TRACE_CMD_BEGIN, word);
}

void write_data(u32 word)
{
    if (!mdec.busy) {
        begin_command(word);
        return;
    }
    if (mdec.input_count < mdec.expected_halfwords) {
        mdec.input[mdec.input_count++] = static_cast<s16>(word & 0xFFFF);
        if (mdec.input_count < mdec.expected_halfwords)
            mdec.input[mdec.input_count++] = static_cast<s16>(word >> 16);
    }
    if (mdec.input_count >= mdec.expected_halfwords)
        execute_command();
}

void execute_command()
{
    const u32 op = mdec.command >> 29;
    if (op == 2) {
        // Halfwords low byte first; capacity is at least 256 halfwords here.
        for (int i = 0; i < 64; i++) {
            const u16 h = static_cast<u16>(mdec.input[i / 2]);
            mdec.quant_luma[i] = static_cast<u8>((i & 1) ? h >> 8 : h);
        }
        if (mdec.command & 1) {
            for (int i = 0; i < 64; i++) {
                const u16 h = static_cast<u16>(mdec.input[32 + i / 2]);
                mdec.quant_chroma[i] = static_cast<u8>((i & 1) ? h >> 8 : h);
            }
        } else {
            std::memcpy(mdec.quant_chroma, mdec.quant_luma, 64);
        }
    } else if (op == 3) {
        for (int i = 0; i < 64; i++)
            mdec.scale[(i % 8) * 8 + i / 8] = static_cast<s16>(mdec.input[i] >> 3);
    } else if (op == 1) {
        execute_decode();
    }
    end_command();
}

static s32 sext10(u32 h) { return static_cast<s32>((h & 0x3FF) ^ 0x200) - 0x200; }
static s32 clamp(s32 v, s32 lo, s32 hi) { return v < lo ? lo : v > hi ? hi : v; }

void decode_rle_block(s16 block[64], const u8* q, u32* pp, u32 n)
{
    const u16* in = reinterpret_cast<const u16*>(mdec.input);
    u32 p = *pp;
    mdec.decode_blocks++;
    if (p >= n)
        return;
    while (in[p] == 0xFE00 && p + 1 < n)
        p++;
    const u32 dc = in[p++];
    const s32 v = sext10(dc);
    const s32 s = static_cast<s32>(dc >> 10);
    s32 value = q[0] ? v * q[0] * 16 - (v > 0 ? 8 : v < 0 ? -8 : 0) : v * 32;
    block[0] = static_cast<s16>(clamp(value, -16384, 16383));
    bool ac = false;
    for (u32 k = 0; p < n && k != 63;) {
        const u32 h = in[p++];
        if (h == 0xFE00)
            break;
        k += (h >> 10) + 1;
        if (k > 63)
            break;
        const s32 a = sext10(h);
        const s32 m = q[k] * s;
        value = m ? ((a * m) >> 3) * 16 - (a > 0 ? 8 : a < 0 ? -8 : 0) : a * 32;
        block[zigzag_to_linear[k]] = static_cast<s16>(clamp(value, -16384, 16383));
        ac = true;
    }
    *pp = p;
    // A zero AC word still counts as stored; only the values decide the path.
    if (ac) {
        ac = false;
        for (int i = 1; i < 64 && !ac; i++)
            ac = block[i] != 0;
    }
    if (ac)
        idct_block_sse2(block);
    else
        idct_block_dc_only(block);
}

static void decode_monochrome(u32 n, u32* p)
{
    alignas(16) s16 block[64];
    const u16* in = reinterpret_cast<const u16*>(mdec.input);
    while (*p < n) {
        // End-of-block padding up to the end of the input is no block: taken
        // as one, it would leave output the guest never asked for, and its
        // next command would wait behind it for good.
        u32 next = *p;
        while (next < n && in[next] == 0xFE00)
            next++;
        if (next == n) {
            *p = n;
            break;
        }
        std::memset(block, 0, sizeof block);
        decode_rle_block(block, mdec.quant_luma, p, n);
        if (!grow_buffer(mdec.output, mdec.output_capacity, 4096, mdec.output_size + 64, mdec.output_size))
            continue;
        u8* out = mdec.output + mdec.output_size;
        for (int i = 0; i < 64; i++) {
            const s32 v = clamp(block[i], -128, 127);
            out[i] = static_cast<u8>(mdec.output_signed ? v : v + 128);
        }
        mdec.output_size += 64;
        mdec.decode_macroblocks++;
    }
    mdec.decode_stop_reason = 1;
}

// Block order in the stream: Cr, Cb, Y1 (top left), Y2, Y3, Y4 (bottom right).
static void emit_macroblock(const s16 blk[6][64], u8* out)
{
    const u32 sign = mdec.output_signed ? 0x80 : 0;
    for (int y = 0; y < 16; y++) {
        for (int half = 0; half < 2; half++) {
            const s16* ys = &blk[2 + (y >= 8 ? 2 : 0) + half][8 * (y % 8)];
            const s16* cr = &blk[0][8 * (y / 2) + 4 * half];
            const s16* cb = &blk[1][8 * (y / 2) + 4 * half];
            if (mdec.output_depth == 2) {
                mdec_encode_row24_sse2(ys, cr, cb, sign, out);
                out += 24;
            } else {
                for (int x = 0; x < 8; x++)
                    out = emit_rgb_pixel(out, ys[x], cr[x / 2], cb[x / 2]);
            }
        }
    }
}

static void decode_colour(u32 n, u32* p)
{
    alignas(16) s16 blk[6][64];
    const u32 bytes = mdec.output_depth == 2 ? 768 : 512;
    while (*p < n) {
        std::memset(blk, 0, sizeof blk);
        int k = 0;
        for (; k < 6; k++) {
            if (k > 0 && *p >= n)
                break;
            decode_rle_block(blk[k], k < 2 ? mdec.quant_chroma : mdec.quant_luma, p, n);
        }
        if (k < 6) {
            mdec.decode_stop_reason = static_cast<u32>(k) + 2;
            break;
        }
        if (*p >= n)
            mdec.decode_stop_reason = 1;
        if (!grow_buffer(mdec.output, mdec.output_capacity, 4096, mdec.output_size + bytes, mdec.output_size))
            continue;
        emit_macroblock(blk, mdec.output + mdec.output_size);
        mdec.output_size += bytes;
        mdec.decode_macroblocks++;
    }
    mdec_last_color_decode_cycle = psx_cycle_count;
}

void execute_decode()
{
    const u32 n = mdec.input_count;
    g_mdec_decode_count++;
    mdec.decode_macroblocks = mdec.decode_blocks = mdec.decode_stop_reason = 0;
    mdec.dma_out_words = mdec.dma_read_underflows = 0;
    mdec.output_size = mdec.output_pos = 0;
    mdec.decode_input_end = n;
    u32 p = 0;
    if (mdec.output_depth < 2)
        decode_monochrome(n, &p);
    else
        decode_colour(n, &p);
    mdec.decode_input_pos = p;
    mdec_trace_note(MDEC_TRACE_DECODE_DONE, mdec.output_size);
}

// ---- start-up ----

static u32 lcg(u32* x) { return *x = *x * 1664525u + 1013904223u; }

// A difference means the vector code is wrong on this machine: end the run,
// naming the path, before the guest sees a single wrong pixel.
static void self_check()
{
    char why[128];
    u32 x = 0xC0FFEE;
    for (int b = 0; b < 512; b++) {
        alignas(16) s16 blk[64] = {};
        for (int i = 0; i < 64; i++) {
            const s32 v = static_cast<s32>(lcg(&x) >> 16) - 0x8000;
            if (b >= 8)
                blk[i] = static_cast<s16>(v);
        }
        if (b < 8)
            blk[0] = static_cast<s16>(100 * b);
        alignas(16) s16 ref[64];
        std::memcpy(ref, blk, sizeof ref);
        bool ac = false;
        for (int i = 1; i < 64; i++)
            ac = ac || blk[i] != 0;
        if (ac)
            idct_block_sse2(blk);
        else
            idct_block_dc_only(blk);
        mdec_idct_reference(ref);
        if (std::memcmp(blk, ref, sizeof ref) != 0) {
            std::snprintf(why, sizeof why, "MDEC self-check: %s differs from the reference IDCT (block %d)",
                          ac ? "idct_block_sse2" : "idct_block_dc_only", b);
            psx_fatal_halt(why);
        }
    }
    mdec.output_depth = 2;
    for (int row = 0; row < 320; row++) {
        mdec.output_signed = row >= 256;
        s16 y[8], cr[4], cb[4];
        for (auto& v : y)
            v = static_cast<s16>(lcg(&x) % 255 - 128);
        for (auto& v : cr)
            v = static_cast<s16>(lcg(&x) % 255 - 128);
        for (auto& v : cb)
            v = static_cast<s16>(lcg(&x) % 255 - 128);
        u8 vec[24], ref[24];
        mdec_encode_row24_sse2(y, cr, cb, mdec.output_signed ? 0x80 : 0, vec);
        u8* out = ref;
        for (int i = 0; i < 8; i++)
            out = emit_rgb_pixel(out, y[i], cr[i / 2], cb[i / 2]);
        if (std::memcmp(vec, ref, sizeof ref) != 0) {
            std::snprintf(why, sizeof why, "MDEC self-check: mdec_encode_row24_sse2 differs from emit_rgb_pixel (row %d)",
                          row);
            psx_fatal_halt(why);
        }
    }
    mdec.output_signed = 0;
    mdec.output_depth = 3;
}

void mdec_init(void)
{
    delete[] mdec.input;
    delete[] mdec.output;
    mdec = MdecState{};
    mdec_debug_clear();
    mdec.output_depth = 3;
    mdec.current_block = 4;
    std::memset(mdec.quant_luma, 1, 64);
    std::memset(mdec.quant_chroma, 1, 64);
    for (int i = 0; i < 64; i++)
        mdec.scale[i] = static_cast<s16>(((i % 9) - 4) * 256);
    mdec_last_color_decode_cycle = MDEC_NEVER;
    self_check();
}
