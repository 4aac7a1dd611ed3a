// A small MDEC encoder of our own for fixtures: forward DCT in floating point,
// quantisation, its own zigzag walk and the run-length words. It shares no
// table with the decoder and uploads its own DCT basis by command 3, so a
// wrong table on either side cannot cancel out.
#pragma once

#include <vector>

#include "runtime/psx_runtime.h"

// The DCT basis in the form the guest uploads (64 halfwords, row = frequency).
std::vector<u16> mdec_enc_scale_upload();
// Command 3 and its 32 parameter words.
std::vector<u32> mdec_enc_scale_words();
// Command 2 with both tables (zigzag order) and its 32 parameter words.
std::vector<u32> mdec_enc_quant_words(const u8 luma[64], const u8 chroma[64]);
// Appends one 8x8 block (row-major signed samples -128..127) as run-length words.
void mdec_enc_block(const double samples[64], const u8 q[64], u32 qscale, std::vector<u16>& out);
// An RGB picture (w, h multiples of 16) as macroblocks, top to bottom in each
// column of macroblocks, left to right; padded to whole words.
std::vector<u16> mdec_enc_picture(const u8* rgb, int w, int h, const u8 qy[64], const u8 qc[64], u32 qscale);
// A decode command (depth 2 or 3, signed, bit 15) followed by its parameter words.
std::vector<u32> mdec_enc_decode_words(u32 depth, bool is_signed, bool bit15, const std::vector<u16>& halfwords);
// Puts the decoder's macroblock output back into a w x h picture of bpp bytes per pixel.
void mdec_enc_place(const u8* out, int w, int h, int bpp, u8* picture);
