// The MIPS R3000A interpreter. It runs the guest code that no native function
// covers and is the reference executor of slicing and lockstep, so every
// instruction does what compiled code does for it: the same per-instruction
// cycle step with the same operand mask, the same timed loads, interlocks,
// PGXP and widescreen hooks. Calls hand the callee to native code whenever
// compiled or overlay code exists for it.
//
// Code run from the BIOS ROM or the low 64 KiB of RAM also gets the R3000's
// load delay slot: a loaded value is held back for one instruction (the
// pending delayed load below). Elsewhere a loaded value is visible at once,
// as in compiled code.

#include "runtime/interp.h"

#include <cstring>

#include "gpu/widescreen.h"
#include "gte/gte.h"
#include "overlay/overlay_hooks.h"
#include "overlay/overlay_registry.h"
#include "runtime/boundary_probe.h"
#include "runtime/code_validity.h"
#include "runtime/cycles.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dirty_dispatch_inline.h"
#include "runtime/exceptions.h"
#include "runtime/icache.h"
#include "runtime/interp_diag.h"
#include "runtime/interp_plain.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"
#include "runtime/precise_slice.h"
#include "runtime/traps.h"

// Pending delayed load.
int g_interp_ld_pend_armed;
static int s_ld_pend_age; // 0: armed by the previous instruction, 1: older
static u32 s_ld_pend_rt;
static u32 s_ld_pend_val;

// Set by an address error; lets a branch see that its delay slot faulted.
static int s_exception_taken;

static const char k_reason_primary[] = "primary opcode";
static const char k_reason_special[] = "SPECIAL funct";
static const char k_reason_regimm[] = "REGIMM rt";
static const char k_reason_cop0[] = "COP0 op";
static const char k_reason_cop2[] = "COP2 op";
static const char k_reason_delay_slot[] = "control-transfer in delay slot";

// Operand roles: bit 0 rs, bit 1 rt, bit 2 rd, bit 3 gpr 31.
enum { R_S = 1, R_T = 2, R_D = 4, R_31 = 8 };

static const u8 special_roles[64] = {
    R_T | R_D, 0, R_T | R_D, R_T | R_D,                   // SLL, -, SRL, SRA
    R_S | R_T | R_D, 0, R_S | R_T | R_D, R_S | R_T | R_D, // SLLV, -, SRLV, SRAV
    R_S | R_D, R_S | R_D, 0, 0, 0, 0, 0, 0,               // JR, JALR, -, -, SYSCALL, BREAK, -, SYNC
    R_D, R_S, R_D, R_S, 0, 0, 0, 0,                       // MFHI, MTHI, MFLO, MTLO
    R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, 0, 0, 0, 0, // MULT, MULTU, DIV, DIVU
    R_S | R_T | R_D, R_S | R_T | R_D, R_S | R_T | R_D, R_S | R_T | R_D, // ADD, ADDU, SUB, SUBU
    R_S | R_T | R_D, R_S | R_T | R_D, R_S | R_T | R_D, R_S | R_T | R_D, // AND, OR, XOR, NOR
    0, 0, R_S | R_T | R_D, R_S | R_T | R_D, 0, 0, 0, 0,   // SLT, SLTU
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
};

static const u8 op_roles[64] = {
    0, R_S, 0, R_31, R_S | R_T, R_S | R_T, R_S, R_S,      // -, REGIMM, J, JAL, BEQ, BNE, BLEZ, BGTZ
    R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T,           // ADDI, ADDIU, SLTI, SLTIU
    R_S | R_T, R_S | R_T, R_S | R_T, R_T,                 // ANDI, ORI, XORI, LUI
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    R_S, R_S, R_S, R_S, R_S, R_S, R_S, 0,                 // LB, LH, LWL, LW, LBU, LHU, LWR
    R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, 0, 0, R_S | R_T, 0, // SB, SH, SWL, SW, -, -, SWR
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
};


static inline u32 instruction_roles(u32 insn)
{
    const u32 op = insn >> 26;
    u32 roles = op == 0 ? special_roles[insn & 63] : op_roles[op];
    if (op == 1 && (f_rt(insn) & 0x1E) == 0x10)
        roles |= R_31; // BLTZAL, BGEZAL
    return roles;
}

// psx_cyc_step with the instruction's operand mask (the registers its roles
// name), clearing their countdowns without the header's loop over the mask:
// an instruction names at most four registers, and the loop's varying trip
// count cost the interpreter more than the rest of the step.
// psx__issue, with an empty batch's opening charge taken in line where the
// charge rule would only open it (run_room's case): after a dispatch's flush
// the next stepped instruction would otherwise take the whole rule.
static inline __attribute__((always_inline)) void interp_issue(CPUState* cpu)
{
    u8* const d = cpu->reg_delay;
    const u8 check = cpu->delay_check_reg;
    if (d[check] > 0) {
        d[check]--;
        return;
    }
    const u32 batch = g_psx_cyc_batch;
    if (__builtin_expect(!(g_ls_replay_active | g_event_step_conservative | psx_in_device_service) &&
                             !g_psx_cyc_local_acc,
                         1)) {
        if (batch_takes_one(batch)) {
            g_psx_cyc_batch = batch + 1;
            return;
        }
        if (batch == 0 && run_room(0)) {
            g_psx_cyc_batch = 1;
            return;
        }
    }
    psx__cyc_charge_cold(1);
}

static inline void interp_cyc_step(CPUState* cpu, u32 insn)
{
    const u32 roles = instruction_roles(insn);
    u8 sink;
    u8* const d = cpu->reg_delay;
    interp_issue(cpu);
    const u32 rs = f_rs(insn), rt = f_rt(insn), rd = f_rd(insn);
    if (roles & R_S)
        *(rs ? d + rs : &sink) = 0;
    if (roles & R_T)
        *(rt ? d + rt : &sink) = 0;
    if (roles & R_D)
        *(rd ? d + rd : &sink) = 0;
    if (roles & R_31)
        d[31] = 0;
    psx__commit_pending(cpu);
}

static inline int is_delayed_region(u32 pc)
{
    const u32 phys = pc & 0x1FFFFFFFu;
    return phys < 0x10000u || (phys - 0x1FC00000u) < PSX_BIOS_SIZE;
}

u32 fetch_word(u32 phys) { return fetch_word_quick(phys); }

// An instruction word for a delay slot: from RAM, or from the ROM for code
// that runs there (the slot of a ROM branch is ROM code too).
static u32 code_word(u32 pc)
{
    const u32 phys = pc & 0x1FFFFFFFu;
    if (phys - 0x1FC00000u < PSX_BIOS_SIZE) {
        const u8* rom = memory_get_bios_rom_ptr();
        const u8* p = rom + ((phys - 0x1FC00000u) & ~3u);
        return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
    }
    return fetch_word_quick(phys);
}

// The PGXP and widescreen hooks cost a call each; their modules say when
// they are on, so that code that uses neither pays only a test.
static inline void pgxp_alu(CPUState* cpu, u32 insn, u32 r, u32 a, u32 b)
{
    if (g_pgxp_active)
        psx_pgxp_alu(cpu, insn, r, a, b);
}
static inline void pgxp_muldiv(CPUState* cpu, u32 insn, u32 hi, u32 lo, u32 a, u32 b)
{
    if (g_pgxp_active)
        psx_pgxp_muldiv(cpu, insn, hi, lo, a, b);
}
static inline void pgxp_load(CPUState* cpu, u32 insn, u32 address, u32 value)
{
    if (g_pgxp_active)
        psx_pgxp_load(cpu, insn, address, value);
}
static inline void pgxp_store(CPUState* cpu, u32 insn, u32 address, u32 value)
{
    if (g_pgxp_active)
        psx_pgxp_store(cpu, insn, address, value);
}
static inline void pgxp_cop2(CPUState* cpu, u32 insn, u32 value, u32 address)
{
    if (g_pgxp_active)
        psx_pgxp_cop2(cpu, insn, value, address);
}

static inline void set_gpr(CPUState* cpu, u32 r, u32 v)
{
    cpu->gpr[r] = v;
    cpu->gpr[0] = 0;
}

static int unsupported(u32 pc, u32 insn, const char* reason)
{
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = insn;
    g_unsupported_reason = reason;
    g_dirty_ram_aborts++;
    return 1;
}

enum { EXC_ADEL = 4, EXC_ADES = 5 };

static int address_error(CPUState* cpu, u32 pc, u32 bad, u32 code)
{
    u32& sr = cpu->cop0[12];
    cpu->cop0[8] = bad;
    cpu->cop0[14] = pc;
    sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    cpu->cop0[13] = (cpu->cop0[13] & 0x7FFFFF83u) | (code << 2);
    cpu->pc = (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
    s_exception_taken = 1;
    return 1;
}

// ---- pending delayed load ----

static inline void ld_commit(u32* gpr)
{
    g_interp_ld_pend_armed = 0;
    if (s_ld_pend_rt != 0)
        gpr[s_ld_pend_rt] = s_ld_pend_val;
    gpr[0] = 0;
}

int dirty_ram_ld_delay_flush(u32* gpr)
{
    if (!g_interp_ld_pend_armed)
        return 0;
    const int reg = (int)s_ld_pend_rt;
    ld_commit(gpr);
    return reg;
}

void dirty_ram_ld_delay_discard(void) { g_interp_ld_pend_armed = 0; }

void dirty_ram_ld_delay_save(InterpLdDelay* out)
{
    *out = InterpLdDelay{g_interp_ld_pend_armed, s_ld_pend_age, s_ld_pend_rt, s_ld_pend_val};
    g_interp_ld_pend_armed = 0;
}

void dirty_ram_ld_delay_restore(const InterpLdDelay* saved)
{
    g_interp_ld_pend_armed = saved->armed;
    s_ld_pend_age = saved->age;
    s_ld_pend_rt = saved->rt;
    s_ld_pend_val = saved->value;
}

// An overlay module's callee must see a load held back in the call's delay
// slot; when no module takes the call, the load stays held back for the
// interpreted callee's first instruction, as on the R3000.
static int call_overlay_native(CPUState* cpu, u32 target)
{
    if (!overlay_loader_active_quick())
        return 0; // the call's own first test
    if (!g_interp_ld_pend_armed)
        return overlay_loader_call_native(cpu, target);
    InterpLdDelay held;
    dirty_ram_ld_delay_save(&held);
    const u32 before = cpu->gpr[held.rt];
    if (held.rt != 0)
        cpu->gpr[held.rt] = held.value;
    if (overlay_loader_call_native(cpu, target))
        return 1;
    cpu->gpr[held.rt] = before;
    cpu->gpr[0] = 0;
    dirty_ram_ld_delay_restore(&held);
    return 0;
}

// ---- branches, jumps and calls ----

// Runs the delay slot of the branch at pc; 1 when it raised an exception,
// which then takes precedence over the branch (EPC names the branch, BD set,
// so that the handler's return runs the branch again as on the R3000).
template <bool Known = false>
static inline __attribute__((always_inline)) int branch_delay(CPUState* cpu, u32 pc);

// A branch's delay slot through exec_delay_slot; 1 when it took an exception.
static int branch_delay_full(CPUState* cpu, u32 pc)
{
    s_exception_taken = 0;
    exec_delay_slot(cpu, pc + 4);
    if (!s_exception_taken)
        return 0;
    s_exception_taken = 0;
    cpu->cop0[14] = pc;
    cpu->cop0[13] |= 0x80000000u;
    return 1;
}

static inline __attribute__((always_inline)) int branch(CPUState* cpu, u32 pc, u32 insn, int taken)
{
    if (branch_delay(cpu, pc))
        return 1;
    cpu->pc = taken ? pc + 4 + (f_simm(insn) << 2) : pc + 8;
    return 1;
}

// After a native callee came back: the outcome of a JAL (codes base .. base+3).
static int jal_after_native(CPUState* cpu, u32 ret, u32 sp_before, u32* next, int base, int* code)
{
    if (g_psx_call_bail) {
        *code = base;
        return 1;
    }
    if (cpu->pc != 0) {
        *code = base + 1;
        return 1;
    }
    const u32 ra = cpu->gpr[31], sp = cpu->gpr[29];
    if (sp != sp_before || ((ra ^ ret) & 0x1FFFFFFFu) != 0) {
        *code = base + 2;
        g_psx_bail_first++;
        g_psx_call_bail = 1;
        psx_bail_record(ret, sp_before, ra, sp);
        cpu->pc = ra;
        return 1;
    }
    *code = base + 3;
    cpu->pc = ret;
    if (dirty_ram_pump_boundary(cpu, ret, 5))
        return 1;
    cpu->pc = 0;
    *next = ret;
    return 0;
}

static int exec_jal(CPUState* cpu, u32 pc, u32 insn, u32* next)
{
    const u32 ret = pc + 8;
    const u32 target = ((pc + 4) & 0xF0000000u) | ((insn & 0x03FFFFFFu) << 2);
    cpu->gpr[31] = ret;
    if (branch_delay(cpu, pc))
        return 1;
    const u32 sp_before = cpu->gpr[29];
    const int watched = dirty_ram_xprobe_watched_quick(target);
    xprobe_event_recorded(pc, 0, 0, target, code_word(pc + 4), sp_before, cpu->gpr[31]);
    if (g_precise_mode || g_ls_replay_active) {
        cpu->pc = target;
        return 1;
    }
    int code, r;
    cpu->pc = 0;
    const u32 phys = target & 0x1FFFFFFFu;
    if (interp_enter_compiled_quick(cpu, target)) {
        r = jal_after_native(cpu, ret, sp_before, next, 2, &code);
    } else if (call_overlay_native(cpu, target)) {
        r = jal_after_native(cpu, ret, sp_before, next, 6, &code);
    } else if ((target & 0x1FFF0000u) && dirty_ram_is_dirty_quick(phys) && dirty_ram_word_looks_decodable(fetch_word(phys))) {
        cpu->pc = target;
        code = 11;
        r = 1;
    } else {
        code = watched && dirty_ram_is_dirty_quick(phys) ? 12 : 10; // only a watch reads it
        r = dispatch_nonlocal_call(cpu, target, ret, next);
    }
    if (watched)
        xprobe_event(pc, 6, code, target, cpu->gpr[2], cpu->gpr[29], cpu->gpr[31], 1);
    return r;
}

// After a native callee of a JALR: outcomes base (bail), base+1 (pc left),
// base+2 (contract broken), stop_code (check stopped) or cont_code.
static int jalr_after_native(CPUState* cpu, u32 ret, u32 sp_before, int link31, u32* next, const u32* codes,
                             u32* outcome)
{
    if (g_psx_call_bail) {
        *outcome = codes[0];
        return 1;
    }
    if (cpu->pc != 0) {
        *outcome = codes[1];
        return 1;
    }
    if (link31 && psx_call_contract(cpu, ret, sp_before)) {
        *outcome = codes[2];
        return 1;
    }
    cpu->pc = ret;
    if (dirty_ram_pump_boundary(cpu, ret, 5)) {
        *outcome = codes[3];
        return 1;
    }
    cpu->pc = 0;
    *next = ret;
    *outcome = codes[4];
    return 0;
}

static int exec_jalr(CPUState* cpu, u32 pc, u32 insn, u32* next)
{
    static const u32 k_compiled[5] = {2, 3, 4, 0x105, 5};
    static const u32 k_overlay[5] = {7, 8, 9, 0x10A, 10};
    const u32 target = cpu->gpr[f_rs(insn)];
    if (target & 3)
        return address_error(cpu, pc, target, EXC_ADEL);
    const u32 ret = pc + 8;
    const u32 link = f_rd(insn) ? f_rd(insn) : 31;
    set_gpr(cpu, link, ret);
    if (branch_delay(cpu, pc))
        return 1;
    const u32 sp_before = cpu->gpr[29];
    xprobe_event_recorded(pc, 1, 0, target, code_word(pc + 4), sp_before, cpu->gpr[31]);
    const int record = callret_armed() ? dirty_ram_callret_open(cpu, pc, target) : -1;
    u32 outcome;
    int r;
    if (g_precise_mode || g_ls_replay_active) {
        cpu->pc = target;
        outcome = 1;
        r = 1;
    } else {
        cpu->pc = 0;
        if (interp_enter_compiled_quick(cpu, target)) {
            r = jalr_after_native(cpu, ret, sp_before, link == 31, next, k_compiled, &outcome);
        } else if (call_overlay_native(cpu, target)) {
            r = jalr_after_native(cpu, ret, sp_before, link == 31, next, k_overlay, &outcome);
        } else if ((target & 0x1FFF0000u) && dirty_ram_is_dirty_quick(target & 0x1FFFFFFFu)) {
            cpu->pc = target;
            outcome = 14;
            r = 1;
        } else {
            r = dispatch_nonlocal_call(cpu, target, ret, next);
            outcome = (u32)g_nl_exit_code + (r && g_nl_exit_code == 13 ? 0x100u : 0u);
        }
    }
    if (record >= 0)
        dirty_ram_callret_close(cpu, record, outcome);
    return r;
}

// ---- the opcode groups ----

// SLTI/SLTIU and SLT/SLTU: the widescreen compare hooks, first that applies.
static u32 slt_hooks(CPUState* cpu, u32 pc, u32 insn, u32 r, int with_cone)
{
    if (!g_ws_hooks_active)
        return r;
    u32 v = r;
    if (with_cone && psx_ws_aspect_cone_site(cpu, pc, insn, (int)r, &v))
        return v;
    if (psx_ws_cull_keep_site(pc, insn, (int)r, &v))
        return v;
    return r;
}

#define INTERP_HOT static inline __attribute__((always_inline))

INTERP_HOT int exec_special(CPUState* cpu, u32 pc, u32 insn, u32* next)
{
    u32* const g = cpu->gpr;
    const u32 rs = f_rs(insn), rt = f_rt(insn), rd = f_rd(insn);
    const u32 a = g[rs], b = g[rt];
    u32 v;
    switch (insn & 63) {
    case 0x00: v = b << f_sa(insn); set_gpr(cpu, rd, v); pgxp_alu(cpu, insn, v, b, f_sa(insn)); return 0;
    case 0x02: v = b >> f_sa(insn); set_gpr(cpu, rd, v); pgxp_alu(cpu, insn, v, b, f_sa(insn)); return 0;
    case 0x03: v = (u32)((s32)b >> f_sa(insn)); set_gpr(cpu, rd, v); pgxp_alu(cpu, insn, v, b, f_sa(insn)); return 0;
    case 0x04: v = b << (a & 31); set_gpr(cpu, rd, v); pgxp_alu(cpu, insn, v, b, a); return 0;
    case 0x06: v = b >> (a & 31); set_gpr(cpu, rd, v); pgxp_alu(cpu, insn, v, b, a); return 0;
    case 0x07: v = (u32)((s32)b >> (a & 31)); set_gpr(cpu, rd, v); pgxp_alu(cpu, insn, v, b, a); return 0;
    case 0x08:
        if (a & 3)
            return address_error(cpu, pc, a, EXC_ADEL);
        if (branch_delay(cpu, pc))
            return 1;
        cpu->pc = a;
        return 1;
    case 0x09: return exec_jalr(cpu, pc, insn, next);
    case 0x0C:
        cpu->pc = pc;
        dirty_ram_ld_delay_flush(cpu->gpr); // the kernel's native code takes the call
        psx_syscall(cpu, insn >> 6);
        return cpu->pc != 0;
    case 0x0D:
        psx_break(cpu, insn >> 6, pc);
        return 1;
    case 0x0F: return 0; // SYNC
    case 0x10: psx_muldiv_stall(cpu); v = cpu->hi; set_gpr(cpu, rd, v); pgxp_alu(cpu, insn, v, v, 0); return 0;
    case 0x12: psx_muldiv_stall(cpu); v = cpu->lo; set_gpr(cpu, rd, v); pgxp_alu(cpu, insn, v, v, 0); return 0;
    case 0x11: cpu->hi = a; pgxp_alu(cpu, insn, a, a, 0); return 0;
    case 0x13: cpu->lo = a; pgxp_alu(cpu, insn, a, a, 0); return 0;
    case 0x18: {
        const s64 p = (s64)(s32)a * (s64)(s32)b;
        cpu->lo = (u32)p;
        cpu->hi = (u32)((u64)p >> 32);
        pgxp_muldiv(cpu, insn, cpu->hi, cpu->lo, a, b);
        psx_muldiv_set(cpu, psx_mult_latency_s((s32)a));
        return 0;
    }
    case 0x19: {
        const u64 p = (u64)a * (u64)b;
        cpu->lo = (u32)p;
        cpu->hi = (u32)(p >> 32);
        pgxp_muldiv(cpu, insn, cpu->hi, cpu->lo, a, b);
        psx_muldiv_set(cpu, psx_mult_latency_u(a));
        return 0;
    }
    case 0x1A:
        if (b == 0) {
            cpu->hi = a;
            cpu->lo = (s32)a < 0 ? 1u : 0xFFFFFFFFu;
        } else if (a == 0x80000000u && b == 0xFFFFFFFFu) {
            cpu->lo = 0x80000000u;
            cpu->hi = 0;
        } else {
            cpu->lo = (u32)((s32)a / (s32)b);
            cpu->hi = (u32)((s32)a % (s32)b);
        }
        pgxp_muldiv(cpu, insn, cpu->hi, cpu->lo, a, b);
        psx_muldiv_set(cpu, 37);
        return 0;
    case 0x1B:
        if (b == 0) {
            cpu->hi = a;
            cpu->lo = 0xFFFFFFFFu;
        } else {
            cpu->lo = a / b;
            cpu->hi = a % b;
        }
        pgxp_muldiv(cpu, insn, cpu->hi, cpu->lo, a, b);
        psx_muldiv_set(cpu, 37);
        return 0;
    case 0x20:
    case 0x21: v = a + b; set_gpr(cpu, rd, v); pgxp_alu(cpu, insn, v, a, b); return 0;
    case 0x22:
    case 0x23:
        v = a - b;
        if (rs == 0 && g_ws_hooks_active && psx_ws_is_cull_negsub_site(pc))
            v = 0u - ((u32)psx_ws_x_margin() + b);
        set_gpr(cpu, rd, v);
        pgxp_alu(cpu, insn, v, a, b);
        return 0;
    case 0x24: v = a & b; set_gpr(cpu, rd, v); pgxp_alu(cpu, insn, v, a, b); return 0;
    case 0x25: v = a | b; set_gpr(cpu, rd, v); pgxp_alu(cpu, insn, v, a, b); return 0;
    case 0x26: v = a ^ b; set_gpr(cpu, rd, v); pgxp_alu(cpu, insn, v, a, b); return 0;
    case 0x27: v = ~(a | b); set_gpr(cpu, rd, v); pgxp_alu(cpu, insn, v, a, b); return 0;
    case 0x2A:
    case 0x2B:
        v = slt_hooks(cpu, pc, insn, (insn & 63) == 0x2A ? (s32)a < (s32)b : a < b, (insn & 63) == 0x2A);
        set_gpr(cpu, rd, v);
        pgxp_alu(cpu, insn, v, a, b); // a flag is no position
        return 0;
    default: return unsupported(pc, insn, k_reason_special);
    }
}

static int exec_regimm(CPUState* cpu, u32 pc, u32 insn)
{
    const u32 rt = f_rt(insn);
    const s32 a = (s32)cpu->gpr[f_rs(insn)];
    switch (rt) {
    case 0x00: {
        int taken = a < 0;
        if (g_ws_hooks_active && psx_ws_auto_cull_on() && ws_bltz_cull_site(pc))
            taken = psx_ws_cull_bltz(a);
        return branch(cpu, pc, insn, taken);
    }
    case 0x01: return branch(cpu, pc, insn, a >= 0);
    case 0x10: cpu->gpr[31] = pc + 8; return branch(cpu, pc, insn, a < 0);
    case 0x11: cpu->gpr[31] = pc + 8; return branch(cpu, pc, insn, a >= 0);
    default: return unsupported(pc, insn, k_reason_regimm);
    }
}

static u32 exec_slti(CPUState* cpu, u32 pc, u32 insn, u32 a)
{
    const u32 imm = f_zimm(insn), simm = f_simm(insn);
    const u32 r = (s32)a < (s32)simm;
    if (!g_ws_hooks_active)
        return r;
    u32 v = r;
    if (psx_ws_aspect_cone_site(cpu, pc, insn, (int)r, &v) || psx_ws_cull_keep_site(pc, insn, (int)r, &v))
        return v;
    if (psx_ws_is_cull_depth_site(pc))
        return (s32)a < psx_ws_depth_bound((s32)simm);
    if (psx_ws_is_cull_slti_lower_site(pc))
        return (u32)psx_ws_cull_slti_lower((s32)a, imm);
    if (psx_ws_is_cull_slti_site(pc))
        return (u32)psx_ws_cull_slti((s32)a, imm);
    if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm) && ws_cull_site(pc))
        return (u32)psx_ws_cull_slti((s32)a, imm);
    return r;
}

static u32 exec_sltiu(CPUState* cpu, u32 pc, u32 insn, u32 a)
{
    (void)cpu;
    const u32 imm = f_zimm(insn), simm = f_simm(insn);
    const u32 r = a < simm;
    if (!g_ws_hooks_active)
        return r;
    u32 v = r;
    if (psx_ws_cull_keep_site(pc, insn, (int)r, &v))
        return v;
    if (psx_ws_is_cull_depth_site(pc))
        return a < (u32)psx_ws_depth_bound((s32)simm);
    if (psx_ws_is_cull_vxrange_site(pc))
        return (u32)psx_ws_cull_vxrange(a, imm);
    if (psx_ws_is_cull_range_site(pc))
        return a < simm + 2u * (u32)psx_ws_activation_margin();
    if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm) && ws_cull_site(pc))
        return (u32)psx_ws_cull_sltiu(a, imm);
    return r;
}

static bool s_in_delay_slot; // exec_delay_slot is running its instruction

static int exec_cop0(CPUState* cpu, u32 pc, u32 insn)
{
    const u32 rs = f_rs(insn), rt = f_rt(insn), rd = f_rd(insn);
    switch (rs) {
    case 0x00:
    case 0x02:
        set_gpr(cpu, rt, cpu->cop0[rd]);
        cpu->pending_load_reg = (u8)rt;
        cpu->pending_latency = 0;
        return 0;
    case 0x04:
    case 0x06: {
        const u32 v = cpu->gpr[rt];
        if (rd == 13)
            cpu->cop0[13] = (cpu->cop0[13] & ~0x300u) | (v & 0x300u);
        else
            cpu->cop0[rd] = v;
        const u32 sr = cpu->cop0[12];
        // In a delay slot the interrupt belongs before the branch's target: the
        // check made at the target takes it, with the target as EPC.
        // A lockstep replay makes no native calls: the recording took the interrupt.
        if ((rd == 12 || rd == 13) && (sr & cpu->cop0[13] & 0x300u) && (sr & 1u) && !s_in_delay_slot &&
            !g_ls_replay_active) {
            // A software interrupt became deliverable: take it before the next instruction.
            cpu->pc = pc + 4;
            g_dirty_safe_resume_pc = pc + 4;
            dirty_ram_ld_delay_flush(cpu->gpr); // the handler must not receive a held-back load
            psx_check_interrupts(cpu);
            g_dirty_safe_resume_pc = 0;
            return cpu->pc != pc + 4;
        }
        return 0;
    }
    case 0x10:
        if ((insn & 63) == 0x10) {
            u32& sr = cpu->cop0[12];
            sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
            psx_rfe_mark_escape();
            return 0;
        }
        return unsupported(pc, insn, k_reason_cop0);
    default: return unsupported(pc, insn, k_reason_cop0);
    }
}

static int exec_cop2(CPUState* cpu, u32 pc, u32 insn)
{
    const u32 rs = f_rs(insn), rt = f_rt(insn), rd = f_rd(insn);
    if (rs & 0x10) {
        gte_execute(cpu, insn & 0x1FFFFFFu);
        return 0;
    }
    u32 v;
    switch (rs) {
    case 0x00:
    case 0x02:
        psx_gte_read(cpu, rt);
        v = rs == 0 ? gte_read_data(cpu, (int)rd) : gte_read_ctrl(cpu, (int)rd);
        set_gpr(cpu, rt, v);
        pgxp_cop2(cpu, insn, v, 0);
        return 0;
    case 0x04:
        psx_gte_stall(cpu);
        gte_write_data(cpu, (int)rd, cpu->gpr[rt]);
        pgxp_cop2(cpu, insn, cpu->gpr[rt], 0);
        return 0;
    case 0x06:
        psx_gte_stall(cpu);
        gte_write_ctrl(cpu, (int)rd, cpu->gpr[rt]);
        return 0;
    default: return unsupported(pc, insn, k_reason_cop2);
    }
}

INTERP_HOT int exec_load(CPUState* cpu, u32 pc, u32 insn)
{
    const u32 rs = f_rs(insn), rt = f_rt(insn);
    const u32 addr = cpu->gpr[rs] + f_simm(insn);
    const u32 mask = 1u << rs;
    u32 v;
    switch (insn >> 26) {
    case 0x20: v = (u32)(s32)(s8)psx_cyc_load_byte(cpu, addr, rt, mask); break;
    case 0x24: v = psx_cyc_load_byte(cpu, addr, rt, mask); break;
    case 0x21:
    case 0x25:
        if (addr & 1)
            return address_error(cpu, pc, addr, EXC_ADEL);
        v = psx_cyc_load_half(cpu, addr, rt, mask);
        if ((insn >> 26) == 0x21)
            v = (u32)(s32)(s16)v;
        break;
    case 0x23:
        if (addr & 3)
            return address_error(cpu, pc, addr, EXC_ADEL);
        v = psx_cyc_load_word(cpu, addr, rt, mask);
        if (g_ws_hooks_active) {
            if (psx_ws_is_cull_plane_nx_site(pc))
                v = (u32)psx_ws_plane_nx((s32)v);
            else if (psx_ws_is_cull_xclip_load_site(pc))
                v = (u32)psx_ws_xclip_bound((s32)v);
        }
        break;
    case 0x22: v = psx_lwl(cpu, addr, cpu->gpr[rt], rt, mask); break;
    case 0x26: v = psx_lwr(cpu, addr, cpu->gpr[rt], rt, mask); break;
    default: return unsupported(pc, insn, k_reason_primary);
    }
    set_gpr(cpu, rt, v);
    pgxp_load(cpu, insn, addr, v);
    return 0;
}

INTERP_HOT int exec_store(CPUState* cpu, u32 pc, u32 insn)
{
    const u32 rt = f_rt(insn);
    const u32 addr = cpu->gpr[f_rs(insn)] + f_simm(insn);
    u32 v = cpu->gpr[rt];
    g_debug_last_store_pc = pc;
    switch (insn >> 26) {
    case 0x28: cpu->write_byte(addr, v & 0xFF); break;
    case 0x29:
        if (addr & 1)
            return address_error(cpu, pc, addr, EXC_ADES);
        v &= 0xFFFF;
        if (g_ws_hooks_active && psx_ws_is_backdrop_site(pc))
            v = (u32)psx_ws_backdrop_x((s16)cpu->gpr[rt]) & 0xFFFF;
        cpu->write_half(addr, v);
        break;
    case 0x2B:
        if (addr & 3)
            return address_error(cpu, pc, addr, EXC_ADES);
        cpu->write_word(addr, v);
        break;
    case 0x2A: psx_swl(cpu, addr, v); break;
    case 0x2E: psx_swr(cpu, addr, v); break;
    default: return unsupported(pc, insn, k_reason_primary);
    }
    pgxp_store(cpu, insn, addr, v);
    return 0;
}

// A word of RAM or scratchpad for the diagnostics; 0 for any other address,
// which is never read (a diagnostic must not consume I/O data or time).
static int diag_peek(u32 address, u32 size, u32* out)
{
    const u32 phys = address & 0x1FFFFFFFu;
    u32 v = 0;
    if (phys < 0x800000u) {
        for (u32 i = 0; i < size; i++)
            v |= (u32)g_psx_ram[(phys + i) & (PSX_RAM_SIZE - 1)] << (8 * i);
    } else if (phys - 0x1F800000u <= PSX_SCRATCHPAD_SIZE - size) {
        const u8* p = memory_get_scratchpad_ptr() + (phys - 0x1F800000u);
        for (u32 i = 0; i < size; i++)
            v |= (u32)p[i] << (8 * i);
    } else {
        return 0;
    }
    *out = v;
    return 1;
}

// Backdrop edge sites: the ADDU/OR or ADDI/ADDIU writes the widened edge value.
static int exec_backdrop(CPUState* cpu, u32 pc, u32 insn, int kind, int extra)
{
    u32* const g = cpu->gpr;
    u32 w, dest;
    if ((insn >> 26) == 0) {
        w = f_rt(insn) ? g[f_rt(insn)] : g[f_rs(insn)];
        dest = f_rd(insn);
    } else {
        w = g[f_rs(insn)] + f_simm(insn);
        dest = f_rt(insn);
    }
    g_ws_bd_from_interp = 1;
    const u32 value = psx_ws_backdrop_value(w, kind == 2, extra);
    set_gpr(cpu, dest, value);
    const s32 s7 = (s16)g[23];
    const u32 s4 = g[20], s0 = g[16];
    u32 hi_word = 0, byte = 0, count_word = 0;
    diag_peek(0x1F800174u, 4, &hi_word);
    diag_peek(s0 + 3, 1, &byte);
    psx_ws_backdrop_ring_note(pc, kind, extra, w, value, s7, (s32)hi_word >> 16, (int)byte, s4, s0);
    if (s7 >= 1 && s7 <= 256 && diag_peek(s4 + 4u * (u32)s7, 4, &count_word)) {
        g_ws_backdrop_lo = s4;
        g_ws_backdrop_hi = s4 + count_word + 0x400u;
    }
    return 0;
}

// Marks pc as executed code; the next pc follows it.
static inline __attribute__((always_inline)) void mark_executed(u32 pc, u32* next)
{
    if ((pc & 0x1FE00003u) == 0) {
        const u32 word = (pc & 0x1FFFFFu) >> 2;
        const u8 bit = (u8)(1u << (word & 7));
        u8& cell = g_dirty_ram_exec_pc_bitmap[word >> 3];
        if (!(cell & bit)) {
            cell |= bit;
            g_dirty_ram_exec_page_bitmap[word >> 15] |= 1u << ((word >> 10) & 31);
            g_ram_store_quiet[word >> 10] = 0;
        }
    }
    *next = pc + 4;
}

static inline __attribute__((always_inline)) int exec_op(CPUState* cpu, u32 pc, u32 insn, u32* next);

// The body of exec_one_fetched_inner, inlined into both entry points: the
// dispatcher's per-instruction call then costs one call, not two.
static inline __attribute__((always_inline)) int exec_body(CPUState* cpu, u32 pc, u32 insn, u32* next)
{
    mark_executed(pc, next);
    if (!g_ls_replay_active) {
        if (g_psx_icache_active < 0)
            psx_icache_fetch(cpu, pc);
        else if (g_psx_icache_active > 0 && g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc)
            psx_icache_fetch_miss(cpu, pc);
    }
    if ((insn >> 26) - 0x20u > 6u)
        interp_cyc_step(cpu, insn);
    return exec_op(cpu, pc, insn, next);
}

// What an instruction does after its cycle step.
static inline __attribute__((always_inline)) int exec_op(CPUState* cpu, u32 pc, u32 insn, u32* next)
{
    const u32 op = insn >> 26;
    u32* const g = cpu->gpr;
    const u32 rs = f_rs(insn), rt = f_rt(insn);
    if (g_ws_hooks_active && ((op == 0 && (insn & 0x3B) == 0x21) || op == 0x08 || op == 0x09)) {
        if (psx_ws_backdrop_preload()) {
            int extra = 0;
            const int kind = ws_backdrop_site(pc, insn, &extra);
            if (kind == 1 || kind == 2)
                return exec_backdrop(cpu, pc, insn, kind, extra);
        }
    }

    u32 v;
    switch (op) {
    case 0x00: return exec_special(cpu, pc, insn, next);
    case 0x01: return exec_regimm(cpu, pc, insn);
    case 0x02:
        if (branch_delay(cpu, pc))
            return 1;
        cpu->pc = ((pc + 4) & 0xF0000000u) | ((insn & 0x03FFFFFFu) << 2);
        return 1;
    case 0x03: return exec_jal(cpu, pc, insn, next);
    case 0x04: return branch(cpu, pc, insn, g[rs] == g[rt]);
    case 0x05: return branch(cpu, pc, insn, g[rs] != g[rt]);
    case 0x06: return branch(cpu, pc, insn, (s32)g[rs] <= 0);
    case 0x07: return branch(cpu, pc, insn, (s32)g[rs] > 0);
    case 0x08:
    case 0x09: {
        const u32 a = g[rs], simm = f_simm(insn);
        u32 angle;
        v = a + simm;
        if (g_ws_hooks_active) {
            if (psx_ws_angle_site(pc, insn, &angle))
                v = angle;
            else if (psx_ws_is_cull_bias_site(pc))
                v += (u32)psx_ws_activation_margin();
        }
        set_gpr(cpu, rt, v);
        pgxp_alu(cpu, insn, v, a, simm);
        return 0;
    }
    case 0x0A:
    case 0x0B:
        v = op == 0x0A ? exec_slti(cpu, pc, insn, g[rs]) : exec_sltiu(cpu, pc, insn, g[rs]);
        set_gpr(cpu, rt, v);
        pgxp_alu(cpu, insn, v, 0, 0);
        return 0;
    case 0x0C: v = g[rs] & f_zimm(insn); set_gpr(cpu, rt, v); pgxp_alu(cpu, insn, v, 0, 0); return 0;
    case 0x0D: {
        const u32 a = g[rs];
        v = a | f_zimm(insn);
        set_gpr(cpu, rt, v);
        pgxp_alu(cpu, insn, v, a, f_zimm(insn));
        return 0;
    }
    case 0x0E: v = g[rs] ^ f_zimm(insn); set_gpr(cpu, rt, v); pgxp_alu(cpu, insn, v, 0, 0); return 0;
    case 0x0F:
        v = f_zimm(insn) << 16;
        if (g_ws_hooks_active && psx_ws_is_signed_x_bound_site(pc, insn))
            v = (u32)psx_ws_player_x_bound((s32)v);
        set_gpr(cpu, rt, v);
        pgxp_alu(cpu, insn, v, 0, 0);
        return 0;
    case 0x10: return exec_cop0(cpu, pc, insn);
    case 0x12: return exec_cop2(cpu, pc, insn);
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26: return exec_load(cpu, pc, insn);
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B:
    case 0x2E: return exec_store(cpu, pc, insn);
    case 0x32: {
        const u32 addr = g[rs] + f_simm(insn);
        psx_gte_stall(cpu);
        v = psx_cyc_lwc2_read(cpu, addr);
        gte_write_data(cpu, (int)rt, v);
        pgxp_cop2(cpu, insn, v, addr);
        return 0;
    }
    case 0x3A: {
        const u32 addr = g[rs] + f_simm(insn);
        psx_gte_stall(cpu);
        v = gte_read_data(cpu, (int)rt);
        g_debug_last_store_pc = pc;
        cpu->write_word(addr, v);
        gte_precision_store_word(addr, (int)rt);
        pgxp_cop2(cpu, insn, v, addr);
        return 0;
    }
    default: return unsupported(pc, insn, k_reason_primary);
    }
}

int exec_one_fetched_inner(CPUState* cpu, u32 pc, u32 insn, u32* next) { return exec_body(cpu, pc, insn, next); }

// ---- the short path ----





// interp_cyc_step of a plain instruction with the batch in *batch: the issue
// (a batch add in the charge rule's common case or an empty batch's opening,
// else the whole rule), the named registers' countdowns cleared (register
// 0's kept) and the load commit, which with nothing pending or replaced only
// restores the no-register slot. 0 when the charge took the whole rule, which may have
// run device work: the caller then finishes the instruction with exec_op.
static inline __attribute__((always_inline)) int plain_step_named(CPUState* cpu, u32 named, u32* batch);
static inline __attribute__((always_inline)) int plain_step(CPUState* cpu, u32 insn, u32 op, u32* batch)
{
    return plain_step_named(cpu, insn & k_plain.fields[op], batch);
}
// plain_step for an instruction whose named register fields are named.
static inline __attribute__((always_inline)) int plain_step_named(CPUState* cpu, u32 named, u32* batch)
{
    u8* const d = cpu->reg_delay;
    const u8 check = cpu->delay_check_reg;
    int plain = 1;
    if (d[check] > 0) {
        d[check]--;
    } else if (__builtin_expect(batch_takes_one(*batch), 1)) {
        (*batch)++;
    } else if (*batch == 0 && run_room(0)) {
        *batch = 1; // the opening charge, as interp_issue takes it
    } else {
        g_psx_cyc_batch = *batch;
        psx__cyc_charge_cold(1);
        *batch = g_psx_cyc_batch;
        plain = 0;
    }
    plain_settle_named(cpu, named);
    return plain;
}

static __attribute__((noinline)) int exec_one_slow(CPUState* cpu, u32 pc, u32 insn, u32* next);
__attribute__((noinline)) int interp_exec_after_step(CPUState* cpu, u32 pc, u32 insn, u32* next)
{
    return exec_op(cpu, pc, insn, next);
}

// The delay slot word at pc of a short-path branch when it is a plain ALU
// instruction whose own short path applies (the modes tested for the branch
// still hold): what exec_delay_slot would do for it. 0 when the slot needs
// exec_delay_slot. No call, so that a caller's copy needs no frame.
static inline __attribute__((always_inline)) int fast_slot_op(CPUState* cpu, u32 pc, u32 word, u32 op)
{
    const u32 batch = g_psx_cyc_batch;
    if (op == P_NONE || op >= P_BEQ || (g_psx_icache_active > 0 && g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc) ||
        !batch_takes_one(batch))
        return 0;
    u32 scratch, dest;
    mark_executed(pc, &scratch);
    const u32 v = plain_value(cpu->gpr, word, op, &dest);
    // plain_step's issue where the batch takes the charge: a countdown step or a batch add.
    u8* const d = cpu->reg_delay;
    const u8 check = cpu->delay_check_reg;
    if (d[check] > 0)
        d[check]--;
    else
        g_psx_cyc_batch = batch + 1;
    plain_settle(cpu, word, op);
    set_gpr(cpu, dest, v);
    g_dirty_ram_insns_run++;
    return 1;
}

// A NOP (the usual slot) with its kind known, so that its copy folds to the step.
static inline __attribute__((always_inline)) int fast_slot_word(CPUState* cpu, u32 pc, u32 word)
{
    if (word == 0)
        return fast_slot_op(cpu, pc, 0u, P_SLL);
    return fast_slot_op(cpu, pc, word, plain_op(word));
}

static inline __attribute__((always_inline)) int fast_slot(CPUState* cpu, u32 pc)
{
    return fast_slot_word(cpu, pc, code_word(pc));
}

static inline __attribute__((always_inline)) int slot_in_rom(u32 pc)
{
    return (pc & 0x1FFFFFFFu) - 0x1FC00000u < PSX_BIOS_SIZE;
}

// branch_delay's rest: a slot in the ROM, and a slot the short path leaves.
static __attribute__((noinline)) int branch_delay_slow(CPUState* cpu, u32 pc)
{
    if (slot_in_rom(pc + 4) && interp_short_path_ok() && g_psx_icache_active >= 0 && !g_psx_cyc_local_acc &&
        fast_slot(cpu, pc + 4))
        return 0;
    return branch_delay_full(cpu, pc);
}

// The delay slot of any branch: a plain ALU slot (which cannot fault) takes
// the short path's step where exec_one_fetched's would; in RAM in line.
// Known: the branch took the short path's step, so its modes still hold.
template <bool Known>
static inline __attribute__((always_inline)) int branch_delay(CPUState* cpu, u32 pc)
{
    const u32 slot = pc + 4;
    if (!slot_in_rom(slot) && (Known || (interp_short_path_ok() && g_psx_icache_active >= 0 && !g_psx_cyc_local_acc)) &&
        fast_slot_word(cpu, slot, fetch_word_quick(slot & 0x1FFFFFFFu)))
        return 0;
    return branch_delay_slow(cpu, pc);
}

// The branches of the short path, out of line: they run their delay slot.
static __attribute__((noinline)) int fast_branch(CPUState* cpu, u32 pc, u32 insn, u32 op, u32* next)
{
    mark_executed(pc, next);
    u32 batch = g_psx_cyc_batch;
    const int plain = plain_step(cpu, insn, op, &batch);
    g_psx_cyc_batch = batch;
    if (!plain)
        return interp_exec_after_step(cpu, pc, insn, next);
    const int taken = branch_taken(op, cpu->gpr[f_rs(insn)], cpu->gpr[f_rt(insn)]);
    if (!fast_slot(cpu, pc + 4) && branch_delay_full(cpu, pc))
        return 1;
    cpu->pc = taken ? pc + 4 + (f_simm(insn) << 2) : pc + 8;
    return 1;
}

// JR on the short path, out of line like the branches: what exec_body and
// exec_special do for it (its named fields are rs and rd).
static __attribute__((noinline)) int fast_jr(CPUState* cpu, u32 pc, u32 insn, u32* next)
{
    mark_executed(pc, next);
    u32 batch = g_psx_cyc_batch;
    const int plain = plain_step_named(cpu, insn & 0x03E0F800u, &batch);
    g_psx_cyc_batch = batch;
    if (!plain)
        return interp_exec_after_step(cpu, pc, insn, next);
    const u32 a = cpu->gpr[f_rs(insn)];
    if (a & 3)
        return address_error(cpu, pc, a, EXC_ADEL);
    if (branch_delay<true>(cpu, pc))
        return 1;
    cpu->pc = a;
    return 1;
}

// JAL on the short path: its step (it names gpr 31 alone), then exec_jal.
static __attribute__((noinline)) int fast_jal(CPUState* cpu, u32 pc, u32 insn, u32* next)
{
    mark_executed(pc, next);
    u32 batch = g_psx_cyc_batch;
    const int plain = plain_step_named(cpu, 31u << 11, &batch);
    g_psx_cyc_batch = batch;
    if (!plain)
        return interp_exec_after_step(cpu, pc, insn, next);
    return exec_jal(cpu, pc, insn, next);
}

// A load (outside the delayed regions) or store with no mode on and the cache
// tag a hit: exec_body's path for it, without the tests that do nothing.
static __attribute__((noinline)) int fast_mem(CPUState* cpu, u32 pc, u32 insn, u32* next)
{
    mark_executed(pc, next);
    if ((insn >> 26) < 0x28)
        return exec_load(cpu, pc, insn); // the timed load takes the step
    interp_cyc_step(cpu, insn);
    return exec_store(cpu, pc, insn);
}

// The plain ALU instructions of the short path, out of line like the other
// kinds: the entry then stays a few tests and a jump for every kind.
static __attribute__((noinline)) int fast_alu(CPUState* cpu, u32 pc, u32 insn, u32 op, u32* next)
{
    mark_executed(pc, next);
    u32 b = g_psx_cyc_batch;
    const int plain = plain_step(cpu, insn, op, &b);
    g_psx_cyc_batch = b;
    // After the whole charge rule only the hooks' switches matter to what a
    // plain ALU instruction does (as in exec_op).
    if (__builtin_expect(!plain, 0) && (g_ws_hooks_active | g_pgxp_active))
        return interp_exec_after_step(cpu, pc, insn, next);
    u32 dest;
    const u32 v = plain_value(cpu->gpr, insn, op, &dest);
    set_gpr(cpu, dest, v);
    return 0;
}

int interp_run_load(CPUState* cpu, u32 pc, u32 insn, u32* batch, u32* room)
{
    const u32 code = insn >> 26;
    const u32 addr = cpu->gpr[f_rs(insn)] + f_simm(insn);
    if ((addr & (code == 0x23 ? 3u : 1u)) || !psx__ram_fast_ok(addr) || g_psx_load_delay < 0)
        return 0;
    const u32 services = g_psx_service_runs;
    g_psx_cyc_batch = *batch;
    exec_load(cpu, pc, insn);
    *batch = g_psx_cyc_batch;
    *room = cheap_charges(*batch);
    return services == g_psx_service_runs ? 1 : 2;
}

int exec_one_fetched(CPUState* cpu, u32 pc, u32 insn, u32* next)
{
    const u32 op = plain_op(insn);
    // A cache miss or an unread cache switch takes the full body from the start.
    const int icache = g_psx_icache_active;
    if (__builtin_expect(!interp_short_path_ok() || icache < 0 ||
                             (icache > 0 && g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc),
                         0))
        return exec_one_slow(cpu, pc, insn, next);
    if (op == P_NONE) {
        const u32 code = insn >> 26;
        if ((code - 0x20u <= 6u && !is_delayed_region(pc)) || code - 0x28u <= 3u || code == 0x2E)
            return fast_mem(cpu, pc, insn, next);
        if ((insn & 0xFC00003Fu) == 0x08u && !g_psx_cyc_local_acc)
            return fast_jr(cpu, pc, insn, next);
        if (code == 0x03 && !g_psx_cyc_local_acc)
            return fast_jal(cpu, pc, insn, next);
        return exec_one_slow(cpu, pc, insn, next);
    }
    if (__builtin_expect(g_psx_cyc_local_acc != nullptr, 0))
        return exec_one_slow(cpu, pc, insn, next);
    if (op >= P_BEQ)
        return fast_branch(cpu, pc, insn, op, next);
    return fast_alu(cpu, pc, insn, op, next);
}

static int exec_one_slow(CPUState* cpu, u32 pc, u32 insn, u32* next)
{
    const u32 rt = f_rt(insn);
    if (g_interp_ld_pend_armed) {
        if (s_ld_pend_age == 1)
            ld_commit(cpu->gpr);
        else if ((insn & 0xEC000000u) == 0x88000000u && rt == s_ld_pend_rt)
            ld_commit(cpu->gpr); // LWL/LWR merge with the value just loaded
        else
            s_ld_pend_age = 1;
    }
    const u32 op = insn >> 26;
    if (op - 0x20u > 6u || rt == 0 || !is_delayed_region(pc))
        return exec_body(cpu, pc, insn, next);
    const u32 old = cpu->gpr[rt];
    const int r = exec_body(cpu, pc, insn, next);
    const u32 now = cpu->gpr[rt];
    // A completed load is held back even when it leaves the register as it
    // was: it still wins over a write by the next instruction, and replaces an
    // older pending load of the same register. One that faulted wrote nothing:
    // an older load, already under way, lands as it would have.
    if (r == 0) {
        if (g_interp_ld_pend_armed && s_ld_pend_rt != rt)
            ld_commit(cpu->gpr);
        cpu->gpr[rt] = old;
        g_interp_ld_pend_armed = 1;
        s_ld_pend_age = 0;
        s_ld_pend_rt = rt;
        s_ld_pend_val = now;
    }
    cpu->gpr[0] = 0;
    return r;
}

void exec_delay_slot(CPUState* cpu, u32 pc)
{
    const u32 word = code_word(pc);
    const u32 op = word >> 26;
    const u32 funct = word & 63;
    if ((op >= 1 && op <= 7) || (op == 0 && (funct == 8 || funct == 9))) {
        g_dirty_ram_aborts++;
        g_unsupported_seen = 1;
        g_unsupported_pc = pc;
        g_unsupported_insn = word;
        g_unsupported_reason = k_reason_delay_slot;
        return;
    }
    u32 scratch;
    s_in_delay_slot = true;
    exec_one_fetched(cpu, pc, word, &scratch);
    s_in_delay_slot = false;
    g_dirty_ram_insns_run++;
}

int dirty_ram_word_looks_decodable(u32 word)
{
    if (word == 0xFFFFFFFFu || word == 0xFFFFFFFDu)
        return 0;
    const u32 op = word >> 26;
    if (op == 0) {
        const u32 f = word & 63;
        return f == 0x00 || (f >= 0x02 && f <= 0x04) || (f >= 0x06 && f <= 0x09) || f == 0x0C || f == 0x0D ||
               (f >= 0x10 && f <= 0x13) || (f >= 0x18 && f <= 0x1B) || (f >= 0x20 && f <= 0x27) || f == 0x2A ||
               f == 0x2B;
    }
    if (op == 1) {
        const u32 rt = f_rt(word);
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    return (op >= 0x02 && op <= 0x10) || op == 0x12 || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) ||
           op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A;
}

// ---- stepping and breakpoints: no caller uses them ----

void interp_init(void) {}
int interp_step(CPUState*) { return 0; }
int interp_run(CPUState*, u32) { return 0; }
int interp_break_add(u32) { return -1; }
int interp_break_remove(u32) { return 0; }
void interp_break_clear_all(void) {}
int interp_hit_breakpoint(u32) { return 0; }
void interp_trace_enable(int) {}
int interp_trace_count(void) { return 0; }
int interp_trace_get(int, u32*, u32*) { return 0; }
