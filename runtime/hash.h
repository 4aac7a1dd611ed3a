// CRC-32 (IEEE 802.3, reflected, slicing by 8) and SHA-256. Used by BIOS and
// disc identification, overlay matching, savestate digests, mods and tools;
// the disc identification tool compiles this module too.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Continues a CRC without the initial and final inversion: start with
// 0xFFFFFFFF and invert the result to finish.
u32 crc32_update(u32 crc, const void* data, u64 len);
// The standard one-shot CRC-32.
u32 crc32_compute(const void* data, u64 len);

typedef struct PsxSha256 {
    u32 state[8];
    u64 total;
    u8 buffer[64];
    u64 buffered;
} PsxSha256;

void psx_sha256_init(PsxSha256* ctx);
void psx_sha256_update(PsxSha256* ctx, const void* data, u64 len);
void psx_sha256_final(PsxSha256* ctx, u8 out[32]);
void psx_sha256_compute(const void* data, u64 len, u8 out[32]);

#ifdef __cplusplus
}
#endif
