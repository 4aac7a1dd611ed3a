// Interpreted guest instructions per second, fetched from RAM and run the way
// the dirty-RAM dispatcher runs them (runs of plain instructions through
// exec_run_plain_gated, every other instruction through exec_one_fetched): a mixed
// loop (loads, stores, ALU and a branch with its delay slot) and, to show what
// the bus store costs, the same loop shape with ALU work only. The console
// executes at most 33.8688 million instructions per second.
// bench/callgrind_costs.sh counts host instructions per guest instruction;
// recomp_bench runs these too and prints the ALU loop's rate with its own.

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>

#include "gte/gte.h"
#include "runtime/icache.h"
#include "runtime/interp.h"
#include "runtime/memory.h"
#include "tests/runtime/runtime_fixture.h"

enum : u32 { A0 = 4, A1 = 5, A2 = 6, T0 = 8, T1 = 9, T2 = 10, T3 = 11, T4 = 12, T5 = 13, T6 = 14 };

static u32 r_type(u32 funct, u32 rs, u32 rt, u32 rd, u32 sa = 0) { return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct; }
static u32 i_type(u32 op, u32 rs, u32 rt, u32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }

// One timed step: 1000 instructions as the dirty-RAM dispatcher's loop runs
// them (runs of plain instructions, maybe ending in a branch, within the
// page; where no run starts, one instruction on its own). After a branch the
// run's gate does the loop's work for it (here only the count) and lets the
// run go on where the loop would start one. Out of line so that callgrind
// counts it per call.
struct Steps {
    u32 pc, done;
};

static int steps_gate(void* ctx, CPUState* cpu, u32, u32, u32 ran, u32* stop, u32* max)
{
    Steps& s = *static_cast<Steps*>(ctx);
    s.done += ran;
    s.pc = cpu->pc;
    if (s.done >= 1000)
        return EXEC_RUN_NEXT; // the run tests for itself whether it can go on
    *stop = (s.pc | 0xFFFu) + 1u;
    *max = 1000 - s.done;
    return EXEC_RUN_GO_ON_QUIET; // it only counts
}

static __attribute__((noinline)) u32 thousand_steps(CPUState* cpu, const u8* ram, u32 pc)
{
    Steps s{pc, 0};
    const ExecRunGate gate{steps_gate, &s};
    for (;;) {
        u32 next, insn; // straight from the RAM array, as the dirty-RAM dispatcher fetches
        std::memcpy(&insn, ram + (s.pc & 0x1FFFFCu), 4);
        if (exec_run_may_start(cpu, insn)) {
            int branched;
            const u32 k = exec_run_plain_gated(cpu, s.pc, (s.pc | 0xFFFu) + 1u, 1000 - s.done, &branched, &gate);
            if (branched < EXEC_RUN_NEXT) {
                s.pc = branched ? cpu->pc : s.pc + 4 * k;
                s.done += k;
            }
            if (s.done >= 1000)
                return s.pc;
            if (k || branched >= EXEC_RUN_NEXT)
                continue;
        }
        s.pc = exec_one_fetched(cpu, s.pc, insn, &next) ? cpu->pc : next;
        if (++s.done >= 1000)
            return s.pc;
    }
}

// The ALU loop's rate in its last run (guest instructions per second), for a
// summary line of a bench's own.
double g_interp_alu_loop_rate;

// Runs a ten-instruction loop whose branch (ninth word) steps t0 by 4 per pass;
// its rate in guest instructions per second of CPU time.
static double run_loop(benchmark::State& state, const u32 (&body)[10])
{
    const u32 loop = 0x80100000u;
    fake_devices_install();
    guest_time_reset();
    psx_icache_reset();
    u8* ram = memory_get_ram_ptr();
    std::memcpy(ram + (loop & 0x1FFFFFu), body, sizeof body);
    CPUState cpu = make_cpu();
    cpu.gpr[A0] = 0x80120000u;
    cpu.gpr[T5] = 0x40000000u; // far away: the loop never ends on its own
    u64 steps = 0;
    u32 pc = loop;
    const std::clock_t started = std::clock();
    for (auto _ : state) {
        pc = thousand_steps(&cpu, ram, pc);
        steps += 1000;
    }
    const double seconds = (double)(std::clock() - started) / CLOCKS_PER_SEC;
    // Each pass also ran the branch's delay slot inside the branch.
    const u64 passes = cpu.gpr[T0] / 4;
    state.counters["guest_insns_per_s"] = benchmark::Counter((double)(steps + passes), benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(cpu.gpr[T2]);
    return seconds > 0 ? (double)(steps + passes) / seconds : 0;
}

static const u32 k_mixed_body[10] = {
    i_type(0x0C, T0, A1, 0x3FC),  // andi  a1, t0, 0x3FC
    r_type(0x21, A0, A1, A2),     // addu  a2, a0, a1
    i_type(0x23, A2, T1, 0),      // lw    t1, 0(a2)
    i_type(0x09, T0, T0, 4),      // addiu t0, t0, 4
    r_type(0x21, T2, T1, T2),     // addu  t2, t2, t1
    i_type(0x2B, A2, T2, 0x400),  // sw    t2, 0x400(a2)
    r_type(0x26, T2, T0, T3),     // xor   t3, t2, t0
    r_type(0x2B, T3, T1, T4),     // sltu  t4, t3, t1
    i_type(0x05, T0, T5, 0xFFF7), // bne   t0, t5, loop
    r_type(0x00, 0, T3, T6, 2),   // sll   t6, t3, 2 (delay slot)
};

static void BM_InterpMixedLoop(benchmark::State& state) { run_loop(state, k_mixed_body); }
BENCHMARK(BM_InterpMixedLoop);

// The mixed loop with the PGXP shadow off (0) and on, in cpu mode (1): every
// load, store, ADDU, ADDIU and shift then passes a hook. The on run prints its
// rate against the off run's.
static void BM_InterpMixedLoopPgxp(benchmark::State& state)
{
    static double off_rate;
    const bool on = state.range(0) != 0;
    pgxp_set_cpu_mode(on);
    pgxp_set_enabled(on);
    const double rate = run_loop(state, k_mixed_body);
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
    if (!on)
        off_rate = rate;
    else if (off_rate > 0)
        state.counters["on_vs_off"] = rate / off_rate;
}
BENCHMARK(BM_InterpMixedLoopPgxp)->Arg(0)->Arg(1);

static void BM_InterpAluLoop(benchmark::State& state)
{
    static const u32 body[10] = {
        i_type(0x0C, T0, A1, 0x3FC), r_type(0x21, A0, A1, A2), r_type(0x26, A2, T1, T1), i_type(0x09, T0, T0, 4),
        r_type(0x21, T2, T1, T2),    r_type(0x25, T2, A2, T3), r_type(0x26, T2, T0, T3), r_type(0x2B, T3, T1, T4),
        i_type(0x05, T0, T5, 0xFFF7), r_type(0x00, 0, T3, T6, 2),
    };
    g_interp_alu_loop_rate = run_loop(state, body);
}
BENCHMARK(BM_InterpAluLoop);
