// The interrupt check with nothing pending, and one guest thread switch in
// each thread model.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/bios_backend.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"
#include "tests/fakegen/fakegen.h"
#include "tests/runtime/runtime_fixture.h"

// Times guest kernel work at two scales. The interrupt check loops inside this process, while the
// switch case forks a child per iteration. That child builds a two-thread guest kernel in RAM,
// lets both threads run the same function until a shared counter reaches zero, and reports through
// its exit status.
static void BM_InterruptCheckNothingPending(benchmark::State& state)
{
    fake_devices_install();
    guest_time_reset();
    interrupts_init();
    CPUState cpu = make_cpu();
    // Interrupts are enabled (bit 0) and the hardware line unmasked (bit 10), so CPU masking is
    // not what ends the check.
    cpu.cop0[12] = 0x401;
    for (auto _ : state)
        psx_check_interrupts_at(&cpu, 0x80010000u);
}
BENCHMARK(BM_InterruptCheckNothingPending);

// Two guest threads that ChangeThread to each other n times.
static const u32 PCB = 0x80000200u, TCB0 = 0x80000300u, TCB1 = TCB0 + PSX_TCB_SIZE;
static int s_switches_left;

static void ping(CPUState* c)
{
    while (s_switches_left > 0) {
        // Counted before the syscall, since control may come back at the top of this function
        // instead of after the call.
        s_switches_left--;
        c->gpr[4] = 3;
        c->gpr[5] = psx_sched_current_tcb(c) == TCB0 ? TCB1 : TCB0;
        // Each thread returns to its own entry, 0xBFC00000 or 0xBFC10000, whose hook is this
        // function again.
        c->gpr[31] = 0xBFC00000u | (psx_sched_current_tcb(c) == TCB0 ? 0u : 0x10000u);
        psx_syscall(c, 0);
    }
    c->pc = 0;
}

static void run_switches(int n)
{
    fake_devices_install();
    guest_time_reset();
    fakegen_reset();
    interrupts_init();
    psx_bios_activate(&OpenBIOS_psx_bios_backend);
    // Puts the next device service 2^40 cycles away, keeping it out of the measured switches.
    psx_next_service_cycle = 1ull << 40;
    CPUState cpu = make_cpu();
    psx_write_word(0x108, PCB);
    psx_write_word(PCB, TCB0);
    psx_write_word(0x110, TCB0);
    psx_write_word(0x114, 2 * PSX_TCB_SIZE);
    for (u32 t : {TCB0, TCB1}) {
        psx_write_word(t, PSX_TCB_IN_USE);
        psx_write_word(t + 0x88, t == TCB0 ? 0xBFC00000u : 0xBFC10000u);
    }
    fakegen_set_hook(0x1FC00000u, ping);
    fakegen_set_hook(0x1FC10000u, ping);
    s_switches_left = n;
    psx_scheduler_run(&cpu);
}

// The thread model is fixed at its first query for the whole process, so each
// figure comes from a child that runs 10,000 switches (fork cost included).
static void BM_ThreadSwitch(benchmark::State& state, const char* hle_scheduler)
{
    const int n = 10000;
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("PSX_HLE_SCHEDULER", hle_scheduler, 1);
            run_switches(n);
            // Skips the exit handlers inherited from the parent; status 2 means the other thread
            // model was in force.
            _exit(psx_hle_scheduler_enabled() == (hle_scheduler[0] == '1') ? 0 : 2);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("the switch run failed");
    }
    state.counters["ns_per_switch"] =
        benchmark::Counter((double)state.iterations() * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Real time is needed because the parent only waits while the child works.
BENCHMARK_CAPTURE(BM_ThreadSwitch, hle_scheduler, "1")->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK_CAPTURE(BM_ThreadSwitch, fibers, "0")->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
