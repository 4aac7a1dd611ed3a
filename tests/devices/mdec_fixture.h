// Shared by the MDEC tests: a fresh decoder, port feeding and draining, and
// the 32 x 32 test picture.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "devices/mdec.h"
#include "devices/mdec_core.h"
#include "tests/devices/mdec_encoder.h"

constexpr u32 MDEC_DATA = 0x1F801820u, MDEC_CTRL = 0x1F801824u;

inline void mdec_fresh()
{
    psx_cycle_count = 0;
    mdec_init();
}

inline void mdec_send(const std::vector<u32>& words)
{
    for (u32 w : words)
        mdec_write(MDEC_DATA, w);
}

// Every output byte the decoder holds, read through the data port.
inline std::vector<u8> mdec_drain()
{
    std::vector<u8> bytes;
    while (mdec_dma_read_ready()) {
        const u32 left = mdec.output_size - mdec.output_pos;
        const u32 w = mdec_read(MDEC_DATA);
        for (u32 i = 0; i < 4 && i < left; i++)
            bytes.push_back(static_cast<u8>(w >> (8 * i)));
    }
    return bytes;
}

// Gradients, a solid block and grey detail; chroma is constant on each 2 x 2
// cell, so subsampling loses nothing. Values stay where nothing clamps.
inline std::vector<u8> mdec_test_picture()
{
    std::vector<u8> rgb(32 * 32 * 3);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            double luma, cb, cr;
            const int cx = x / 2, cy = y / 2;
            if (x < 16 && y < 16) { // gradients in luma and chroma
                luma = 70 + 4 * x + 3 * y;
                cb = -20 + 5 * (cx % 8);
                cr = 18 - 4 * (cy % 8);
            } else if (y < 16) { // solid
                luma = 150;
                cb = 10;
                cr = -12;
            } else if (x < 16) { // grey detail: a fine checker over a ramp
                luma = 90 + 3 * x + (((x + y) & 1) ? 30 : -30);
                cb = cr = 0;
            } else { // diagonal waves
                luma = 128 + 45 * std::sin((x + 2 * y) * 0.6);
                cb = 15 * std::cos(cx * 0.9);
                cr = 15 * std::sin(cy * 1.1);
            }
            const double c[3] = {luma + 1.402 * cr, luma - 0.344136 * cb - 0.714136 * cr, luma + 1.772 * cb};
            for (int k = 0; k < 3; k++)
                rgb[3 * (32 * y + x) + k] = static_cast<u8>(std::lround(c[k]));
        }
    return rgb;
}

// Scale table and quantisation tables (all 2) uploaded, then the decode words.
inline std::vector<u32> mdec_picture_words(u32 depth, bool is_signed = false, bool bit15 = false)
{
    u8 q[64];
    std::memset(q, 2, sizeof q);
    std::vector<u32> w = mdec_enc_scale_words();
    const std::vector<u32> qw = mdec_enc_quant_words(q, q);
    w.insert(w.end(), qw.begin(), qw.end());
    const std::vector<u32> dw = mdec_enc_decode_words(depth, is_signed, bit15,
                                                      mdec_enc_picture(mdec_test_picture().data(), 32, 32, q, q, 8));
    w.insert(w.end(), dw.begin(), dw.end());
    return w;
}
