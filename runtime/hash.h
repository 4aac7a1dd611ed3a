// CRC-32 (IEEE 802.3, reflected, slicing by 8), SHA-256 and the FNV-1a 64
// that keys text, capture and display fingerprints. Used by BIOS and disc
// identification, overlay matching, savestate digests, mods and tools; the
// disc identification tool compiles this module too.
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

// FNV-1a 64 with the system's own offset basis: hashes of text and pixels
// made anywhere in the system compare equal.
#define PSX_FNV64_BASIS 0x14650FB0739D0383ull
#define PSX_FNV64_PRIME 0x100000001B3ull

// Continues h over len bytes; start from PSX_FNV64_BASIS.
static inline u64 psx_fnv64_update(u64 h, const void* data, u64 len)
{
    const u8* p = (const u8*)data;
    for (u64 i = 0; i < len; i++)
        h = (h ^ p[i]) * PSX_FNV64_PRIME;
    return h;
}

#ifdef __cplusplus
}
#endif
