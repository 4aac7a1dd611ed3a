// The ".ranges" manifest beside every overlay module: per guest function its
// entry, the CRC-32 of guest RAM over its ranges and up to 16 ranges, plus
// the module's pair identity and provenance. Text, one record per line:
//   # quorvalin overlay provenance hosted-v1   (or orphan-v1; optional)
//   P <pair id, 1-16 hex digits>               (at most one)
//   F <entry> <crc>                            (starts a function)
//   R <start> <length>                         (a range of the last function)
#pragma once

#include <cstddef>

#include "runtime/psx_runtime.h"

constexpr int OVERLAY_MANIFEST_MAX_RANGES = 16;
// A manifest with more functions than the loader could ever index is refused.
constexpr int OVERLAY_MANIFEST_MAX_FUNCS = 65536;

enum OverlayProvenance {
    OVERLAY_PROVENANCE_UNKNOWN = -1,
    OVERLAY_PROVENANCE_NONE = 0,
    OVERLAY_PROVENANCE_HOSTED = 1,
    OVERLAY_PROVENANCE_ORPHAN = 2,
};

struct OverlayManifestFunc {
    u32 entry;   // KSEG0 form
    u32 crc;     // CRC-32 of guest RAM over the ranges in order
    u32 present; // 1 for every parsed record
    u32 start[OVERLAY_MANIFEST_MAX_RANGES]; // as written
    u32 len[OVERLAY_MANIFEST_MAX_RANGES];
    s32 count;
};

// Reads and validates a manifest file: the functions in file order (an array
// the caller releases with free()), or null when the file cannot be read, has
// no function, or is malformed or invalid. The outputs (each may be null) are
// 0 unless the result is non-null.
OverlayManifestFunc* parse_manifest(const char* path, int* count, u64* pair_id, int* has_pair, int* provenance);
// The same over text in memory.
OverlayManifestFunc* parse_manifest_text(const char* text, std::size_t size, int* count, u64* pair_id,
                                         int* has_pair, int* provenance);

// 1 when the function can run as native code: present, 1 to 16 word-aligned
// non-overlapping ranges of at least 4 bytes inside KSEG0 RAM, and the entry
// word inside one of them.
int man_structurally_valid(const OverlayManifestFunc* func);
