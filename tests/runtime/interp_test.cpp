// The interpreter: a table per opcode class, the exception and delay-slot
// rules, the delayed load of the ROM and low RAM, the call protocol, the
// backdrop scan, and the guest CPU test programs run to completion and
// compared with what their hosted builds computed under qemu-mipsel.

#include "runtime/interp.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "runtime/code_validity.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/icache.h"
#include "runtime/memory.h"
#include "runtime/precise_slice.h"
#include "runtime/traps.h"
#include "tests/common/scratch_dir.h"
#include "tests/fakegen/fakegen.h"
#include "tests/runtime/guest_loader.h"
#include "tests/runtime/mips_encode.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

using namespace mips;



constexpr u32 kPc = 0x80100000u; // game RAM above 64 KiB: no delayed load
constexpr u32 kData = 0x80120000u;

void poke(u32 address, u32 word)
{
    u8* p = memory_get_ram_ptr() + (address & 0x1FFFFCu);
    std::memcpy(p, &word, 4);
}

u32 peek(u32 address) { return fetch_word(address & 0x1FFFFFFFu); }

class InterpTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        cpu = make_cpu();
        cpu.cop0[12] = 0;
        g_psx_icache_active = 0; // the cache model has its own tests
        psx_modes_refresh();
        dirty_ram_ld_delay_discard();
        g_unsupported_seen = 0;
        g_unsupported_reason = nullptr;
        g_dirty_ram_aborts = 0;
        g_psx_call_bail = 0;
        fakegen_reset();
    }
    void TearDown() override
    {
        g_psx_call_bail = 0;
        dirty_ram_ld_delay_discard();
        RuntimeTest::TearDown();
    }
    // Executes one instruction at pc (with the delayed-load handling); the result.
    int exec(u32 pc, u32 insn)
    {
        next = 0;
        return exec_one_fetched(&cpu, pc, insn, &next);
    }
    u32 next = 0;
};

// ---- arithmetic, logic, shifts and immediates ----

struct AluCase {
    const char* name;
    u32 insn;
    u32 t0, t1; // operands in rs = t0 and rt = t1
    u32 dest;
    u32 want;
};

const AluCase kAlu[] = {
    {"ADD overflows silently", R(0x20, T0, T1, T2), 0x7FFFFFFF, 1, T2, 0x80000000},
    {"ADDU wraps", R(0x21, T0, T1, T2), 0xFFFFFFFF, 2, T2, 1},
    {"SUB overflows silently", R(0x22, T0, T1, T2), 0x80000000, 1, T2, 0x7FFFFFFF},
    {"SUBU", R(0x23, T0, T1, T2), 1, 2, T2, 0xFFFFFFFF},
    {"AND", R(0x24, T0, T1, T2), 0xF0F0F0F0, 0xFF00FF00, T2, 0xF000F000},
    {"OR", R(0x25, T0, T1, T2), 0xF0F0F0F0, 0x0F, T2, 0xF0F0F0FF},
    {"XOR", R(0x26, T0, T1, T2), 0xFFFF0000, 0xFF00FF00, T2, 0x00FFFF00},
    {"NOR", R(0x27, T0, T1, T2), 0xF0F0F0F0, 0x0F0F0000, T2, 0x00000F0F},
    {"SLT is signed", R(0x2A, T0, T1, T2), 0xFFFFFFFF, 1, T2, 1},
    {"SLTU is unsigned", R(0x2B, T0, T1, T2), 0xFFFFFFFF, 1, T2, 0},
    {"SLL", R(0x00, 0, T1, T2, 4), 0, 0x8000000F, T2, 0x000000F0},
    {"SRL", R(0x02, 0, T1, T2, 31), 0, 0x80000000, T2, 1},
    {"SRA", R(0x03, 0, T1, T2, 31), 0, 0x80000000, T2, 0xFFFFFFFF},
    {"SLLV uses rs AND 31", R(0x04, T0, T1, T2), 33, 1, T2, 2},
    {"SRLV", R(0x06, T0, T1, T2), 0xFFFFFFE4, 0x80000000, T2, 0x08000000},
    {"SRAV", R(0x07, T0, T1, T2), 8, 0x80000000, T2, 0xFF800000},
    {"ADDI overflows silently", I(0x08, T0, T2, 1), 0x7FFFFFFF, 0, T2, 0x80000000},
    {"ADDIU sign-extends", I(0x09, T0, T2, 0xFFFF), 5, 0, T2, 4},
    {"SLTI is signed", I(0x0A, T0, T2, 0xFFFC), 0xFFFFFFFB, 0, T2, 1},
    {"SLTI puts -1 below 1", I(0x0A, T0, T2, 1), 0xFFFFFFFF, 0, T2, 1},
    {"SLTIU compares the extended immediate unsigned", I(0x0B, T0, T2, 0xFFFF), 0xFFFFFFFE, 0, T2, 1},
    {"ANDI zero-extends", I(0x0C, T0, T2, 0x8000), 0xFFFFFFFF, 0, T2, 0x8000},
    {"ORI", I(0x0D, T0, T2, 0x8001), 0x10000, 0, T2, 0x18001},
    {"XORI", I(0x0E, T0, T2, 0xFFFF), 0xFFFFFFFF, 0, T2, 0xFFFF0000},
    {"LUI", I(0x0F, 0, T2, 0x8000), 0, 0, T2, 0x80000000},
    {"register 0 stays 0", R(0x21, T0, T1, ZERO), 1, 2, ZERO, 0},
    {"SYNC does nothing", 0x0000000F, 1, 2, T2, 0x5EED},
};

TEST_F(InterpTest, AluTable)
{
    for (const AluCase& c : kAlu) {
        SCOPED_TRACE(c.name);
        cpu.gpr[T0] = c.t0;
        cpu.gpr[T1] = c.t1;
        cpu.gpr[T2] = 0x5EED;
        const u32 sr = cpu.cop0[12], cause = cpu.cop0[13];
        EXPECT_EQ(exec(kPc, c.insn), 0);
        EXPECT_EQ(next, kPc + 4);
        EXPECT_EQ(cpu.gpr[c.dest], c.want);
        EXPECT_EQ(cpu.cop0[12], sr);
        EXPECT_EQ(cpu.cop0[13], cause);
    }
}

// The short path of plain ALU instructions and branches leaves exactly what
// the full body leaves: registers, countdowns, load commit, pc and cycles.
TEST_F(InterpTest, ShortPathLeavesWhatTheFullBodyLeaves)
{
    std::vector<AluCase> cases(std::begin(kAlu), std::end(kAlu));
    poke(kPc + 4, addiu(T3, T0, 1)); // the branches' delay slot
    const struct {
        const char* name;
        u32 insn, t0, t1;
    } branches[] = {
        {"BEQ taken", beq(T0, T1, 4), 7, 7},      {"BEQ not taken", beq(T0, T1, 4), 7, 8},
        {"BNE taken", bne(T0, T1, -2), 7, 8},     {"BNE not taken", bne(T0, T1, -2), 7, 7},
        {"BLEZ taken", I(0x06, T0, 0, 4), 0, 0},  {"BLEZ not taken", I(0x06, T0, 0, 4), 1, 0},
        {"BGTZ taken", I(0x07, T0, 0, 4), 1, 0},  {"BGTZ not taken", I(0x07, T0, 0, 4), 0x80000000u, 0},
    };
    for (const auto& b : branches)
        cases.push_back(AluCase{b.name, b.insn, b.t0, b.t1, T3, 0});
    for (const AluCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool branch = (c.insn >> 26) >= 4 && (c.insn >> 26) <= 7;
        CPUState start = cpu;
        start.gpr[T0] = c.t0;
        start.gpr[T1] = c.t1;
        start.gpr[T2] = 0x5EED;
        for (u32 r = 0; r < 32; r++)
            start.reg_delay[r] = (u8)(r & 3);
        start.delay_check_reg = T0;
        start.pending_load_reg = T1; // the previous instruction's load commits now
        start.pending_latency = 4;
        const u64 counter = psx_cycle_count;
        const u32 batch = g_psx_cyc_batch, limit = g_psx_cyc_batch_limit;
        CPUState seen[2];
        u64 cycles[2];
        for (int full = 0; full < 2; full++) {
            seen[full] = start;
            psx_cycle_count = counter;
            g_psx_cyc_batch = batch;
            g_psx_cyc_batch_limit = limit;
            u32 n = 0;
            const u64 run_before = g_dirty_ram_insns_run;
            const int r = full ? exec_one_fetched_inner(&seen[full], kPc, c.insn, &n)
                               : exec_one_fetched(&seen[full], kPc, c.insn, &n);
            EXPECT_EQ(r, branch ? 1 : 0);
            EXPECT_EQ(n, kPc + 4);
            EXPECT_EQ(g_dirty_ram_insns_run - run_before, branch ? 1u : 0u);
            cycles[full] = psx_get_cycle_count();
        }
        EXPECT_EQ(std::memcmp(&seen[0], &seen[1], sizeof seen[0]), 0);
        EXPECT_EQ(cycles[0], cycles[1]);
        if (branch) {
            EXPECT_EQ(seen[0].gpr[T3], c.t0 + 1);
        }
    }
}

// A run of plain instructions leaves what running them one at a time through
// exec_one_fetched leaves: registers, countdowns, cycles and batch, the
// executed-pc bitmaps, the instruction count and the next pc; it stops where
// a single instruction would leave the short path or the dispatcher needs
// its checks (a write to ra, a load, stop, max, a slot it cannot run) and
// after a full batch's charge that ran the devices. Cases run in order on one
// program, so a case also checks that the run sees the words changed since
// the one before.
TEST_F(InterpTest, RunOfPlainInstructionsLeavesWhatSingleStepsLeave)
{
    const u32 T7 = 15;
    const u32 alu[] = {
        addiu(T0, T0, 5), R(0x00, 0, T0, T1, 3), R(0x26, T1, T0, T2), R(0x2A, T2, T1, T3), I(0x0F, 0, T4, 0x1234),
        R(0x21, T0, T1, ZERO), R(0x07, T0, T1, T5), R(0x27, T5, T2, T6), I(0x0B, T2, T3, 0xFFFF),
        I(0x0D, T3, T4, 0x8001), R(0x23, T6, T5, T6), bne(T0, T7, -11), R(0x02, 0, T6, T2, 7),
    };
    struct Case {
        const char* name;
        u32 replace_at, replace_with; // one word of the program changed (at 99: none)
        int delays; // 0 quiet, 1 some countdowns still run, 2 a load in flight, 3 the countdown runs
        bool icache, defer;
        u32 batch, limit, stop_words, max;
        u32 gpr0;
        u32 want; // instructions the run takes
    };
    const Case cases[] = {
        {"quiet, through the branch", 99, 0, 0, false, false, 1, 64, 1024, 1000, 0, 12},
        {"countdowns still running", 99, 0, 1, false, false, 1, 64, 1024, 1000, 0, 12},
        {"cache tags hit", 99, 0, 0, true, false, 1, 64, 1024, 1000, 0, 12},
        {"cache miss at word 4", 99, 0, 0, true, false, 1, 64, 1024, 1000, 0, 4},
        {"batch room for 5, the devices due", 99, 0, 0, false, false, 58, 64, 1024, 1000, 0, 6},
        {"batch room for 5, the devices far", 99, 0, 0, false, false, 58, 64, 1024, 1000, 0, 12},
        {"room for the branch but not its slot", 99, 0, 0, false, false, 51, 64, 1024, 1000, 0, 12},
        {"no room for the branch", 99, 0, 0, false, false, 52, 64, 1024, 1000, 0, 12},
        {"running, room for 5", 99, 0, 1, false, false, 58, 64, 1024, 1000, 0, 5},
        {"inside a generated function", 99, 0, 0, false, true, 0, 0, 1024, 1000, 0, 12},
        {"empty batch", 99, 0, 0, false, false, 0, 64, 1024, 1000, 0, 12},
        {"stop at word 6", 99, 0, 0, false, false, 1, 64, 6, 1000, 0, 6},
        {"max 3", 99, 0, 1, false, false, 1, 64, 1024, 3, 0, 3},
        {"ra written at word 3", 3, R(0x21, T0, T1, RA), 0, false, false, 1, 64, 1024, 1000, 0, 3},
        {"load at word 7", 7, lw(T2, 0, T0), 1, false, false, 1, 64, 1024, 1000, 0, 7},
        {"quiet, a load at word 7", 7, lw(T2, 3, T0), 0, false, false, 1, 64, 1024, 1000, 0, 12},
        {"quiet, a misaligned load at word 7", 7, lw(T2, 0, T0), 0, false, false, 1, 64, 1024, 1000, 0, 7},
        {"quiet, a misaligned halfword load at word 7", 7, I(0x21, T0, T2, 0), 0, false, false, 1, 64, 1024, 1000, 0, 7},
        {"quiet, a store at word 7", 7, sw(T2, 0x43, T0), 0, false, false, 1, 64, 1024, 1000, 0, 12},
        {"quiet, a load at word 7, room for 5", 7, lw(T2, 3, T0), 0, false, false, 58, 64, 1024, 1000, 0, 12},
        {"slot writes ra", 12, R(0x25, T6, 0, RA), 0, false, false, 1, 64, 1024, 1000, 0, 11},
        {"slot is a load", 12, lw(T2, 0, T0), 1, false, false, 1, 64, 1024, 1000, 0, 11},
        {"gpr 0 not 0", 99, 0, 0, false, false, 1, 64, 1024, 1000, 0x55, 0},
        {"a load in flight", 99, 0, 2, false, false, 1, 64, 1024, 1000, 0, 0},
        {"the issue's countdown runs", 99, 0, 3, false, false, 1, 64, 1024, 1000, 0, 0},
    };
    auto* pc_bits = g_dirty_ram_exec_pc_bitmap;
    auto* page_bits = g_dirty_ram_exec_page_bitmap;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (u32 i = 0; i < std::size(alu); i++)
            poke(kPc + 4 * i, i == c.replace_at ? c.replace_with : alu[i]);
        CPUState start = cpu;
        for (u32 r = 1; r < 16; r++)
            start.gpr[r] = 0x01010101u * r;
        start.gpr[0] = c.gpr0;
        start.gpr[T7] = 0; // the branch is taken
        start.gpr[T0] = 0x80120000u;
        std::memset(start.reg_delay, 0, sizeof start.reg_delay);
        start.reg_delay[PSX_NO_REG] = 5;
        start.pending_latency = 5;
        start.delay_check_reg = T3;
        start.pending_load_reg = start.last_load_reg = PSX_NO_REG;
        if (c.delays == 1) {
            start.reg_delay[T5] = 2; // cleared where an instruction names them
            start.reg_delay[T6] = 4;
            start.reg_delay[T7] = 3; // by the branch
            start.reg_delay[20] = 3; // never named
        }
        if (c.delays == 2)
            start.pending_load_reg = T1; // the previous instruction's load commits now
        if (c.delays == 3)
            start.reg_delay[T3] = 2; // hides the next issues
        for (u32 i = 0; i < 1024; i++)
            g_psx_icache_tv[i] = kPc + 4 * (i - ((kPc >> 2) & 0x3FF));
        if (std::strstr(c.name, "miss"))
            g_psx_icache_tv[((kPc + 16) >> 2) & 0x3FF] = 1;
        g_psx_icache_gen++; // the tags were written behind the cache's back
        const u64 counter = psx_cycle_count;
        const u64 service = std::strstr(c.name, "far") ? counter + 100000 : psx_next_service_cycle;
        const u32 page = ((kPc & 0x1FFFFFu) >> 12);
        CPUState seen[2];
        u64 cycles[2], run[2];
        u32 batch[2], pc_after[2];
        u8 marks[2][128];
        u32 page_mark[2];
        u32 ran = 0;
        for (int single = 0; single < 2; single++) {
            seen[single] = start;
            psx_cycle_count = counter;
            psx_next_service_cycle = service;
            g_psx_icache_active = c.icache ? 1 : 0;
            psx_modes_refresh();
            g_psx_cyc_bb_defer = c.defer ? 1 : 0;
            g_psx_cyc_batch = c.batch;
            g_psx_cyc_batch_limit = c.limit;
            std::memset(pc_bits + page * 128, 0, 128);
            page_bits[page >> 5] &= ~(1u << (page & 31));
            g_dirty_ram_exec_clear_gen++;
            const u64 run_before = g_dirty_ram_insns_run;
            u32 pc = kPc;
            if (!single) {
                int branched = 0;
                ran = exec_run_plain(&seen[0], kPc, kPc + 4 * c.stop_words, c.max, &branched);
                EXPECT_EQ(ran, c.want);
                pc = branched ? seen[0].pc : kPc + 4 * ran;
            } else {
                for (u32 i = 0; i < ran; i++) {
                    u32 n = 0;
                    pc = exec_one_fetched(&seen[1], pc, peek(pc), &n) ? seen[1].pc : n;
                }
            }
            pc_after[single] = pc;
            batch[single] = g_psx_cyc_batch;
            cycles[single] = psx_get_cycle_count();
            run[single] = g_dirty_ram_insns_run - run_before;
            std::memcpy(marks[single], pc_bits + page * 128, 128);
            page_mark[single] = page_bits[page >> 5] & (1u << (page & 31));
        }
        g_psx_cyc_bb_defer = 0;
        EXPECT_EQ(std::memcmp(&seen[0], &seen[1], sizeof seen[0]), 0);
        EXPECT_EQ(pc_after[0], pc_after[1]);
        EXPECT_EQ(batch[0], batch[1]);
        EXPECT_EQ(cycles[0], cycles[1]);
        EXPECT_EQ(run[0], run[1]);
        EXPECT_EQ(std::memcmp(marks[0], marks[1], 128), 0);
        EXPECT_EQ(page_mark[0], page_mark[1]);
    }
    g_psx_icache_active = 0;
    psx_modes_refresh();
}

// A run computes each plain instruction as the table says and takes each
// branch where it should, quiet or while an earlier load's countdown still
// runs (a register no instruction here names), which takes another path.
TEST_F(InterpTest, RunComputesEachPlainInstructionQuietOrWhileACountdownRuns)
{
    const struct {
        const char* name;
        u32 insn, t0, t1, want_pc;
    } branches[] = {
        {"BEQ taken", beq(T0, T1, 4), 7, 7, kPc + 20},
        {"BEQ not taken", beq(T0, T1, 4), 7, 8, kPc + 8},
        {"BNE taken", bne(T0, T1, -2), 7, 8, kPc - 4},
        {"BNE not taken", bne(T0, T1, -2), 7, 7, kPc + 8},
        {"BLEZ of 0", I(0x06, T0, 0, 4), 0, 0, kPc + 20},
        {"BLEZ of the most negative", I(0x06, T0, 0, 4), 0x80000000u, 0, kPc + 20},
        {"BLEZ of 1", I(0x06, T0, 0, 4), 1, 0, kPc + 8},
        {"BGTZ of 1", I(0x07, T0, 0, 4), 1, 0, kPc + 20},
        {"BGTZ of 0", I(0x07, T0, 0, 4), 0, 0, kPc + 8},
        {"BGTZ of -1", I(0x07, T0, 0, 4), 0xFFFFFFFFu, 0, kPc + 8},
    };
    for (int running = 0; running < 2; running++) {
        const auto start = [&](u32 t0, u32 t1) {
            CPUState c = cpu;
            c.gpr[T0] = t0;
            c.gpr[T1] = t1;
            c.gpr[T2] = 0x5EED;
            std::memset(c.reg_delay, 0, sizeof c.reg_delay);
            c.reg_delay[PSX_NO_REG] = (u8)c.pending_latency;
            c.reg_delay[20] = running ? 3 : 0;
            c.delay_check_reg = T3;
            c.pending_load_reg = c.last_load_reg = PSX_NO_REG;
            g_psx_cyc_batch = 1;
            g_psx_cyc_batch_limit = 64;
            psx_next_service_cycle = psx_cycle_count + 100000;
            return c;
        };
        for (const AluCase& a : kAlu) {
            if (!exec_run_word_plain(a.insn))
                continue;
            SCOPED_TRACE(std::string(a.name) + (running ? ", a countdown runs" : ", quiet"));
            poke(kPc, a.insn);
            CPUState c = start(a.t0, a.t1);
            int branched = -1;
            EXPECT_EQ(exec_run_plain(&c, kPc, kPc + 4, 1, &branched), 1u);
            EXPECT_EQ(branched, 0);
            EXPECT_EQ(c.gpr[a.dest], a.want);
            EXPECT_EQ(c.reg_delay[20], running ? 3 : 0);
        }
        poke(kPc + 4, addiu(T3, T0, 1)); // the slot
        for (const auto& b : branches) {
            SCOPED_TRACE(std::string(b.name) + (running ? ", a countdown runs" : ", quiet"));
            poke(kPc, b.insn);
            CPUState c = start(b.t0, b.t1);
            int branched = -1;
            EXPECT_EQ(exec_run_plain(&c, kPc, kPc + 8, 2, &branched), 1u);
            EXPECT_EQ(branched, 1);
            EXPECT_EQ(c.pc, b.want_pc);
            EXPECT_EQ(c.gpr[T3], b.t0 + 1);
        }
    }
}

// Runs limit instructions from kPc on c, as block runs through a gate that
// only counts and goes on quietly while instructions are left (the bench's
// loop does so), or as single steps; where it ended and how many it ran.
struct Driven {
    u32 pc, done;
};
Driven drive_from_kpc(CPUState* c, bool single, u32 limit)
{
    struct Drive {
        u32 pc, done, limit;
    };
    auto gate_fn = [](void* ctx, CPUState* cpu, u32, u32, u32 ran, u32* stop, u32* max) {
        Drive& d = *static_cast<Drive*>(ctx);
        d.done += ran;
        d.pc = cpu->pc;
        if (d.done >= d.limit)
            return (int)EXEC_RUN_NEXT;
        *stop = (d.pc | 0xFFFu) + 1u;
        *max = d.limit - d.done;
        return (int)EXEC_RUN_GO_ON_QUIET;
    };
    Drive d{kPc, 0, limit};
    const ExecRunGate gate{gate_fn, &d};
    while (d.done < d.limit) {
        const u32 insn = peek(d.pc);
        u32 next;
        if (!single && exec_run_may_start(c, insn)) {
            int branched;
            const u32 k = exec_run_plain_gated(c, d.pc, (d.pc | 0xFFFu) + 1u, d.limit - d.done, &branched, &gate);
            if (branched < EXEC_RUN_NEXT) {
                d.pc = branched ? c->pc : d.pc + 4 * k;
                d.done += k;
            }
            if (k || branched >= EXEC_RUN_NEXT)
                continue;
        }
        d.pc = exec_one_fetched(c, d.pc, insn, &next) ? c->pc : next;
        d.done++;
    }
    return {d.pc, d.done};
}

// A gated run, whose gate only counts and goes on quietly (as the bench's
// loop does), leaves what single steps leave over a loop of one block that
// runs through many full batches: every pass handed to the gate, the
// batch's close and reopen charged inside passes (at an ALU op, a load, the
// branch or its slot, as the batch's start varies), and with the devices
// due now and then, the run ending after a charge that ran them. The body
// counts t0 up to 300 and then falls through to its last word.
void expect_gated_loop_as_single_steps(const CPUState& cpu, const std::vector<u32>& body)
{
    const u32 exit_pc = kPc + 4 * (u32)(body.size() - 1);
    for (u32 phase = 0; phase < 12; phase++) {
        // Each start of the batch puts its ends at other ops of the pass.
        const bool devices_near = phase & 1;
        const u32 batch0 = 1 + phase / 2;
        SCOPED_TRACE(std::string(devices_near ? "the devices due every 100 cycles" : "the devices far") +
                     ", batch " + std::to_string(batch0));
        for (u32 i = 0; i < body.size(); i++)
            poke(kPc + 4 * i, body[i]);
        CPUState start = cpu;
        start.gpr[A0] = kData;
        start.last_load_reg = PSX_NO_REG; // the countdowns quiet: a run can start at once
        const u64 counter = psx_cycle_count;
        u8 data[2][0x1000], data0[0x1000];
        u8* const ram_data = memory_get_ram_ptr() + (kData & 0x1FFFFFu);
        for (u32 i = 0; i < sizeof data0; i++)
            data0[i] = (u8)(i * 37 + 11);
        CPUState seen[2];
        u64 cycles[2], run[2];
        u32 batch[2], limit[2];
        u8 marks[2][128];
        const u32 page = (kPc & 0x1FFFFFu) >> 12;
        for (int single = 0; single < 2; single++) {
            seen[single] = start;
            std::memcpy(ram_data, data0, sizeof data0);
            psx_cycle_count = counter;
            psx_next_service_cycle = counter + (devices_near ? 100 : 1000000);
            g_psx_cyc_batch = batch0;
            g_psx_cyc_batch_limit = 64;
            std::memset(g_dirty_ram_exec_pc_bitmap + page * 128, 0, 128);
            g_dirty_ram_exec_clear_gen++;
            const u64 run_before = g_dirty_ram_insns_run;
            EXPECT_EQ(drive_from_kpc(&seen[single], single, 300 * (u32)(body.size() - 2)).pc, exit_pc);
            cycles[single] = psx_get_cycle_count();
            batch[single] = g_psx_cyc_batch;
            limit[single] = g_psx_cyc_batch_limit;
            run[single] = g_dirty_ram_insns_run - run_before;
            std::memcpy(marks[single], g_dirty_ram_exec_pc_bitmap + page * 128, 128);
            std::memcpy(data[single], ram_data, sizeof data0);
        }
        EXPECT_EQ(seen[0].gpr[T0], 300u);
        EXPECT_EQ(std::memcmp(&seen[0], &seen[1], sizeof seen[0]), 0);
        EXPECT_EQ(cycles[0], cycles[1]);
        EXPECT_EQ(batch[0], batch[1]);
        EXPECT_EQ(limit[0], limit[1]);
        EXPECT_EQ(run[0], run[1]);
        EXPECT_EQ(std::memcmp(marks[0], marks[1], 128), 0);
        EXPECT_EQ(std::memcmp(data[0], data[1], sizeof data0), 0);
    }
}

TEST_F(InterpTest, GatedRunThroughALoopLeavesWhatSingleStepsLeave)
{
    expect_gated_loop_as_single_steps(cpu, {
        addiu(T0, T0, 1), R(0x26, T1, T0, T1), R(0x21, T2, T1, T2), I(0x0A, T0, T3, 300),
        bne(T3, ZERO, -5), R(0x00, 0, T0, T4, 2), // the slot: sll t4, t0, 2
        I(0x20, A0, T5, 0),                       // lb, which no run takes: a run ends before it
    });
}

// A loop of one block whose passes the gate lets go on with max = what is left
// of a limit: for every start of the batch and every limit, the run takes no
// more instructions than single steps would, also when the batch fills at
// exactly the last instruction allowed (its charge at an ALU op counts).
TEST_F(InterpTest, LoopPassesTakeNoMoreThanTheirLimit)
{
    const std::vector<u32> body = {addiu(T0, T0, 1), addiu(T1, T1, 1), addiu(T2, T2, 1), addiu(T3, T3, 1),
                                   addiu(T4, T4, 1), bne(T0, ZERO, -6), addiu(T5, T5, 1)};
    for (u32 i = 0; i < body.size(); i++)
        poke(kPc + 4 * i, body[i]);
    CPUState start = cpu;
    start.last_load_reg = PSX_NO_REG;
    start.gpr[T0] = 1;
    int differing = 0;
    for (u32 batch0 = 1; batch0 < 63; batch0++)
        for (u32 limit = 7; limit < 40; limit++) {
            CPUState seen[2];
            u64 cycles[2];
            u32 done[2];
            for (int single = 0; single < 2; single++) {
                seen[single] = start;
                psx_cycle_count = 1000;
                psx_next_service_cycle = 1000 + 1000000;
                g_psx_cyc_batch = batch0;
                g_psx_cyc_batch_limit = 64;
                done[single] = drive_from_kpc(&seen[single], single, limit).done;
                cycles[single] = psx_get_cycle_count();
            }
            const bool same = std::memcmp(&seen[0], &seen[1], sizeof seen[0]) == 0 && cycles[0] == cycles[1] &&
                              done[0] == done[1];
            if (!same && differing++ < 3)
                ADD_FAILURE() << "batch " << batch0 << ", limit " << limit << ": the run took " << done[0]
                              << " instructions, single steps " << done[1];
        }
    EXPECT_EQ(differing, 0);
}

// The same with loads and stores in the loop: a load whose value the next
// instruction uses (its issue free in the load's shadow), back-to-back
// loads, halfword and byte accesses and stores to another page; the OR
// ends each pass with the countdowns quiet, so that passes follow passes
// inside the run.
TEST_F(InterpTest, GatedRunThroughALoopWithLoadsAndStoresLeavesWhatSingleStepsLeave)
{
    const u32 T7 = 15, T8 = 24;
    expect_gated_loop_as_single_steps(cpu, {
        addiu(T0, T0, 1),          R(0x00, 0, T0, T1, 2), I(0x0C, T1, T1, 0x3FC), R(0x21, A0, T1, T2),
        lw(T3, 0, T2),             R(0x21, T4, T3, T4),   sw(T4, 0x400, T2),      I(0x21, T2, T5, 2),
        lw(T6, 4, T2),             R(0x23, T6, T5, T7),   I(0x28, T2, T7, 0x401), I(0x25, T2, T8, 0x402),
        I(0x29, T2, T8, 0x406),    R(0x25, T8, ZERO, T8), I(0x0A, T0, T3, 300),  bne(T3, ZERO, -16),
        R(0x00, 0, T0, T4, 2),     I(0x20, A0, T5, 0),
    });
}

// A run that starts on an empty batch (as after an interrupt check's flush)
// opens it as the first single step would and closes it at the same
// instruction, wherever the devices are due: at once, one or two cycles on,
// inside the first batch or past it.
TEST_F(InterpTest, RunFromAnEmptyBatchChargesAsSingleSteps)
{
    for (u32 i = 0; i < 150; i++)
        poke(kPc + 4 * i, addiu(T0, T0, 1));
    for (const u64 due : {0ull, 1ull, 2ull, 3ull, 40ull, 63ull, 64ull, 65ull, 100ull, 1000000ull}) {
        SCOPED_TRACE("devices due in " + std::to_string(due));
        const CPUState start = cpu;
        const u64 counter = psx_cycle_count;
        CPUState seen[2];
        u64 cycles[2];
        u32 batch[2], limit[2];
        for (int single = 0; single < 2; single++) {
            seen[single] = start;
            seen[single].last_load_reg = PSX_NO_REG; // the countdowns quiet
            psx_cycle_count = counter;
            psx_next_service_cycle = counter + due;
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            u32 pc = kPc, done = 0;
            while (done < 140) {
                int branched = 0;
                const u32 k = single ? 0 : exec_run_plain(&seen[0], pc, kPc + 0x1000, 140 - done, &branched);
                if (k == 0) {
                    u32 next = pc + 4;
                    exec_one_fetched(&seen[single], pc, peek(pc), &next);
                    pc = next;
                    done++;
                }
                pc += 4 * k;
                done += k;
            }
            cycles[single] = psx_get_cycle_count();
            batch[single] = g_psx_cyc_batch;
            limit[single] = g_psx_cyc_batch_limit;
        }
        EXPECT_EQ(seen[0].gpr[T0], start.gpr[T0] + 140);
        EXPECT_EQ(std::memcmp(&seen[0], &seen[1], sizeof seen[0]), 0);
        EXPECT_EQ(cycles[0], cycles[1]);
        EXPECT_EQ(batch[0], batch[1]);
        EXPECT_EQ(limit[0], limit[1]);
    }
}

// A run remembers its block's cache tags; a fill that evicts the block's
// line, or a restored cache, must make it look again and stop at the miss.
TEST_F(InterpTest, RunStopsAtALineTheCacheNoLongerHolds)
{
    for (u32 i = 0; i < 8; i++)
        poke(kPc + 4 * i, addiu(T0, T0, 1));
    cpu.last_load_reg = PSX_NO_REG; // the countdowns quiet
    psx_icache_reset();
    g_psx_icache_active = 1;
    psx_modes_refresh();
    const std::vector<u32> cold(g_psx_icache_tv, g_psx_icache_tv + PSX_ICACHE_SLOTS);
    auto warm = [&] {
        psx_icache_fetch(&cpu, kPc);
        psx_icache_fetch(&cpu, kPc + 16);
    };
    auto run = [&] {
        int branched = 0;
        return exec_run_plain(&cpu, kPc, kPc + 32, 100, &branched);
    };
    warm();
    EXPECT_EQ(run(), 8u);
    psx_icache_restore(reinterpret_cast<const u8*>(cold.data()));
    EXPECT_EQ(run(), 0u);
    warm();
    EXPECT_EQ(run(), 8u);
    psx_icache_fetch(&cpu, kPc + 0x1000); // the same slots, another line of memory
    EXPECT_EQ(run(), 0u);
    g_psx_icache_active = 0;
    psx_modes_refresh();
}

// A run takes a store only outside its own page: one that rewrites the
// run's next words is left to its single step, and the word it wrote runs.
TEST_F(InterpTest, RunStopsBeforeAStoreIntoItsOwnPage)
{
    const u32 replaced = addiu(T0, T0, 100);
    guest_code(kPc, {addiu(T0, T0, 1), sw(T1, 12, T2), sw(T1, 0x20, A0), addiu(T0, T0, 2), lw(T3, 0, T2)});
    cpu.gpr[T1] = replaced;
    cpu.gpr[T2] = kPc;
    cpu.gpr[A0] = kData;
    cpu.last_load_reg = PSX_NO_REG; // the countdowns quiet
    psx_next_service_cycle = psx_cycle_count + 100000; // and the batch open, with room
    g_psx_cyc_batch = 1;
    g_psx_cyc_batch_limit = 64;
    int branched = 0;
    EXPECT_EQ(exec_run_plain(&cpu, kPc, kPc + 0x1000, 100, &branched), 1u);
    u32 next = 0;
    EXPECT_EQ(exec_one_fetched(&cpu, kPc + 4, peek(kPc + 4), &next), 0);
    EXPECT_EQ(peek(kPc + 12), replaced);
    // The store to the data page and the rewritten word both run in the next run.
    EXPECT_EQ(exec_run_plain(&cpu, kPc + 8, kPc + 0x1000, 2, &branched), 2u);
    EXPECT_EQ(cpu.gpr[T0], 101u);
    EXPECT_EQ(peek(kData + 0x20), replaced);
}

// A branch in a page's last word has its slot in the next page: whatever a
// run does with the pair, the slot that runs is the word really there, not
// the first word of the branch's page.
TEST_F(InterpTest, BranchInAPagesLastWordRunsTheSlotOfTheNextPage)
{
    const u32 last = kPc + 0xFFC;
    guest_code(kPc, {addiu(T1, T1, 50)});
    guest_code(last, {bne(T0, ZERO, 4), addiu(T1, T1, 1)});
    cpu.gpr[T0] = 1;
    cpu.gpr[T1] = 0;
    cpu.last_load_reg = PSX_NO_REG; // the countdowns quiet
    psx_next_service_cycle = psx_cycle_count + 100000;
    g_psx_cyc_batch = 1;
    g_psx_cyc_batch_limit = 64;
    int branched = 0;
    u32 pc = last;
    if (exec_run_plain(&cpu, last, last + 8, 2, &branched) == 0) {
        u32 next = 0;
        pc = exec_one_fetched(&cpu, last, peek(last), &next) ? cpu.pc : next;
    } else {
        EXPECT_EQ(branched, 1);
        pc = cpu.pc;
    }
    EXPECT_EQ(cpu.gpr[T1], 1u);
    EXPECT_EQ(pc, last + 4 + 16);
}

// ---- multiply and divide ----

struct MulDivCase {
    const char* name;
    u32 funct;
    u32 a, b;
    u32 hi, lo;
    u32 latency;
};

const MulDivCase kMulDiv[] = {
    {"DIV of -5 by 0", 0x1A, 0xFFFFFFFB, 0, 0xFFFFFFFB, 1, 37},
    {"DIV of 5 by 0", 0x1A, 5, 0, 5, 0xFFFFFFFF, 37},
    {"DIV of 0 by 0", 0x1A, 0, 0, 0, 0xFFFFFFFF, 37},
    {"DIV 0x80000000 / -1", 0x1A, 0x80000000, 0xFFFFFFFF, 0, 0x80000000, 37},
    {"DIV truncates toward zero", 0x1A, 0xFFFFFFF9, 2, 0xFFFFFFFF, 0xFFFFFFFD, 37},
    {"DIVU by 0", 0x1B, 7, 0, 7, 0xFFFFFFFF, 37},
    {"DIVU", 0x1B, 0xFFFFFFFF, 2, 1, 0x7FFFFFFF, 37},
    {"MULT -1 * -1", 0x18, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1, 7},
    {"MULT 0x80000000 squared", 0x18, 0x80000000, 0x80000000, 0x40000000, 0, 14},
    {"MULT by a 12-bit operand", 0x18, 0x800, 3, 0, 0x1800, 10},
    {"MULTU 0xFFFFFFFF squared", 0x19, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 1, 14},
};

TEST_F(InterpTest, MulDivTableSetsHiLoAndTheReadyCycle)
{
    for (const MulDivCase& c : kMulDiv) {
        SCOPED_TRACE(c.name);
        cpu.gpr[T0] = c.a;
        cpu.gpr[T1] = c.b;
        EXPECT_EQ(exec(kPc, R(c.funct, T0, T1, 0)), 0);
        EXPECT_EQ(cpu.hi, c.hi);
        EXPECT_EQ(cpu.lo, c.lo);
        EXPECT_EQ(cpu.muldiv_ready_cycle, psx_cycle_count + c.latency);
    }
    // MFHI and MFLO wait for the result; MTHI and MTLO write it.
    cpu.gpr[T0] = 0x1234;
    exec(kPc, R(0x11, T0, 0, 0));
    exec(kPc, R(0x13, T0, 0, 0));
    const u64 ready = cpu.muldiv_ready_cycle;
    EXPECT_EQ(exec(kPc, R(0x10, 0, 0, T2)), 0);
    EXPECT_EQ(cpu.gpr[T2], 0x1234u);
    EXPECT_GE(psx_cycle_count, ready - 1);
    exec(kPc, R(0x12, 0, 0, T3));
    EXPECT_EQ(cpu.gpr[T3], 0x1234u);
}

// ---- loads and stores ----

TEST_F(InterpTest, LoadsExtendAndStoresWriteThroughTheBus)
{
    poke(kData, 0x80FF7F01);
    cpu.gpr[A0] = kData;
    struct {
        u32 insn;
        u32 want;
    } loads[] = {
        {I(0x20, A0, T0, 3), 0xFFFFFF80}, {I(0x24, A0, T0, 3), 0x80},       {I(0x20, A0, T0, 1), 0x7F},
        {I(0x21, A0, T0, 2), 0xFFFF80FF}, {I(0x25, A0, T0, 2), 0x80FF},     {I(0x23, A0, T0, 0), 0x80FF7F01},
        {I(0x22, A0, T0, 1), 0x7F01BEEF}, {I(0x26, A0, T0, 2), 0xDEAD80FF},
    };
    for (const auto& l : loads) {
        SCOPED_TRACE(l.insn);
        cpu.gpr[T0] = 0xDEADBEEF;
        EXPECT_EQ(exec(kPc, l.insn), 0);
        EXPECT_EQ(cpu.gpr[T0], l.want);
    }
    cpu.gpr[T1] = 0xA1B2C3D4;
    exec(kPc + 8, I(0x28, A0, T1, 5));  // SB
    exec(kPc + 12, I(0x29, A0, T1, 6)); // SH
    EXPECT_EQ(peek(kData + 4), 0xC3D4D400u);
    EXPECT_EQ(g_debug_last_store_pc, kPc + 12);
    exec(kPc, I(0x2B, A0, T1, 8)); // SW
    exec(kPc, I(0x2A, A0, T1, 9)); // SWL at offset 1 keeps the upper halfword
    EXPECT_EQ(peek(kData + 8), 0xA1B2A1B2u);
}

struct AddressErrorCase {
    const char* name;
    u32 insn;
    u32 bad;  // the faulting address
    u32 code; // 4 load or jump target, 5 store
};

constexpr u32 A2 = 6;

const AddressErrorCase kAddressErrors[] = {
    {"LW at low bits 2", I(0x23, A0, T0, 2), kData + 2, 4},
    {"LW at low bits 1", I(0x23, A0, T0, 1), kData + 1, 4},
    {"LW at low bits 3", I(0x23, A0, T0, 3), kData + 3, 4},
    {"LH at an odd address", I(0x21, A0, T0, 1), kData + 1, 4},
    {"LHU at an odd address", I(0x25, A0, T0, 3), kData + 3, 4},
    {"SW at low bits 1", I(0x2B, A0, T0, 1), kData + 1, 5},
    {"SW at low bits 2", I(0x2B, A0, T0, 2), kData + 2, 5},
    {"SH at an odd address", I(0x29, A0, T0, 3), kData + 3, 5},
    {"JR to a misaligned target", R(0x08, A1, 0, 0), kData + 2, 4},
    {"JALR to a misaligned target", R(0x09, A1, 0, RA), kData + 2, 4},
    {"JR to a target with low bits 1", R(0x08, A2, 0, 0), kData + 1, 4},
    {"JALR to a target with low bits 1", R(0x09, A2, 0, RA), kData + 1, 4},
};

TEST_F(InterpTest, AddressErrorsRaiseTheGuestException)
{
    for (int bev = 0; bev < 2; bev++) {
        for (const AddressErrorCase& c : kAddressErrors) {
            SCOPED_TRACE(c.name);
            poke(kData, 0x11223344);
            poke(kPc + 4, I(0x09, ZERO, T2, 1)); // a delay slot that must not run
            cpu.gpr[A0] = kData;
            cpu.gpr[A1] = kData + 2;
            cpu.gpr[A2] = kData + 1;
            cpu.gpr[T0] = 0x5555AAAA;
            cpu.gpr[T2] = 0;
            cpu.gpr[RA] = 0x77;
            cpu.cop0[12] = (bev ? 0x00400000u : 0) | 0x0D;
            cpu.cop0[13] = 0x80000300u;
            EXPECT_EQ(exec(kPc, c.insn), 1);
            EXPECT_EQ(cpu.pc, bev ? 0xBFC00180u : 0x80000080u);
            EXPECT_EQ(cpu.cop0[8], c.bad);
            EXPECT_EQ(cpu.cop0[14], kPc);
            EXPECT_EQ(cpu.cop0[13], 0x00000300u | (c.code << 2)); // BD clear, IP kept
            EXPECT_EQ(cpu.cop0[12], (bev ? 0x00400000u : 0) | 0x34);
            EXPECT_EQ(cpu.gpr[T0], 0x5555AAAAu);
            EXPECT_EQ(cpu.gpr[T2], 0u);
            EXPECT_EQ(cpu.gpr[RA], 0x77u);
            EXPECT_EQ(peek(kData), 0x11223344u);
        }
    }
}

TEST_F(InterpTest, FaultInADelaySlotWinsOverTheBranch)
{
    // The handler sees the branch as EPC with BD set, so its return runs the branch again.
    poke(kPc + 4, I(0x23, A0, T0, 2));
    cpu.gpr[A0] = kData;
    EXPECT_EQ(exec(kPc, I(0x04, ZERO, ZERO, 0x10)), 1);
    EXPECT_EQ(cpu.pc, 0x80000080u);
    EXPECT_EQ(cpu.cop0[14], kPc);
    EXPECT_EQ(cpu.cop0[13] >> 31, 1u);
    EXPECT_EQ(cpu.cop0[8], kData + 2);
}

// ---- coprocessor 0 ----

TEST_F(InterpTest, MoveToCauseChangesOnlyTheSoftwareInterruptBits)
{
    cpu.cop0[13] = 0x00000010;
    cpu.gpr[T0] = 0xFFFFFFFF;
    EXPECT_EQ(exec(kPc, COP0(4, T0, 13)), 0);
    EXPECT_EQ(cpu.cop0[13], 0x00000310u);
    cpu.gpr[T0] = 0;
    exec(kPc, COP0(4, T0, 13));
    EXPECT_EQ(cpu.cop0[13], 0x00000010u);
    // Any other register takes the whole value.
    cpu.gpr[T0] = 0x1234;
    exec(kPc, COP0(4, T0, 3));
    EXPECT_EQ(cpu.cop0[3], 0x1234u);
}

TEST_F(InterpTest, MoveFromCop0IsAPendingLoadAndRfePopsTheModeStack)
{
    cpu.cop0[12] = 0x0000003C;
    EXPECT_EQ(exec(kPc, COP0(0, T1, 12)), 0);
    EXPECT_EQ(cpu.gpr[T1], 0x3Cu);
    EXPECT_EQ(cpu.pending_load_reg, T1);
    EXPECT_EQ(cpu.pending_latency, 0u);
    EXPECT_EQ(exec(kPc, COP0(0x10, 0, 0) | 0x10), 0);
    EXPECT_EQ(cpu.cop0[12], 0x3Fu);
}

// ---- branches, jumps and delay slots ----

TEST_F(InterpTest, BranchesRunTheirDelaySlotEitherWay)
{
    poke(kPc + 4, I(0x09, T2, T2, 1)); // ADDIU t2, t2, 1
    struct {
        const char* name;
        u32 insn;
        u32 t0;
        u32 want_pc;
    } cases[] = {
        {"BEQ not taken", I(0x04, T0, ZERO, 0x10), 1, kPc + 8},
        {"BEQ taken", I(0x04, T0, ZERO, 0x10), 0, kPc + 4 + 0x40},
        {"BNE backwards", I(0x05, T0, ZERO, 0xFFFE), 1, kPc - 4},
        {"BLEZ of 0", I(0x06, T0, 0, 3), 0, kPc + 16},
        {"BGTZ of -1", I(0x07, T0, 0, 3), 0xFFFFFFFF, kPc + 8},
        {"BLTZ of -1", I(0x01, T0, 0, 3), 0xFFFFFFFF, kPc + 16},
        {"BGEZ of 0", I(0x01, T0, 1, 3), 0, kPc + 16},
        {"J", J(0x02, 0x00123450), 0, 0x80123450},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cpu.gpr[T0] = c.t0;
        cpu.gpr[T2] = 0;
        EXPECT_EQ(exec(kPc, c.insn), 1);
        EXPECT_EQ(cpu.pc, c.want_pc);
        EXPECT_EQ(cpu.gpr[T2], 1u);
    }
    // The linking branches link whether taken or not, before the delay slot.
    poke(kPc + 4, R(0x21, RA, ZERO, T2)); // ADDU t2, ra, zero
    cpu.gpr[T0] = 0;
    EXPECT_EQ(exec(kPc, I(0x01, T0, 0x10, 3)), 1); // BLTZAL not taken
    EXPECT_EQ(cpu.pc, kPc + 8);
    EXPECT_EQ(cpu.gpr[RA], kPc + 8);
    EXPECT_EQ(cpu.gpr[T2], kPc + 8);
}

TEST_F(InterpTest, BranchInADelaySlotIsRefused)
{
    poke(kPc + 4, I(0x04, ZERO, ZERO, 0x100)); // BEQ in the slot
    EXPECT_EQ(exec(kPc, I(0x05, ZERO, ZERO, 0x10)), 1); // BNE, not taken
    EXPECT_EQ(cpu.pc, kPc + 8);
    EXPECT_EQ(g_unsupported_seen, 1);
    EXPECT_STREQ(g_unsupported_reason, "control-transfer in delay slot");
    EXPECT_EQ(g_unsupported_pc, kPc + 4);
    EXPECT_EQ(g_unsupported_insn, I(0x04, ZERO, ZERO, 0x100));
    EXPECT_EQ(g_dirty_ram_aborts, 1u);
}

TEST_F(InterpTest, JalrLinksIntoRdAndOnlyRegister31KeepsTheCallContract)
{
    // The compiled callee returns with a moved stack pointer.
    static std::vector<u8> text(0x200, 0);
    dirty_ram_register_text_image(0x10000, text.data(), (u32)text.size());
    fakegen_set_hook(FAKEGEN_GAME_FN2, [](CPUState* c) { c->gpr[SP] += 16; });
    cpu.gpr[T0] = FAKEGEN_GAME_FN2;
    cpu.gpr[SP] = 0x801FFF00;

    EXPECT_EQ(exec(kPc, R(0x09, T0, 0, A1)), 0); // JALR a1, t0
    EXPECT_EQ(next, kPc + 8);
    EXPECT_EQ(cpu.gpr[A1], kPc + 8);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(fakegen_log_count, 1u);

    cpu.gpr[SP] = 0x801FFF00;
    cpu.gpr[RA] = 0;
    const u64 bails = g_psx_bail_first;
    EXPECT_EQ(exec(kPc, R(0x09, T0, 0, 0)), 1); // JALR t0: links ra, contract broken
    EXPECT_EQ(g_psx_call_bail, 1);
    EXPECT_EQ(cpu.pc, kPc + 8);
    EXPECT_EQ(g_psx_bail_first, bails + 1);
    g_psx_call_bail = 0;
}

TEST_F(InterpTest, JalRunsACompiledCalleeAndContinuesAfterIt)
{
    static std::vector<u8> text(0x200, 0);
    dirty_ram_register_text_image(0x10000, text.data(), (u32)text.size());
    cpu.gpr[SP] = 0x801FFF00;
    EXPECT_EQ(exec(kPc, J(0x03, FAKEGEN_GAME_FN2)), 0);
    EXPECT_EQ(next, kPc + 8);
    EXPECT_EQ(cpu.gpr[RA], kPc + 8);
    EXPECT_EQ(cpu.pc, 0u);
    ASSERT_EQ(fakegen_log_count, 1u);
    EXPECT_EQ(fakegen_log[0], FAKEGEN_GAME_FN2);

    // A callee that comes back elsewhere raises the call bail.
    fakegen_set_hook(FAKEGEN_GAME_FN2, [](CPUState* c) { c->gpr[RA] = 0x80100400u; });
    const u64 bails = g_psx_bail_first;
    EXPECT_EQ(exec(kPc, J(0x03, FAKEGEN_GAME_FN2)), 1);
    EXPECT_EQ(g_psx_call_bail, 1);
    EXPECT_EQ(cpu.pc, 0x80100400u);
    EXPECT_EQ(g_psx_bail_first, bails + 1); // raised and recorded in the ledger
    g_psx_call_bail = 0;

    // Dirty code without a native form is interpreted: control goes to the callee.
    poke(0x80110000u, I(0x09, ZERO, T0, 1));
    EXPECT_EQ(exec(kPc, J(0x03, 0x80110000u)), 1);
    EXPECT_EQ(cpu.pc, 0x80110000u);
}

// ---- the delayed load of the BIOS ROM and the low 64 KiB ----

TEST_F(InterpTest, LoadsInTheDelayedRegionsArriveOneInstructionLate)
{
    poke(kData, 0x1234);
    struct {
        const char* name;
        u32 pc;
        bool delayed;
    } regions[] = {{"BIOS ROM", 0xBFC00100u, true}, {"low RAM", 0x80008000u, true}, {"game RAM", kPc, false}};
    for (const auto& r : regions) {
        SCOPED_TRACE(r.name);
        cpu.gpr[A0] = kData;
        cpu.gpr[T0] = 7;
        exec(r.pc, I(0x23, A0, T0, 0));          // LW t0, 0(a0)
        exec(r.pc + 4, R(0x21, T0, ZERO, T1));   // ADDU t1, t0, zero
        exec(r.pc + 8, R(0x21, T0, ZERO, T2));   // ADDU t2, t0, zero
        EXPECT_EQ(cpu.gpr[T1], r.delayed ? 7u : 0x1234u);
        EXPECT_EQ(cpu.gpr[T2], 0x1234u);
    }
    // LWL right after LW into the same register merges with the loaded value.
    poke(kData + 4, 0xAABBCCDD);
    cpu.gpr[T0] = 7;
    exec(0xBFC00200u, I(0x23, A0, T0, 0)); // LW t0 = 0x00001234
    exec(0xBFC00204u, I(0x22, A0, T0, 5)); // LWL t0, 5(a0): offset 1 keeps the low halfword
    EXPECT_EQ(dirty_ram_ld_delay_flush(cpu.gpr), (int)T0);
    EXPECT_EQ(cpu.gpr[T0], 0xCCDD1234u);
    // The dispatcher commits a pending load before it leaves.
    cpu.gpr[T1] = 0;
    exec(0xBFC00300u, I(0x23, A0, T1, 0));
    EXPECT_EQ(dirty_ram_ld_delay_flush(cpu.gpr), (int)T1);
    EXPECT_EQ(cpu.gpr[T1], 0x1234u);
    EXPECT_EQ(dirty_ram_ld_delay_flush(cpu.gpr), 0);
    // A load of the value the register holds still wins over a write by the next instruction.
    cpu.gpr[T0] = 0x1234;
    exec(0xBFC00400u, I(0x23, A0, T0, 0)); // LW t0, 0(a0)
    exec(0xBFC00404u, I(0x09, ZERO, T0, 3)); // ADDIU t0, zero, 3
    exec(0xBFC00408u, 0);
    EXPECT_EQ(cpu.gpr[T0], 0x1234u);
    // A load that faults (misaligned) right after a load of the same register
    // writes nothing: the first one, already under way, lands (LW then LW, LW then LH).
    for (u32 second : {I(0x23, A0, T0, 2), I(0x21, A0, T0, 1)}) {
        cpu.gpr[T0] = 7;
        exec(0xBFC00500u, I(0x23, A0, T0, 0));
        EXPECT_EQ(exec(0xBFC00504u, second), 1);
        EXPECT_EQ(cpu.pc, 0x80000080u);
        EXPECT_EQ(dirty_ram_ld_delay_flush(cpu.gpr), (int)T0);
        EXPECT_EQ(cpu.gpr[T0], 0x1234u) << std::hex << second;
    }
}

u32 g_callee_a0;

TEST_F(InterpTest, LoadInACallDelaySlotReachesTheNativeCallee)
{
    // A ROM of our own holding the two delay-slot loads at 0xBFC01004 and 0xBFC01104.
    std::string rom(PSX_BIOS_SIZE, '\0');
    const u32 a0_load = I(0x23, A1, A0, 0), v0_load = I(0x23, A1, V0, 0);
    std::memcpy(&rom[0x1004], &a0_load, 4);
    std::memcpy(&rom[0x1104], &v0_load, 4);
    const ScratchDir dir;
    memory_init(dir.write("rom.bin", rom).c_str());
    psx_bios_activate(&OpenBIOS_psx_bios_backend);
    static std::vector<u8> text(0x200, 0);
    dirty_ram_register_text_image(0x10000, text.data(), (u32)text.size());
    poke(0x80008004u, I(0x23, A1, A0, 0)); // the same loads in low RAM
    poke(0x80008104u, I(0x23, A1, V0, 0));
    poke(kData, 0x1234);
    const FakegenHook callee = [](CPUState* c) {
        g_callee_a0 = c->gpr[A0];
        c->gpr[V0] = 0xCAFE;
        c->pc = 0;
    };
    fakegen_set_hook(FAKEGEN_GAME_FN2, callee);
    fakegen_set_hook(0x1FC10100u, callee);
    struct {
        const char* name;
        u32 pc, call, t0;
    } cases[] = {
        {"low RAM, JAL into compiled code", 0x80008000u, J(0x03, FAKEGEN_GAME_FN2), 0},
        {"ROM, JAL through the central dispatcher", 0xBFC01000u, J(0x03, 0xBFC10100u), 0},
        {"ROM, JALR into compiled code", 0xBFC01000u, R(0x09, T0, 0, RA), FAKEGEN_GAME_FN2},
        {"low RAM, JALR through the central dispatcher", 0x80008000u, R(0x09, T0, 0, RA), 0xBFC10100u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cpu.gpr[A1] = kData;
        cpu.gpr[SP] = 0x801FFF00u;
        cpu.gpr[T0] = c.t0;
        // jal callee; lw a0,0(a1): the callee sees the loaded a0.
        cpu.gpr[A0] = 7;
        g_callee_a0 = 0;
        EXPECT_EQ(exec(c.pc, c.call), 0);
        EXPECT_EQ(next, c.pc + 8);
        EXPECT_EQ(g_callee_a0, 0x1234u);
        // jal callee; lw v0,0(a1): the v0 the callee returns survives the next two instructions.
        EXPECT_EQ(exec(c.pc + 0x100, c.call), 0);
        exec(c.pc + 0x108, 0);
        exec(c.pc + 0x10C, 0);
        EXPECT_EQ(cpu.gpr[V0], 0xCAFEu);
    }
    // An interpreted callee still gets the load one instruction late, as on the R3000.
    poke(0x80110000u, R(0x21, A0, ZERO, T1)); // ADDU t1, a0, zero
    cpu.gpr[A0] = 7;
    EXPECT_EQ(exec(0x80008000u, J(0x03, 0x80110000u)), 1);
    EXPECT_EQ(cpu.pc, 0x80110000u);
    exec(0x80110000u, R(0x21, A0, ZERO, T1));
    EXPECT_EQ(cpu.gpr[T1], 7u);
    EXPECT_EQ(dirty_ram_ld_delay_flush(cpu.gpr), (int)A0);
    EXPECT_EQ(cpu.gpr[A0], 0x1234u);
}

// ---- unsupported instructions ----

TEST_F(InterpTest, UnsupportedInstructionsLatchWithoutSideEffects)
{
    struct {
        u32 insn;
        const char* reason;
    } cases[] = {
        {0x11u << 26, "primary opcode"},         {0x27u << 26, "primary opcode"},
        {0x31u << 26, "primary opcode"},         {R(0x01, T0, T1, T2), "SPECIAL funct"},
        {R(0x2C, T0, T1, T2), "SPECIAL funct"},  {I(0x01, T0, 0x02, 1), "REGIMM rt"},
        {COP0(0x01, T0, 12), "COP0 op"},         {COP0(0x10, 0, 0) | 0x01, "COP0 op"},
        {(0x12u << 26) | (8u << 21), "COP2 op"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.insn);
        g_unsupported_seen = 0;
        for (u32& r : cpu.gpr)
            r = 0x1111;
        cpu.gpr[0] = 0;
        const CPUState before = cpu;
        const u64 aborts = g_dirty_ram_aborts;
        EXPECT_EQ(exec(kPc, c.insn), 1);
        EXPECT_EQ(g_unsupported_seen, 1);
        EXPECT_STREQ(g_unsupported_reason, c.reason);
        EXPECT_EQ(g_unsupported_pc, kPc);
        EXPECT_EQ(g_unsupported_insn, c.insn);
        EXPECT_EQ(g_dirty_ram_aborts, aborts + 1);
        EXPECT_EQ(std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr), 0);
        EXPECT_EQ(cpu.hi, before.hi);
        EXPECT_EQ(std::memcmp(cpu.cop0, before.cop0, sizeof cpu.cop0), 0);
    }
}

// ---- cycles, operand roles, executed-code evidence ----

TEST_F(InterpTest, EveryInstructionStepsWithTheRegistersItNames)
{
    struct {
        const char* name;
        u32 insn;
        u32 mask;
    } cases[] = {
        {"ADDU", R(0x21, T0, T1, T2), 1u << T0 | 1u << T1 | 1u << T2},
        {"SLL", R(0x00, 0, T1, T2, 3), 1u << T1 | 1u << T2},
        {"MFHI", R(0x10, 0, 0, T2), 1u << T2},
        {"MULT", R(0x18, T0, T1, 0), 1u << T0 | 1u << T1},
        {"LUI", I(0x0F, 0, T1, 1), 1u << T1},
        {"SW", I(0x2B, T0, T1, 0), 1u << T0 | 1u << T1},
        {"BEQ", I(0x04, T0, T1, 4), 1u << T0 | 1u << T1},
        {"BLTZAL", I(0x01, T0, 0x10, 4), 1u << T0 | 1u << RA},
        {"JAL", J(0x03, 0x80110000u), 1u << RA},
        {"MTC0", COP0(4, T1, 3), 0},
    };
    poke(0x80110000u, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cpu.gpr[T0] = kData;
        for (u32 r = 1; r < 32; r++)
            cpu.reg_delay[r] = 9;
        cpu.reg_delay[0] = 0;
        cpu.delay_check_reg = 0;
        const u64 before = psx_get_cycle_count();
        exec(kPc, c.insn);
        u32 cleared = 0;
        for (u32 r = 1; r < 32; r++)
            if (cpu.reg_delay[r] == 0)
                cleared |= 1u << r;
        EXPECT_EQ(cleared, c.mask);
        EXPECT_GE(psx_get_cycle_count() - before, 1u);
    }
}

TEST_F(InterpTest, LoadsChargeTheirTimedCostAndMarkExecutedCode)
{
    poke(kData, 5);
    cpu.gpr[A0] = kData;
    const u64 start = psx_get_cycle_count();
    exec(kPc, R(0x21, T0, T1, T2));
    EXPECT_EQ(psx_get_cycle_count() - start, 1u);
    exec(kPc + 4, I(0x23, A0, T0, 0));
    EXPECT_EQ(psx_get_cycle_count() - start, 1u + 1u + 7u);
    // With the instruction cache on, a miss at the first word of a line costs 7 more.
    psx_icache_reset();
    const u64 cached = psx_get_cycle_count();
    exec(kPc + 0x40, R(0x21, T0, T1, T2));
    EXPECT_EQ(psx_get_cycle_count() - cached, 1u + 7u);
    const u32 word = (kPc & 0x1FFFFFu) >> 2;
    EXPECT_TRUE(g_dirty_ram_exec_pc_bitmap[word >> 3] & (1u << (word & 7)));
    EXPECT_TRUE(g_dirty_ram_exec_page_bitmap[word >> 15] & (1u << ((word >> 10) & 31)));
}

TEST_F(InterpTest, SyscallAndBreakReachTheirHandlers)
{
    // SYSCALL with a0 = 1 (enter critical section) comes back with no pc to dispatch.
    cpu.gpr[A0] = 1;
    cpu.cop0[12] = 0x401;
    EXPECT_EQ(exec(kPc, 0x0000000C), 0);
    EXPECT_EQ(next, kPc + 4);
    EXPECT_EQ(cpu.gpr[V0], 1u);
    EXPECT_EQ(cpu.cop0[12], 0x400u);
    // In low RAM the kernel also gets a0 from a load just before the SYSCALL.
    poke(kData, 1);
    cpu.gpr[A0] = 2;
    cpu.gpr[A1] = kData;
    cpu.cop0[12] = 0x401;
    exec(0x80008000u, I(0x23, A1, A0, 0)); // LW a0, 0(a1)
    EXPECT_EQ(exec(0x80008004u, 0x0000000C), 0);
    EXPECT_EQ(cpu.cop0[12], 0x400u); // entered the critical section, not left it
    // BREAK stops the program with its code and pc.
    const ChildScratch child_scratch;
    const WorkingDir cwd(child_scratch.path()); // the halt's crash files land there
    EXPECT_EXIT(exec(kPc, (0x1C00u << 6) | 0x0D), ::testing::ExitedWithCode(1), "BREAK @ PC=0x80100000, code=0x01C00");
}

TEST(InterpDecode, WordsThatCanStartCode)
{
    EXPECT_EQ(dirty_ram_word_looks_decodable(0xFFFFFFFFu), 0);
    EXPECT_EQ(dirty_ram_word_looks_decodable(0xFFFFFFFDu), 0);
    EXPECT_EQ(dirty_ram_word_looks_decodable(0), 1);                    // NOP
    EXPECT_EQ(dirty_ram_word_looks_decodable(R(0x01, 1, 2, 3)), 0);     // SPECIAL 0x01
    EXPECT_EQ(dirty_ram_word_looks_decodable(I(0x01, 1, 0x11, 0)), 1);  // BGEZAL
    EXPECT_EQ(dirty_ram_word_looks_decodable(I(0x01, 1, 0x02, 0)), 0);
    EXPECT_EQ(dirty_ram_word_looks_decodable(I(0x27, 1, 2, 0)), 0);
    EXPECT_EQ(dirty_ram_word_looks_decodable(I(0x3A, 1, 2, 0)), 1);     // SWC2
}

// ---- the backdrop scan ----

TEST_F(InterpTest, BackdropScanMarksTheMoveAndTheAddSites)
{
    const u32 sample[] = {
        I(0x0F, 0, T1, 0x6666),       // LUI t1, 0x6666
        I(0x0D, T1, T1, 0x6667),      // ORI t1, t1, 0x6667
        I(0x21, A0, T2, 0x176),       // LH t2, 0x176(a0)
        R(0x18, T1, T2, 0),           // MULT t1, t2
        R(0x10, 0, 0, T3),            // MFHI t3
        R(0x03, 0, T3, T4, 5),        // SRA t4, t3, 5
        R(0x21, T4, ZERO, T5),        // ADDU t5, t4, zero
        I(0x09, T5, T6, 0xFFF8),      // ADDIU t6, t5, -8
    };
    const u32 base = 0x00100000u;
    for (u32 i = 0; i < 8; i++)
        poke(base + 4 * i, sample[i]);
    for (u32 i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        int extra = -1;
        const int kind = psx_ws_backdrop_kind_at(8, base, base + 4 * i, &extra);
        EXPECT_EQ(kind, i == 6 ? 2 : i == 7 ? 1 : 0);
        EXPECT_EQ(extra, kind ? 8 : 0);
    }
    // The site cache answers again only while the word and the code are unchanged.
    int extra = 0;
    EXPECT_EQ(ws_backdrop_site(0x80000000u | (base + 24), sample[6], &extra), 2);
    poke(base + 28, I(0x09, T5, T6, 8));
    EXPECT_EQ(ws_backdrop_site(0x80000000u | (base + 24), sample[6], &extra), 2);
    g_dirty_ram_code_gen++;
    EXPECT_EQ(ws_backdrop_site(0x80000000u | (base + 24), sample[6], &extra), 1);
    EXPECT_EQ(extra, 8);
    // A rewrite of the site's own word is seen without a new code generation.
    poke(base + 28, sample[7]);
    poke(base + 24, R(0x25, T4, ZERO, T5)); // OR t5, t4, zero: still the move
    EXPECT_EQ(ws_backdrop_site(0x80000000u | (base + 24), R(0x25, T4, ZERO, T5), &extra), 2);
}

// Variations of the sample above: which words still make the two sites, and
// where the scans stop.
TEST_F(InterpTest, BackdropScanLimits)
{
    const u32 lui = I(0x0F, 0, T1, 0x6666), ori = I(0x0D, T1, T1, 0x6667), lh = I(0x21, A0, T2, 0x176),
              mult = R(0x18, T1, T2, 0), mfhi = R(0x10, 0, 0, T3), sra = R(0x03, 0, T3, T4, 5),
              addu = R(0x21, T4, ZERO, T5), addiu = I(0x09, T5, T6, 0xFFF8);
    const std::vector<u32> nops29(29, 0), nops30(30, 0);
    auto join = [](std::initializer_list<std::vector<u32>> parts) {
        std::vector<u32> w;
        for (const auto& p : parts)
            w.insert(w.end(), p.begin(), p.end());
        return w;
    };
    const struct {
        const char* what;
        std::vector<u32> words;
        int move_kind, add_kind, extra; // at the ADDU and the ADDIU
    } cases[] = {
        {"a positive offset swaps the kinds", {lui, ori, lh, mult, mfhi, sra, addu, I(0x09, T5, T6, 8)}, 1, 2, 8},
        {"the field loaded by LHU", {lui, ori, I(0x25, A0, T2, 0x176), mult, mfhi, sra, addu, addiu}, 2, 1, 8},
        {"the LUI 32 words before the MULT", join({{lui}, nops29, {ori, lh, mult, mfhi, sra, addu, addiu}}), 2, 1, 8},
        {"the LUI 33 words before the MULT", join({{lui}, nops30, {ori, lh, mult, mfhi, sra, addu, addiu}}), 0, 0, 0},
        {"a branch between the MFHI and the SRA", {lui, ori, lh, mult, mfhi, I(0x07, T0, 0, 4), sra, addu, addiu}, 0, 0,
         0},
        {"an offset of 0", {lui, ori, lh, mult, mfhi, sra, addu, I(0x09, T5, T6, 0)}, 0, 0, 0},
    };
    const u32 base = 0x00100400u;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (u32 i = 0; i < 64; i++)
            poke(base + 4 * i, i < c.words.size() ? c.words[i] : 0);
        const int count = (int)c.words.size();
        const u32 move = base + 4 * (u32)(count - 2), add = base + 4 * (u32)(count - 1);
        int extra = -1;
        EXPECT_EQ(psx_ws_backdrop_kind_at(count, base, move, &extra), c.move_kind);
        EXPECT_EQ(extra, c.extra);
        EXPECT_EQ(psx_ws_backdrop_kind_at(count, base, add, &extra), c.add_kind);
        EXPECT_EQ(extra, c.extra);
    }
}

// The sites found reach the backdrop hooks: with native-wide 16:9 and
// automatic backdrops on, a margin of 5 moves the right edge (the ADDU) out by
// 5 and the left edge (the ADDIU) in by 5, each noted once in the ring.
TEST_F(InterpTest, BackdropSitesMoveTheEdgesByTheMargin)
{
    const u32 words[] = {
        I(0x0F, 0, T1, 0x6666), I(0x0D, T1, T1, 0x6667), I(0x21, A0, T2, 0x176), R(0x18, T1, T2, 0),
        R(0x10, 0, 0, T3),      R(0x03, 0, T3, T4, 5),   R(0x21, T4, ZERO, T5),  I(0x09, T5, T6, 0xFFF8),
    };
    const u32 base = 0x00100200u;
    for (u32 i = 0; i < 8; i++)
        poke(base + 4 * i, words[i]);
    gpu_init();
    gpu_ws_reset_for_tests();
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x03000000u);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_auto_hooks(0, 1);
    ASSERT_EQ(psx_ws_backdrop_preload(), 1);
    g_ws_bd_margin = 5;
    cpu.gpr[T4] = 100;
    exec(0x80000000u | (base + 24), words[6]);
    EXPECT_EQ(cpu.gpr[T5], 105u);
    exec(0x80000000u | (base + 28), words[7]);
    EXPECT_EQ(cpu.gpr[T6], 105u - 8 - 5);
    char json[4096];
    psx_ws_backdrop_ring_json(json, sizeof json);
    EXPECT_EQ(std::string(json).rfind("\"seq\":2,\"n\":2,", 0), 0u) << json;
    EXPECT_NE(std::strstr(json, "\"k\":2,\"wc\":8,\"o\":100,\"fin\":105"), nullptr) << json;
    gpu_ws_reset_for_tests();
}

// ---- the guest CPU test programs ----

#if QV_GUEST_AVAILABLE
struct GuestCase {
    const char* name;
    bool rom;
};

class GuestProgramTest : public InterpTest, public ::testing::WithParamInterface<GuestCase> {
protected:
    // Interprets from pc until the program has returned to its exit loop.
    void run_to_done(u32 pc)
    {
        guest_interpret(cpu, pc, pc + kGuestExitOffset, 20000000);
        ASSERT_EQ(g_unsupported_seen, 0) << "at 0x" << std::hex << g_unsupported_pc << ": " << g_unsupported_reason;
        ASSERT_EQ(peek(kGuestResults), kGuestDone) << "the program did not finish";
    }
};

TEST_P(GuestProgramTest, ResultsMatchTheHostedBuild)
{
    const GuestCase& c = GetParam();
    const std::string dir = QV_GUEST_DIR;
    if (c.rom) {
        memory_init((dir + "/" + c.name + ".rom").c_str());
        run_to_done(0xBFC00000u);
    } else {
        const u32 entry = guest_load_exe(dir + "/" + c.name + ".exe", cpu);
        ASSERT_NE(entry, 0u);
        run_to_done(entry);
    }
    const std::vector<u32> want = read_guest_expectations(std::string(QV_GUEST_EXPECT_DIR) + "/" + c.name + ".txt");
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(guest_results(), want);
}

const GuestCase kGuestPrograms[] = {
    {"arith", false}, {"logic", false},     {"shifts", false},  {"loadstore", false}, {"unaligned", false},
    {"muldiv", false}, {"branches", false}, {"exceptions", false}, {"arith", true},  {"loadstore", true},
    {"unaligned", true}, {"muldiv", true},  {"branches", true},
};

INSTANTIATE_TEST_SUITE_P(Guest, GuestProgramTest, ::testing::ValuesIn(kGuestPrograms),
                         [](const ::testing::TestParamInfo<GuestCase>& i) {
                             return std::string(i.param.name) + (i.param.rom ? "_rom" : "_exe");
                         });
#else
TEST(GuestProgram, ResultsMatchTheHostedBuild)
{
    GTEST_SKIP() << "mipsel-linux-gnu-gcc was not found at configure time, so the guest programs were not built";
}
#endif

} // namespace
