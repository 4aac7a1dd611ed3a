// PGXP instruction hooks: after a load, store, COP2 transfer, ALU or shift
// instruction or a multiply/divide did its work, the destination's record is
// carried over from the source's or made plain. The interpreter calls them
// while g_pgxp_active is set; overlay modules reach them through slot 43.
//
// Arithmetic is traced only in cpu mode, and only where the precise result
// is exact: an add whose low halves carry, or an OR whose operands share
// bits, gives a plain record rather than a guess.

#include "gte/gte.h"
#include "gte/pgxp_shadow.h"

namespace Quorvalin::Pgxp {

static u32 f_rs(u32 insn) { return (insn >> 21) & 31; }
static u32 f_rt(u32 insn) { return (insn >> 16) & 31; }
static u32 f_rd(u32 insn) { return (insn >> 11) & 31; }

static bool low_matches(const Record& r, u32 v) { return current(r) && (r.flags & 1) && !((v ^ r.value) & 0xFFFFu); }
static bool high_matches(const Record& r, u32 v) { return current(r) && (r.flags & 2) && !((v ^ r.value) >> 16); }

// An operand's precise half, or its plain half as 16.16.
static s32 x_half(const Record& r, u32 v) { return low_matches(r, v) ? r.x : static_cast<s32>(v << 16); }
// With no matching half, v = 0x00140005 gives y = 0x00140000 (20.0) here and x = 0x00050000 (5.0)
// in x_half.
static s32 y_half(const Record& r, u32 v) { return high_matches(r, v) ? r.y : static_cast<s32>(v & 0xFFFF0000u); }

// A register's record as an operand; r0 is never precise.
static Record operand(u32 reg) { return reg ? g_gpr[reg] : Record{}; }

// dst takes src's record revalidated against v when src is current, else a plain one.
static void carry(Record& dst, Record& src, u32 v)
{
    // The source is revalidated in place, so a half that no longer matches v is lost there too;
    // the copy takes the depth along if that is still valid.
    if (current(src)) {
        revalidate(src, v);
        dst = src;
    } else {
        dst = plain(v);
    }
}

static void move_gpr(u32 d, u32 src, u32 v)
{
    if (src)
        carry(g_gpr[d], g_gpr[src], v);
    else
        g_gpr[d] = plain(v);
}

// Both halves are marked valid, so the callers must first have ruled out a carry between them. The
// result has no depth.
static Record precise_sum(s32 x, s32 y, u32 v) { return {x, y, 0, 3, v, g_generation}; }

static s32 add32(s32 a, s32 b) { return static_cast<s32>(static_cast<u32>(a) + static_cast<u32>(b)); }
static s32 sub32(s32 a, s32 b) { return static_cast<s32>(static_cast<u32>(a) - static_cast<u32>(b)); }

static void alu_add(u32 d, u32 rs, u32 rt, u32 result, u32 a, u32 b, bool subtract)
{
    const Record ra = operand(rs), rb = operand(rt);
    const u32 al = a & 0xFFFFu, bl = b & 0xFFFFu;
    // A carry or borrow between the halves would change the high half without y following:
    // 0x0001FFFF + 1 is 0x00020000, while the halves added apart give 1 and 0x10000. A result that
    // differs from the plain sum or difference is refused too.
    const bool exact = subtract ? result == a - b && al >= bl : result == a + b && al + bl <= 0xFFFFu;
    // One precise half among the four is enough; x_half and y_half fill in the others from the
    // plain words.
    const bool any = low_matches(ra, a) || high_matches(ra, a) || low_matches(rb, b) || high_matches(rb, b);
    if (!g_cpu_mode || !exact || !any) {
        g_gpr[d] = plain(result);
        return;
    }
    g_gpr[d] = subtract ? precise_sum(sub32(x_half(ra, a), x_half(rb, b)), sub32(y_half(ra, a), y_half(rb, b)), result)
                        : precise_sum(add32(x_half(ra, a), x_half(rb, b)), add32(y_half(ra, a), y_half(rb, b)), result);
}

static void alu_or(u32 d, u32 rs, u32 rt, u32 result, u32 a, u32 b)
{
    Record r = plain(result);
    if (g_cpu_mode && (a & b) == 0) {
        const Record ra = operand(rs), rb = operand(rt);
        // A low half of zero in a makes b the source of x: a = 0x00140000 with b = 0x00000005
        // takes x from b and, below, y from a.
        const bool lo_from_a = (a & 0xFFFFu) != 0;
        if (low_matches(lo_from_a ? ra : rb, lo_from_a ? a : b)) {
            r.x = (lo_from_a ? ra : rb).x;
            r.flags |= 1;
        } else if ((result & 0xFFFFu) == 0) {
            r.flags |= 1;
        }
        const bool hi_from_a = a > 0xFFFFu;
        if (high_matches(hi_from_a ? ra : rb, hi_from_a ? a : b)) {
            r.y = (hi_from_a ? ra : rb).y;
            r.flags |= 2;
        } else if ((result >> 16) == 0) {
            r.flags |= 2;
        }
    }
    g_gpr[d] = r;
}

// SLL, SRL, SRA and their variable forms: a shift by 16 moves a precise half
// into the other half.
static void alu_shift(u32 d, u32 rt, u32 result, u32 value, u32 amount, bool left)
{
    if (!g_cpu_mode || !rt || amount != 16 || !current(g_gpr[rt])) {
        g_gpr[d] = plain(result);
        return;
    }
    revalidate(g_gpr[rt], value);
    const Record src = g_gpr[rt];
    Record r = plain(result);
    if (left) {
        if (src.flags & 1) {
            r.y = src.x;
            r.flags |= 2;
        }
        // The shift filled the low half with zeros, so x = 0 is exact even when y is not known.
        r.flags |= 1;
    } else {
        if (src.flags & 2) {
            r.x = src.y;
            r.flags |= 1;
        }
        r.flags |= 2;
        // The upper half now holds zeros or copies of the sign: SRA of 0xFFFB0000 gives
        // 0xFFFFFFFB, so y is 0xFFFF0000 (-1.0).
        r.y = static_cast<s32>(result & 0xFFFF0000u);
    }
    g_gpr[d] = r;
}

static void alu_special(u32 insn, u32 result, u32 a, u32 b)
{
    const u32 funct = insn & 63, rs = f_rs(insn), rt = f_rt(insn), d = f_rd(insn);
    // Comes before the test for d == 0, as these two encode 0 in the rd field and would be dropped
    // by it.
    if (funct == 0x11 || funct == 0x13) { // MTHI, MTLO
        Record& dst = g_gpr[funct == 0x11 ? 32 : 33];
        if (g_cpu_mode && rs)
            carry(dst, g_gpr[rs], result);
        else
            dst = plain(result);
        return;
    }
    if (d == 0)
        return;
    switch (funct) {
    case 0x10: // MFHI
    case 0x12: // MFLO
        if (g_cpu_mode)
            carry(g_gpr[d], g_gpr[funct == 0x10 ? 32 : 33], result);
        else
            g_gpr[d] = plain(result);
        return;
    case 0x20:
    case 0x21:
    case 0x25:
        // With r0 as one operand ADD, ADDU and OR are register moves, so the record is kept, depth
        // included, even outside cpu mode.
        if (rt == 0 || rs == 0) {
            move_gpr(d, rt == 0 ? rs : rt, result);
            return;
        }
        if (funct == 0x25)
            alu_or(d, rs, rt, result, a, b);
        else
            alu_add(d, rs, rt, result, a, b, false);
        return;
    case 0x22:
    case 0x23: alu_add(d, rs, rt, result, a, b, true); return;
    case 0x00:
    case 0x02:
    case 0x03: alu_shift(d, rt, result, a, b, funct == 0x00); return;
    case 0x04:
    case 0x06:
    case 0x07: alu_shift(d, rt, result, a, b & 31, funct == 0x04); return;
    default: g_gpr[d] = plain(result); return;
    }
}

static void alu_ori(u32 d, u32 rs, u32 result, u32 a, u32 imm)
{
    Record r = plain(result);
    const Record src = operand(rs);
    // ORI with 0 is a move too, but the halves are taken over one by one and without the depth.
    if (imm == 0 && rs) {
        if (high_matches(src, a)) {
            r.y = src.y;
            r.flags |= 2;
        }
        if (low_matches(src, a)) {
            r.x = src.x;
            r.flags |= 1;
        }
    } else if (imm != 0 && g_cpu_mode && (a & 0xFFFFu) == 0) {
        if (high_matches(src, a)) {
            r.y = src.y;
            r.flags |= 2;
        }
        // The low half was zero, so it is now the immediate alone: a = 0x00140000 with imm = 5
        // gives x = 0x00050000 (5.0), beside the y of the source record if that matches.
        r.x = static_cast<s32>(imm << 16);
        r.flags |= 1;
    }
    g_gpr[d] = r;
}

static void alu_addiu(u32 d, u32 rs, u32 result, u32 a, u32 imm)
{
    if (imm == 0) {
        move_gpr(d, rs, result);
        return;
    }
    const Record src = operand(rs);
    // The immediate counts as signed: a low half of 5 with -3 gives 2 and stays exact, so a
    // precise 5.25 becomes 2.25. With -8 it gives -3, a borrow from the high half, and the result
    // is plain.
    const s32 low = static_cast<s32>(a & 0xFFFFu) + static_cast<s32>(imm);
    if (g_cpu_mode && rs && result == a + imm && low >= 0 && low <= 0xFFFF && (low_matches(src, a) || high_matches(src, a)))
        g_gpr[d] = precise_sum(add32(x_half(src, a), static_cast<s32>(imm << 16)), y_half(src, a), result);
    else
        g_gpr[d] = plain(result);
}

} // namespace Quorvalin::Pgxp

using namespace Quorvalin::Pgxp;

extern "C" {

void psx_pgxp_load(CPUState*, u32 insn, u32 address, u32 value)
{
    if (!g_pgxp_active)
        return;
    const u32 rt = f_rt(insn);
    if (rt == 0)
        return;
    Record* m = memory_record(address);
    switch (insn >> 26) {
    case 0x23: // LW
        if (m)
            carry(g_gpr[rt], *m, value);
        else
            g_gpr[rt] = plain(value);
        return;
    case 0x21: // LH
    case 0x25: { // LHU
        // The extension is exact by itself, so y starts valid: a stored 0xFFFB loads as 0xFFFFFFFB
        // under LH with y = -1.0, and as 0x0000FFFB under LHU with y = 0. x becomes valid only if
        // the record's half matches.
        Record r{0, static_cast<s32>(value & 0xFFFF0000u), 0, 2, value, g_generation};
        if (m && current(*m)) {
            const bool high = address & 2;
            const u32 half = high ? m->value >> 16 : m->value & 0xFFFFu;
            if ((m->flags & (high ? 2 : 1)) && half == (value & 0xFFFFu)) {
                r.x = high ? m->y : m->x;
                r.flags = 3;
            }
        }
        g_gpr[rt] = r;
        return;
    }
    default: g_gpr[rt] = plain(value); return;
    }
}

void psx_pgxp_store(CPUState*, u32 insn, u32 address, u32 value)
{
    if (!g_pgxp_active)
        return;
    Record* m = memory_record(address);
    if (!m)
        return;
    const u32 rt = f_rt(insn);
    const bool high = address & 2;
    // The bits a partial store clears: y and depth (6) for the upper half, x and depth (5) for the
    // lower.
    const u16 half_bits = high ? 6 : 5;
    switch (insn >> 26) {
    case 0x2B: // SW
        if (rt)
            carry(*m, g_gpr[rt], value);
        else
            *m = plain(value);
        return;
    case 0x29: { // SH
        const u32 h = value & 0xFFFFu;
        // A stale record must not lend its other half, so it restarts as plain; the 0 put in that
        // half does not count while its flag is clear.
        if (!current(*m)) {
            *m = plain(high ? h << 16 : h);
        } else {
            m->value = high ? (m->value & 0xFFFFu) | h << 16 : (m->value & 0xFFFF0000u) | h;
            m->flags &= static_cast<u16>(~half_bits);
        }
        m->depth = 0;
        const Record& src = g_gpr[rt];
        // SH stores the register's low half, so x is what moves, even into y. Two stores, to
        // offsets 0 and 2 of a word, can build a full position.
        if (rt && current(src) && (src.flags & 1) && (src.value & 0xFFFFu) == h) {
            if (high)
                m->y = src.x;
            else
                m->x = src.x;
            m->flags |= high ? 2 : 1;
        }
        return;
    }
    case 0x28: { // SB
        if (!current(*m))
            return;
        const u32 shift = (address & 3) * 8;
        m->value = (m->value & ~(0xFFu << shift)) | (value & 0xFFu) << shift;
        // A changed byte makes the position of its whole half unknown, while the other half stays
        // precise.
        m->flags &= static_cast<u16>(~half_bits);
        m->depth = 0;
        return;
    }
    case 0x2A: // SWL
    case 0x2E: // SWR
        // The merged word is not worked out here, so the record is dropped: generation 0 is not
        // current.
        m->generation = 0;
        return;
    default: return;
    }
}

void psx_pgxp_cop2(CPUState*, u32 insn, u32 value, u32 address)
{
    if (!g_pgxp_active)
        return;
    const u32 rt = f_rt(insn), rd = f_rd(insn);
    switch (insn >> 26) {
    case 0x32: { // LWC2
        Record* m = memory_record(address);
        if (m)
            carry(g_cop2[rt], *m, value);
        else
            g_cop2[rt] = plain(value);
        return;
    }
    case 0x3A: // SWC2
        if (Record* m = memory_record(address))
            carry(*m, g_cop2[rt], value);
        return;
    case 0x12:
        switch (f_rs(insn)) {
        case 0x00: // MFC2
            if (rt)
                carry(g_gpr[rt], g_cop2[rd], value);
            return;
        case 0x02: // CFC2
            // CFC2 reads a control register, and those have no records to carry over.
            if (rt)
                g_gpr[rt] = plain(value);
            return;
        case 0x04: // MTC2
            if (rt)
                carry(g_cop2[rd], g_gpr[rt], value);
            else
                g_cop2[rd] = plain(value);
            return;
        default: return;
        }
    default: return;
    }
}

void psx_pgxp_alu(CPUState*, u32 insn, u32 result, u32 a, u32 b)
{
    if (!g_pgxp_active)
        return;
    const u32 op = insn >> 26, rs = f_rs(insn), d = f_rt(insn);
    if (op == 0) {
        alu_special(insn, result, a, b);
        return;
    }
    if (d == 0)
        return;
    switch (op) {
    // Both halves of an LUI result are known exactly: 0x0014 gives y = 20.0 and x = 0, ready for
    // an ORI or ADDIU that fills the low half.
    case 0x0F: g_gpr[d] = {0, static_cast<s32>(result & 0xFFFF0000u), 0, 3, result, g_generation}; return; // LUI
    case 0x0D: alu_ori(d, rs, result, a, b); return;
    case 0x08:
    case 0x09: alu_addiu(d, rs, result, a, b); return;
    default: g_gpr[d] = plain(result); return;
    }
}

void psx_pgxp_muldiv(CPUState*, u32, u32 hi, u32 lo, u32, u32)
{
    if (!g_pgxp_active)
        return;
    // Products and quotients are not traced. Writing plain records also removes what MTHI or MTLO
    // left, which MFHI and MFLO would otherwise carry on wherever a half still matched.
    g_gpr[32] = plain(hi);
    g_gpr[33] = plain(lo);
}

} // extern "C"
