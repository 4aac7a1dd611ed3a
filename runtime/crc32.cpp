// CRC-32 with slicing by 8: eight table lookups per 8 bytes, since it runs
// over guest RAM ranges on the overlay dispatch path and over whole discs.
// The tables are built on first use, which happens on the main thread during
// start-up (BIOS validation) before any other thread runs.

#include "runtime/hash.h"

#include <cstring>

static u32 s_table[256];
static u32 s_table8[8][256];
static bool s_table_ready;
static bool s_table8_ready;

static void build_tables(void)
{
    if (!s_table_ready) {
        for (u32 i = 0; i < 256; i++) {
            u32 c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            s_table[i] = c;
        }
        s_table_ready = true;
    }
    if (!s_table8_ready) {
        for (u32 i = 0; i < 256; i++)
            s_table8[0][i] = s_table[i];
        for (int k = 1; k < 8; k++)
            for (u32 i = 0; i < 256; i++)
                s_table8[k][i] = (s_table8[k - 1][i] >> 8) ^ s_table[s_table8[k - 1][i] & 0xFF];
        s_table8_ready = true;
    }
}

u32 crc32_update(u32 crc, const void* data, u64 len)
{
    build_tables();
    const u8* p = static_cast<const u8*>(data);
    while (len >= 8) {
        u32 lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= crc;
        crc = s_table8[7][lo & 0xFF] ^ s_table8[6][(lo >> 8) & 0xFF] ^ s_table8[5][(lo >> 16) & 0xFF] ^
              s_table8[4][lo >> 24] ^ s_table8[3][hi & 0xFF] ^ s_table8[2][(hi >> 8) & 0xFF] ^
              s_table8[1][(hi >> 16) & 0xFF] ^ s_table8[0][hi >> 24];
        p += 8;
        len -= 8;
    }
    while (len--)
        crc = (crc >> 8) ^ s_table[(crc ^ *p++) & 0xFF];
    return crc;
}

u32 crc32_compute(const void* data, u64 len)
{
    return ~crc32_update(0xFFFFFFFFu, data, len);
}
