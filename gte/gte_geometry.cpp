// The GTE geometry commands: perspective projection with the hardware's
// table-driven division, the winding test, average depth, the matrix-vector
// product and the small vector products.
//
// All sums run in 64-bit signed intermediates; MAC1-MAC3 keep the low 32 bits
// of the shifted sum, and IR saturation compares that 32-bit value.

#include "gpu/widescreen.h"
#include "gte/gte_hooks.h"
#include "gte/gte_ops.h"

namespace Quorvalin::GTE {

// ---- the division ----

// 257 entries, built on first need; it stands in for a divider.
static u8 s_unr_table[257];
static bool s_unr_built;

// The seeds are bytes biased by 0x101: i = 0 gives 255, while i = 256 gives -1, held at 0 so the
// byte cannot wrap.
static void build_unr_table()
{
    for (int i = 0; i <= 256; i++) {
        const int e = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        s_unr_table[i] = static_cast<u8>(e > 0 ? e : 0);
    }
    s_unr_built = true;
}

// H / SZ3 as a 1.16 fixed-point quotient, or 0x1FFFF and bit 17 when
// H >= 2*SZ3 (a zero depth included).
__attribute__((always_inline)) static inline u32 unr_divide(GTEState* s, u32 h, u32 sz3)
{
    // A zero depth always leaves here, so the leading-zero count below never sees 0, for which it
    // is undefined.
    if (h >= 2 * sz3) {
        s->flag |= kFlagDivide;
        return 0x1FFFF;
    }
    if (!s_unr_built)
        build_unr_table();
    // Shifting both operands by the 16-bit depth's leading zeros keeps their ratio and puts d in
    // 0x8000..0xFFFF, so the table index runs from 0 to 256.
    const int z = __builtin_clz(sz3) - 16;
    const s64 n = static_cast<s64>(h) << z;
    s64 d = static_cast<s64>(sz3) << z;
    const s64 u = s_unr_table[(d - 0x7FC0) >> 7] + 0x101;
    // Two steps refine the seed into a reciprocal. For h = sz3 = 0x100, n and d are 0x8000 and u
    // is 0x200; d becomes 0x10000, then 0x20000, and q is 0x10000, which is 1.0.
    d = (0x2000080 - d * u) >> 8;
    d = (0x80 + d * u) >> 8;
    const s64 q = (n * d + 0x8000) >> 16;
    return q > 0x1FFFF ? 0x1FFFFu : static_cast<u32>(q);
}

// ---- projection ----

// The precise position of one projected vertex goes to the PGXP shadow and
// the geometry-correction cache; a replay gives them nothing.
__attribute__((noinline)) static void hand_over_precise(s64 x, s64 y, u16 sz3, u32 word)
{
    if (g_sandbox_open)
        return;
    // The shadow takes int coordinates, so the 64-bit position is first limited to about 4096
    // pixels either way; the correction cache gets it unlimited.
    if (g_pgxp_active)
        pgxp_gte_push_sxy(static_cast<int>(clamp64(x, -0x10000000, 0x0FFFFFFF)),
                          static_cast<int>(clamp64(y, -0x10000000, 0x0FFFFFFF)), sz3, word);
    if (g_correction_store_on)
        correction_store(word, x, y);
}

// One vertex. The side modules' form (Hooks) is chosen once per command, so
// that a projection with every side module off pays nothing for them.
template <bool Hooks> static void project(GTEState* s, const s16* vertex, bool last, u32 cmd)
{
    const int sh = cmd_shift(cmd);
    const s32 lower = cmd_lm(cmd) ? 0 : -0x8000;
    s64 sum[3];
    for (int n = 0; n < 3; n++) {
        const s16* row = s->rt + 3 * n;
        sum[n] = (static_cast<s64>(s->tr[n]) << 12) + static_cast<s64>(row[0]) * vertex[0] +
                 static_cast<s64>(row[1]) * vertex[1] + static_cast<s64>(row[2]) * vertex[2];
        s->mac[n + 1] = low32(sum[n] >> sh);
    }
    for (int n = 1; n <= 2; n++) {
        const s32 m = s->mac[n];
        if (m < lower || m > 0x7FFF)
            s->flag |= kFlagIr[n];
        s->ir[n] = static_cast<s16>(clamp64(m, lower, 0x7FFF));
    }
    // IR3's flag looks at the unshifted depth, not at the value it clamps.
    const s64 depth = sum[2] >> 12;
    // With sf clear, MAC3 is the unshifted sum, so value and flag can differ: a sum of 0x10000
    // clamps IR3 to 0x7FFF, yet its depth is 16 and raises no flag.
    s->ir[3] = static_cast<s16>(clamp64(s->mac[3], lower, 0x7FFF));
    if (depth < -0x8000 || depth > 0x7FFF)
        s->flag |= kFlagIr[3];

    // The oldest depth drops out. After an RTPT, SZ1-SZ3 hold its three vertices, which AVSZ3
    // sums, and SZ0 the depth pushed before them.
    s->sz[0] = s->sz[1];
    s->sz[1] = s->sz[2];
    s->sz[2] = s->sz[3];
    if (depth < 0 || depth > 0xFFFF)
        s->flag |= kFlagSz3Otz;
    s->sz[3] = static_cast<u16>(clamp64(depth, 0, 0xFFFF));

    // The divisor is the clamped depth, so a vertex with negative depth divides by 0 and gets the
    // overflow quotient.
    const s64 q = unr_divide(s, s->h, s->sz[3]);
    s64 p = static_cast<s64>(s->ir[1]) * q;
    // Adjusting before OFX is added scales the distance from the centre and leaves the centre in
    // place; y is untouched.
    if (Hooks && g_ws_adjust_on)
        p = ws_adjust_projection(p, s->sz[3]);
    const s64 x = s->ofx + p;
    const s64 y = s->ofy + static_cast<s64>(s->ir[2]) * q;
    const s64 sx = x >> 16, sy = y >> 16;
    if (sx < -1024 || sx > 1023)
        s->flag |= kFlagSx2;
    if (sy < -1024 || sy > 1023)
        s->flag |= kFlagSy2;
    const u32 word = static_cast<u16>(clamp64(sx, -1024, 1023)) | static_cast<u32>(static_cast<u16>(clamp64(sy, -1024, 1023))) << 16;
    // The fourth slot repeats the newest word instead of taking part in the shift.
    s->sxy[0] = s->sxy[1];
    s->sxy[1] = s->sxy[2];
    s->sxy[2] = s->sxy[3] = word;
    if (Hooks)
        hand_over_precise(x, y, s->sz[3], word);

    // MAC0 and IR0 come from the last vertex's quotient alone. A sum of 0x800000 gives IR0 =
    // 0x800, half of its 0x1000 limit.
    if (last) {
        const s64 m = static_cast<s64>(s->dqa) * q + s->dqb;
        s->mac[0] = low32(m);
        if (m > 0x7FFFFFFF) {
            s->flag |= kFlagMac0Pos | kFlagIr[0];
            s->ir[0] = 0x1000;
        } else if (m < -0x80000000LL) {
            s->flag |= kFlagMac0Neg | kFlagIr[0];
            s->ir[0] = 0;
        } else {
            const s64 ir0 = m >> 12;
            if (ir0 < 0 || ir0 > 0x1000)
                s->flag |= kFlagIr[0];
            s->ir[0] = static_cast<s16>(clamp64(ir0, 0, 0x1000));
        }
    }
}

static bool projection_hooks() { return g_ws_adjust_on | g_correction_store_on | (g_pgxp_active != 0); }

// FLAG is neither cleared nor summarised here; the caller does both, as gte_rtps shows.
void gte_rtps_internal(GTEState* s, const s16* vertex, bool last, u32 cmd)
{
    if (projection_hooks())
        project<true>(s, vertex, last, cmd);
    else
        project<false>(s, vertex, last, cmd);
}

void gte_rtps(GTEState* s, u32 cmd)
{
    s->flag = 0;
    gte_rtps_internal(s, s->v[0], true, cmd);
    finish_flag(s);
}

// This order leaves V0-V2 in SXY0-SXY2, where NCLIP reads them, and FLAG gathers the bits of all
// three.
template <bool Hooks> static void project_three(GTEState* s, u32 cmd)
{
    project<Hooks>(s, s->v[0], false, cmd);
    project<Hooks>(s, s->v[1], false, cmd);
    project<Hooks>(s, s->v[2], true, cmd);
}

void gte_rtpt(GTEState* s, u32 cmd)
{
    s->flag = 0;
    if (projection_hooks())
        project_three<true>(s, cmd);
    else
        project_three<false>(s, cmd);
    finish_flag(s);
}

// ---- NCLIP and its precise record ----

static s32 s_nclip_last_native;
static bool s_nclip_precise_valid;
static int s_nclip_precise_sign;
static u64 s_nclip_hits, s_nclip_fallbacks, s_nclip_disagreements;

static s64 sx_of(u32 w) { return static_cast<s16>(w & 0xFFFFu); }
static s64 sy_of(u32 w) { return static_cast<s16>(w >> 16); }

static void set_mac0(GTEState* s, s64 m)
{
    if (m > 0x7FFFFFFF)
        s->flag |= kFlagMac0Pos;
    else if (m < -0x80000000LL)
        s->flag |= kFlagMac0Neg;
    s->mac[0] = low32(m);
}

// MAC0 is twice the signed area of the SXY0-SXY2 triangle: (0,0), (10,0), (0,10) gives 100, and
// swapping the last two points gives -100.
void gte_nclip(GTEState* s, u32)
{
    s->flag = 0;
    const u32* p = s->sxy;
    const s64 m = sx_of(p[0]) * (sy_of(p[1]) - sy_of(p[2])) + sx_of(p[1]) * (sy_of(p[2]) - sy_of(p[0])) +
                  sx_of(p[2]) * (sy_of(p[0]) - sy_of(p[1]));
    set_mac0(s, m);
    finish_flag(s);
    // The winding of the precise positions, when the shadow holds all three,
    // answers a later branch on this result; MAC0 and FLAG stay native.
    s_nclip_last_native = s->mac[0];
    // Cleared before the early returns, so that a later branch cannot pick up the sign of an
    // earlier triangle.
    s_nclip_precise_valid = false;
    if (g_speculative_open || g_sandbox_open || !gpu_ws_precise_nclip_enabled())
        return;
    s32 px[3], py[3];
    for (int i = 0; i < 3; i++) {
        // One missing position drops the whole precise answer, since mixing precise and integer
        // corners could turn the winding.
        if (!pgxp_get_gte_sxy_checked(i, p[i], 1, &px[i], &py[i])) {
            s_nclip_fallbacks++;
            return;
        }
    }
    s_nclip_hits++;
    const s64 d = (static_cast<s64>(px[1]) - px[0]) * (static_cast<s64>(py[2]) - py[0]) -
                  (static_cast<s64>(py[1]) - py[0]) * (static_cast<s64>(px[2]) - px[0]);
    s_nclip_precise_sign = d < 0 ? -1 : d > 0 ? 1 : 0;
    s_nclip_precise_valid = true;
    // A precise area of 0 is not counted, but a native 0 against a nonzero precise area is.
    if ((d < 0 && s->mac[0] >= 0) || (d > 0 && s->mac[0] <= 0))
        s_nclip_disagreements++;
}

// ---- depth averages ----

static void average_z(GTEState* s, s64 sum, s16 factor)
{
    s->flag = 0;
    // The factor carries 12 fraction bits: three depths of 1000 with a factor of 1365 give
    // 4095000, and OTZ is 999. Large depths and factors can pass 32 bits, hence the 64-bit
    // product.
    const s64 m = sum * factor;
    s->mac[0] = low32(m);
    if (m > 0x7FFFFFFF) {
        s->otz = 0xFFFF;
        s->flag |= kFlagSz3Otz | kFlagMac0Pos;
    } else if (m < -0x80000000LL) {
        s->otz = 0;
        s->flag |= kFlagSz3Otz | kFlagMac0Neg;
    } else {
        const s64 t = m >> 12;
        if (t < 0 || t > 0xFFFF)
            s->flag |= kFlagSz3Otz;
        s->otz = static_cast<u16>(clamp64(t, 0, 0xFFFF));
    }
    finish_flag(s);
}

void gte_avsz3(GTEState* s, u32)
{
    average_z(s, static_cast<s64>(s->sz[1]) + s->sz[2] + s->sz[3], s->zsf3);
}

void gte_avsz4(GTEState* s, u32)
{
    average_z(s, static_cast<s64>(s->sz[0]) + s->sz[1] + s->sz[2] + s->sz[3], s->zsf4);
}

// ---- products ----

void gte_mvmva(GTEState* s, u32 cmd)
{
    s->flag = 0;
    static const s16 zero_matrix[9] = {};
    static const s32 zero_vector[3] = {};
    const s16* const matrices[4] = {s->rt, s->l, s->lc, zero_matrix};
    const s32* const translations[4] = {s->tr, s->bk, s->fc, zero_vector};
    // Three two-bit fields choose the operands; selector 3 means zeros for the matrix and the
    // translation, but IR1-IR3 for the vector.
    const s16* m = matrices[(cmd >> 17) & 3];
    const s32* t = translations[(cmd >> 13) & 3];
    const int vi = (cmd >> 15) & 3;
    const s64 x = vi == 3 ? s->ir[1] : s->v[vi][0];
    const s64 y = vi == 3 ? s->ir[2] : s->v[vi][1];
    const s64 z = vi == 3 ? s->ir[3] : s->v[vi][2];
    const bool sf = cmd_shift(cmd) != 0;
    for (int n = 0; n < 3; n++) {
        const s64 sum = (static_cast<s64>(t[n]) << 12) + m[3 * n] * x + m[3 * n + 1] * y + m[3 * n + 2] * z;
        if (sf) {
            s->mac[n + 1] = low32(sum >> 12);
            continue;
        }
        s->mac[n + 1] = low32(sum);
        // Rows 0 to 2 use bits 30 to 28 for a positive excess and bits 27 to 25 for a negative
        // one.
        if (sum > 0x7FFFFFFFFLL)
            s->flag |= 1u << (30 - n);
        else if (sum < -0x800000000LL)
            s->flag |= 1u << (27 - n);
    }
    saturate_ir(s, cmd);
    finish_flag(s);
}

void gte_op(GTEState* s, u32 cmd)
{
    s->flag = 0;
    const int sh = cmd_shift(cmd);
    // The rotation matrix's diagonal serves as a vector D, and the three sums below form the cross
    // product D x IR.
    const s64 d1 = s->rt[0], d2 = s->rt[4], d3 = s->rt[8];
    const s64 i1 = s->ir[1], i2 = s->ir[2], i3 = s->ir[3];
    s->mac[1] = low32((i3 * d2 - i2 * d3) >> sh);
    s->mac[2] = low32((i1 * d3 - i3 * d1) >> sh);
    s->mac[3] = low32((i2 * d1 - i1 * d2) >> sh);
    saturate_ir(s, cmd);
    finish_flag(s);
}

void gte_sqr(GTEState* s, u32 cmd)
{
    s->flag = 0;
    const int sh = cmd_shift(cmd);
    for (int n = 1; n <= 3; n++)
        s->mac[n] = low32((static_cast<s64>(s->ir[n]) * s->ir[n]) >> sh);
    saturate_ir(s, cmd);
    finish_flag(s);
}

void gte_gpf(GTEState* s, u32 cmd)
{
    s->flag = 0;
    const int sh = cmd_shift(cmd);
    // Two 16-bit factors give at most 0x40000000, so the 32-bit product cannot overflow.
    for (int n = 1; n <= 3; n++)
        s->mac[n] = (static_cast<s32>(s->ir[n]) * s->ir[0]) >> sh;
    saturate_ir(s, cmd);
    push_color(s);
    finish_flag(s);
}

void gte_gpl(GTEState* s, u32 cmd)
{
    s->flag = 0;
    const int sh = cmd_shift(cmd);
    for (int n = 1; n <= 3; n++) {
        // Only the new product is shifted; the old MAC is added as it stands, so the earlier
        // command should have used the same sf. The unsigned sum wraps where a signed one would be
        // undefined.
        const s32 p = (static_cast<s32>(s->ir[n]) * s->ir[0]) >> sh;
        s->mac[n] = static_cast<s32>(static_cast<u32>(s->mac[n]) + static_cast<u32>(p));
    }
    saturate_ir(s, cmd);
    push_color(s);
    finish_flag(s);
}

} // namespace Quorvalin::GTE

extern "C" int gte_nclip_precise_bltz(u32 value)
{
    // Returns 1 when the branch is taken. The precise sign counts only if the value equals the
    // last NCLIP's MAC0; with a native 0 and a precise -1 this gives 1, where the sign bit alone
    // gives 0.
    if (Quorvalin::GTE::s_nclip_precise_valid && static_cast<s32>(value) == Quorvalin::GTE::s_nclip_last_native)
        return Quorvalin::GTE::s_nclip_precise_sign < 0 ? 1 : 0;
    return static_cast<int>(value >> 31);
}

extern "C" void gte_nclip_precise_stats(u64* hits, u64* fallbacks, u64* disagreements)
{
    // Each counter is optional: a null pointer skips it, and reading resets nothing.
    if (hits)
        *hits = Quorvalin::GTE::s_nclip_hits;
    if (fallbacks)
        *fallbacks = Quorvalin::GTE::s_nclip_fallbacks;
    if (disagreements)
        *disagreements = Quorvalin::GTE::s_nclip_disagreements;
}
