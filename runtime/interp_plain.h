// What the interpreter's single-step short path and its runs share: the
// instruction fields, the table of plain instructions (ALU, shifts, LUI and
// the four compare branches) and the tests that let either skip the full
// body. Private to the interpreter's files.
#pragma once

#include <cstring>

#include "gpu/widescreen.h"
#include "gte/pgxp.h"
#include "runtime/code_validity.h"
#include "runtime/interp.h"

static inline u32 f_rs(u32 insn) { return (insn >> 21) & 31; }
static inline u32 f_rt(u32 insn) { return (insn >> 16) & 31; }
static inline u32 f_rd(u32 insn) { return (insn >> 11) & 31; }
static inline u32 f_sa(u32 insn) { return (insn >> 6) & 31; }
static inline u32 f_simm(u32 insn) { return (u32)(s32)(s16)insn; }
static inline u32 f_zimm(u32 insn) { return insn & 0xFFFF; }

// A delayed load is held back (code in the BIOS ROM or the low 64 KiB).
extern int g_interp_ld_pend_armed;

// The plain instructions: ALU, shifts and LUI (none can fault, call out or
// touch memory) and BEQ/BNE/BLEZ/BGTZ. ADDI keeps the full body. Up to
// P_SLTU the result goes to rd, after it to rt.
enum PlainOp : u8 {
    P_NONE,
    P_SLL, P_SRL, P_SRA,                                                               // rt, rd
    P_SLLV, P_SRLV, P_SRAV, P_ADDU, P_SUBU, P_AND, P_OR, P_XOR, P_NOR, P_SLT, P_SLTU, // rs, rt, rd
    P_ADDIU, P_SLTI, P_SLTIU, P_ANDI, P_ORI, P_XORI,                                   // rs, rt
    P_LUI,                                                                             // rt
    P_BEQ, P_BNE,                                                                      // rs, rt
    P_BLEZ, P_BGTZ,                                                                    // rs
};

// One table indexed by opcode and funct, so that decoding is one load.
struct PlainTable {
    u8 op[4096];
    u32 fields[32]; // the instruction's named register fields, as a mask of the word
};

constexpr PlainTable make_plain_table()
{
    PlainTable t{};
    for (u32 f = 0; f < 64; f++) {
        u8 p = P_NONE;
        switch (f) {
        case 0x00: p = P_SLL; break;
        case 0x02: p = P_SRL; break;
        case 0x03: p = P_SRA; break;
        case 0x04: p = P_SLLV; break;
        case 0x06: p = P_SRLV; break;
        case 0x07: p = P_SRAV; break;
        case 0x20:
        case 0x21: p = P_ADDU; break;
        case 0x22:
        case 0x23: p = P_SUBU; break;
        case 0x24: p = P_AND; break;
        case 0x25: p = P_OR; break;
        case 0x26: p = P_XOR; break;
        case 0x27: p = P_NOR; break;
        case 0x2A: p = P_SLT; break;
        case 0x2B: p = P_SLTU; break;
        default: break;
        }
        t.op[f] = p;
    }
    for (u32 op = 1; op < 64; op++) {
        u8 p = P_NONE;
        switch (op) {
        case 0x04: p = P_BEQ; break;
        case 0x05: p = P_BNE; break;
        case 0x06: p = P_BLEZ; break;
        case 0x07: p = P_BGTZ; break;
        case 0x09: p = P_ADDIU; break;
        case 0x0A: p = P_SLTI; break;
        case 0x0B: p = P_SLTIU; break;
        case 0x0C: p = P_ANDI; break;
        case 0x0D: p = P_ORI; break;
        case 0x0E: p = P_XORI; break;
        case 0x0F: p = P_LUI; break;
        default: break;
        }
        for (u32 f = 0; f < 64; f++)
            t.op[(op << 6) | f] = p;
    }
    const u32 S = 0x03E00000u, T = 0x001F0000u, D = 0x0000F800u;
    for (u32 p = P_SLL; p <= P_BGTZ; p++)
        t.fields[p] = p <= P_SRA ? T | D : p <= P_SLTU ? S | T | D : p <= P_XORI ? S | T : p == P_LUI ? T
                      : p <= P_BNE ? S | T : S;
    return t;
}

inline constexpr PlainTable k_plain = make_plain_table();

constexpr bool plain_words_agree()
{
    for (u32 i = 0; i < 4096; i++)
        if ((k_plain.op[i] != P_NONE) != (exec_run_word_plain(((i >> 6) << 26) | (i & 63)) != 0))
            return false;
    return true;
}
static_assert(plain_words_agree(), "exec_run_word_plain names the words of the plain table");

static inline u32 plain_op(u32 insn) { return k_plain.op[((insn >> 20) & 0xFC0u) | (insn & 63u)]; }

// With none of the rare modes on (a held delayed load, a lockstep replay, the
// widescreen or PGXP hooks, the conservative event step, a device service),
// a plain instruction does exactly what exec_body does for it. One test.
static inline __attribute__((always_inline)) int interp_short_path_ok(void)
{
    return !(g_interp_ld_pend_armed | g_ls_replay_active | g_ws_hooks_active | g_pgxp_active | g_event_step_conservative |
             psx_in_device_service);
}

// The issue charge of one cycle just grows the batch (the charge rule's common case).
static inline __attribute__((always_inline)) int batch_takes_one(u32 batch)
{
    return batch != 0xFFFFFFFFu && (g_psx_cyc_bb_defer > 0 || (batch != 0 && batch + 1 < g_psx_cyc_batch_limit));
}

// Whether a plain branch of kind op with operands a (rs) and b (rt) is taken.
static inline __attribute__((always_inline)) int branch_taken(u32 op, u32 a, u32 b)
{
    return op == P_BEQ ? a == b : op == P_BNE ? a != b : op == P_BLEZ ? (s32)a <= 0 : (s32)a > 0;
}

// The result of a plain ALU instruction, and its destination in *dest.
static inline __attribute__((always_inline)) u32 plain_value(const u32* g, u32 insn, u32 op, u32* dest)
{
    const u32 rt = f_rt(insn), rd = f_rd(insn);
    const u32 a = g[f_rs(insn)], b = g[rt];
    *dest = op <= P_SLTU ? rd : rt;
    switch (op) {
    case P_SLL: return b << f_sa(insn);
    case P_SRL: return b >> f_sa(insn);
    case P_SRA: return (u32)((s32)b >> f_sa(insn));
    case P_SLLV: return b << (a & 31);
    case P_SRLV: return b >> (a & 31);
    case P_SRAV: return (u32)((s32)b >> (a & 31));
    case P_ADDU: return a + b;
    case P_SUBU: return a - b;
    case P_AND: return a & b;
    case P_OR: return a | b;
    case P_XOR: return a ^ b;
    case P_NOR: return ~(a | b);
    case P_SLT: return (s32)a < (s32)b;
    case P_SLTU: return a < b;
    case P_ADDIU: return a + f_simm(insn);
    case P_SLTI: return (s32)a < (s32)f_simm(insn);
    case P_SLTIU: return a < f_simm(insn);
    case P_ANDI: return a & f_zimm(insn);
    case P_ORI: return a | f_zimm(insn);
    case P_XORI: return a ^ f_zimm(insn);
    default: return f_zimm(insn) << 16; // LUI
    }
}

// The step of an instruction after its issue: the countdowns of the
// registers named (the fields of the word kept in named; register 0's kept)
// cleared and the load commit, which with nothing pending or replaced only
// restores the no-register slot. plain_settle: for a plain one of kind op.
static inline __attribute__((always_inline)) void plain_settle_named(CPUState* cpu, u32 named)
{
    u8* const d = cpu->reg_delay;
    const u32 rs = f_rs(named), rt = f_rt(named), rd = f_rd(named);
    d[rs] &= (u8)-(rs == 0);
    d[rt] &= (u8)-(rt == 0);
    d[rd] &= (u8)-(rd == 0);
    if (__builtin_expect(cpu->pending_load_reg == PSX_NO_REG && cpu->last_load_reg == PSX_NO_REG, 1))
        d[PSX_NO_REG] = (u8)cpu->pending_latency;
    else
        psx__commit_pending(cpu);
}
static inline __attribute__((always_inline)) void plain_settle(CPUState* cpu, u32 insn, u32 op)
{
    plain_settle_named(cpu, insn & k_plain.fields[op]);
}

// ---- what both kinds of run share ----

// A run's decode of an instruction: its PlainOp, Q_NOP for an ALU
// instruction that writes gpr 0, Q_STOP for a word the run leaves alone and
// Q_END past a block run's last op.
enum : u8 { Q_NOP = 0, Q_STOP = P_BGTZ + 1, Q_END };

// Marks the n words from pc on (all in pc's 4 KiB page) as executed code, 64
// bits of the bitmap at a time (the host is little-endian); only changed
// bits are stored.
static inline void mark_executed_run(u32 pc, u32 n)
{
    if ((pc & 0x1FE00003u) != 0)
        return;
    u32 word = (pc & 0x1FFFFFu) >> 2;
    const u32 last = word + n - 1;
    int fresh = 0;
    for (;;) {
        const u32 at = word & 63, take = 64 - at < n ? 64 - at : n;
        const u64 mask = (~0ull >> (64 - take)) << at;
        u8* const cell = g_dirty_ram_exec_pc_bitmap + ((word >> 3) & ~7u);
        u64 bits;
        std::memcpy(&bits, cell, 8);
        if (__builtin_expect((bits & mask) != mask, 0)) {
            bits |= mask;
            std::memcpy(cell, &bits, 8);
            fresh = 1;
        }
        if (__builtin_expect(take == n, 1))
            break;
        word += take;
        n -= take;
    }
    if (fresh) {
        g_dirty_ram_exec_page_bitmap[last >> 15] |= 1u << ((last >> 10) & 31);
        g_ram_store_quiet[last >> 10] = 0;
    }
}

// The charges of one cycle the batch takes from batch on before the whole
// charge rule must run (batch_takes_one for each of them; that test keeps
// its own form, which the single step's path compiles shorter).
static inline u32 cheap_charges(u32 batch)
{
    if (g_psx_cyc_bb_defer > 0)
        return 0xFFFFFFFFu - batch;
    const u32 limit = g_psx_cyc_batch_limit;
    return batch != 0 && batch + 1 < limit ? limit - 1 - batch : 0;
}

// cheap_charges for a run, which with an empty batch (after a flush) takes
// the opening charge in too where the whole rule would only open the batch:
// no rare mode, no accumulator, and the next service point more than a
// cycle away. The limit that opening sets is set here; the batch stays 0
// until the run's first charge.
static inline u32 run_room(u32 batch)
{
    const u32 room = cheap_charges(batch);
    if (room || batch || (g_ls_replay_active | g_event_step_conservative | psx_in_device_service) ||
        g_psx_cyc_local_acc || psx_cycle_count >= psx_next_service_cycle)
        return room;
    const u64 ahead = psx_next_service_cycle - psx_cycle_count;
    if (ahead < 2)
        return 0; // the opening charge reaches the service point
    const u32 limit = ahead >= 64 ? 64u : (u32)ahead;
    g_psx_cyc_batch_limit = limit;
    return limit - 1;
}

// A delay slot a run can take: a plain ALU instruction that does not write
// gpr 31; its kind in *op.
static inline int slot_op(u32 word, u32* op)
{
    *op = plain_op(word);
    return *op != P_NONE && *op <= P_LUI && (*op <= P_SLTU ? f_rd(word) : f_rt(word)) != 31;
}

// exec_one_fetched's body after the cycle step, for an instruction whose
// charge took the whole rule (the rule may have switched a hook on).
int interp_exec_after_step(CPUState* cpu, u32 pc, u32 insn, u32* next);

// A run from pc of at most left instructions while the countdowns in the
// mask running still run, word by word (icache: the cache switch, 0 or 1);
// as exec_run_plain.
u32 interp_run_words(CPUState* cpu, u32 pc, u32 left, u32 running, int* branched, int icache);

// The memory ops a block run takes: LH, LW, LHU, SB, SH and SW (a load not into ra).
static inline int run_mem_word(u32 insn)
{
    const u32 code = insn >> 26;
    return code - 0x21u <= 10u && ((0x595u >> (code - 0x21u)) & 1) && (code >= 0x28 || f_rt(insn) != 31);
}
// A block run's RAM load (LH, LW, LHU) at pc, in a page outside the delayed
// regions, exactly as exec_one_fetched's short path runs it, in any state of
// the countdowns and with its charges past the batch's room taking the whole
// charge rule (batch and room are the run's). 0 when it does not qualify
// (nothing done), 1 when it ran, 2 when it ran and its charge ran device
// work, which ends the run.
int interp_run_load(CPUState* cpu, u32 pc, u32 insn, u32* batch, u32* room);
