// Runs of plain instructions while countdowns of earlier loads still run:
// word by word through a decode cache, each instruction's countdowns
// cleared where it names them, as its single step would.

#include <cstring>

#include "runtime/dirty_dispatch.h"
#include "runtime/icache.h"
#include "runtime/interp_plain.h"

// Clears the countdowns of the named registers that still run.
static inline __attribute__((always_inline)) void clear_running(CPUState* cpu, u32 named, u32* running)
{
    u32 m = named & *running;
    *running &= ~named;
    while (m) {
        cpu->reg_delay[__builtin_ctz(m)] = 0;
        m &= m - 1;
    }
}

// The registers an instruction of kind op names (gpr 0 left out: its countdown is kept).
static inline u32 named_mask(u32 insn, u32 op)
{
    const u32 named = insn & k_plain.fields[op];
    return ((1u << f_rs(named)) | (1u << f_rt(named)) | (1u << f_rd(named))) & ~1u;
}

// A branch's delay slot inside a run: the word after it in the run's page, a
// plain ALU instruction that does not write gpr 31, its cache tag a hit. Its
// word and kind in *word and *op; 0 when the run leaves the branch alone.
template <bool ICache>
static inline __attribute__((always_inline)) int run_slot(u32 pc, const u8* at, u32* word, u32* op)
{
    if ((pc & 0xFFFu) == 0xFFCu)
        return 0;
    const u32 spc = pc + 4;
    if (ICache && g_psx_icache_tv[(spc >> 2) & 0x3FF] != spc)
        return 0;
    std::memcpy(word, at + 4, 4);
    return slot_op(*word, op);
}

// The quiet run's decode cache, one entry per word of a 4 KiB window and
// keyed on the instruction word alone (what it holds follows from the word).
// h is the PlainOp, Q_NOP for an ALU instruction that writes gpr 0 and
// Q_STOP for anything the run leaves to exec_one_fetched; a is rs, or sa for
// the shifts by sa; b rt; d the destination. A zeroed entry is word 0's.
struct QuietDecode {
    u32 insn;
    u8 h, a, b, d;
};
static QuietDecode s_quiet_decode[1024];
static u32 s_quiet_named[1024]; // beside it: the named mask of an ALU entry, else 0

static QuietDecode quiet_decode(u32 insn, u32* named)
{
    const u32 op = plain_op(insn);
    QuietDecode e{insn, Q_STOP, (u8)f_rs(insn), (u8)f_rt(insn), 0};
    *named = 0;
    if (op == P_NONE)
        return e;
    if (op >= P_BEQ) {
        e.h = (u8)op; // its countdowns are cleared once the run takes it
        return e;
    }
    const u32 dest = op <= P_SLTU ? f_rd(insn) : f_rt(insn);
    if (dest == 31)
        return e; // the dirty-RAM dispatcher watches ra after every instruction
    *named = named_mask(insn, op);
    e.h = dest ? (u8)op : (u8)Q_NOP;
    if (op <= P_SRA)
        e.a = (u8)f_sa(insn);
    e.d = (u8)dest;
    return e;
}


// The run while countdowns still run: word by word through the decode cache,
// each instruction's charge one cycle, added for all of them at the end (the
// run stays within what the batch takes), and the countdowns of the
// registers each names cleared.
template <bool ICache> static u32 run_words(CPUState* cpu, u32 pc, u32 left, u32 running, int* branched)
{
    static const void* const k_ops[] = {
        &&op_nop,  &&op_sll,   &&op_srl,   &&op_sra,  &&op_sllv, &&op_srlv, &&op_srav, &&op_addu, &&op_subu,
        &&op_and,  &&op_or,    &&op_xor,   &&op_nor,  &&op_slt,  &&op_sltu, &&op_addiu, &&op_slti, &&op_sltiu,
        &&op_andi, &&op_ori,   &&op_xori,  &&op_lui,  &&op_beq,  &&op_bne,  &&op_blez, &&op_bgtz, &&op_stop,
    };
    static_assert(sizeof k_ops / sizeof k_ops[0] == Q_STOP + 1, "one label per decode");
    const u32* const words = (const u32*)(const void*)(g_psx_ram + (pc & 0x1FF000u)); // pc's page
    const u32 batch = g_psx_cyc_batch, room = run_room(batch);
    if (room == 0)
        return 0;
    if (room < left)
        left = room;

    u32* const g = cpu->gpr;
    const u32 pc0 = pc, end = pc + 4 * left;
    const QuietDecode* e;
    u32 insn, br = 0;
    int taken;
next: {
    const u32 slot = (pc >> 2) & 0x3FFu;
    if (ICache && g_psx_icache_tv[slot] != pc)
        goto out;
    std::memcpy(&insn, words + slot, 4);
    QuietDecode* const c = &s_quiet_decode[slot];
    if (__builtin_expect(c->insn != insn, 0))
        *c = quiet_decode(insn, &s_quiet_named[slot]);
    e = c;
    if (__builtin_expect(running != 0, 0) && (s_quiet_named[slot] & running))
        clear_running(cpu, s_quiet_named[slot], &running);
    goto* k_ops[e->h];
}
op_sll: g[e->d] = g[e->b] << e->a; goto done;
op_srl: g[e->d] = g[e->b] >> e->a; goto done;
op_sra: g[e->d] = (u32)((s32)g[e->b] >> e->a); goto done;
op_sllv: g[e->d] = g[e->b] << (g[e->a] & 31); goto done;
op_srlv: g[e->d] = g[e->b] >> (g[e->a] & 31); goto done;
op_srav: g[e->d] = (u32)((s32)g[e->b] >> (g[e->a] & 31)); goto done;
op_addu: g[e->d] = g[e->a] + g[e->b]; goto done;
op_subu: g[e->d] = g[e->a] - g[e->b]; goto done;
op_and: g[e->d] = g[e->a] & g[e->b]; goto done;
op_or: g[e->d] = g[e->a] | g[e->b]; goto done;
op_xor: g[e->d] = g[e->a] ^ g[e->b]; goto done;
op_nor: g[e->d] = ~(g[e->a] | g[e->b]); goto done;
op_slt: g[e->d] = (s32)g[e->a] < (s32)g[e->b]; goto done;
op_sltu: g[e->d] = g[e->a] < g[e->b]; goto done;
op_addiu: g[e->d] = g[e->a] + f_simm(insn); goto done;
op_slti: g[e->d] = (s32)g[e->a] < (s32)f_simm(insn); goto done;
op_sltiu: g[e->d] = g[e->a] < f_simm(insn); goto done;
op_andi: g[e->d] = g[e->a] & f_zimm(insn); goto done;
op_ori: g[e->d] = g[e->a] | f_zimm(insn); goto done;
op_xori: g[e->d] = g[e->a] ^ f_zimm(insn); goto done;
op_lui: g[e->d] = insn << 16; goto done;
op_beq: taken = g[e->a] == g[e->b]; goto branch;
op_bne: taken = g[e->a] != g[e->b]; goto branch;
op_blez: taken = (s32)g[e->a] <= 0; goto branch;
op_bgtz: taken = (s32)g[e->a] > 0; goto branch;
branch: {
    u32 sw, sop, dest;
    if ((pc - pc0) / 4 + 1 >= room || !run_slot<ICache>(pc, (const u8*)words + (pc & 0xFFCu), &sw, &sop))
        goto out;
    const u32 v = plain_value(g, sw, sop, &dest);
    if (running) {
        clear_running(cpu, named_mask(insn, e->h), &running);
        clear_running(cpu, named_mask(sw, sop), &running);
    }
    g[dest] = v;
    g[0] = 0;
    cpu->pc = taken ? pc + 4 + (f_simm(insn) << 2) : pc + 8;
    g_dirty_ram_insns_run++; // the slot, as exec_delay_slot counts it
    br = 1;
    pc += 4;
    goto out;
}
op_nop:
done:
    pc += 4;
    if (pc != end)
        goto next;
op_stop:
out: {
    const u32 n = (pc - pc0) >> 2;
    if (n) {
        g_psx_cyc_batch = batch + n + br;
        mark_executed_run(pc0, n + br);
    }
    *branched = (int)br;
    return n;
}
}

u32 interp_run_words(CPUState* cpu, u32 pc, u32 left, u32 running, int* branched, int icache)
{
    return icache ? run_words<true>(cpu, pc, left, running, branched)
                  : run_words<false>(cpu, pc, left, running, branched);
}
