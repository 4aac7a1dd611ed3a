// Encoders of MIPS I instruction words for hand-written guest code in tests.
#pragma once

#include "runtime/psx_runtime.h"

namespace mips {

enum : u32 { ZERO = 0, V0 = 2, A0 = 4, A1 = 5, T0 = 8, T1 = 9, T2 = 10, T3 = 11, T4 = 12, T5 = 13, T6 = 14, K0 = 26,
             K1 = 27, SP = 29, RA = 31 };

// Register-type: funct with rs, rt, rd and shift amount.
inline u32 R(u32 funct, u32 rs, u32 rt, u32 rd, u32 sa = 0) { return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct; }
// Immediate-type: opcode with rs, rt and a 16-bit immediate.
inline u32 I(u32 op, u32 rs, u32 rt, u32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }
// Jump-type: opcode with the target's word index within its 256 MiB region.
inline u32 J(u32 op, u32 target) { return (op << 26) | ((target >> 2) & 0x03FFFFFFu); }
inline u32 COP0(u32 rs, u32 rt, u32 rd) { return (0x10u << 26) | (rs << 21) | (rt << 16) | (rd << 11); }

inline u32 addiu(u32 rt, u32 rs, u32 imm) { return I(0x09, rs, rt, imm); }
inline u32 beq(u32 rs, u32 rt, s32 words) { return I(0x04, rs, rt, (u32)words); }
inline u32 bne(u32 rs, u32 rt, s32 words) { return I(0x05, rs, rt, (u32)words); }
inline u32 jr(u32 rs) { return R(0x08, rs, 0, 0); }
inline u32 nop() { return 0; }

} // namespace mips
