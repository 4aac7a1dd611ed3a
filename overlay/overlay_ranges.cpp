// RAM ranges of native overlay code. The delay-slot rule exists because a
// module translates a branch together with its delay slot: a slot outside the
// hashed ranges could change without the CRC noticing, and a branch in a slot
// (or a branch-likely, which nulls its slot) has no translation that matches
// the interpreter.

#include "overlay/overlay_ranges.h"

#include <cstring>

#include "runtime/code_validity.h"
#include "runtime/hash.h"
#include "runtime/memory.h"

static u32 phys(u32 address) { return address & 0x1FFFFFFFu; }

// The part of a range inside RAM as [start, start + len).
static bool clip(u32 start, u32 len, u32* out_start, u32* out_len)
{
    const u32 s = phys(start);
    if (s >= PSX_RAM_SIZE || len == 0)
        return false;
    *out_start = s;
    *out_len = len < PSX_RAM_SIZE - s ? len : PSX_RAM_SIZE - s;
    return true;
}

u32 overlay_ranges_crc(const u32* starts, const u32* lens, int count)
{
    u32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < count; i++) {
        u32 s, n;
        if (clip(starts[i], lens[i], &s, &n))
            crc = crc32_update(crc, g_psx_ram + s, n);
    }
    return ~crc;
}

u32 overlay_ranges_pagegen_sum(const u32* starts, const u32* lens, int count)
{
    u32 sum = 0;
    for (int i = 0; i < count; i++)
        sum += overlay_watch_pagegen_sum(phys(starts[i]), lens[i]);
    return sum;
}

void overlay_ranges_watch(const u32* starts, const u32* lens, int count)
{
    for (int i = 0; i < count; i++)
        overlay_watch_set_range(phys(starts[i]), lens[i]);
}

int overlay_ranges_pages(const u32* starts, const u32* lens, int count, u32* pages)
{
    u32 seen[PSX_RAM_SIZE / 4096 / 32] = {};
    int n = 0;
    for (int i = 0; i < count; i++) {
        u32 s, len;
        if (!clip(starts[i], lens[i], &s, &len))
            continue;
        for (u32 p = s >> 12; p <= (s + len - 1) >> 12; p++) {
            if (!((seen[p >> 5] >> (p & 31)) & 1)) {
                seen[p >> 5] |= 1u << (p & 31);
                pages[n++] = p;
            }
        }
    }
    return n;
}

namespace {

enum : u32 { OP_SPECIAL = 0, OP_REGIMM = 1, OP_COP0 = 16, OP_COP3 = 19, OP_BEQL = 20, OP_BGTZL = 23 };

bool is_jr_jalr(u32 w) { return (w >> 26) == OP_SPECIAL && ((w & 0x3F) == 8 || (w & 0x3F) == 9); }
bool is_cop_branch(u32 w) { return (w >> 26) >= OP_COP0 && (w >> 26) <= OP_COP3 && ((w >> 21) & 0x1F) == 8; }

// A jump or branch that native code translates with its delay slot.
bool needs_delay_slot(u32 w)
{
    const u32 op = w >> 26;
    if (op == OP_REGIMM) {
        const u32 rt = (w >> 16) & 0x1F;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    return is_jr_jalr(w) || (op >= 2 && op <= 7);
}

// Anything a delay slot may not hold.
bool is_any_branch(u32 w)
{
    const u32 op = w >> 26;
    return is_jr_jalr(w) || is_cop_branch(w) || (op >= 1 && op <= 7) || (op >= OP_BEQL && op <= OP_BGTZL);
}

// Control flow no native translation keeps, wherever it stands.
bool is_refused(u32 w)
{
    const u32 op = w >> 26;
    return (op == OP_REGIMM && !needs_delay_slot(w)) || is_cop_branch(w) || (op >= OP_BEQL && op <= OP_BGTZL);
}

u32 ram_word(u32 offset)
{
    u32 w;
    std::memcpy(&w, g_psx_ram + offset, 4);
    return w;
}

// Opcodes that may be control flow (SPECIAL, REGIMM, J to BGTZ, COPz,
// branch-likely): every other word passes at once.
constexpr u64 kMaybeFlow = 0xFFull | 0xFFull << 16;

} // namespace

int ranges_delay_slots_hashed(const u32* starts, const u32* lens, int count)
{
    if (count < 1 || count > OVERLAY_RANGES_MAX || !g_psx_ram || !starts || !lens)
        return 0;
    for (int i = 0; i < count; i++) {
        const u32 s = phys(starts[i]);
        if ((s & 3) || (lens[i] & 3) || lens[i] < 4 || s >= PSX_RAM_SIZE || lens[i] > PSX_RAM_SIZE - s)
            return 0;
    }
    auto inside = [&](u32 offset) {
        for (int i = 0; i < count; i++)
            if (offset - phys(starts[i]) < lens[i])
                return true;
        return false;
    };
    for (int i = 0; i < count; i++) {
        const u32 s = phys(starts[i]), end = s + lens[i];
        for (u32 at = s; at < end; at += 4) {
            const u32 w = ram_word(at);
            if (!((kMaybeFlow >> (w >> 26)) & 1))
                continue;
            if (is_refused(w))
                return 0;
            if (needs_delay_slot(w) && (!inside(at + 4) || is_any_branch(ram_word(at + 4))))
                return 0;
        }
    }
    return 1;
}
