// Hunk decompressors of the CHD reader: the plain zlib, LZMA and zstd codecs
// and the CD codecs built on them (cdlz, cdzl, cdzs, cdfl), which split a
// hunk of 2448-byte frames into sector data and subcode streams and rebuild
// the sync and ECC of the frames the encoder stripped.
#pragma once

#include <cstdint>

struct chd_codec_ctx;

// True for a codec tag this reader can decompress.
bool chd_codec_supported(uint32_t codec);
// A decoder for one codec (its reusable library state and scratch); null when unsupported.
chd_codec_ctx* chd_codec_create(uint32_t codec);
void chd_codec_destroy(chd_codec_ctx* ctx);
// Decompresses src into exactly dstlen bytes of dst; false on any malformed input.
bool chd_codec_decompress(chd_codec_ctx* ctx, const uint8_t* src, uint32_t srclen, uint8_t* dst, uint32_t dstlen);
// Writes the P and Q parity (ECMA-130) of a 2352-byte Mode 1/2 Form 1 sector;
// Mode 2 sectors compute it over a zeroed header, as on a disc.
void chd_cd_ecc_generate(uint8_t* sector);
