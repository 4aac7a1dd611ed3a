// Runs of plain instructions: what exec_one_fetched does for a stretch of
// ALU instructions (and a compare branch with its slot) one at a time, in
// one call. With no countdown running, the run executes blocks: the decode of
// the words from one pc on, kept while those words stay in RAM; otherwise it
// decodes word by word and clears the countdowns as it goes
// (interp_words.cpp). A block may hold RAM loads and stores too; its ops then
// take each single step's countdown work until the countdowns are quiet again.
// Either way every instruction is charged, marked and counted as a single
// step would be.

#include <emmintrin.h>

#include <cstring>

#include "runtime/code_validity.h"
#include "runtime/cycles.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/icache.h"
#include "runtime/interp_plain.h"
#include "overlay/overlay_hooks.h"

// The countdowns are quiet when no load is in flight, the countdown the issue
// consults is 0 and gpr 0 is 0: then the step of a plain instruction charges
// one cycle, and clears only the countdowns of the registers it names that
// still run (the mask returned; -1 when not quiet), and one that writes gpr 0
// changes nothing else.
static inline s64 delays_quiet(const CPUState* cpu)
{
    const u8* const d = cpu->reg_delay;
    const u32 check = cpu->delay_check_reg;
    if (cpu->pending_load_reg != PSX_NO_REG || cpu->last_load_reg != PSX_NO_REG || check >= 32 || d[check] != 0 ||
        d[PSX_NO_REG] != (u8)cpu->pending_latency || cpu->gpr[0] != 0)
        return -1;
    u64 w0, w1, w2, w3;
    std::memcpy(&w0, d, 8);
    std::memcpy(&w1, d + 8, 8);
    std::memcpy(&w2, d + 16, 8);
    std::memcpy(&w3, d + 24, 8);
    if (__builtin_expect(((w0 & ~0xFFull) | w1 | w2 | w3) == 0, 1))
        return 0;
    u32 running = 0;
    for (u32 r = 1; r < 32; r++)
        running |= (u32)(d[r] != 0) << r;
    return running;
}

// ---- blocks ----

// A block: the decoded plain words from pc on, up to the first word a run
// leaves alone (not plain, or an ALU instruction writing ra), the end of the
// page or kBlockOps - 1 words; a compare branch ends it with its slot, or is
// left out when the slot cannot run in the run. An op is the instruction's
// kind, rs, rt and destination, with the immediate worked out (sa for the
// shifts by sa).
enum : u32 { kBlockOps = 18, kBlocks = 256 };
enum : u8 { Q_MEM = Q_END + 1 }; // a memory op (only in blocks with mem set)
struct BlockOp {
    u8 h, a, b, d;
    u32 k;
};
struct alignas(64) RunBlock {
    u32 pc;
    u8 n;      // ops; 0: empty
    u8 loop;   // the instructions of the dispatcher's loop among them (a slot is its branch's)
    u8 branch; // 1 when ops n-2 and n-1 are a branch and its slot
    u8 cont;   // 1 when the block stopped for room: a run goes on at pc + 4n
    u8 tags;   // the leading ops whose cache tags matched at tag_gen
    u8 marked; // the leading ops marked executed since mark_gen
    u8 check;  // the words the block follows from: its own and the ones that ended it
    u8 mem;    // 1 when it holds memory ops: its ops then run as single steps would, one by one
    u32 tag_gen, mark_gen;
    u32 target; // the branch's
    u32 seen;   // the run stretch that last found the words in RAM
    u32 words[kBlockOps + 1];
    BlockOp ops[kBlockOps];
};
static_assert(sizeof(RunBlock) == 256, "a block fills 256 bytes");
static RunBlock s_blocks[kBlocks];

// Counts the stretches of a run in which only the run itself ran: every run
// starts one, and so does a gate that may have let guest code or device
// work run. A block compared with RAM in the current stretch is current.
static u32 s_run_stamp;

static inline RunBlock* block_slot(u32 pc) { return &s_blocks[((pc >> 2) ^ (pc >> 12)) & (kBlocks - 1)]; }

static inline BlockOp block_op(u32 insn, u32 op)
{
    const u32 dest = op <= P_SLTU ? f_rd(insn) : f_rt(insn);
    u32 k = op <= P_SRA ? f_sa(insn) : op == P_LUI ? insn << 16 : op >= P_ANDI ? f_zimm(insn) : f_simm(insn);
    return BlockOp{(u8)(dest ? op : (u32)Q_NOP), (u8)f_rs(insn), (u8)f_rt(insn), (u8)dest, k};
}

static __attribute__((noinline)) void block_build(RunBlock* b, u32 pc, const u32* page)
{
    u32 n = 0, at = pc, check = 0;
    b->branch = b->cont = b->mem = 0;
    const int mem_ok = (pc & 0x1FFFFFFFu) >= 0x10000u; // below, loads are held back
    for (;;) {
        if (n == kBlockOps - 1) { // room for the op that ends a run
            b->cont = 1;
            check = n;
            break;
        }
        const u32 word = page[(at >> 2) & 0x3FFu];
        const u32 op = plain_op(word);
        b->words[n] = word;
        check = n + 1; // a word that ends the block is followed too
        if (op == P_NONE) {
            if (!mem_ok || !run_mem_word(word))
                break;
            b->ops[n++] = BlockOp{Q_MEM, (u8)f_rs(word), (u8)f_rt(word), 0, f_simm(word)};
            b->mem = 1;
            check = n;
            at += 4;
            if ((at & 0xFFFu) == 0)
                break;
            continue;
        }
        if (op >= P_BEQ) {
            u32 sop;
            if (n + 2 > kBlockOps - 1) {
                b->cont = 1;
                check = n;
                break;
            }
            if ((at & 0xFFFu) == 0xFFCu)
                break;
            const u32 sw = page[((at >> 2) + 1) & 0x3FFu];
            b->words[n + 1] = sw;
            check = n + 2;
            if (!slot_op(sw, &sop))
                break;
            b->ops[n++] = BlockOp{(u8)op, (u8)f_rs(word), (u8)f_rt(word), 0, 0};
            b->ops[n++] = block_op(sw, sop);
            b->branch = 1;
            b->target = at + 4 + (f_simm(word) << 2);
            break;
        }
        if ((op <= P_SLTU ? f_rd(word) : f_rt(word)) == 31)
            break; // the dirty-RAM dispatcher watches ra after every instruction
        b->ops[n++] = block_op(word, op);
        check = n;
        at += 4;
        if ((at & 0xFFFu) == 0)
            break;
    }
    b->ops[n].h = Q_END;
    b->pc = pc;
    b->n = (u8)n;
    b->check = (u8)check;
    b->loop = (u8)(n - b->branch);
    b->tag_gen = ~g_psx_icache_gen;
    b->mark_gen = ~g_dirty_ram_exec_clear_gen;
    b->tags = b->marked = 0;
    b->seen = s_run_stamp;
}

// 1 when the n words (n >= 1) at a and b are equal; the last 16 or 8 bytes
// are read overlapping the ones before.
static inline int words_equal(const u32* a, const u32* b, u32 n)
{
    const u8* const x = (const u8*)a;
    const u8* const y = (const u8*)b;
    const u32 len = 4 * n;
    if (len >= 16) {
        auto load = [](const u8* p) { return _mm_loadu_si128((const __m128i*)(const void*)p); };
        __m128i same = _mm_cmpeq_epi8(load(x + len - 16), load(y + len - 16));
        for (u32 at = 0; at + 16 < len; at += 16)
            same = _mm_and_si128(same, _mm_cmpeq_epi8(load(x + at), load(y + at)));
        return _mm_movemask_epi8(same) == 0xFFFF;
    }
    if (len >= 8) {
        u64 p, q, r, t;
        std::memcpy(&p, x, 8);
        std::memcpy(&q, y, 8);
        std::memcpy(&r, x + len - 8, 8);
        std::memcpy(&t, y + len - 8, 8);
        return ((p ^ q) | (r ^ t)) == 0;
    }
    return a[0] == b[0];
}

// 1 while the block's words are still the words in RAM at its pc.
static inline int block_current(RunBlock* b, u32 pc, const u32* page)
{
    if (b->pc != pc || b->n == 0)
        return 0;
    if (b->seen == s_run_stamp)
        return 1;
    if (!words_equal(b->words, page + ((pc >> 2) & 0x3FFu), b->check))
        return 0;
    b->seen = s_run_stamp;
    return 1;
}

// The tags of a block's slots in the cache, once per change of any slot.
static __attribute__((noinline)) void block_tags(RunBlock* b)
{
    const u32 slot = (b->pc >> 2) & 0x3FFu;
    u32 i = 0;
    while (i < b->n && g_psx_icache_tv[slot + i] == b->pc + 4 * i)
        i++;
    b->tags = (u8)i;
    b->tag_gen = g_psx_icache_gen;
}

template <bool ICache> static inline int block_tags_hit(RunBlock* b)
{
    if (!ICache)
        return 1;
    if (b->tag_gen != g_psx_icache_gen)
        block_tags(b);
    return b->tags == b->n;
}

// Marks ops [from, to) executed; the bits set since the last clear need no new look.
static inline void block_mark(RunBlock* b, u32 from, u32 to)
{
    const u32 gen = g_dirty_ram_exec_clear_gen;
    if (b->mark_gen == gen && b->marked >= to)
        return;
    mark_executed_run(b->pc + 4 * from, to - from);
    if (b->mark_gen != gen) {
        b->mark_gen = gen;
        b->marked = 0;
    }
    if (b->marked >= from)
        b->marked = (u8)to;
}

// How a run stops short of a block's end.
enum TakeStop { STOP_PLAIN, STOP_CHARGE_ALU, STOP_CHARGE_SLOT, STOP_CHARGE_BRANCH };

// Where a run that takes b's ops from s on must stop short of its end: the
// first cache tag that misses, at most left instructions (a branch's slot is
// the branch's), at most room cycles, and never between a branch and its
// slot. *stop tells what the run does at op k when the batch alone stopped
// it: charge an ALU op in place, or the branch whose slot (or the branch
// itself) the batch has no room for.
static __attribute__((noinline)) u32 block_take(const RunBlock* b, int icache, u32 s, u32 left, u32 room, int* stop)
{
    const u32 n = b->n, cut = b->branch ? n - 1 : 0xFFu;
    u32 k = icache && b->tags < n ? b->tags : n;
    if (k == cut)
        k--;
    if ((k == n ? b->loop : k) - s > left) {
        k = s + left;
        if (k == cut)
            k--;
    }
    *stop = STOP_PLAIN;
    if (k - s > room) {
        k = s + room;
        if (k == cut) {
            k--;
            *stop = STOP_CHARGE_SLOT;
        } else {
            *stop = b->branch && k == n - 2 ? STOP_CHARGE_BRANCH : STOP_CHARGE_ALU;
        }
    }
    return k;
}

// The value of a block's ALU op, for an op charged in place: with a hook
// switched on by the charge, exec_one_fetched's body finishes it.
static inline void charged_alu(CPUState* cpu, u32 pc, u32 word)
{
    if (__builtin_expect(g_ws_hooks_active | g_pgxp_active, 0)) {
        u32 scratch;
        interp_exec_after_step(cpu, pc, word, &scratch);
        return;
    }
    u32 dest;
    const u32 v = plain_value(cpu->gpr, word, plain_op(word), &dest);
    cpu->gpr[dest] = v;
    cpu->gpr[0] = 0;
}

// A run: the tests of exec_one_fetched's short path once for all of it, then
// block by block while every countdown is quiet (else word by word). When the
// batch is full the run charges the next instruction in place with the whole
// charge rule, after it added the instructions run so far to the
// dispatcher's count (as their single steps would have); it takes them back
// at the end, since the caller counts the run. A charge that ran device work
// ends the run after its instruction.
// A block op's work, in PlainOp order: g the registers, o the op, taken the
// branch's condition (the slot's op follows it).
#define RUN_BLOCK_OPS(X)                                                                                         \
    X(sll, g[o->d] = g[o->b] << o->k)                                                                            \
    X(srl, g[o->d] = g[o->b] >> o->k)                                                                            \
    X(sra, g[o->d] = (u32)((s32)g[o->b] >> o->k))                                                                \
    X(sllv, g[o->d] = g[o->b] << (g[o->a] & 31))                                                                 \
    X(srlv, g[o->d] = g[o->b] >> (g[o->a] & 31))                                                                 \
    X(srav, g[o->d] = (u32)((s32)g[o->b] >> (g[o->a] & 31)))                                                     \
    X(addu, g[o->d] = g[o->a] + g[o->b])                                                                         \
    X(subu, g[o->d] = g[o->a] - g[o->b])                                                                         \
    X(and, g[o->d] = g[o->a] & g[o->b])                                                                          \
    X(or, g[o->d] = g[o->a] | g[o->b])                                                                           \
    X(xor, g[o->d] = g[o->a] ^ g[o->b])                                                                          \
    X(nor, g[o->d] = ~(g[o->a] | g[o->b]))                                                                       \
    X(slt, g[o->d] = (s32)g[o->a] < (s32)g[o->b])                                                                \
    X(sltu, g[o->d] = g[o->a] < g[o->b])                                                                         \
    X(addiu, g[o->d] = g[o->a] + o->k)                                                                           \
    X(slti, g[o->d] = (s32)g[o->a] < (s32)o->k)                                                                  \
    X(sltiu, g[o->d] = g[o->a] < o->k)                                                                           \
    X(andi, g[o->d] = g[o->a] & o->k)                                                                            \
    X(ori, g[o->d] = g[o->a] | o->k)                                                                             \
    X(xori, g[o->d] = g[o->a] ^ o->k)                                                                            \
    X(lui, g[o->d] = o->k)                                                                                       \
    X(beq, taken = g[o->a] == g[o->b])                                                                           \
    X(bne, taken = g[o->a] != g[o->b])                                                                           \
    X(blez, taken = (s32)g[o->a] <= 0)                                                                           \
    X(bgtz, taken = (s32)g[o->a] > 0)
// The label table of a function that runs block ops: Q_NOP, the ops, Q_STOP (never in a block) and Q_END.
#define RUN_BLOCK_OP_LABEL(name, work) &&op_##name,
#define RUN_BLOCK_OP_TABLE(end) {&&op_nop, RUN_BLOCK_OPS(RUN_BLOCK_OP_LABEL) && op_nop, &&end}
// The ops' code: each goes on with the next op.
#define RUN_BLOCK_OP_CODE(name, work)                                                                            \
    op_##name : work;                                                                                            \
    goto* k_ops[(++o)->h];
// The ops from o on, up to the Q_END op, whose label the table names.
#define RUN_BLOCK_OPS_FROM_O                                                                                     \
    goto* k_ops[o->h];                                                                                           \
    RUN_BLOCK_OPS(RUN_BLOCK_OP_CODE)                                                                             \
    op_nop:                                                                                                      \
    goto* k_ops[(++o)->h];

// The value of one block op (not Q_MEM), in PlainOp order as the runs' table.
#define RUN_BLOCK_OP_ONE_LABEL(name, work) &&one_##name,
#define RUN_BLOCK_OP_ONE_CODE(name, work)                                                                        \
    one_##name : work;                                                                                           \
    goto* k_kind[(++o)->h];

// A run's RAM store of width bytes through the CPU's hook bus: where the bus
// would only count it and write RAM (the test generated code's stores take,
// with the store switch of its modes), that in line, else the bus.
static inline __attribute__((always_inline)) void run_store(u32 addr, u32 v, u32 width, void (*bus)(u32, u32),
                                                            void (*plain)(u32, u32))
{
    // The store switch of psx__modes_each alone: the whole of it does not fold away here.
    const u32 m = !(g_ls_mode | g_ds_recording) && g_psx_load_delay > 0 && g_psx_store_hooks == 0 ? PSX_M_STORE : 0;
    if (psx__ram_store_plain(addr, width, bus == plain, m))
        psx__ram_store_write(addr, v, width);
    else
        bus(addr, v);
}

// A block with memory ops, from op s on: each op as its single step would
// run it, up to the block's end or limit (the first cache tag that misses),
// at most left instructions (a branch's slot is the branch's), and never
// past a memory op that does not qualify. While the countdowns are quiet
// (delays_quiet) a plain op's step is its one-cycle charge; after a load
// until they are quiet again, each step takes the issue, the clears of the
// registers it names and the commit of the load before it (*quiet_io: the
// countdowns quiet, in and out). Past the batch's room an ALU op's charge
// takes the whole rule in place, after the run's instructions before it
// (before: those ahead of op s) went into the dispatcher's count, as the
// run's general path does; a branch and its slot stop the block when both
// charges do not fit. The ops run: a branch always with its slot, its
// condition in *taken_out; *end 1 when the run has to end after them.
static __attribute__((noinline)) u32 block_mixed(CPUState* cpu, RunBlock* b, u32 s, u32 left, u32 limit,
                                                 u32 before, u32* counted, u32* batch, u32* room, int* quiet_io,
                                                 int* taken_out, int* end)
{
    static const void* const k_one[] = {&&one_nop, RUN_BLOCK_OPS(RUN_BLOCK_OP_ONE_LABEL) && one_nop};
    // Each op's kind: Q_NOP and the ALU ops, the four branches, Q_STOP, Q_END, Q_MEM.
    static const void* const k_kind[] = {
        &&alu, &&alu, &&alu, &&alu, &&alu, &&alu, &&alu, &&alu, &&alu, &&alu, &&alu, &&alu, &&alu, &&alu, &&alu,
        &&alu, &&alu, &&alu, &&alu, &&alu, &&alu, &&alu, &&branch, &&branch, &&branch, &&branch, &&done, &&done, &&mem,
    };
    static_assert(sizeof k_kind / sizeof k_kind[0] == Q_MEM + 1, "one label per op kind");
    u32* const g = cpu->gpr;
    u8* const d = cpu->reg_delay;
    const u32 n = b->n;
    u32 last = limit < s + left ? limit : s + left;
    if (b->branch && last == n - 1 && limit == n)
        last = n; // the slot is the branch's
    u32 bt = *batch, rm = *room;
    int quiet = *quiet_io;
    // The op after the last to run stops the ops (after the block's last op it always does).
    BlockOp* const stop = b->ops + last;
    const u8 stop_h = stop->h;
    stop->h = Q_END;
    const BlockOp* o = b->ops + s;
    auto at = [&] { return (u32)(o - b->ops); };
    // The step of a plain op after its issue: while not quiet, the clears and the commit.
    auto settle = [&](u32 w) {
        if (quiet)
            return;
        plain_settle(cpu, w, plain_op(w));
        quiet = cpu->pending_load_reg == PSX_NO_REG && delays_quiet(cpu) == 0;
    };
    // The issue with room for it: free in a load's shadow, else one cycle.
    auto issue = [&] {
        const u8 check = cpu->delay_check_reg;
        if (!quiet && d[check] > 0) {
            d[check]--;
        } else {
            bt++;
            rm--;
        }
    };
    goto* k_kind[o->h];
alu:
    if (__builtin_expect(quiet && rm != 0, 1)) { // the step is the one-cycle charge
        bt++;
        rm--;
        goto* k_one[o->h];
    }
    if (rm || d[cpu->delay_check_reg] > 0) {
        issue();
        settle(b->words[at()]);
        goto* k_one[o->h];
    }
    {
        const u32 i = at(), word = b->words[i];
        // The batch is full: the whole charge rule, as the single step.
        g_dirty_ram_insns_run += before + (i - s) - *counted;
        *counted = before + (i - s);
        g_psx_cyc_batch = bt;
        const u32 services = g_psx_service_runs;
        psx__cyc_charge_cold(1);
        bt = g_psx_cyc_batch;
        rm = run_room(bt);
        settle(word);
        // A hook the charge switched on finishes the op as after the whole rule.
        const int hooks = g_ws_hooks_active | g_pgxp_active;
        if (hooks) {
            u32 scratch;
            interp_exec_after_step(cpu, b->pc + 4 * i, word, &scratch);
        } else if (o->h != Q_NOP) {
            u32 dest;
            g[o->d] = plain_value(g, word, o->h, &dest);
        }
        o++;
        if (hooks || services != g_psx_service_runs) {
            *end = 1;
            goto done;
        }
        goto* k_kind[o->h];
    }
branch: // only ever at n - 2, with its slot after it
    if (limit < n || rm < 2)
        goto done; // the branch runs with its slot, and both charges fit
    issue();
    settle(b->words[at()]);
    *taken_out = branch_taken(o->h, g[o->a], g[o->b]);
    o++; // the slot, whose single step is the branch's; the block's last op
    issue();
    settle(b->words[at()]);
    goto* k_one[o->h];
mem: {
    const u32 i = at(), word = b->words[i];
    const u32 code = word >> 26, rs = o->a, rt = o->b;
    const u32 addr = g[rs] + o->k;
    if (code < 0x28 && rm >= 8) {
        // exec_load's RAM path, its issue and access charges in the batch's room
        if ((addr & (code == 0x23 ? 3u : 1u)) || !psx__ram_fast_ok(addr) || g_psx_load_delay < 0)
            goto done;
        if (g_psx_load_delay) {
            const u8 check = cpu->delay_check_reg;
            u32 cost = 1; // the issue, free in a load's shadow
            if (d[check] > 0) {
                d[check]--;
                cost = 0;
            }
            cost += psx__ram_load_open(cpu, rt, 1u << rs);
            bt += cost;
            rm -= cost;
            cpu->pending_load_reg = (u8)rt;
        }
        g[rt] = code == 0x23 ? psx__ram_word(addr) : code == 0x25 ? psx__ram_half(addr)
                                                    : (u32)(s32)(s16)psx__ram_half(addr);
        g[0] = 0;
        quiet = 0;
        goto* k_kind[(++o)->h];
    }
    if (code >= 0x28) {
        // exec_store's RAM path outside the run's own page, whose words it decoded
        const u32 align = code == 0x2B ? 3u : code == 0x29 ? 1u : 0u;
        if ((addr & align) || (addr & PSX_RAM_INLINE_MASK) || ((addr ^ b->pc) & 0x1FF000u) == 0 ||
            g_overlay_flush_pending_cycles || (!rm && (quiet || d[cpu->delay_check_reg] == 0)))
            goto done;
        issue();
        if (!quiet)
            plain_settle_named(cpu, word & 0x03FF0000u);
        const u32 v = g[rt];
        g_psx_cyc_batch = bt;
        g_debug_last_store_pc = b->pc + 4 * i;
        if (code == 0x2B)
            run_store(addr, v, 4, cpu->write_word, psx_write_word);
        else if (code == 0x29)
            run_store(addr, v & 0xFFFF, 2, cpu->write_half, psx_write_half);
        else
            run_store(addr, v & 0xFF, 1, cpu->write_byte, psx_write_byte);
        s_run_stamp++; // the blocks of other pages are compared with RAM again
        o++;
        // A watch or hook on the store may have moved time or switched a mode.
        if (g_psx_cyc_batch != bt || !interp_short_path_ok() || g_psx_cyc_local_acc) {
            bt = g_psx_cyc_batch;
            rm = run_room(bt);
            quiet = delays_quiet(cpu) == 0;
            *end = 1;
            goto done;
        }
        goto* k_kind[o->h];
    }
    // A load whose charges may take the whole rule: its single step's path.
    g_dirty_ram_insns_run += before + (i - s) - *counted;
    *counted = before + (i - s);
    const int r = interp_run_load(cpu, b->pc + 4 * i, word, &bt, &rm);
    if (r == 0)
        goto done;
    quiet = 0;
    o++;
    if (r == 2) {
        *end = 1;
        goto done;
    }
    goto* k_kind[o->h];
}
    {
        int taken; // the branch ops' (never reached: the branch is taken on above)
        RUN_BLOCK_OPS(RUN_BLOCK_OP_ONE_CODE)
        (void)taken;
    }
one_nop:
    goto* k_kind[(++o)->h];
done:
    stop->h = stop_h;
    *batch = bt;
    *room = rm;
    *quiet_io = quiet;
    return at();
}
#undef RUN_BLOCK_OP_ONE_LABEL
#undef RUN_BLOCK_OP_ONE_CODE


// The tests of exec_one_fetched's short path for a run from pc, below stop
// and at most max instructions (their number in *left): -1 when no run
// starts, else delays_quiet's mask of the countdowns that still run.
static inline u32 words_left(u32 pc, u32 stop, u32 max)
{
    u32 n = (((pc | 0xFFFu) - pc) >> 2) + 1; // to the end of pc's page
    if ((stop - pc) >> 2 < n)
        n = (stop - pc) >> 2;
    return max < n ? max : n;
}

static inline s64 run_start(const CPUState* cpu, u32 pc, u32 stop, u32 max, u32* left)
{
    if ((pc & 3) || stop <= pc || !interp_short_path_ok() || g_psx_cyc_local_acc)
        return -1;
    *left = words_left(pc, stop, max);
    return *left ? delays_quiet(cpu) : -1; // a load's countdown runs: one instruction at a time
}

// What a block's loop came to, when not the gate's word: it stopped at an op
// the run's general path has to take on (a cut by the words left), or after
// an op whose in-place charge ran device work.
enum : int { LOOP_AT = -1, LOOP_DEVICES_RAN = -2 };

// The passes of a block that ends in its branch back to its own start, each
// handed to the gate, while the gate goes on quietly at that start (so the
// block's words, tags and marks stay as they are). A full batch before an ALU
// op is charged in place, as the run's general path does it, with *counted
// the instructions of the pass it added to the dispatcher's count; *at the
// op the loop stopped before. After the gate's last word cpu->pc is where
// it goes on (or not).
static __attribute__((noinline)) int block_loop(CPUState* cpu, RunBlock* b, const ExecRunGate* gate, u32* batch,
                                                u32* room, u32* left, u32* stop, u32* max, u32* at_out,
                                                u32* counted_io)
{
    static const void* const k_ops[] = RUN_BLOCK_OP_TABLE(ran);
    u32* const g = cpu->gpr;
    const u32 n = b->n, start = b->pc, target = b->target, branch_pc = start + 4 * (n - 2);
    const u32 branch_word = b->words[n - 2];
    u32 bt = *batch, rm = *room, lf = *left, counted = *counted_io, at = 0;
    int r;
    for (;;) {
        at = 0;
        int taken = 0, devices = 0;
        for (;;) {
            // The ops to take at the batch's one-cycle charge: all, or up to a
            // full batch before an ALU op, the branch (for its slot) or the branch.
            u32 k = n, edge = 0;
            if (n - at > rm) {
                k = at + rm;
                if (k >= n - 2) {
                    edge = k == n - 1 ? STOP_CHARGE_SLOT : STOP_CHARGE_BRANCH;
                    k = edge == STOP_CHARGE_SLOT ? n - 1 : n - 2;
                }
            }
            const u32 loop = k == n || edge ? n - 1 - at : k - at; // the slot is the branch's
            // A charge at an ALU op runs that op too: it needs room for one more.
            if (loop > lf || (k != n && !edge && loop == lf)) {
                r = LOOP_AT;
                goto leave;
            }
            BlockOp* const end = b->ops + k;
            const u8 after = end->h;
            if (k != n)
                end->h = Q_END; // after the block's last op it always is
            const BlockOp* o = b->ops + at;
            RUN_BLOCK_OPS_FROM_O
        ran:
            end->h = after;
            bt += k - at;
            rm -= k - at;
            lf -= loop;
            if (k == n) {
                cpu->pc = taken ? target : start + 4 * n;
                g_dirty_ram_insns_run++; // the slot, as exec_delay_slot counts it
                break;
            }
            // The batch is full: the whole charge rule for op k (for the
            // branch, its slot's), as the general path charges it.
            g_psx_cyc_batch = bt;
            const u32 before = edge ? n - 2 : k; // the instructions of the pass before the charge
            g_dirty_ram_insns_run += before - counted;
            counted = before;
            const u32 services = g_psx_service_runs;
            psx__cyc_charge_cold(1);
            if (edge == STOP_CHARGE_BRANCH) {
                u32 scratch; // the branch's single step goes on with its slot
                interp_exec_after_step(cpu, branch_pc, branch_word, &scratch);
            } else if (edge == STOP_CHARGE_SLOT) {
                charged_alu(cpu, branch_pc + 4, b->words[n - 1]);
                g_dirty_ram_insns_run++; // the slot
                cpu->pc = taken ? target : start + 4 * n;
            } else {
                charged_alu(cpu, start + 4 * k, b->words[k]);
                lf--;
            }
            bt = g_psx_cyc_batch;
            rm = run_room(bt);
            devices = services != g_psx_service_runs;
            if (edge)
                break;
            at = k + 1;
            if (devices) {
                r = LOOP_DEVICES_RAN;
                goto leave;
            }
        }
        g_psx_cyc_batch = bt;
        g_dirty_ram_insns_run -= counted;
        counted = 0;
        r = gate->after_branch(gate->ctx, cpu, branch_pc, branch_word, n - 1, stop, max);
        bt = g_psx_cyc_batch;
        if (devices && r == EXEC_RUN_GO_ON_QUIET)
            r = EXEC_RUN_GO_ON; // the charge's device work may have changed what the run tested
        if (r != EXEC_RUN_GO_ON_QUIET || cpu->pc != start)
            break;
        rm = run_room(bt);
        lf = words_left(start, *stop, *max);
    }
leave:
    *batch = bt;
    *room = rm;
    *left = lf;
    *at_out = at;
    *counted_io = counted;
    return r;
}

// The passes of a block with memory ops that ends in its branch back to its
// own start, each handed to the gate, while the gate goes on quietly there:
// block_loop for block_mixed's ops (limit as block_mixed's; the countdowns
// quiet or not in *quiet). LOOP_AT when a pass stopped before op *at_out
// (the run ends there), else the gate's word after the last pass, with
// cpu->pc where it goes on.
static __attribute__((noinline)) int block_mixed_loop(CPUState* cpu, RunBlock* b, const ExecRunGate* gate, u32 limit,
                                                      u32* batch, u32* room, u32* left, u32* stop, u32* max,
                                                      u32* at_out, u32* counted, int* quiet)
{
    const u32 n = b->n, branch_pc = b->pc + 4 * (n - 2);
    for (;;) {
        int taken = 0, devices = 0;
        const u32 k = block_mixed(cpu, b, 0, *left, limit, 0, counted, batch, room, quiet, &taken, &devices);
        if (k)
            block_mark(b, 0, k);
        if (k != n) {
            *at_out = k;
            return LOOP_AT;
        }
        cpu->pc = taken ? b->target : b->pc + 4 * n;
        g_dirty_ram_insns_run++; // the slot, as exec_delay_slot counts it
        g_psx_cyc_batch = *batch;
        g_dirty_ram_insns_run -= *counted;
        *counted = 0;
        int r = gate->after_branch(gate->ctx, cpu, branch_pc, b->words[n - 2], n - 1, stop, max);
        *batch = g_psx_cyc_batch;
        if (devices && r == EXEC_RUN_GO_ON_QUIET)
            r = EXEC_RUN_GO_ON; // device work may have changed what the run tested
        if (r != EXEC_RUN_GO_ON_QUIET || cpu->pc != b->pc || !(*left = words_left(b->pc, *stop, *max)))
            return r;
        *room = run_room(*batch);
    }
}

template <bool ICache>
static u32 run_blocks(CPUState* cpu, u32 pc0, u32 stop, u32 max, int* branched, const ExecRunGate* gate)
{
    static const void* const k_ops[] = RUN_BLOCK_OP_TABLE(ran);
    static_assert(sizeof k_ops / sizeof k_ops[0] == Q_END + 1, "one label per decode");
    *branched = 0; // callers test exec_run_may_start first
    u32 left;
    const s64 quiet = run_start(cpu, pc0, stop, max, &left);
    if (quiet < 0)
        return 0;
    if (quiet != 0)
        return interp_run_words(cpu, pc0, left, (u32)quiet, branched, ICache);

    s_run_stamp++;
    u32* const g = cpu->gpr;
    const u32* page = (const u32*)(const void*)(g_psx_ram + (pc0 & 0x1FF000u));
    u32 batch = g_psx_cyc_batch, room = run_room(batch);
    u32 pc = pc0, counted = 0, br = 0;
    int went_on = 0, quiet_now = 1; // the countdowns (after a block with loads, maybe not)
    for (;;) {
    next_block:
        RunBlock* const b = block_slot(pc);
        if (!block_current(b, pc, page)) {
            block_build(b, pc, page);
            if (b->n == 0)
                break;
        }
        u32 s = 0;
        for (;;) {
        take:
            int why = STOP_PLAIN;
            u32 k = b->n;
            int taken = 0, end_run = 0;
            if (b->mem) {
                const u32 limit = block_tags_hit<ICache>(b) ? b->n : b->tags;
                k = block_mixed(cpu, b, s, left, limit, (b->pc + 4 * s - pc0) >> 2, &counted, &batch, &room,
                                &quiet_now, &taken, &end_run);
                if (k > s)
                    block_mark(b, s, k);
                if (b->branch && k == b->n)
                    goto branch_ran;
                left -= k - s;
                pc = b->pc + 4 * k;
                // The next block's ops assume the countdowns quiet.
                if (k != b->n || end_run || !b->cont || !left || !quiet_now)
                    goto out;
                break;
            }
            if (!block_tags_hit<ICache>(b) || b->loop - s > left || k - s > room)
                k = block_take(b, ICache, s, left, room, &why);
            {
            // The op after the last to run stops the run (after the block's
            // last op it always does).
            BlockOp* const end = b->ops + k;
            const u8 after = end->h;
            if (k != b->n)
                end->h = Q_END;
            const BlockOp* o = b->ops + s;
            RUN_BLOCK_OPS_FROM_O
        ran:
            end->h = after;
            }
            if (k > s) {
                block_mark(b, s, k);
                batch += k - s;
                room -= k - s;
            }
            if (b->branch && k == b->n) {
            branch_ran:
                cpu->pc = taken ? b->target : b->pc + 4 * k;
                g_dirty_ram_insns_run++; // the slot, as exec_delay_slot counts it
                br = 1;
                pc = b->pc + 4 * (k - 1);
                if (!gate)
                    goto out;
                // The caller's work for the branch, by its gate.
                g_psx_cyc_batch = batch;
                g_dirty_ram_insns_run -= counted;
                counted = 0;
                int r = gate->after_branch(gate->ctx, cpu, pc - 4, b->words[k - 2], (pc - pc0) >> 2, &stop, &max);
                batch = g_psx_cyc_batch;
            after_gate:
                if (r == EXEC_RUN_LEAVE)
                    goto out;
                br = (u32)EXEC_RUN_NEXT;
                if (r != EXEC_RUN_GO_ON && r != EXEC_RUN_GO_ON_QUIET) {
                    br = (u32)r;
                    pc = pc0;
                    goto out;
                }
                // Going on at the caller's loop top: what it tests for a run
                // there, unless its work changed nothing the tests read.
                pc0 = pc = cpu->pc;
                room = run_room(batch);
                if (r == EXEC_RUN_GO_ON_QUIET) {
                    left = words_left(pc, stop, max);
                    if (!left)
                        goto out;
                    if (pc == b->pc) { // a loop back to the block's start: it is as it was
                        went_on = 1;
                        if (b->mem && b->branch) {
                            u32 at;
                            const u32 limit = block_tags_hit<ICache>(b) ? b->n : b->tags;
                            r = block_mixed_loop(cpu, b, gate, limit, &batch, &room, &left, &stop, &max, &at,
                                                 &counted, &quiet_now);
                            br = 0;
                            if (r == LOOP_AT) {
                                pc = b->pc + 4 * at;
                                goto out;
                            }
                            pc = b->pc + 4 * (b->n - 1); // after the last pass's branch
                            br = 1;
                            goto after_gate;
                        }
                        if (b->branch && b->n > 2 && !b->mem) {
                            block_mark(b, 0, b->n); // marked by the pass before: the loop marks nothing
                            u32 at;
                            r = block_loop(cpu, b, gate, &batch, &room, &left, &stop, &max, &at, &counted);
                            br = 0;
                            if (r == LOOP_DEVICES_RAN) {
                                pc = b->pc + 4 * at;
                                goto out;
                            }
                            if (r == LOOP_AT) {
                                pc = b->pc + 4 * at;
                                s = at;
                                goto take;
                            }
                            pc = b->pc + 4 * (b->n - 1); // after the last pass's branch
                            br = 1;
                            goto after_gate;
                        }
                        br = 0;
                        s = 0;
                        goto take;
                    }
                    if (!quiet_now)
                        goto out; // the next block's ops assume the countdowns quiet
                } else {
                    s_run_stamp++; // guest code or device work may have changed RAM
                    if (run_start(cpu, pc, stop, max, &left) != 0)
                        goto out;
                    quiet_now = 1;
                }
                br = 0;
                went_on = 1;
                page = (const u32*)(const void*)(g_psx_ram + (pc & 0x1FF000u));
                goto next_block;
            }
            left -= k - s;
            pc = b->pc + 4 * k;
            if (k == b->n)
                break;
            if (why == STOP_PLAIN)
                goto out;
            // The batch is full: the whole charge rule for op k (for a
            // branch, its slot's), here, with what the single steps before it
            // would have left.
        charge:
            g_psx_cyc_batch = batch;
            g_dirty_ram_insns_run += (pc - pc0) / 4 - counted;
            counted = (pc - pc0) / 4;
            if (why == STOP_CHARGE_BRANCH) {
                block_mark(b, k, k + 1);
                psx__cyc_charge_cold(1);
                u32 scratch; // the branch's single step goes on with its slot
                interp_exec_after_step(cpu, pc, b->words[k], &scratch);
                batch = g_psx_cyc_batch;
                br = 1;
                pc += 4;
                goto out;
            }
            if (why == STOP_CHARGE_SLOT) {
                const BlockOp& bo = b->ops[k];
                const int t = branch_taken(bo.h, g[bo.a], g[bo.b]);
                g_psx_cyc_batch = batch + 1; // the branch's charge
                block_mark(b, k, k + 2);
                psx__cyc_charge_cold(1);
                charged_alu(cpu, pc + 4, b->words[k + 1]);
                g_dirty_ram_insns_run++; // the slot
                cpu->pc = t ? b->target : pc + 8;
                batch = g_psx_cyc_batch;
                br = 1;
                pc += 4;
                goto out;
            }
            block_mark(b, k, k + 1);
            const u32 services = g_psx_service_runs;
            psx__cyc_charge_cold(1);
            batch = g_psx_cyc_batch;
            room = run_room(batch);
            charged_alu(cpu, pc, b->words[k]);
            pc += 4;
            left--;
            s = k + 1;
            // Device work may have changed what the run and its caller test.
            if (services != g_psx_service_runs || (s == b->n && !b->cont))
                goto out;
            if (s == b->n)
                break;
            if (room == 0 && left && (!ICache || b->tags > s)) {
                // The charge closed the batch: the next op opens it, as block_take would find.
                k = s;
                why = b->branch && k == b->n - 2u ? STOP_CHARGE_BRANCH : STOP_CHARGE_ALU;
                goto charge;
            }
        }
        if (!b->cont || !left)
            break;
    }
out:
    g_psx_cyc_batch = batch;
    g_dirty_ram_insns_run -= counted;
    if (went_on && pc == pc0 && br == 0)
        br = (u32)EXEC_RUN_NEXT; // nothing ran where the gate went on: the caller's loop goes on there
    *branched = (int)br;
    return (pc - pc0) >> 2;
}

u32 exec_run_plain_gated(CPUState* cpu, u32 pc, u32 stop, u32 max, int* branched, const ExecRunGate* gate)
{
    const int icache = g_psx_icache_active;
    if (icache > 0)
        return run_blocks<true>(cpu, pc, stop, max, branched, gate);
    if (icache == 0)
        return run_blocks<false>(cpu, pc, stop, max, branched, gate);
    *branched = 0;
    return 0;
}

u32 exec_run_plain(CPUState* cpu, u32 pc, u32 stop, u32 max, int* branched)
{
    return exec_run_plain_gated(cpu, pc, stop, max, branched, nullptr);
}

