// Load accelerator: the emulated query against the query's compiled code, the
// fallbacks, the horizon skip with its site lists, and the statistics.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/code_validity.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/game_tables.h"
#include "runtime/icache.h"
#include "runtime/load_accel.h"
#include "runtime/memory.h"
#include "runtime/precise_slice.h"
#include "tests/fakegen/fakegen.h"
#include "runtime/interp.h"
#include "tests/runtime/mips_encode.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

// The accelerator is configured with this address and answers only for it. The compiled model and
// the MIPS words below also count their offsets from it.
const u32 F = FAKEGEN_GAME_FN2; // the query function
// The next four variables are placed at 0x80090000 + 0x100 to 0x10C. query_compiled and
// write_query_code contain these offsets as plain numbers, so moving a variable means changing
// them there too.
const u32 COUNTER = 0x80090100u;
const u32 GPUSTAT_PTR = 0x80090104u;
const u32 TIMER1_PTR = 0x80090108u;
const u32 TIMER1_CACHE = 0x8009010Cu;
// Call sites are told apart by return address. SetUp lists the first as a main site and the second
// as an extra site, and leaves the third unlisted.
const u32 MAIN_SITE = 0x80012340u;
const u32 EXTRA_SITE = 0x80012380u;
const u32 OTHER_SITE = 0x800123C0u;
// Stack pointer at the call. The query opens a 32-byte frame, so its saves at 16, 20 and 24 from
// the new sp land at SP - 16, SP - 12 and SP - 8.
const u32 SP = 0x801FFF00u;

// One bit per register, the form in which the cycle functions take the registers an instruction
// reads.
u32 R(int n) { return 1u << n; }

// The query function as the recompiler compiles it from its MIPS code, with
// the variables at the addresses above. Only the path taken for a0 = -1.
void query_compiled(CPUState* c)
{
    u32* r = c->gpr;
    // Opens a deferral level that psx_cyc_bb_defer_end closes at the end. The two must stay
    // paired, or later code would run at the wrong depth.
    g_psx_cyc_bb_defer++;
    c->pc = 0;
    // One fetch stands ahead of each 16-byte group of instructions the path enters. Their places
    // matter, because the test compares both the cycles and the resulting cache contents with the
    // accelerator's.
    psx_icache_fetch(c, F);
    psx_cyc_step(c, R(2)); // lui v0, 0x8009
    r[2] = 0x80090000u;
    r[2] = psx_cyc_load_word(c, r[2] + 0x104, 2, R(2)); // lw v0, 0x104(v0)
    psx_cyc_step(c, R(3));                              // lui v1, 0x8009
    r[3] = 0x80090000u;
    r[3] = psx_cyc_load_word(c, r[3] + 0x108, 3, R(3)); // lw v1, 0x108(v1)
    psx_icache_fetch(c, F + 16);
    psx_cyc_step(c, R(29)); // addiu sp, sp, -32
    r[29] -= 32;
    psx_cyc_step(c, R(29) | R(31)); // sw ra, 24(sp)
    // The pc must be set before the store, since recording_write_word saves it along with the
    // address and value. The first store is the sixth instruction, hence F + 20.
    g_debug_last_store_pc = F + 20;
    c->write_word(r[29] + 24, r[31]);
    psx_cyc_step(c, R(29) | R(17)); // sw s1, 20(sp)
    g_debug_last_store_pc = F + 24;
    c->write_word(r[29] + 20, r[17]);
    psx_cyc_step(c, R(29) | R(16)); // sw s0, 16(sp)
    g_debug_last_store_pc = F + 28;
    c->write_word(r[29] + 16, r[16]);
    psx_icache_fetch(c, F + 32);
    // The two device reads go through the pointers just loaded. Their values end in s0 and s1,
    // which the epilogue restores, but the reads still take time and so belong to the model.
    r[16] = psx_cyc_load_word(c, r[2], 16, R(2)); // lw s0, 0(v0): GPUSTAT
    r[2] = psx_cyc_load_word(c, r[3], 2, R(3));   // lw v0, 0(v1): timer 1 count
    psx_cyc_step(c, R(3));                        // lui v1, 0x8009
    // The value loaded into v1 here stays there until the return, which is why the tests expect
    // 0xBEEF in register 3.
    r[3] = 0x80090000u;
    r[3] = psx_cyc_load_word(c, r[3] + 0x10C, 3, R(3)); // lw v1, 0x10C(v1)
    psx_icache_fetch(c, F + 48);
    psx_cyc_step(c, 1);           // nop
    psx_cyc_step(c, R(2) | R(3)); // subu v0, v0, v1
    r[2] -= r[3];
    // With a0 = -1 the branch falls through. The instruction after it sits in the delay slot and
    // runs either way.
    psx_cyc_step(c, R(4));         // bgez a0, F + 80 (not taken)
    psx_cyc_step(c, R(2) | R(17)); // andi s1, v0, 0xffff
    r[17] = r[2] & 0xFFFF;
    // Each of the three blocks ends like this: the batched cycles are flushed first, then
    // interrupts are checked for the address that runs next.
    psx_cyc_batch_flush();
    psx_check_interrupts_at(c, F + 64);
    psx_icache_fetch(c, F + 64);
    psx_cyc_step(c, R(2)); // lui v0, 0x8009
    r[2] = 0x80090000u;
    r[2] = psx_cyc_load_word(c, r[2] + 0x100, 2, R(2)); // lw v0, 0x100(v0)
    psx_cyc_step(c, 0);                                 // b F + 304
    psx_cyc_step(c, 1);                                 // nop
    psx_cyc_batch_flush();
    psx_check_interrupts_at(c, F + 304);
    psx_icache_fetch(c, F + 304);
    r[31] = psx_cyc_load_word(c, r[29] + 24, 31, R(29)); // lw ra, 24(sp)
    r[17] = psx_cyc_load_word(c, r[29] + 20, 17, R(29)); // lw s1, 20(sp)
    r[16] = psx_cyc_load_word(c, r[29] + 16, 16, R(29)); // lw s0, 16(sp)
    psx_cyc_step(c, R(29));                              // addiu sp, sp, 32
    r[29] += 32;
    psx_icache_fetch(c, F + 320);
    psx_cyc_step(c, R(31)); // jr ra
    psx_cyc_step(c, 1);     // nop
    psx_cyc_batch_flush();
    psx_check_interrupts_at(c, r[31]);
    c->pc = r[31];
    psx_cyc_bb_defer_end();
}

// What the fake services report. 0xFFFFFFFF stands for no coming interrupt or event, and a loading
// value of 0 rules out a horizon skip.
struct FakeMachine {
    int loading = 0;
    u32 cdrom_irq = 0xFFFFFFFFu;
    u32 next_event = 0xFFFFFFFFu;
} g_machine;

// The entries are positional: load in progress, cycles to the drive's interrupt, cycles to the
// next event. The lambdas capture nothing, so they turn into plain function pointers and read
// their state from g_machine.
const PsxLoadAccelServices k_fake_services = {
    [] { return g_machine.loading; },
    [](u32) { return g_machine.cdrom_irq; },
    [] { return g_machine.next_event; },
};

// Picks one number out of the statistics text. The opening quote is part of the search string, so
// "horizon_hits" cannot match inside "extra_horizon_hits". A missing key fails the test and yields
// 0.
u64 stat(const char* key)
{
    char buf[1024];
    psx_vsync_query_hle_stats_json(buf, sizeof buf);
    const std::string needle = std::string("\"") + key + "\":";
    const char* at = std::strstr(buf, needle.c_str());
    EXPECT_NE(at, nullptr) << key;
    return at ? std::strtoull(at + needle.size(), nullptr, 10) : 0;
}

class LoadAccel : public RuntimeTest {
protected:
    // Also called by hand in FallbacksRunTheCompiledCode to start each case from the same state.
    void SetUp() override
    {
        RuntimeTest::SetUp();
        fakegen_reset();
        psx_icache_reset();
        g_machine = FakeMachine{};
        psx_vsync_query_hle_set_services(&k_fake_services);
        psx_vsync_query_hle_configure(F, COUNTER, GPUSTAT_PTR, TIMER1_PTR, TIMER1_CACHE);
        psx_vsync_query_hle_add_event_horizon_site(MAIN_SITE);
        psx_vsync_query_hle_add_extra_event_horizon_site(EXTRA_SITE);
        // The pointer variables must hold exactly these register addresses. The layout cases
        // change them and expect the accelerator to decline.
        psx_write_word(GPUSTAT_PTR, 0x1F801814u);
        psx_write_word(TIMER1_PTR, 0x1F801110u);
        psx_write_word(COUNTER, 0x1234u);
        psx_write_word(TIMER1_CACHE, 0xBEEFu);
        // Gives registers 1 to 31 distinct values, for example 0x10101010 in r16, so that a lost
        // or swapped register shows. The three registers that matter to the call are set
        // afterwards.
        for (int i = 1; i < 32; i++)
            cpu.gpr[i] = 0x01010101u * (u32)i;
        cpu.gpr[4] = 0xFFFFFFFFu;
        cpu.gpr[29] = SP;
        cpu.gpr[31] = MAIN_SITE;
    }
    // The switches, services and configuration belong to the accelerator and not to the fixture
    // object, so they are put back for the tests that follow. The base class goes last.
    void TearDown() override
    {
        psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
        psx_vsync_query_hle_set_enabled(1);
        psx_vsync_query_hle_set_horizon_enabled(1);
        psx_vsync_query_hle_set_extra_horizon_enabled(1);
        psx_vsync_query_hle_set_horizon_any(0);
        psx_vsync_query_hle_set_services(nullptr);
        g_precise_mode = 0;
        g_psx_cyc_bb_defer = 0;
        RuntimeTest::TearDown();
    }

    // Guest cycles one accelerated call takes.
    u64 timed_try(u32 ra)
    {
        // Only ra is set. Repeated calls rely on the query leaving a0 at -1 and restoring sp.
        cpu.gpr[31] = ra;
        const u64 before = psx_get_cycle_count();
        EXPECT_EQ(psx_vsync_query_hle_try(&cpu, F), 1);
        return psx_get_cycle_count() - before;
    }
};

// The guest's stores in order, each with the pc of its instruction.
std::vector<u32> g_stores;

void recording_write_word(u32 address, u32 value)
{
    // Adds three numbers per store, so the query's three stores give nine.
    g_stores.insert(g_stores.end(), {address, value, g_debug_last_store_pc});
    psx_write_word(address, value);
}

// Everything the query can change, and the clock.
struct Outcome {
    // Total, committed and batched cycles are kept apart. Two runs with the same total could still
    // differ in how much sits in the open batch.
    CPUState cpu;
    u64 cycles, committed;
    u32 batch, last_store_pc, saved[3];
    u32 icache[PSX_ICACHE_SLOTS];
    std::vector<u32> stores;
};

Outcome outcome(const CPUState& c, u64 start)
{
    Outcome o;
    o.cpu = c;
    o.stores = g_stores;
    o.cycles = psx_get_cycle_count() - start;
    o.committed = psx_cycle_count - start;
    o.batch = g_psx_cyc_batch;
    o.last_store_pc = g_debug_last_store_pc;
    // The three saved words in address order: s0, s1 and ra.
    for (u32 k = 0; k < 3; k++)
        o.saved[k] = psx_read_word(SP - 16 + 4 * k);
    std::memcpy(o.icache, g_psx_icache_tv, sizeof o.icache);
    return o;
}

void expect_same(const Outcome& a, const Outcome& b, const char* label)
{
    SCOPED_TRACE(label);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(a.cpu.gpr[i], b.cpu.gpr[i]) << "r" << i;
    EXPECT_EQ(a.cpu.pc, b.cpu.pc);
    EXPECT_EQ(0, std::memcmp(a.cpu.reg_delay, b.cpu.reg_delay, sizeof a.cpu.reg_delay));
    // The pending-load fields are compared because they can change the cost of the instructions
    // after the return, even when all registers agree.
    EXPECT_EQ(a.cpu.delay_check_reg, b.cpu.delay_check_reg);
    EXPECT_EQ(a.cpu.last_load_reg, b.cpu.last_load_reg);
    EXPECT_EQ(a.cpu.pending_load_reg, b.cpu.pending_load_reg);
    EXPECT_EQ(a.cpu.pending_latency, b.cpu.pending_latency);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.committed, b.committed);
    EXPECT_EQ(a.batch, b.batch);
    EXPECT_EQ(a.last_store_pc, b.last_store_pc);
    EXPECT_EQ(0, std::memcmp(a.saved, b.saved, sizeof a.saved));
    EXPECT_EQ(0, std::memcmp(a.icache, b.icache, sizeof a.icache));
    EXPECT_EQ(a.stores, b.stores);
}

TEST_F(LoadAccel, SameRegistersAndCyclesAsTheCompiledQuery)
{
    struct Case {
        const char* label;
        bool warm;             // the query's cache lines already filled
        int load_delay;
        u8 pending_reg;        // a load still pending at the call
        int caller_depth;      // called from inside a compiled function: the batch stays open
    };
    const Case cases[] = {
        {"cold", false, 1, PSX_NO_REG, 0},
        {"warm", true, 1, PSX_NO_REG, 0},
        {"load pending at entry", false, 1, 31, 0},
        {"load delay off", true, 0, PSX_NO_REG, 0},
        {"inside a compiled caller", true, 1, PSX_NO_REG, 1},
    };
    // Installed before the copy into start, so both runs store through the recorder.
    cpu.write_word = recording_write_word;
    const CPUState start = cpu;
    for (const Case& c : cases) {
        Outcome ran[2];
        for (int accelerated = 0; accelerated < 2; accelerated++) {
            psx_icache_reset();
            if (c.warm) {
                // Runs on a copy, so that only the cache contents and the clock carry over. The
                // stores it records and the stack words it writes are cleared below.
                CPUState scratch = start;
                query_compiled(&scratch);
            }
            g_psx_load_delay = c.load_delay;
            // Follows the change of g_psx_load_delay and comes before anything is timed, so both
            // runs see the new setting.
            psx_modes_refresh();
            g_psx_cyc_bb_defer = c.caller_depth;
            // Empties the batch before the start time is taken, so cycles from the warm-up do not
            // count towards the measured run.
            psx_cyc_batch_flush();
            cpu = start;
            // With register 31 pending, the query's first store, which saves ra, uses a register
            // whose load has not finished.
            cpu.pending_load_reg = c.pending_reg;
            cpu.pending_latency = 5;
            for (u32 k = 0; k < 3; k++)
                psx_write_word(SP - 16 + 4 * k, 0);
            g_stores.clear();
            const u64 t0 = psx_get_cycle_count();
            if (accelerated)
                EXPECT_EQ(psx_vsync_query_hle_try(&cpu, F), 1);
            else
                query_compiled(&cpu);
            // Must come before the depth is reset and the batch flushed, or the difference between
            // open and committed cycles would be lost.
            ran[accelerated] = outcome(cpu, t0);
            g_psx_cyc_bb_defer = 0;
            psx_cyc_batch_flush();
        }
        expect_same(ran[0], ran[1], c.label);
        // Equal runs could both be wrong, so the accelerated one is also checked against known
        // values: the counter in v0, the cached timer value in v1, and the callee-saved registers
        // as they were at entry.
        EXPECT_EQ(ran[1].cpu.gpr[2], 0x1234u);
        EXPECT_EQ(ran[1].cpu.gpr[3], 0xBEEFu);
        EXPECT_EQ(ran[1].cpu.pc, MAIN_SITE);
        for (int r : {16, 17, 29, 31})
            EXPECT_EQ(ran[1].cpu.gpr[r], start.gpr[r]) << c.label << " r" << r;
        EXPECT_EQ(ran[1].saved[2], MAIN_SITE) << c.label; // ra at sp - 8
        EXPECT_EQ(ran[1].stores.size(), 9u) << c.label;
    }
}

// The query's MIPS code (the path taken for a0 = -1), as the game holds it.
void write_query_code(void)
{
    using namespace mips;
    // mips::R is the instruction encoder, not the register mask helper above. Branch offsets count
    // words from the delay slot: bgez at F + 56 with 5 goes to F + 60 + 20 = F + 80, and beq at F
    // + 72 with 57 goes to F + 76 + 228 = F + 304.
    const u32 words[] = {
        I(0x0F, 0, 2, 0x8009), I(0x23, 2, 2, 0x104), I(0x0F, 0, 3, 0x8009), I(0x23, 3, 3, 0x108),
        I(0x09, 29, 29, 0xFFE0), I(0x2B, 29, 31, 24), I(0x2B, 29, 17, 20), I(0x2B, 29, 16, 16),
        I(0x23, 2, 16, 0), I(0x23, 3, 2, 0), I(0x0F, 0, 3, 0x8009), I(0x23, 3, 3, 0x10C),
        nop(), mips::R(0x23, 2, 3, 2), I(0x01, 4, 1, 5), I(0x0C, 2, 17, 0xFFFF),
        I(0x0F, 0, 2, 0x8009), I(0x23, 2, 2, 0x100), beq(ZERO, ZERO, 57), nop(),
    };
    // The mask turns the guest address into an offset within the 2 MB of RAM.
    for (u32 i = 0; i < sizeof words / 4; i++)
        std::memcpy(g_psx_ram + (F & 0x1FFFFFu) + 4 * i, &words[i], 4);
    // The epilogue lies at F + 304, apart from the first 20 words. The bytes between are not
    // written, as the path for a0 = -1 skips them.
    const u32 tail[] = {I(0x23, 29, 31, 24), I(0x23, 29, 17, 20), I(0x23, 29, 16, 16), I(0x09, 29, 29, 32),
                        jr(RA), nop()};
    for (u32 i = 0; i < sizeof tail / 4; i++)
        std::memcpy(g_psx_ram + (F & 0x1FFFFFu) + 304 + 4 * i, &tail[i], 4);
}

TEST_F(LoadAccel, SameRegistersAndCyclesAsInterpretingTheQuery)
{
    write_query_code();
    cpu.write_word = recording_write_word;
    const CPUState start = cpu;
    Outcome ran[2];
    for (int accelerated = 0; accelerated < 2; accelerated++) {
        psx_icache_reset();
        cpu = start;
        for (u32 k = 0; k < 3; k++)
            psx_write_word(SP - 16 + 4 * k, 0);
        g_stores.clear();
        const u64 t0 = psx_get_cycle_count();
        if (accelerated) {
            EXPECT_EQ(psx_vsync_query_hle_try(&cpu, F), 1);
        } else {
            g_precise_mode = 1; // the interpreter makes no native calls
            u32 pc = F;
            // The path is 26 instructions long. The limit of 100 makes a wrong branch fail the
            // comparisons instead of looping forever.
            for (int n = 0; n < 100 && pc != MAIN_SITE; n++) {
                u32 next = pc + 4;
                // A nonzero result means that control moved and cpu.pc holds the new address.
                // Otherwise execution goes on at next, which starts out as pc + 4.
                pc = exec_one_fetched(&cpu, pc, fetch_word(pc & 0x1FFFFFFFu), &next) ? cpu.pc : next;
            }
            g_precise_mode = 0;
            // Settles a load the interpreter may still hold back, so that the registers compared
            // below are complete.
            dirty_ram_ld_delay_flush(cpu.gpr);
            // The loop tracks the address in a local variable, so it is copied into the state that
            // outcome saves.
            cpu.pc = pc;
        }
        psx_cyc_batch_flush();
        ran[accelerated] = outcome(cpu, t0);
    }
    // Only results that both ways of running share are compared here. The pending-load fields, the
    // cache contents and the last store pc are left out, unlike in expect_same.
    for (int r = 1; r < 32; r++)
        EXPECT_EQ(ran[0].cpu.gpr[r], ran[1].cpu.gpr[r]) << "r" << r;
    EXPECT_EQ(ran[0].cpu.pc, ran[1].cpu.pc);
    EXPECT_EQ(ran[0].cycles, ran[1].cycles);
    EXPECT_EQ(ran[0].stores, ran[1].stores);
    EXPECT_EQ(0, std::memcmp(ran[0].saved, ran[1].saved, sizeof ran[0].saved));
}

TEST_F(LoadAccel, ColdQueryCost)
{
    // Six line fills of 7, 43 issue cycles, five RAM loads of 7 and three of 5
    // after a load, GPUSTAT and timer 1 at 3 + 2 and 3.
    EXPECT_EQ(timed_try(MAIN_SITE), 121u);
}

TEST_F(LoadAccel, FallbacksRunTheCompiledCode)
{
    struct Case {
        const char* label;
        const char* counter; // the one that counts it, or null when not even a call
        void (*arrange)(CPUState*);
    };
    // A configured query that declines still counts as a call, plus one in the counter for its
    // reason. Without a configuration nothing is counted, which the null counter marks.
    const Case cases[] = {
        {"a0 is not -1", "fallback_mode", [](CPUState* c) { c->gpr[4] = 0; }},
        {"switched off", "fallback_mode", [](CPUState*) { psx_vsync_query_hle_set_enabled(0); }},
        {"precise mode", "fallback_diagnostic", [](CPUState*) { g_precise_mode = 1; }},
        {"GPU status variable moved", "fallback_layout",
         [](CPUState*) { psx_write_word(GPUSTAT_PTR, 0x1F801810u); }},
        {"timer variable moved", "fallback_layout", [](CPUState*) { psx_write_word(TIMER1_PTR, 0x1F801100u); }},
        {"not configured", nullptr, [](CPUState*) { psx_vsync_query_hle_configure(0, 0, 0, 0, 0); }},
    };
    for (const Case& c : cases) {
        SetUp();
        c.arrange(&cpu);
        // Taken after arrange, so that the comparison shows only what the declined call changed.
        const CPUState before = cpu;
        const u64 calls0 = stat("calls");
        const u64 counted0 = c.counter ? stat(c.counter) : 0;
        const u64 t0 = psx_get_cycle_count();
        EXPECT_EQ(psx_vsync_query_hle_try(&cpu, F), 0) << c.label;
        // A declined call must cost no cycles and change no register, because the caller goes on
        // to run the compiled function from this same state.
        EXPECT_EQ(psx_get_cycle_count(), t0) << c.label;
        EXPECT_EQ(0, std::memcmp(before.gpr, cpu.gpr, sizeof cpu.gpr)) << c.label;
        EXPECT_EQ(stat("calls"), calls0 + (c.counter ? 1 : 0)) << c.label;
        if (c.counter) {
            EXPECT_EQ(stat(c.counter), counted0 + 1) << c.label;
        }
        TearDown();
    }
    // The loop ended with a TearDown, so the fixture is set up once more, both for the last check
    // and for the TearDown that the framework itself runs.
    SetUp();
    const u64 calls0 = stat("calls");
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, F + 4), 0) << "another function";
    EXPECT_EQ(stat("calls"), calls0);
}

TEST_F(LoadAccel, HorizonSkip)
{
    // Fill the cache lines, and leave the load state a warm call leaves.
    timed_try(MAIN_SITE);
    timed_try(MAIN_SITE);
    // Cost of a warm call with no load in progress. Each case below expects this plus its skip.
    const u64 body = timed_try(MAIN_SITE);
    // next_event comes before cdrom_irq here, the reverse of FakeMachine, so the initializer in
    // the loop names each field.
    struct Case {
        const char* label;
        u32 ra;
        int loading;
        u32 next_event, cdrom_irq;
        int any, extra_on, horizon_on;
        u64 main_skip, extra_skip;
    };
    // A skip must be from 65 to 1200000 cycles long. An event 64 or fewer cycles away hands the
    // choice to the drive's interrupt, under the same lower limit: 64 and 5000 skip 5000, while 64
    // and 64 skip nothing. An event that is too far away, or none at all, does not fall back to
    // the drive. With "any" set, unlisted sites count as main ones, while a listed extra site
    // still counts as extra.
    const Case cases[] = {
        {"no load in progress", MAIN_SITE, 0, 1000, 0xFFFFFFFFu, 0, 1, 1, 0, 0},
        {"main site", MAIN_SITE, 1, 1000, 0xFFFFFFFFu, 0, 1, 1, 1000, 0},
        {"shortest skip", MAIN_SITE, 1, 65, 0xFFFFFFFFu, 0, 1, 1, 65, 0},
        {"longest skip", MAIN_SITE, 1, 1200000, 0xFFFFFFFFu, 0, 1, 1, 1200000, 0},
        {"event too far", MAIN_SITE, 1, 1200001, 0xFFFFFFFFu, 0, 1, 1, 0, 0},
        {"no event", MAIN_SITE, 1, 0xFFFFFFFFu, 5000, 0, 1, 1, 0, 0},
        {"near event: the drive decides", MAIN_SITE, 1, 64, 5000, 0, 1, 1, 5000, 0},
        {"near event, drive too near", MAIN_SITE, 1, 64, 64, 0, 1, 1, 0, 0},
        {"near event, drive idle", MAIN_SITE, 1, 0, 0xFFFFFFFFu, 0, 1, 1, 0, 0},
        {"extra site", EXTRA_SITE, 1, 1000, 0xFFFFFFFFu, 0, 1, 1, 0, 1000},
        {"extra sites off", EXTRA_SITE, 1, 1000, 0xFFFFFFFFu, 0, 0, 1, 0, 0},
        {"extra site, any site", EXTRA_SITE, 1, 1000, 0xFFFFFFFFu, 1, 0, 1, 0, 1000},
        {"unlisted site", OTHER_SITE, 1, 1000, 0xFFFFFFFFu, 0, 1, 1, 0, 0},
        {"unlisted site, any site", OTHER_SITE, 1, 1000, 0xFFFFFFFFu, 1, 1, 1, 1000, 0},
        {"site alias", MAIN_SITE | 0x20000000u, 1, 1000, 0xFFFFFFFFu, 0, 1, 1, 1000, 0},
        {"horizon off", MAIN_SITE, 1, 1000, 0xFFFFFFFFu, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        g_machine = FakeMachine{c.loading, c.cdrom_irq, c.next_event};
        psx_vsync_query_hle_set_horizon_any(c.any);
        psx_vsync_query_hle_set_extra_horizon_enabled(c.extra_on);
        psx_vsync_query_hle_set_horizon_enabled(c.horizon_on);
        // The statistics are running totals, so each case checks the increase.
        const u64 main0 = stat("horizon_cycles"), main_hits0 = stat("horizon_hits");
        const u64 extra0 = stat("extra_horizon_cycles"), extra_hits0 = stat("extra_horizon_hits");
        u64 total0 = 0;
        psx_vsync_query_hle_horizon_totals(nullptr, &total0);
        EXPECT_EQ(timed_try(c.ra), body + c.main_skip + c.extra_skip) << c.label;
        // The skip adds time only, and the query still returns the counter.
        EXPECT_EQ(cpu.gpr[2], 0x1234u) << c.label;
        EXPECT_EQ(stat("horizon_cycles") - main0, c.main_skip) << c.label;
        EXPECT_EQ(stat("horizon_hits") - main_hits0, c.main_skip ? 1u : 0u) << c.label;
        EXPECT_EQ(stat("extra_horizon_cycles") - extra0, c.extra_skip) << c.label;
        EXPECT_EQ(stat("extra_horizon_hits") - extra_hits0, c.extra_skip ? 1u : 0u) << c.label;
        u64 total = 0;
        psx_vsync_query_hle_horizon_totals(nullptr, &total);
        // The total covers main and extra sites together. Passing null for the first output is
        // allowed.
        EXPECT_EQ(total - total0, c.main_skip + c.extra_skip) << c.label;
    }
}

TEST_F(LoadAccel, SiteLists)
{
    const u64 sites0 = stat("horizon_sites");
    // Zero, a repeat and the 0x20000000 alias of a listed address must all leave the count as it
    // was.
    psx_vsync_query_hle_add_event_horizon_site(0);
    psx_vsync_query_hle_add_event_horizon_site(MAIN_SITE);
    psx_vsync_query_hle_add_event_horizon_site(MAIN_SITE | 0x20000000u);
    EXPECT_EQ(stat("horizon_sites"), sites0);
    // More sites than the list can hold. The surplus is dropped and the count stops at the
    // maximum.
    for (u32 i = 0; i < 60; i++)
        psx_vsync_query_hle_add_event_horizon_site(0x80050000u + 4 * i);
    EXPECT_EQ(stat("horizon_sites"), (u64)PSX_VSYNC_QUERY_SITES_MAX);
    // The site that did not fit does not skip.
    g_machine = FakeMachine{1, 0xFFFFFFFFu, 1000};
    const u64 hits0 = stat("horizon_hits");
    timed_try(0x80050000u + 4 * 59);
    EXPECT_EQ(stat("horizon_hits"), hits0);
    EXPECT_EQ(stat("extra_horizon_sites"), 1u);
}

TEST_F(LoadAccel, StatisticsText)
{
    // Any nonzero value is stored as 1, as both the return value and the text show.
    EXPECT_EQ(psx_vsync_query_hle_set_horizon_any(7), 1);
    char buf[1024];
    const int n = psx_vsync_query_hle_stats_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ((size_t)n, std::strlen(buf));
    const std::string text(buf);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":1,\"horizon_any\":1,\"calls\":", 0),
              0u);
    // Each search starts where the last key was found, so the keys must appear in this order as
    // well as exist.
    size_t at = 0;
    for (const char* key : {"calls", "handled", "fallback_mode", "fallback_diagnostic", "fallback_layout",
                            "horizon_sites", "horizon_hits", "horizon_cycles", "extra_horizon_sites",
                            "extra_horizon_hits", "extra_horizon_cycles"}) {
        const size_t next = text.find(std::string(",\"") + key + "\":", at);
        EXPECT_NE(next, std::string::npos) << key;
        at = next;
    }
    EXPECT_EQ(text.find(' '), std::string::npos);
    // The text has no trailing comma and starts with a key, not with a brace, so it is a list of
    // members to be placed inside an object.
    EXPECT_NE(text.back(), ',');

    char small[8];
    // Works like snprintf: the return value is the full length even when the text is cut. Eight
    // bytes hold seven characters and the terminator, and a null buffer of size 0 only measures.
    EXPECT_EQ(psx_vsync_query_hle_stats_json(small, sizeof small), n);
    EXPECT_STREQ(small, text.substr(0, 7).c_str());
    EXPECT_EQ(psx_vsync_query_hle_stats_json(nullptr, 0), n);
}

TEST_F(LoadAccel, GameDispatchOffersTheQuery)
{
    dirty_ram_reset_for_boot();
    std::vector<u8> text(0x200, 0x11);
    std::memcpy(g_psx_ram + 0x10000, text.data(), text.size());
    // RAM and the registered image hold the same bytes, so the text counts as unmodified and the
    // dispatcher may use compiled code for it.
    dirty_ram_register_text_image(0x10000, text.data(), (u32)text.size());
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, F), 1);
    // Both calls return 1, so the log tells them apart: empty when the accelerator answered, one
    // entry when the generated function ran. Setting a0 to 0 below forces the second.
    EXPECT_EQ(fakegen_log_count, 0u);
    EXPECT_EQ(cpu.pc, MAIN_SITE);
    cpu.gpr[4] = 0;
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, F), 1);
    ASSERT_EQ(fakegen_log_count, 1u);
    EXPECT_EQ(fakegen_log[0], F);
}

// From its second dispatch the function takes the central dispatcher's
// remembered route, which must still offer the query.
TEST_F(LoadAccel, TheCentralDispatcherOffersTheQueryOnARememberedRoute)
{
    ASSERT_EQ(fake_bios_boot(), 1);
    dirty_ram_reset_for_boot();
    std::vector<u8> text(0x200, 0x11);
    std::memcpy(g_psx_ram + 0x10000, text.data(), text.size());
    dirty_ram_register_text_image(0x10000, text.data(), (u32)text.size());
    // Set again because the boot above ran guest code on this CPU state.
    cpu.gpr[29] = SP;
    for (int i = 0; i < 3; i++) {
        cpu.gpr[31] = MAIN_SITE;
        // The first pass takes the full lookup, and the later ones can take the remembered route.
        psx_dispatch_call(&cpu, F, MAIN_SITE);
        EXPECT_EQ(fakegen_log_count, 0u) << "dispatch " << i;
    }
    // Removing the configuration after the route is remembered must take effect at once: the next
    // dispatch runs the generated function, exactly once.
    psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
    psx_dispatch_call(&cpu, F, MAIN_SITE);
    ASSERT_EQ(fakegen_log_count, 1u);
    EXPECT_EQ(fakegen_log[0], F);
}

} // namespace
