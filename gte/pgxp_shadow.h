// The shadow records PGXP keeps and the terms its hooks share (internal).
#pragma once

#include "runtime/psx_runtime.h"

namespace Quorvalin::Pgxp {

// The precise value of one 32-bit word: x for its low half, y for its high
// half (16.16), and the projection depth.
struct Record {
    s32 x, y;
    u16 depth;
    u16 flags; // bit 0 x valid, bit 1 y valid, bit 2 depth valid
    u32 value; // the plain word the record was made for
    u32 generation;
};
static_assert(sizeof(Record) == 20);

constexpr u32 k_ram_records = 524288;
constexpr u32 k_scratch_records = 256;

extern Record* g_ram; // null until the first enable
extern Record g_scratch[k_scratch_records];
extern Record g_gpr[34]; // 32 HI, 33 LO
extern Record g_cop2[32];
extern u32 g_generation;
extern bool g_cpu_mode;

inline bool current(const Record& r) { return r.generation == g_generation; }

inline Record plain(u32 v) { return {0, 0, 0, 0, v, g_generation}; }

// The record of a RAM or scratchpad word; null for any other address.
inline Record* memory_record(u32 address)
{
    if ((address & 0x1F800000u) == 0)
        return g_ram ? &g_ram[(address >> 2) & 0x7FFFFu] : nullptr;
    if ((address & 0x1FFFFC00u) == 0x1F800000u)
        return &g_scratch[(address >> 2) & 0xFFu];
    return nullptr;
}

// The record now stands for v: a half whose plain value changed loses its
// precise value (and the depth with it).
inline void revalidate(Record& r, u32 v)
{
    if ((r.flags & 1) && ((v ^ r.value) & 0xFFFFu))
        r.flags &= ~5u;
    if ((r.flags & 2) && ((v ^ r.value) >> 16))
        r.flags &= ~6u;
    r.value = v;
}

} // namespace Quorvalin::Pgxp
