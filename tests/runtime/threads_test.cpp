// Guest BIOS threads: ChangeThread under the HLE scheduler and with host
// fibers, a thread switch made by an interrupt handler (at once, deferred,
// cancelled), the critical-section calls and the scheduler loop's escapes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "runtime/bios_backend.h"
#include "runtime/dispatch.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/precise_slice.h"
#include "runtime/scheduler.h"
#include "tests/common/scratch_dir.h"
#include "tests/fakegen/fakegen.h"
#include "tests/runtime/mips_encode.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

const u32 PCB = 0x80000200u;
const u32 TCB0 = 0x80000300u;
const u32 TCB1 = TCB0 + PSX_TCB_SIZE;
const u32 TCB2 = TCB1 + PSX_TCB_SIZE;

// What thread 1 saw when it started, and how the run ended.
struct ThreadView {
    u32 gpr[32];
    u32 sr;
    int thread1_runs;
    int continuation_runs;
};
ThreadView g_tv;

void change_thread_to(CPUState* c, u32 target, u32 ra)
{
    c->gpr[4] = 3;
    c->gpr[5] = target;
    c->gpr[31] = ra;
    psx_syscall(c, 0);
    c->pc = c->gpr[31]; // with fibers the call returns here
}

// Thread 0 starts at the reset vector and calls ChangeThread(TCB1); when it
// runs again it continues at its return address 0xBFC30000.
void thread0(CPUState* c) { change_thread_to(c, TCB1, 0xBFC30000u); }

void thread1(CPUState* c)
{
    g_tv.thread1_runs++;
    std::memcpy(g_tv.gpr, c->gpr, sizeof g_tv.gpr);
    g_tv.sr = c->cop0[12];
    c->gpr[8] = 0x88888888u; // thread 1's work; its TCB is not saved again
    c->pc = 0;               // its top-level code returns
}

void continuation(CPUState* c)
{
    g_tv.continuation_runs++;
    c->pc = 0;
}

// The fake BIOS with two TCBs: thread 0 current at the reset vector, thread 1 at 0xBFC10000.
void set_up_two_threads(CPUState* cpu)
{
    fake_devices_install();
    guest_time_reset();
    fakegen_reset();
    interrupts_init();
    psx_bios_activate(&OpenBIOS_psx_bios_backend);
    psx_next_service_cycle = 1u << 30;
    *cpu = make_cpu();
    psx_write_word(0x108, PCB);
    psx_write_word(PCB, TCB0);
    psx_write_word(0x110, TCB0);
    psx_write_word(0x114, 2 * PSX_TCB_SIZE);
    write_tcb(TCB0, 0xBFC00000u, 0x100, 0x404);
    write_tcb(TCB1, 0xBFC10000u, 0x500, 0x40C);
}

// In a death test's own process: the fiber model, fixed at its first query (exit 2 if not).
void use_fibers()
{
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    if (psx_hle_scheduler_enabled() != 0)
        std::exit(2);
}

void run_two_threads(CPUState* cpu)
{
    set_up_two_threads(cpu);
    g_tv = ThreadView{};
    fakegen_set_hook(0x1FC00000u, thread0);
    fakegen_set_hook(0x1FC10000u, thread1);
    fakegen_set_hook(0x1FC30000u, continuation);
    psx_scheduler_run(cpu);
}

// The state both models must end in.
void expect_two_thread_result(const CPUState& cpu)
{
    EXPECT_EQ(g_tv.thread1_runs, 1);
    EXPECT_EQ(g_tv.continuation_runs, 1);
    for (u32 r = 1; r < 32; r++) {
        if (r == 26)
            EXPECT_EQ(g_tv.gpr[26], 0xBFC10000u); // k0 holds the resume pc
        else
            EXPECT_EQ(g_tv.gpr[r], 0x500u + r) << "register " << r;
    }
    EXPECT_EQ(g_tv.sr & 0x3Fu, 0x03u); // the stored SR with its mode stack popped
    EXPECT_EQ(psx_read_word(PCB), TCB0);
    // Thread 0 resumed with its own saved context.
    EXPECT_EQ(cpu.gpr[8], 0x108u);
    EXPECT_EQ(cpu.gpr[31], 0xBFC30000u);
    EXPECT_EQ(psx_read_word(TCB0 + 0x88), 0xBFC30000u);
}

TEST(Threads, HleSchedulerSwitchesThroughTheLoopAndBack)
{
    CPUState cpu;
    unsetenv("PSX_HLE_SCHEDULER");
    ASSERT_EQ(psx_hle_scheduler_enabled(), 1);
    run_two_threads(&cpu);
    expect_two_thread_result(cpu);
    psx_sched_set_devices(nullptr);
}

// Thread 1 makes thread 0 current by writing the PCB itself, then returns:
// the thread to switch back to is already current, so the run ends there
// and thread 0 is not restored into its continuation.
void thread1_makes_thread0_current(CPUState* c)
{
    g_tv.thread1_runs++;
    psx_write_word(PCB, TCB0);
    c->pc = 0;
}

TEST(Threads, HleSchedulerEndsWhenTheThreadToReturnToIsAlreadyCurrent)
{
    CPUState cpu;
    unsetenv("PSX_HLE_SCHEDULER");
    ASSERT_EQ(psx_hle_scheduler_enabled(), 1);
    set_up_two_threads(&cpu);
    g_tv = ThreadView{};
    fakegen_set_hook(0x1FC00000u, thread0);
    fakegen_set_hook(0x1FC10000u, thread1_makes_thread0_current);
    fakegen_set_hook(0x1FC30000u, continuation);
    EXPECT_EQ(psx_scheduler_run(&cpu), 0u);
    EXPECT_EQ(g_tv.thread1_runs, 1);
    EXPECT_EQ(g_tv.continuation_runs, 0);
    EXPECT_EQ(psx_read_word(PCB), TCB0);
    EXPECT_EQ(g_sched_return_tcb, TCB0); // kept: nothing switched back to it
    g_sched_return_tcb = 0;
    psx_sched_set_devices(nullptr);
}

TEST(ThreadsDeathTest, FibersEndInTheSameGuestState)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The model is fixed at its first query, so the fiber run gets a process of its own.
    EXPECT_EXIT(
        {
            use_fibers();
            CPUState cpu;
            run_two_threads(&cpu);
            expect_two_thread_result(cpu);
            std::exit(::testing::Test::HasFailure() ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- a thread reopened in its TCB ----

// How thread 1's TCB changes while thread 1 is switched away.
enum class Reopen { Untouched, NewPc, ClosedAndOpened, ClosedItself };
struct ReopenView {
    Reopen how;
    u32 thread1_goes_to; // the TCB thread 1's first code switches to
    int old_continuation_runs;
    int new_entry_runs;
    int thread0_done;
    u32 new_entry_sp, new_entry_gp;
};
ReopenView g_rv;

// The kernel's CloseThread frees the TCB; its OpenThread takes the first
// free one and writes status, pc, sp and gp.
void reopen_thread0_back(CPUState* c)
{
    if (g_rv.how == Reopen::ClosedAndOpened)
        psx_write_word(TCB1, PSX_TCB_FREE);
    if (g_rv.how != Reopen::Untouched) {
        psx_write_word(TCB1, PSX_TCB_IN_USE);
        psx_write_word(TCB1 + 0x88, 0xBFC10100u);
    }
    if (g_rv.how == Reopen::ClosedAndOpened || g_rv.how == Reopen::ClosedItself) {
        psx_write_word(TCB1 + 8 + 4 * 29, 0x801FFF00u);
        psx_write_word(TCB1 + 8 + 4 * 28, 0x80090000u);
    }
    change_thread_to(c, TCB1, 0xBFC0A500u);
}

void reopen_thread0_end(CPUState* c)
{
    g_rv.thread0_done++;
    c->pc = 0;
}

void reopen_thread1_first(CPUState* c)
{
    if (g_rv.how == Reopen::ClosedItself)
        psx_write_word(TCB1, PSX_TCB_FREE);
    change_thread_to(c, g_rv.thread1_goes_to, 0xBFC10200u);
}

void reopen_thread1_continuation(CPUState* c)
{
    g_rv.old_continuation_runs++;
    c->pc = 0;
}

void reopen_thread1_new_entry(CPUState* c)
{
    g_rv.new_entry_runs++;
    g_rv.new_entry_sp = c->gpr[29];
    g_rv.new_entry_gp = c->gpr[28];
    c->pc = 0; // its code returns: back to the thread that switched to it
}

void run_reopen_script(Reopen how, u32 thread1_goes_to)
{
    CPUState cpu;
    set_up_two_threads(&cpu);
    // A third thread that runs thread 0's reopening code.
    psx_write_word(0x114, 3 * PSX_TCB_SIZE);
    write_tcb(TCB2, 0xBFC30000u, 0x900, 0x404);
    g_rv = ReopenView{};
    g_rv.how = how;
    g_rv.thread1_goes_to = thread1_goes_to;
    fakegen_set_hook(0x1FC00000u, thread0);
    fakegen_set_hook(0x1FC30000u, reopen_thread0_back);
    fakegen_set_hook(0x1FC0A500u, reopen_thread0_end);
    fakegen_set_hook(0x1FC10000u, reopen_thread1_first);
    fakegen_set_hook(0x1FC10200u, reopen_thread1_continuation);
    fakegen_set_hook(0x1FC10100u, reopen_thread1_new_entry);
    psx_scheduler_run(&cpu);
    psx_sched_set_devices(nullptr);
}

// The kernel resumes a thread from its TCB: one untouched goes on after its
// ChangeThread, one given a new pc starts there with the TCB's registers,
// and the code it was suspended in never runs again.
TEST(ThreadsDeathTest, FibersStartAThreadReopenedInItsTcbAtItsNewEntry)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        Reopen how;
        int old_runs, new_runs;
        u32 sp, gp; // as the new entry found them
    };
    const Case cases[] = {
        {"untouched", Reopen::Untouched, 1, 0, 0, 0},
        {"new pc", Reopen::NewPc, 0, 1, 0x51Du, 0x51Cu}, // the registers thread 1 saved
        {"closed and opened", Reopen::ClosedAndOpened, 0, 1, 0x801FFF00u, 0x80090000u},
        {"closed itself", Reopen::ClosedItself, 0, 1, 0x801FFF00u, 0x80090000u},
    };
    EXPECT_EXIT(
        {
            use_fibers();
            for (const Case& k : cases) {
                SCOPED_TRACE(k.name);
                run_reopen_script(k.how, TCB0);
                EXPECT_EQ(g_rv.old_continuation_runs, k.old_runs);
                EXPECT_EQ(g_rv.new_entry_runs, k.new_runs);
                EXPECT_EQ(g_rv.new_entry_sp, k.sp);
                EXPECT_EQ(g_rv.new_entry_gp, k.gp);
                EXPECT_EQ(g_rv.thread0_done, 1);
            }
            std::exit(::testing::Test::HasFailure() ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Thread 1 closes itself and switches to a third thread, which reopens it
// and runs it; the fiber the third thread would have returned to is gone
// with thread 1's old one, so its return is the fatal one.
TEST(ThreadsDeathTest, FibersReturnIntoNoDestroyedFiber)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            use_fibers();
            run_reopen_script(Reopen::ClosedItself, TCB2);
            std::exit(3);
        },
        ::testing::ExitedWithCode(1), "BIOS thread fiber returned with no scheduler target");
}

// ---- a thread switch made by an interrupt handler ----

// How thread 0 meets the interrupt, and what the run saw.
enum class Script { SliceInLowRam, DeferThenSwitch, DeferThenStale };
struct SwitchView {
    Script script;
    u32 pc_after_check;     // cpu.pc when the deferring check came back
    u32 tcb_after_check;    // the current TCB then
    int pending_after_check, pending_at_odd_pc, pending_after_stale;
    int thread0_finished;   // thread 0 came back from its last check
    int thread1_runs;
    int precise_mode, interp_active, exec_phase; // as thread 1 found them
    int suppress_record;                         // the check's hold on the lockstep recording, as thread 1 found it
};
SwitchView g_sv;

void raise_vblank()
{
    i_stat |= 1;
    psx_irq_refresh_cause_ip2();
}

// The kernel's handler: acknowledge, make thread 1 current, RFE, back to EPC.
void switching_handler(CPUState* c)
{
    psx_write_word(0x1F801070u, ~1u);
    psx_write_word(PCB, TCB1);
    c->cop0[12] = (c->cop0[12] & ~0xFu) | ((c->cop0[12] >> 2) & 0xFu);
    psx_rfe_mark_escape();
    c->pc = c->cop0[14];
}

void switching_thread0(CPUState* c)
{
    c->cop0[12] = 0x401u;
    raise_vblank();
    if (g_sv.script == Script::SliceInLowRam) {
        // The interrupt is taken inside a slice of kernel code: the switch is made at once.
        psx_slice_block_impl(c, 0x80008000u, 4, 1);
        g_sv.thread0_finished = 1;
        c->pc = 0;
        return;
    }
    // Native frames below and a clean EPC: the switch waits for a clean check.
    psx_check_interrupts_at(c, FAKEGEN_GAME_FN1);
    g_sv.pc_after_check = c->pc;
    g_sv.tcb_after_check = psx_sched_current_tcb(c);
    g_sv.pending_after_check = psx_interrupt_delivery_needed(c);
    psx_check_interrupts_at(c, FAKEGEN_GAME_FN1 + 2); // not word-aligned: no clean point
    g_sv.pending_at_odd_pc = psx_interrupt_delivery_needed(c);
    if (g_sv.script == Script::DeferThenStale)
        psx_write_word(PCB, TCB1); // the thread changed by other means meanwhile
    psx_check_interrupts_at(c, 0x80012000u);
    g_sv.pending_after_stale = psx_interrupt_delivery_needed(c);
    g_sv.thread0_finished = 1;
    c->pc = 0;
}

void switching_thread1(CPUState* c)
{
    g_sv.thread1_runs++;
    g_sv.precise_mode = g_precise_mode;
    g_sv.interp_active = g_dirty_interp_active;
    g_sv.exec_phase = g_exec_phase;
    g_sv.suppress_record = g_ls_suppress_record;
    c->pc = 0;
}

void run_switch_script(Script script)
{
    CPUState cpu;
    set_up_two_threads(&cpu);
    g_sv = SwitchView{};
    g_sv.script = script;
    i_mask = 1;
    // Exception vector: LUI k0,0xBFC1 / ADDIU k0,k0,0x0200.
    psx_write_word(0x80000080u, 0x3C1ABFC1u);
    psx_write_word(0x80000084u, 0x275A0200u);
    fakegen_set_hook(0x1FC00000u, switching_thread0);
    fakegen_set_hook(0x1FC10000u, switching_thread1);
    fakegen_set_hook(0x1FC10200u, switching_handler);
    g_psx_precise_slice = 1;
    psx_modes_refresh();
    psx_scheduler_run(&cpu);
    g_psx_precise_slice = 0;
    psx_modes_refresh();
    psx_sched_set_devices(nullptr);
}

TEST(HandlerThreadSwitch, KernelEpcSwitchesAtOnceAndLeavesNoSliceBehind)
{
    unsetenv("PSX_HLE_SCHEDULER");
    ASSERT_EQ(psx_hle_scheduler_enabled(), 1);
    run_switch_script(Script::SliceInLowRam);
    EXPECT_EQ(g_sv.thread1_runs, 1);
    EXPECT_EQ(g_sv.thread0_finished, 0); // the slice was left by the jump
    EXPECT_EQ(g_sv.precise_mode, 0);
    EXPECT_EQ(g_sv.interp_active, 0);
    EXPECT_EQ(g_sv.exec_phase, 0);
    EXPECT_EQ(g_precise_mode, 0); // slicing works again
    EXPECT_EQ(g_cosim_dirty_pump_site, 0u); // and later checks are no longer taken for the slice's
    EXPECT_EQ(g_dirty_safe_resume_pc, 0u);
}

TEST(HandlerThreadSwitch, DeferredUntilACleanCheck)
{
    run_switch_script(Script::DeferThenSwitch);
    // The interrupted thread went on at EPC, still current, with the switch pending.
    EXPECT_EQ(g_sv.pc_after_check, FAKEGEN_GAME_FN1);
    EXPECT_EQ(g_sv.tcb_after_check, TCB0);
    EXPECT_EQ(g_sv.pending_after_check, 1);
    EXPECT_EQ(g_sv.pending_at_odd_pc, 1);
    // The clean check saved thread 0 to resume there and ran thread 1.
    EXPECT_EQ(g_sv.thread1_runs, 1);
    EXPECT_EQ(g_sv.thread0_finished, 0);
    EXPECT_EQ(psx_read_word(TCB0 + 0x88), 0x80012000u);
    EXPECT_EQ(psx_read_word(PCB), TCB1);
    EXPECT_EQ(g_sv.suppress_record, 0) << "the bus would record nothing for the new thread";
}

TEST(HandlerThreadSwitch, StaleSwitchIsCancelled)
{
    run_switch_script(Script::DeferThenStale);
    EXPECT_EQ(g_sv.pending_after_check, 1);
    EXPECT_EQ(g_sv.pending_after_stale, 0);
    EXPECT_EQ(g_sv.thread0_finished, 1);
    EXPECT_EQ(g_sv.thread1_runs, 0);
    EXPECT_EQ(psx_read_word(TCB0 + 0x88), 0xBFC00000u); // never saved
}

class ThreadContext : public RuntimeTest {};

// The save writes what the kernel's own exception entry would: SR with its
// mode stack pushed, and no k0 slot.
TEST_F(ThreadContext, SaveStoresTheKernelFormAndLeavesTheK0Slot)
{
    for (u32 r = 1; r < 32; r++)
        cpu.gpr[r] = 0x1000u + r;
    cpu.hi = 0x2222u;
    cpu.lo = 0x3333u;
    cpu.cop0[12] = 0x40000437u; // pairs (old, previous, current) = 11, 01, 11
    cpu.cop0[13] = 0x00000400u;
    psx_write_word(TCB0 + 8 + 4 * 26, 0xDEADBEEFu);
    psx_save_context_to_tcb(&cpu, TCB0, 0x80012340u);
    EXPECT_EQ(psx_read_word(TCB0 + 8 + 4 * 25), 0x1019u);
    EXPECT_EQ(psx_read_word(TCB0 + 8 + 4 * 26), 0xDEADBEEFu);
    EXPECT_EQ(psx_read_word(TCB0 + 8 + 4 * 27), 0x101Bu);
    EXPECT_EQ(psx_read_word(TCB0 + 0x88), 0x80012340u);
    EXPECT_EQ(psx_read_word(TCB0 + 0x8C), 0x2222u);
    EXPECT_EQ(psx_read_word(TCB0 + 0x90), 0x3333u);
    EXPECT_EQ(psx_read_word(TCB0 + 0x94), 0x4000041Cu); // 01, 11, 00
    EXPECT_EQ(psx_read_word(TCB0 + 0x98), 0x00000400u);
}

TEST_F(ThreadContext, TcbValidOnlyOnElementsOfTheArray)
{
    psx_write_word(0x110, TCB0);
    psx_write_word(0x114, 3 * PSX_TCB_SIZE);
    const struct {
        u32 tcb;
        int valid;
    } cases[] = {
        {TCB0, 1}, {TCB2, 1}, {TCB2 + PSX_TCB_SIZE, 0}, {TCB0 + 4, 0}, {TCB0 - PSX_TCB_SIZE, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(psx_sched_tcb_valid(&cpu, c.tcb), c.valid) << std::hex << c.tcb;
    psx_write_word(0x114, 0); // no array yet
    EXPECT_EQ(psx_sched_tcb_valid(&cpu, TCB0), 0);
}

class Syscalls : public RuntimeTest {};

TEST_F(Syscalls, CriticalSections)
{
    struct Case {
        u32 a0, sr_before, sr_after, v0;
    };
    const Case cases[] = {
        {1, 0x401u, 0x400u, 1}, // EnterCritical with interrupts enabled
        {1, 0x400u, 0x400u, 0}, // already disabled
        {2, 0x000u, 0x401u, 0}, // ExitCritical enables IEc and IM2
    };
    for (const Case& c : cases) {
        cpu.gpr[4] = c.a0;
        cpu.cop0[12] = c.sr_before;
        cpu.pc = 0x1234;
        EXPECT_EQ(psx_syscall(&cpu, 0), 0);
        EXPECT_EQ(cpu.cop0[12], c.sr_after);
        EXPECT_EQ(cpu.gpr[2], c.v0);
        EXPECT_EQ(cpu.pc, 0u);
    }
}

// ChangeThread to the running thread, made by guest code under the HLE
// scheduler: nothing changes and the code goes on after the SYSCALL (left at
// the SYSCALL, the dispatcher ran it again for ever).
TEST_F(Syscalls, ChangeThreadToTheRunningThreadGoesOnAfterTheCall)
{
    expect_in_own_process([] {
        using namespace mips;
        CPUState cpu = make_cpu();
        unsetenv("PSX_HLE_SCHEDULER");
        ASSERT_EQ(psx_hle_scheduler_enabled(), 1);
        dirty_runtime_boot(&cpu);
        psx_write_word(0x108, PCB);
        psx_write_word(PCB, TCB0);
        psx_write_word(0x110, TCB0);
        psx_write_word(0x114, 2 * PSX_TCB_SIZE);
        psx_write_word(TCB0, PSX_TCB_IN_USE);
        // a0 = 3; a1 = TCB0; syscall; s0 += 1; jr ra (ra = 0: the end).
        guest_code(0x800A0000u, {addiu(A0, ZERO, 3), I(0x0F, 0, A1, 0x8000), I(0x0D, A1, A1, 0x0300), 0x0000000Cu,
                                 addiu(S0, S0, 1), jr(RA), nop()});
        cpu.gpr[S0] = 0;
        cpu.gpr[RA] = 0;
        alarm(20); // the endless case ends the child
        psx_dispatch(&cpu, 0x800A0000u);
        alarm(0);
        EXPECT_EQ(cpu.gpr[S0], 1u);
        EXPECT_EQ(psx_read_word(PCB), TCB0) << "still the running thread";
        psx_sched_set_devices(nullptr);
    });
}

// A ChangeThread that cannot switch (a target outside the TCB array, even
// one whose first word reads in use, or one not in use) reloads the calling
// thread from its TCB and goes on at its resume pc, with SR's mode stack
// popped as the kernel's return pops it. Its own process: a switch made by
// mistake would jump to a scheduler loop that is not running.
TEST_F(Syscalls, ChangeThreadThatCannotSwitchReloadsTheCurrentThread)
{
    expect_in_own_process([] {
        CPUState cpu = make_cpu();
        unsetenv("PSX_HLE_SCHEDULER");
        ASSERT_EQ(psx_hle_scheduler_enabled(), 1);
        psx_write_word(0x108, PCB);
        psx_write_word(PCB, TCB0);
        psx_write_word(0x110, TCB0);
        psx_write_word(0x114, 2 * PSX_TCB_SIZE);
        const struct {
            u32 target, status;
        } cases[] = {
            {TCB1 + 4, PSX_TCB_IN_USE},
            {TCB2, PSX_TCB_IN_USE},
            {TCB0 - PSX_TCB_SIZE, PSX_TCB_IN_USE},
            {TCB1, PSX_TCB_FREE},
        };
        for (const auto& c : cases) {
            write_tcb(TCB0, 0x80012340u, 0x700, 0x40Cu); // SR pairs 00, 11, 00
            psx_write_word(c.target, c.status);
            cpu.gpr[4] = 3;
            cpu.gpr[5] = c.target;
            cpu.pc = 0x1234;
            cpu.cop0[12] = 0;
            EXPECT_EQ(psx_syscall(&cpu, 0), 1) << std::hex << c.target;
            EXPECT_EQ(cpu.pc, 0x80012340u);
            EXPECT_EQ(cpu.gpr[1], 0x701u);
            EXPECT_EQ(cpu.gpr[5], 0x705u);
            EXPECT_EQ(cpu.gpr[31], 0x71Fu);
            EXPECT_EQ(cpu.hi, 0x800u);
            EXPECT_EQ(cpu.lo, 0x900u);
            EXPECT_EQ(cpu.cop0[12], 0x403u);
            EXPECT_EQ(psx_read_word(PCB), TCB0) << "still the running thread";
        }
    });
}

// Any other SYSCALL is the guest's exception: its vector runs as a call that
// comes back at EPC + 4. A loop of them runs its body once a pass (a nested
// level per SYSCALL would run the rest of the loop again as each unwound,
// and stop the game at the recursion limit), and BD is clear.
TEST_F(Syscalls, OtherCodesRunTheVectorAndComeBackAfterTheSyscall)
{
    using namespace mips;
    dirty_runtime_boot(&cpu);
    // The kernel's return: t1 = Cause, k0 = EPC + 4, JR k0 with RFE in its slot.
    guest_code(0x80000080u, {COP0(0, T1, 13), COP0(0, K0, 14), addiu(K0, K0, 4), jr(K0), 0x42000010u});
    psx_write_word(0x80000FFCu, 0); // the kernel page is changed code: interpreted
    // a0 = 0; syscall; s0++; if (s0 < 300) loop; jr ra (ra = 0: the end).
    guest_code(0x800A0000u, {addiu(A0, ZERO, 0), 0x0000000Cu, addiu(S0, S0, 1), I(0x0A, S0, T0, 300),
                             bne(T0, ZERO, -5), nop(), jr(RA), nop()});
    cpu.gpr[S0] = 0;
    cpu.gpr[RA] = 0;
    cpu.cop0[12] = 0x30u;       // the oldest pair set: the push drops it and RFE does not bring it back
    cpu.cop0[13] = 0x80000000u; // BD as an earlier fault in a delay slot left it
    psx_dispatch(&cpu, 0x800A0000u);
    EXPECT_EQ(cpu.gpr[S0], 300u);
    EXPECT_EQ(cpu.gpr[T1] & 0x8000007Cu, 0x20u) << "exception code 8, BD clear";
    EXPECT_EQ(cpu.cop0[14], 0x800A0004u);
    EXPECT_EQ(cpu.cop0[12] & 0x3Fu, 0u) << "the mode stack pushed and popped";
    psx_sched_set_devices(nullptr);
}

// The exception pushes SR's mode stack (the old pair drops off, current
// moves to previous and is cleared) and RFE pops it, keeping the old pair;
// with BEV set the vector is the ROM's, 0xBFC00180.
TEST_F(Syscalls, SyscallPushesTheModeStackAndTakesTheBevVector)
{
    using namespace mips;
    dirty_runtime_boot(&cpu);
    // t2 = SR as the handler finds it; k0 = EPC + 4, JR k0 with RFE in its slot.
    guest_code(0x80000080u, {COP0(0, T2, 12), COP0(0, K0, 14), addiu(K0, K0, 4), jr(K0), 0x42000010u});
    psx_write_word(0x80000FFCu, 0);
    guest_code(0x800A0000u, {addiu(A0, ZERO, 0), 0x0000000Cu, jr(RA), nop()});
    cpu.cop0[12] = 0x05u; // pairs 00, 01, 01
    cpu.gpr[T2] = 0;
    cpu.gpr[RA] = 0;
    psx_dispatch(&cpu, 0x800A0000u);
    EXPECT_EQ(cpu.gpr[T2], 0x14u) << "01, 01, 00";
    EXPECT_EQ(cpu.cop0[12], 0x15u) << "01, 01, 01";

    static u32 s_rom_vector_runs;
    s_rom_vector_runs = 0;
    fakegen_set_hook(0x1FC00180u, [](CPUState* c) {
        s_rom_vector_runs++;
        c->pc = c->cop0[14] + 4;
    });
    cpu.cop0[12] = 1u << 22;
    cpu.gpr[T2] = 0;
    cpu.gpr[RA] = 0;
    psx_dispatch(&cpu, 0x800A0000u);
    EXPECT_EQ(s_rom_vector_runs, 1u);
    EXPECT_EQ(cpu.gpr[T2], 0u) << "the RAM vector did not run";
    psx_sched_set_devices(nullptr);
}

// The same SYSCALL made inside an interrupt handler: its handler's RFE ends
// the SYSCALL, and the interrupt handler goes on after it to acknowledge.
TEST_F(Syscalls, ASyscallInsideAnInterruptHandlerReturnsToTheHandler)
{
    using namespace mips;
    dirty_runtime_boot(&cpu);
    // Vector: LUI k0,0x800B / ADDIU k0,k0,0 / JR k0 / NOP, to the common handler.
    guest_code(0x80000080u, {I(0x0F, 0, K0, 0x800B), addiu(K0, K0, 0), jr(K0), nop()});
    psx_write_word(0x80000FFCu, 0);
    // Common handler: a SYSCALL (code 8) returns to EPC + 4 with RFE; an interrupt goes on at 0x800B0040.
    guest_code(0x800B0000u, {COP0(0, K1, 13), I(0x0C, K1, K1, 0x7C), addiu(T1, ZERO, 0x20), bne(K1, T1, 12), nop(),
                             COP0(0, K0, 14), addiu(K0, K0, 4), jr(K0), 0x42000010u});
    // Interrupt: t2 = EPC; syscall(0); store t2 at 0x800C0000; acknowledge I_STAT; JR t2 with RFE.
    // (The interrupted context's registers come back after it: its mark is in RAM.)
    guest_code(0x800B0040u, {COP0(0, T2, 14), addiu(A0, ZERO, 0), 0x0000000Cu, I(0x0F, 0, T4, 0x800C),
                             sw(T2, 0, T4), I(0x0F, 0, T3, 0x1F80), addiu(T3, T3, 0x1070), sw(ZERO, 0, T3), jr(T2),
                             0x42000010u});
    psx_write_word(0x800C0000u, 0);
    cpu.cop0[12] = 0x401u;
    i_mask = 1;
    i_stat |= 1;
    psx_irq_refresh_cause_ip2();
    psx_check_interrupts_at(&cpu, 0x800A0000u);
    EXPECT_EQ(psx_read_word(0x800C0000u), 0x800A0000u) << "the handler went on after the SYSCALL";
    EXPECT_EQ(i_stat & 1u, 0u) << "and acknowledged its interrupt";
    EXPECT_EQ(cpu.pc, 0x800A0000u);
    psx_sched_set_devices(nullptr);
}

TEST_F(Syscalls, ResumeAtZeroIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ChildScratch child_scratch;
    const WorkingDir cwd(child_scratch.path()); // the halts' crash files land there
    EXPECT_EXIT(psx_scheduler_resume_at(0), ::testing::ExitedWithCode(1),
                "savestate restore: non-dispatchable resume PC 0x00000000");
}

} // namespace
