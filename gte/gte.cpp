// The GTE register file and the command entry point.
//
// Every COP2 word of the CPU record is kept in its canonical stored form (16-bit
// registers zero- or sign-extended as the guest reads them back, SXYP equal to
// SXY2, RES1 zero, IRGB/ORGB and LZCR derived), so that a plain read returns
// the stored word. Each writer re-establishes that form: the write entry points
// re-canonicalise the whole record first (something may have stored a raw
// word, a savestate for one), and a command writes every register back from
// its working copy. A command runs on a stack copy (GTEState) and charges its
// latency through the runtime's GTE timing when it ends.
//
// Around the command hang the side modules (gte_hooks.h): the widescreen
// adjustment and the geometry-correction store inside the projection, the
// diagnostics rings before the write-back and the ordering-table hint after
// it. Inside the replay sandbox the command computes as usual and none of
// them, nor the command count or the widescreen tally, moves.

#include <cstdio>

#include "debug/diagnostics.h"
#include "gpu/widescreen.h"
#include "gte/gte_hooks.h"
#include "gte/gte_ops.h"
#include "runtime/muldiv_gte_timing.h"

using namespace Quorvalin::GTE;

static u64 s_exec_count;

namespace Quorvalin::GTE {
u32 g_caller_ra;
bool g_around_command = true;

void refresh_around_command() { g_around_command = g_sandbox_open || g_diag_on || g_ot_hint_modes != 0; }
}

static u32 sext16(u32 v) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(v))); }
static u32 lo16(u32 v) { return v & 0xFFFFu; }
static u32 hi16(u32 v) { return v >> 16; }

// Leading bits equal to the sign bit; 32 for 0 and for all ones.
static u32 leading_count(u32 v)
{
    if (v & 0x80000000u)
        v = ~v;
    return v == 0 ? 32u : static_cast<u32>(__builtin_clz(v));
}

static u32 irgb_part(s32 ir) { return ir <= 0 ? 0u : (ir >> 7 > 31 ? 31u : static_cast<u32>(ir >> 7)); }

static u32 irgb_from(s32 ir1, s32 ir2, s32 ir3) { return irgb_part(ir1) | irgb_part(ir2) << 5 | irgb_part(ir3) << 10; }

static u32 irgb_of_words(const u32* d)
{
    return irgb_from(static_cast<s16>(d[9]), static_cast<s16>(d[10]), static_cast<s16>(d[11]));
}

// The precise-geometry shadow follows the screen FIFO's writes; a replay leaves it alone.
static void shadow_sxy_written(int reg, u32 value)
{
    if (!g_sandbox_open)
        pgxp_gte_reg_written(reg, value);
}

static const int k_data_zext[8] = {1, 3, 5, 7, 16, 17, 18, 19};
static const int k_ctrl_zext[4] = {4, 12, 20, 26};
static const int k_ctrl_sext[3] = {27, 29, 30};

static void canonicalize(CPUState* cpu)
{
    u32* d = cpu->cop2d;
    u32* c = cpu->cop2c;
    for (int r : k_data_zext)
        d[r] = lo16(d[r]);
    for (int r = 8; r <= 11; r++)
        d[r] = sext16(d[r]);
    d[15] = d[14];
    d[23] = 0;
    d[28] = d[29] = irgb_of_words(d);
    d[31] = leading_count(d[30]);
    for (int r : k_ctrl_zext)
        c[r] = lo16(c[r]);
    for (int r : k_ctrl_sext)
        c[r] = sext16(c[r]);
}

extern "C" {

u32 gte_read_data(CPUState* cpu, int reg)
{
    if (reg < 0 || reg >= 32)
        return 0;
    const u32* d = cpu->cop2d;
    switch (reg) {
    case 1: case 3: case 5: case 7: case 16: case 17: case 18: case 19: return lo16(d[reg]);
    case 8: case 9: case 10: case 11: return sext16(d[reg]);
    case 15: return d[14];
    case 23: return 0;
    case 28: case 29: return irgb_of_words(d);
    case 31: return leading_count(d[30]);
    default: return d[reg];
    }
}

void gte_write_data(CPUState* cpu, int reg, u32 value)
{
    if (reg < 0 || reg >= 32)
        return;
    canonicalize(cpu);
    u32* d = cpu->cop2d;
    switch (reg) {
    case 1: case 3: case 5: case 7: case 16: case 17: case 18: case 19: d[reg] = lo16(value); break;
    case 8: d[8] = sext16(value); break;
    case 9: case 10: case 11:
        d[reg] = sext16(value);
        d[28] = d[29] = irgb_of_words(d);
        break;
    case 12: case 13:
        d[reg] = value;
        shadow_sxy_written(reg, value);
        break;
    case 14:
        d[14] = d[15] = value;
        shadow_sxy_written(14, value);
        shadow_sxy_written(15, value);
        break;
    case 15: // the screen FIFO push
        d[12] = d[13];
        d[13] = d[14];
        d[14] = d[15] = value;
        shadow_sxy_written(14, value);
        shadow_sxy_written(15, value);
        break;
    case 23: d[23] = 0; break;
    case 28:
        d[9] = (value << 7) & 0xF80u;
        d[10] = (value << 2) & 0xF80u;
        d[11] = (value >> 3) & 0xF80u;
        d[28] = d[29] = value & 0x7FFFu;
        break;
    case 29: case 31: break; // read-only: the canonical pass recomputed them
    case 30:
        d[30] = value;
        d[31] = leading_count(value);
        break;
    default: d[reg] = value; break;
    }
}

u32 gte_read_ctrl(CPUState* cpu, int reg)
{
    if (reg < 0 || reg >= 32)
        return 0;
    const u32 w = cpu->cop2c[reg];
    switch (reg) {
    case 4: case 12: case 20: case 26: return lo16(w);
    case 27: case 29: case 30: return sext16(w);
    default: return w;
    }
}

void gte_write_ctrl(CPUState* cpu, int reg, u32 value)
{
    if (reg < 0 || reg >= 32)
        return;
    canonicalize(cpu);
    u32* c = cpu->cop2c;
    switch (reg) {
    case 4: case 12: case 20: case 26: c[reg] = lo16(value); break;
    case 27: case 29: case 30: c[reg] = sext16(value); break;
    case 31: c[31] = value & 0x7FFFF000u; break;
    default: c[reg] = value; break;
    }
}

// A restored record: what was precise before it belongs to another timeline.
void gte_canonicalize_cpu_state(CPUState* cpu)
{
    canonicalize(cpu);
    gte_precision_timeline_invalidate();
}

u64 gte_get_exec_count(void) { return s_exec_count; }

} // extern "C"

// ---- the working copy ----

namespace Quorvalin::GTE {

static void unpack_matrix(const u32* c, s16* m)
{
    for (int i = 0; i < 4; i++) {
        m[2 * i] = static_cast<s16>(lo16(c[i]));
        m[2 * i + 1] = static_cast<s16>(hi16(c[i]));
    }
    m[8] = static_cast<s16>(lo16(c[4]));
}

static void pack_matrix(const s16* m, u32* c)
{
    for (int i = 0; i < 4; i++)
        c[i] = static_cast<u16>(m[2 * i]) | static_cast<u32>(static_cast<u16>(m[2 * i + 1])) << 16;
    c[4] = static_cast<u16>(m[8]);
}

void gte_unpack(const CPUState* cpu, GTEState* s)
{
    const u32* d = cpu->cop2d;
    const u32* c = cpu->cop2c;
    for (int i = 0; i < 3; i++) {
        s->v[i][0] = static_cast<s16>(lo16(d[2 * i]));
        s->v[i][1] = static_cast<s16>(hi16(d[2 * i]));
        s->v[i][2] = static_cast<s16>(lo16(d[2 * i + 1]));
    }
    s->pad0[0] = s->pad0[1] = 0;
    s->rgbc = d[6];
    s->otz = static_cast<u16>(d[7]);
    for (int i = 0; i < 4; i++) {
        s->ir[i] = static_cast<s16>(d[8 + i]);
        s->sz[i] = static_cast<u16>(d[16 + i]);
        s->mac[i] = static_cast<s32>(d[24 + i]);
    }
    s->sxy[0] = d[12];
    s->sxy[1] = d[13];
    s->sxy[2] = s->sxy[3] = d[14];
    for (int i = 0; i < 3; i++)
        s->rgb[i] = d[20 + i];
    s->lzcs = d[30];
    s->lzcr = leading_count(d[30]);

    unpack_matrix(c + 0, s->rt);
    unpack_matrix(c + 8, s->l);
    unpack_matrix(c + 16, s->lc);
    for (int i = 0; i < 3; i++) {
        s->tr[i] = static_cast<s32>(c[5 + i]);
        s->bk[i] = static_cast<s32>(c[13 + i]);
        s->fc[i] = static_cast<s32>(c[21 + i]);
    }
    s->pad1[0] = s->pad1[1] = s->pad2[0] = s->pad2[1] = s->pad3[0] = s->pad3[1] = 0;
    s->pad4[0] = s->pad4[1] = 0;
    s->ofx = static_cast<s32>(c[24]);
    s->ofy = static_cast<s32>(c[25]);
    s->h = static_cast<u16>(c[26]);
    s->dqa = static_cast<s16>(c[27]);
    s->dqb = static_cast<s32>(c[28]);
    s->zsf3 = static_cast<s16>(c[29]);
    s->zsf4 = static_cast<s16>(c[30]);
    s->flag = c[31] & 0x7FFFF000u;
}

void gte_pack(const GTEState* s, CPUState* cpu)
{
    u32* d = cpu->cop2d;
    u32* c = cpu->cop2c;
    for (int i = 0; i < 3; i++) {
        d[2 * i] = static_cast<u16>(s->v[i][0]) | static_cast<u32>(static_cast<u16>(s->v[i][1])) << 16;
        d[2 * i + 1] = static_cast<u16>(s->v[i][2]);
    }
    d[6] = s->rgbc;
    d[7] = s->otz;
    for (int i = 0; i < 4; i++) {
        d[8 + i] = static_cast<u32>(static_cast<s32>(s->ir[i]));
        d[16 + i] = s->sz[i];
        d[24 + i] = static_cast<u32>(s->mac[i]);
    }
    for (int i = 0; i < 4; i++)
        d[12 + i] = s->sxy[i];
    for (int i = 0; i < 3; i++)
        d[20 + i] = s->rgb[i];
    d[23] = 0;
    d[28] = d[29] = irgb_from(s->ir[1], s->ir[2], s->ir[3]);
    d[30] = s->lzcs;
    d[31] = s->lzcr;

    pack_matrix(s->rt, c + 0);
    pack_matrix(s->l, c + 8);
    pack_matrix(s->lc, c + 16);
    for (int i = 0; i < 3; i++) {
        c[5 + i] = static_cast<u32>(s->tr[i]);
        c[13 + i] = static_cast<u32>(s->bk[i]);
        c[21 + i] = static_cast<u32>(s->fc[i]);
    }
    c[24] = static_cast<u32>(s->ofx);
    c[25] = static_cast<u32>(s->ofy);
    c[26] = s->h;
    c[27] = static_cast<u32>(static_cast<s32>(s->dqa));
    c[28] = static_cast<u32>(s->dqb);
    c[29] = static_cast<u32>(static_cast<s32>(s->zsf3));
    c[30] = static_cast<u32>(static_cast<s32>(s->zsf4));
    c[31] = s->flag;
}

void gte_mtc2(GTEState* s, int reg, u32 value)
{
    if (reg < 0 || reg >= 32)
        return;
    switch (reg) {
    case 0: case 2: case 4:
        s->v[reg / 2][0] = static_cast<s16>(lo16(value));
        s->v[reg / 2][1] = static_cast<s16>(hi16(value));
        break;
    case 1: case 3: case 5: s->v[reg / 2][2] = static_cast<s16>(value); break;
    case 6: s->rgbc = value; break;
    case 7: s->otz = static_cast<u16>(value); break;
    case 8: case 9: case 10: case 11: s->ir[reg - 8] = static_cast<s16>(value); break;
    case 12: case 13: s->sxy[reg - 12] = value; break;
    case 14: s->sxy[2] = s->sxy[3] = value; break;
    case 15:
        s->sxy[0] = s->sxy[1];
        s->sxy[1] = s->sxy[2];
        s->sxy[2] = s->sxy[3] = value;
        break;
    case 16: case 17: case 18: case 19: s->sz[reg - 16] = static_cast<u16>(value); break;
    case 20: case 21: case 22: s->rgb[reg - 20] = value; break;
    case 24: case 25: case 26: case 27: s->mac[reg - 24] = static_cast<s32>(value); break;
    case 28:
        s->ir[1] = static_cast<s16>((value << 7) & 0xF80u);
        s->ir[2] = static_cast<s16>((value << 2) & 0xF80u);
        s->ir[3] = static_cast<s16>((value >> 3) & 0xF80u);
        break;
    case 30:
        s->lzcs = value;
        s->lzcr = leading_count(value);
        break;
    default: break; // 23, 29 and 31 take no write
    }
}

u32 gte_mfc2(const GTEState* s, int reg)
{
    if (reg < 0 || reg >= 32)
        return 0;
    switch (reg) {
    case 0: case 2: case 4:
        return static_cast<u16>(s->v[reg / 2][0]) | static_cast<u32>(static_cast<u16>(s->v[reg / 2][1])) << 16;
    case 1: case 3: case 5: return static_cast<u16>(s->v[reg / 2][2]);
    case 6: return s->rgbc;
    case 7: return s->otz;
    case 8: case 9: case 10: case 11: return static_cast<u32>(static_cast<s32>(s->ir[reg - 8]));
    case 12: case 13: case 14: return s->sxy[reg - 12];
    case 15: return s->sxy[2];
    case 16: case 17: case 18: case 19: return s->sz[reg - 16];
    case 20: case 21: case 22: return s->rgb[reg - 20];
    case 24: case 25: case 26: case 27: return static_cast<u32>(s->mac[reg - 24]);
    case 28: case 29: return irgb_from(s->ir[1], s->ir[2], s->ir[3]);
    case 30: return s->lzcs;
    case 31: return s->lzcr;
    default: return 0; // RES1
    }
}

void gte_ctc2(GTEState* s, int reg, u32 value)
{
    if (reg < 0 || reg >= 32)
        return;
    s16* const matrices[3] = {s->rt, s->l, s->lc};
    s32* const vectors[3] = {s->tr, s->bk, s->fc};
    if (reg < 24) {
        const int group = reg / 8, slot = reg % 8;
        s16* m = matrices[group];
        if (slot < 4) {
            m[2 * slot] = static_cast<s16>(lo16(value));
            m[2 * slot + 1] = static_cast<s16>(hi16(value));
        } else if (slot == 4) {
            m[8] = static_cast<s16>(value);
        } else {
            vectors[group][slot - 5] = static_cast<s32>(value);
        }
        return;
    }
    switch (reg) {
    case 24: s->ofx = static_cast<s32>(value); break;
    case 25: s->ofy = static_cast<s32>(value); break;
    case 26: s->h = static_cast<u16>(value); break;
    case 27: s->dqa = static_cast<s16>(value); break;
    case 28: s->dqb = static_cast<s32>(value); break;
    case 29: s->zsf3 = static_cast<s16>(value); break;
    case 30: s->zsf4 = static_cast<s16>(value); break;
    default: s->flag = value & 0x7FFFF000u; break;
    }
}

u32 gte_cfc2(const GTEState* s, int reg)
{
    if (reg < 0 || reg >= 32)
        return 0;
    const s16* const matrices[3] = {s->rt, s->l, s->lc};
    const s32* const vectors[3] = {s->tr, s->bk, s->fc};
    if (reg < 24) {
        const int group = reg / 8, slot = reg % 8;
        const s16* m = matrices[group];
        if (slot < 4)
            return static_cast<u16>(m[2 * slot]) | static_cast<u32>(static_cast<u16>(m[2 * slot + 1])) << 16;
        if (slot == 4)
            return static_cast<u16>(m[8]);
        return static_cast<u32>(vectors[group][slot - 5]);
    }
    switch (reg) {
    case 24: return static_cast<u32>(s->ofx);
    case 25: return static_cast<u32>(s->ofy);
    case 26: return s->h;
    case 27: return static_cast<u32>(static_cast<s32>(s->dqa));
    case 28: return static_cast<u32>(s->dqb);
    case 29: return static_cast<u32>(static_cast<s32>(s->zsf3));
    case 30: return static_cast<u32>(static_cast<s32>(s->zsf4));
    default: return s->flag;
    }
}

} // namespace Quorvalin::GTE

// ---- command dispatch ----

typedef void (*CommandFn)(GTEState*, u32);

// By the command's low six bits; a null slot is no command the GTE knows.
static const CommandFn k_commands[64] = {
    nullptr,   gte_rtps,  nullptr,   nullptr,  nullptr,  nullptr,   gte_nclip, nullptr,   // 0x00
    nullptr,   nullptr,   nullptr,   nullptr,  gte_op,   nullptr,   nullptr,   nullptr,   // 0x08
    gte_dpcs,  gte_intpl, gte_mvmva, gte_ncds, gte_cdp,  nullptr,   gte_ncdt,  nullptr,   // 0x10
    nullptr,   nullptr,   nullptr,   gte_nccs, gte_cc,   nullptr,   gte_ncs,   nullptr,   // 0x18
    gte_nct,   nullptr,   nullptr,   nullptr,  nullptr,  nullptr,   nullptr,   nullptr,   // 0x20
    gte_sqr,   gte_dpcl,  gte_dpct,  nullptr,  nullptr,  gte_avsz3, gte_avsz4, nullptr,   // 0x28
    gte_rtpt,  nullptr,   nullptr,   nullptr,  nullptr,  nullptr,   nullptr,   nullptr,   // 0x30
    nullptr,   nullptr,   nullptr,   nullptr,  nullptr,  gte_gpf,   gte_gpl,   gte_ncct,  // 0x38
};

// A command number the GTE does not implement is a guest fault we cannot
// model faithfully: stop with the word and where it came from.
[[noreturn]] static void unknown_command(u32 cmd)
{
    char reason[96];
    std::snprintf(reason, sizeof reason, "unknown GTE command 0x%02X (word 0x%07X, caller 0x%08X)", cmd & 0x3Fu,
                  cmd & 0x1FFFFFFu, g_caller_ra);
    psx_fatal_halt(reason);
}

// The widescreen gate counts projected vertices as evidence of 3D gameplay.
static void note_projection(u32 op)
{
    if (op == 0x01u)
        psx_ws_note_gte_project(1);
    else if (op == 0x30u)
        psx_ws_note_gte_project(3);
}

// A command with a side module to serve around it (the sandbox, diagnostics
// or the ordering-table hint).
__attribute__((noinline)) static void execute_with_side_modules(CPUState* cpu, GTEState* s, u32 cmd, CommandFn run)
{
    const u32 op = cmd & 0x3Fu;
    const bool traced = !g_sandbox_open;
    if (traced) {
        s_exec_count++;
        note_projection(op);
    }
    run(s, cmd);
    finish_flag(s);
    if (g_diag_on)
        diag_record(cpu, s, cmd);
    gte_pack(s, cpu);
    if (op == 0x30u && traced && g_ot_hint_modes != 0)
        ot_hint_after_rtpt(cpu);
}

extern "C" void gte_execute(CPUState* cpu, u32 cmd)
{
    g_caller_ra = cpu->gpr[31];
    const CommandFn run = k_commands[cmd & 0x3Fu];
    if (!run)
        unknown_command(cmd);
    GTEState s;
    gte_unpack(cpu, &s);
    if (__builtin_expect(g_around_command, 0)) {
        execute_with_side_modules(cpu, &s, cmd, run);
    } else {
        s_exec_count++;
        note_projection(cmd & 0x3Fu);
        run(&s, cmd);
        finish_flag(&s);
        gte_pack(&s, cpu);
    }
    psx_gte_set(cpu, psx_gte_cmd_latency(cmd));
}
