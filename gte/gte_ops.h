// The rules every GTE command shares: the command word's fields, IR
// saturation, the colour FIFO push and the FLAG summary. Internal to gte/.
#pragma once

#include "gte/gte.h"

namespace Quorvalin::GTE {

constexpr u32 kFlagIr[4] = {1u << 12, 1u << 24, 1u << 23, 1u << 22}; // IR0..IR3 saturated
constexpr u32 kFlagColor[3] = {1u << 21, 1u << 20, 1u << 19};         // R, G, B saturated
constexpr u32 kFlagSz3Otz = 1u << 18;
constexpr u32 kFlagDivide = 1u << 17;
constexpr u32 kFlagMac0Pos = 1u << 16;
constexpr u32 kFlagMac0Neg = 1u << 15;
constexpr u32 kFlagSx2 = 1u << 14;
constexpr u32 kFlagSy2 = 1u << 13;
constexpr u32 kFlagSummaryBits = 0x7F87E000u;
constexpr u32 kFlagSummary = 0x80000000u;

inline int cmd_shift(u32 cmd) { return (cmd & (1u << 19)) ? 12 : 0; }
inline bool cmd_lm(u32 cmd) { return (cmd & (1u << 10)) != 0; }

// MAC1-MAC3 keep the low 32 bits of a 64-bit intermediate.
inline s32 low32(s64 v) { return static_cast<s32>(static_cast<u32>(static_cast<u64>(v))); }

inline s64 clamp64(s64 v, s64 lo, s64 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// IRn = MACn clamped to [0 or -0x8000, 0x7FFF], comparing the 32-bit MAC.
inline void saturate_ir(GTEState* s, u32 cmd)
{
    const s32 lower = cmd_lm(cmd) ? 0 : -0x8000;
    for (int n = 1; n <= 3; n++) {
        const s32 m = s->mac[n];
        if (m < lower || m > 0x7FFF)
            s->flag |= kFlagIr[n];
        s->ir[n] = static_cast<s16>(m < lower ? lower : (m > 0x7FFF ? 0x7FFF : m));
    }
}

// A fade step's interpolation term, clamped to 16 bits whatever lm says.
inline s64 fade_term(GTEState* s, int n, s64 t)
{
    if (t < -0x8000 || t > 0x7FFF)
        s->flag |= kFlagIr[n];
    return clamp64(t, -0x8000, 0x7FFF);
}

// Channels MACn >> 4 clamped to 0..255 enter the colour FIFO with RGBC's CODE.
inline void push_color(GTEState* s)
{
    u32 word = s->rgbc & 0xFF000000u;
    for (int n = 1; n <= 3; n++) {
        const s32 c = s->mac[n] >> 4;
        if (c < 0 || c > 255)
            s->flag |= kFlagColor[n - 1];
        word |= static_cast<u32>(c < 0 ? 0 : (c > 255 ? 255 : c)) << (8 * (n - 1));
    }
    s->rgb[0] = s->rgb[1];
    s->rgb[1] = s->rgb[2];
    s->rgb[2] = word;
}

inline void finish_flag(GTEState* s)
{
    if (s->flag & kFlagSummaryBits)
        s->flag |= kFlagSummary;
}

} // namespace Quorvalin::GTE
