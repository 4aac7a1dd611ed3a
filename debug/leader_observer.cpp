// The block-leader observer: a few draw-order fixes of the title at fixed
// guest addresses, the cycle watch, the PC probes with the values each probed
// pc samples, then the lockstep comparison.

#include <cstdio>
#include <cstdlib>

#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/pc_probes.h"
#include "gte/gte.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"

// Runs at block leaders and lets debug code look at, and in two places change, the guest state
// before the block goes on. debug_server_cyc_observe reduces the pc to a physical address, applies
// title_fixes, steps the cycle watch, samples an armed probe and last calls the lockstep
// comparison. The order matters: a probe sees registers and memory as the fixes left them. Between
// calls the file keeps two switches read from the environment and the last lifted a3;
// leader_observer_reset forgets all three.
static int s_sib_lift = -1; // read at the first visit
static u32 s_sib_lifted_a3;
static int s_wood_clear80 = -1;

void leader_observer_reset(void)
{
    s_sib_lift = -1;
    s_sib_lifted_a3 = 0;
    s_wood_clear80 = -1;
}

static void title_fixes(u32 p, CPUState* cpu)
{
    // The cases are physical addresses: a leader at 0x80069CC4 arrives here as 0x69CC4. Writes
    // through r change the live guest registers.
    u32* r = cpu->gpr;
    switch (p) {
    case 0x69CC4: {
        if (s_sib_lift < 0) {
            const char* v = std::getenv("PSX_QK_SIB_OT_LIFT");
            s_sib_lift = v && v[0] ? std::atoi(v) : 0;
            if (v && v[0]) {
                std::printf("quorvalin: PSX_QK_SIB_OT_LIFT=%d\n", s_sib_lift);
                std::fflush(stdout);
            }
        }
        // A block entered again with a3 already lifted is not lifted twice.
        if (s_sib_lift && r[7] && r[7] != s_sib_lifted_a3) {
            // The lift counts table entries of four bytes: a setting of 3 moves a3 by 12. The
            // result is remembered below so that the test above can recognise it.
            r[7] += 4u * (u32)s_sib_lift;
            s_sib_lifted_a3 = r[7];
        }
        break;
    }
    case 0x6AB3C: {
        if (s_wood_clear80 < 0) {
            const char* v = std::getenv("PSX_QK_WOOD_CLEAR80");
            // Text that is empty or begins with '0' leaves the fix off; "1" or "yes" turns it on.
            s_wood_clear80 = v && v[0] && v[0] != '0';
            if (s_wood_clear80) {
                std::printf("quorvalin: PSX_QK_WOOD_CLEAR80 enabled\n");
                std::fflush(stdout);
            }
        }
        if (s_wood_clear80 && r[6]) {
            const u32 w = psx_read_word(r[6] + 0xB8);
            if (w & 0x80u)
                psx_write_word(r[6] + 0xB8, w & ~0x80u);
        }
        break;
    }
    case 0x6AAF0:
        if (r[31]) {
            const u32 tag = psx_read_word(r[31] + 8), ot = psx_read_word(r[31] + 0xE4);
            if (ot)
                psx_qk_note_wood_batch_ot_tagged(ot, tag);
        }
        break;
    case 0x6ACFC:
        if (r[6]) {
            const u32 ot = psx_read_word(r[6] + 0xE4);
            if (ot)
                psx_qk_note_wood_batch_ot(ot);
        }
        break;
    case 0x6AD08:
        if (r[5])
            psx_qk_note_wood_batch_ot(r[5]);
        break;
    default:
        break;
    }
}

static u32 ot_index_of(u32 ot_base, u32 t)
{
    // The mask accepts only a distance that is a multiple of 4 and below 1 MiB. With base
    // 0x80100000, t 0x80100010 gives index 4; a t below the base wraps to a large distance and
    // gives 0xFFFFFFFF, the mark for no index.
    return ot_base && t && ((t - ot_base) & 0xFFF00003u) == 0 ? (t - ot_base) / 4 : 0xFFFFFFFFu;
}

static u32 gte_sxy_low(const CPUState* cpu, int reg) { return (u32)(s32)(s16)(cpu->cop2d[reg] & 0xFFFFu); }

static const u32 k_tag_code = 0x45444F43u; // "CODE"
static const u32 k_tag_glow = 0x574F4C47u; // "GLOW"

// The sibling draw routine: which of the two tagged batches its tables feed.
static void probe_sibling(const u32* r, PcProbeValues* v)
{
    v->t0 = r[5];
    v->v0 = r[4];
    if (r[5])
        v->ot_base = psx_read_word(r[5] + 0xF4);
    // The bound keeps the subtraction from reaching zero or wrapping round to the top of the
    // address space.
    if (r[5] > 0xB4)
        psx_qk_note_sibling_ot_hint(psx_read_word(r[5] - 0xB4));
    v->ot_index = psx_qk_wood_batch_ot();
    const u32 tag_a = psx_read_word(0x800FF398u), tag_b = psx_read_word(0x800FF29Cu);
    const u32 code_ot = psx_read_word(0x800FF474u), glow_ot = psx_read_word(0x800FF378u);
    // CODE takes precedence: its table goes into mode, with the GLOW table in depth if that is
    // tagged too, and only CODE is noted. GLOW is noted only when CODE is absent.
    if (tag_a == k_tag_code && code_ot) {
        psx_qk_note_wood_batch_ot_tagged(code_ot, k_tag_code);
        v->mode = code_ot;
        v->depth = tag_b == k_tag_glow ? glow_ot : 0;
    } else if (tag_b == k_tag_glow && glow_ot) {
        psx_qk_note_wood_batch_ot_tagged(glow_ot, k_tag_glow);
        v->mode = 0;
        v->depth = glow_ot;
    } else {
        v->mode = 0;
        v->depth = 0;
    }
}

// The values of the probed routines that replace the generic ones; t is the
// candidate the generic ot_index was taken from.
static void probe_overrides(u32 p, const CPUState* cpu, u32 t, PcProbeValues* v)
{
    // The fields act as free slots here, and a case may put a register or a memory word in any of
    // them. Several cases read back v->mode, v->depth or v->ot_index, so the generic values must
    // be filled in first.
    const u32* r = cpu->gpr;
    const u32 otz = cpu->cop2d[7] & 0xFFFFu;
    switch (p) {
    case 0x23094: v->t0 = r[15]; v->v0 = v->ot_index; break;
    case 0x440A0: v->t0 = v->mode; v->v0 = v->depth; break;
    case 0x444E8: v->t0 = r[28]; v->v0 = r[2]; break;
    case 0x444EC: v->t0 = r[31]; v->v0 = r[2]; break;
    case 0x44580: {
        // Takes the largest of three signed low halves. The comparison is signed so that 0xFFF0,
        // which is -16, loses to 5.
        u32 m = gte_sxy_low(cpu, 12);
        for (int reg = 13; reg <= 14; reg++)
            if ((s32)gte_sxy_low(cpu, reg) > (s32)m)
                m = gte_sxy_low(cpu, reg);
        v->mode = m;
        break;
    }
    case 0x44DA4: v->t0 = psx_read_word(r[29] + 0x40) & 0xFFFFu; v->v0 = r[30]; break;
    case 0x53E10: v->t0 = t; v->v0 = v->ot_index; v->depth = r[6]; break;
    case 0x69BB0: probe_sibling(r, v); break;
    case 0x69C34:
    case 0x69CC4:
        v->t0 = r[7];
        v->v0 = r[5];
        v->mode = r[4];
        v->depth = r[7];
        // Steps back 0xFFC bytes from a3, giving 0 where that would wrap: 0x80101000 gives
        // 0x80100004. At 0x69CC4 title_fixes has already run, so this a3 may be a lifted one.
        v->ot_base = r[7] < 0xFFCu ? 0 : r[7] - 0xFFCu;
        break;
    case 0x6A52C: v->t0 = r[25]; v->v0 = r[1]; v->depth = r[21]; break;
    case 0x6AAF0:
        v->t0 = r[4];
        v->v0 = r[31];
        if (r[31]) {
            v->mode = psx_read_word(r[31] + 0xB8);
            v->depth = psx_read_word(r[31] + 0x60);
            v->ot_base = psx_read_word(r[31] + 8);
            v->ot_index = psx_read_word(r[31] + 0xE4);
            if (v->ot_index)
                psx_qk_note_wood_batch_ot_tagged(v->ot_index, v->ot_base);
        }
        break;
    case 0x6AB58:
        v->t0 = r[6];
        v->v0 = r[6] ? psx_read_word(r[6] + 0xB8) : 0;
        v->depth = r[31];
        break;
    case 0x6ACE0:
        v->t0 = r[21];
        v->v0 = r[6];
        if (r[6]) {
            // The word at +0xC8 is itself an address, whose first two words become depth and
            // ot_index; when it is null both are 0.
            const u32 x = psx_read_word(r[6] + 0xC8);
            v->mode = psx_read_word(r[6] + 0xB8);
            v->depth = x ? psx_read_word(x) : 0;
            v->ot_base = x;
            v->ot_index = x ? psx_read_word(x + 4) : 0;
        }
        break;
    case 0x6AE34: v->t0 = t; v->v0 = v->ot_index; v->depth = otz; break;
    default: break;
    }
}

// What a probe at p samples (generic values, then the rules of the probed routines).
static PcProbeValues probe_values(u32 p, const CPUState* cpu)
{
    const u32* r = cpu->gpr;
    const u32 otz = cpu->cop2d[7] & 0xFFFFu;
    PcProbeValues v{};
    // The mask ignores bit 3, so 0x6A600 and 0x6A608 both come here. This branch returns on its
    // own and skips the generic values and probe_overrides.
    if ((p & 0x1FFFFFF7u) == 0x6A600) {
        v.v0 = r[21];
        v.depth = otz;
        v.ot_index = otz >> 5;
        v.fp = r[30];
        const u32 e = r[1];
        if (e) {
            const u32 f = psx_read_word(e + 0x2C), d = psx_read_word(e + 0x38);
            // The index is the top 15 bits of the word: 0x00640000 gives 50. When they are zero,
            // otz / 32 stands in, so an otz of 800 gives 25.
            u32 i = f >> 17;
            if (!i && otz)
                i = otz >> 5;
            v.ot_index = i;
            if (d) {
                psx_qk_note_wood_batch_ot(d);
                v.t0 = d + 4 * i;
                v.mode = d;
                v.ot_base = d;
            }
        }
        return v;
    }
    v.t0 = r[8];
    v.fp = r[30];
    v.v0 = r[2];
    v.mode = psx_read_word(r[28] + 0x4D4);
    // Keeps the low half and sign-extends it: 0xFFFF is stored as 0xFFFFFFFF.
    v.depth = (u32)(s32)(s16)(psx_read_word(r[28] + 0x4D8) & 0xFFFFu);
    const u32 table = psx_read_word(0x8008D2ACu);
    u32 t;
    switch (p) {
    case 0x23094: t = r[15]; break;
    case 0x441A8:
    case 0x44580: t = r[2]; break;
    case 0x53E10: t = table ? psx_read_word(table + 0x147C) : 0; break;
    case 0x6AE34: t = r[11]; break;
    default: t = r[30] ? r[30] : r[2]; break;
    }
    if (!table) {
        v.ot_base = 0;
        v.ot_index = 0xFFFFFFFFu;
    } else {
        // The word at table + 0xC selects one of the base pointers that start at 0x18C8; a value
        // of 1 reads table + 0x18CC.
        v.ot_base = psx_read_word(table + 0x18C8 + 4 * psx_read_word(table + 0xC));
        v.ot_index = ot_index_of(v.ot_base, t);
    }
    probe_overrides(p, cpu, t, &v);
    return v;
}

void debug_server_cyc_observe(u32 pc)
{
    // Quiet mode returns before everything else, the title fixes and the lockstep comparison
    // included.
    if (g_debug_fmv_quiet)
        return;
    // Generated code names its leaders by guest address, the dirty dispatcher by physical one.
    const u32 p = pc & 0x1FFFFFFFu;
    CPUState* cpu = debug_cpu_ptr;
    ls_suppress_begin(); // the reads below are not the game's
    if (cpu)
        title_fixes(p, cpu);
    debug_cyc_watch_step(p);
    if (s_pc_probe_armed && s_pc_probe_n > 0) {
        if (PcProbeSlot* slot = pc_probe_find(p)) {
            if (cpu) {
                const PcProbeValues v = probe_values(p, cpu);
                pc_probe_hit(slot, &v, (u32)s_frame_count);
            } else {
                // Without a CPU there is nothing to sample, so the hit is passed on with null
                // values and frame 0.
                pc_probe_hit(slot, nullptr, 0);
            }
        }
    }
    ls_suppress_end();
    // Called after the suppressed span has ended, so the comparison does not run with suppression
    // still on.
    if (g_ls_leader_armed)
        ls_at_leader(p, cpu);
}
