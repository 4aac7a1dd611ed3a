// The dirty-RAM dispatcher and precise slicing over hand-written guest code.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/fntrace.h"
#include "debug/write_trace_rings.h"
#include "runtime/bios_backend.h"
#include "runtime/code_validity.h"
#include "runtime/cycles.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/icache.h"
#include "runtime/interp.h"
#include "runtime/interp_diag.h"
#include "runtime/interrupts.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"
#include "runtime/precise_slice.h"
#include "runtime/scheduler.h"
#include "runtime/traps.h"
#include "tests/common/scratch_dir.h"
#include "tests/fakegen/fakegen.h"
#include "tests/runtime/mips_encode.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

using namespace mips;

using DirtyDispatch = DirtyRuntimeTest;

TEST_F(DirtyDispatch, TargetsOutsideRamOrCleanAreNotHandled)
{
    const u64 insns = g_dirty_ram_insns_run;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0xBFC40000u, 0), 0);
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x1F800100u, 0), 0);
    guest_code(0x80000800u, {addiu(T0, T0, 1), jr(RA), nop()});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80000800u, 0), 0); // a clean kernel page
    EXPECT_EQ(g_dirty_ram_insns_run, insns);
}

TEST_F(DirtyDispatch, DirtyLowRamRunsOneBlock)
{
    guest_code(0x80000800u, {addiu(T0, T0, 1), jr(RA), nop(), addiu(T0, T0, 0x100)});
    psx_write_word(0x80000FFCu, 0); // a store dirties the page
    cpu.gpr[31] = 0x80012344u;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80000800u, 0), 1);
    EXPECT_EQ(cpu.gpr[8], 1u);
    EXPECT_EQ(cpu.pc, 0x80012344u); // the run ends at the control transfer
}

TEST_F(DirtyDispatch, AnArmedDirtyBreakCapturesTheDispatchInItsRange)
{
    guest_code(0x80000800u, {addiu(T0, T0, 1), jr(RA), nop()});
    psx_write_word(0x80000FFCu, 0);
    WriteTraceState& s = g_wtrace;
    const u64 hits = s.dirty_break_hits;
    s.dirty_break_lo = 0x80000800u;
    s.dirty_break_hi = 0x80000804u;
    s.dirty_break_active = 1;
    cpu.gpr[31] = 0x80012344u;
    cpu.gpr[4] = 0x1234u;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80000800u, 0), 1);
    EXPECT_EQ(s.dirty_break_hits, hits + 1u);
    EXPECT_EQ(s.dirty_break_target, 0x80000800u);
    EXPECT_EQ(s.dirty_break_ra, 0x80012344u);
    EXPECT_EQ(s.dirty_break_a0, 0x1234u);
    EXPECT_EQ(s.dirty_break_active, 0u);
    EXPECT_EQ(cpu.gpr[8], 1u) << "the guest runs on";
}

TEST_F(DirtyDispatch, RunEndsAtTheExpectedReturnAddress)
{
    guest_code(0x80100000u, {addiu(T0, T0, 1), addiu(T0, T0, 2), addiu(T0, T0, 4)});
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80100000u, 0x80100008u), 1);
    EXPECT_EQ(cpu.gpr[8], 3u);
    EXPECT_EQ(cpu.pc, 0x80100008u);
}

TEST_F(DirtyDispatch, RunThatReachesCleanCodeHandsBackThere)
{
    g_text_image_lo = 0x30000; // 0x10000..0x2FFFF is always interpreted
    guest_code(0x8002FFF8u, {addiu(T0, T0, 1), addiu(T0, T0, 1), addiu(T0, T0, 0x10)});
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x8002FFF8u, 0), 1);
    EXPECT_EQ(cpu.gpr[8], 2u);
    EXPECT_EQ(cpu.pc, 0x80030000u);
}

TEST_F(DirtyDispatch, EndlessLoopYieldsToTheInstructionGuard)
{
    guest_code(0x80100000u, {beq(ZERO, ZERO, -1), nop()});
    const u64 yields = g_dirty_ram_guard_yields;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80100000u, 0), 1);
    EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
    EXPECT_EQ(cpu.pc, 0x80100000u); // redispatched, the loop goes on
    EXPECT_EQ(g_dirty_interp_chain_target, 0x80100000u);
}

// Runs of plain instructions that go on after each branch (through the
// run's gate, which does this loop's work for the branch, quietly when its
// interrupt check takes the quiet exit) leave what the loop leaves running
// the same code one instruction at a time: here the instruction log's
// window over the page keeps runs out.
TEST_F(DirtyDispatch, RunsThatGoOnAfterBranchesLeaveWhatSingleStepsLeave)
{
    struct Seen {
        CPUState cpu;
        u64 cycles, insns;
        u8 marks[128];
    } seen[2];
    for (int single = 0; single < 2; single++) {
        guest_time_reset();
        psx_icache_reset();
        cpu = make_cpu();
        guest_code(0x80100000u, {
            addiu(T1, ZERO, 40),          // the outer count
            addiu(T0, ZERO, 0),           // outer: the inner count
            R(0x25, RA, ZERO, RA),        // inner: or ra, ra, zero (plain, but no run takes it)
            R(0x21, T2, T0, T2),          // addu t2, t2, t0
            addiu(T0, T0, 1),
            I(0x0A, T0, T3, 7),           // slti t3, t0, 7
            bne(T3, ZERO, -5),
            R(0x26, T4, T2, T4),          // xor t4, t4, t2 (slot)
            lw(T5, 0, A0),                // not plain: a run ends before it
            addiu(T1, T1, 0xFFFF),
            I(0x07, T1, 0, (u32)-10),     // bgtz t1, outer
            R(0x21, T6, T5, T6),          // addu t6, t6, t5 (slot)
            addiu(S0, ZERO, 0),
            addiu(S0, S0, 1),             // a loop of one block, back to its start
            I(0x0A, S0, T3, 200),         // slti t3, s0, 200
            bne(T3, ZERO, -3),
            R(0x26, T4, S0, T4),          // xor t4, t4, s0 (slot)
            jr(RA),
            nop(),
        });
        const u32 data = 0x80120000u;
        std::memcpy(g_psx_ram + (data & 0x1FFFFFu), "\x11\x22\x33\x44", 4);
        cpu.gpr[A0] = data;
        cpu.gpr[RA] = 0x80012344u;
        g_idle_skip_enabled = 0; // the interrupt checks may take their quiet exit
        psx_modes_refresh();
        g_insn_gate_lo = single ? 0x100000u : 0;
        g_insn_gate_hi = single ? 0x101000u : 0;
        const u64 insns = g_dirty_ram_insns_run;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80100000u, 0), 1);
        seen[single].cpu = cpu;
        seen[single].cycles = psx_get_cycle_count();
        seen[single].insns = g_dirty_ram_insns_run - insns;
        std::memcpy(seen[single].marks, g_dirty_ram_exec_pc_bitmap + (0x100000u >> 5), 128);
    }
    g_insn_gate_lo = g_insn_gate_hi = 0;
    g_idle_skip_enabled = -1;
    psx_modes_refresh();
    EXPECT_EQ(seen[0].cpu.pc, 0x80012344u);
    EXPECT_EQ(seen[0].cpu.gpr[T6], 40u * 0x44332211u);
    EXPECT_EQ(seen[0].cpu.gpr[S0], 200u);
    EXPECT_EQ(std::memcmp(&seen[0].cpu, &seen[1].cpu, sizeof(CPUState)), 0);
    EXPECT_EQ(seen[0].cycles, seen[1].cycles);
    EXPECT_EQ(seen[0].insns, seen[1].insns);
    EXPECT_EQ(seen[0].insns, 1u + 40u * (1 + 7 * 6 + 4) + 1 + 200 * 4 + 2); // delay slots counted
    EXPECT_EQ(std::memcmp(seen[0].marks, seen[1].marks, 128), 0);
}

// Registers the game text as compiled as zeros: every word of it differs now.
void register_changed_text(void)
{
    static const u8 reference[0x200] = {};
    dirty_ram_register_text_image(0x10000u, reference, sizeof reference);
}

// What a text run's handler saw: where the interrupted code resumes and when.
struct TextHandlerView {
    u32 epc;
    u64 cycle;
    int runs;
};
TextHandlerView g_text_handler;

void text_handler(CPUState* c)
{
    g_text_handler.runs++;
    g_text_handler.epc = c->cop0[14];
    g_text_handler.cycle = psx_get_cycle_count();
    psx_write_word(0x1F801070u, ~(i_stat & i_mask)); // acknowledge
    c->cop0[12] = (c->cop0[12] & ~0xFu) | ((c->cop0[12] >> 2) & 0xFu);
    psx_rfe_mark_escape();
    c->pc = c->cop0[14];
}

void raise_timer_line(void)
{
    i_stat |= 1u << 4;
    psx_irq_refresh_cause_ip2();
}

// Changed game text, with text_handler taking the interrupts.
void changed_text_with_handler(void)
{
    register_changed_text();
    fakegen_set_hook(0x1FC10200u, text_handler);
    psx_write_word(0x80000080u, 0x3C1ABFC1u); // LUI k0 / ADDIU k0: the handler's address
    psx_write_word(0x80000084u, 0x275A0200u);
}

// The timer's line enabled and clear, Cause at the CPU's, idle skipping as given.
void timer_line_armed(CPUState& cpu, int idle_skip)
{
    psx_irq_set_cause_ptr(&cpu.cop0[13]);
    i_mask = 1u << 4;
    i_stat = 0;
    psx_irq_refresh_cause_ip2();
    g_idle_skip_enabled = idle_skip;
    psx_modes_refresh();
}

// Code put in place by other means than the guest's stores, called from
// 0x80012344 with a0 at bytes zeroed for it to work on and interrupts on.
void called_with_cleared_data(CPUState& cpu, u32 data, std::size_t bytes)
{
    dirty_ram_reset_for_boot();
    std::memset(g_psx_ram + (data & 0x1FFFFFu), 0, bytes);
    cpu.gpr[A0] = data;
    cpu.gpr[RA] = 0x80012344u;
    cpu.cop0[12] = 0x401u;
}

// Game text whose bytes no longer match its compiled code, in a page nothing
// wrote to: each instruction gets an interrupt check, as when each was a
// dispatch of its own. Runs there (which count the checks they skip as the
// quiet exits they are) leave what the loop leaves one instruction at a
// time, the instruction log's window keeping runs out: registers, cycles,
// the check's counts and the quiet exits left, and an interrupt a device
// raises part-way delivered at the same instruction. With memory ops the
// loop's passes start at a load (its value used at once) and store outside
// the code's page. Called from generated code, charges wait for the next
// check's flush, so the checks are not all the quiet exit and no run may
// skip one: neither where the loop starts in the text nor where a run from
// the always-interpreted code below the text's image branches into it (a
// device's line is taken at the instruction whose check ran its work).
TEST_F(DirtyDispatch, GameTextRunsLeaveWhatSingleStepsLeave)
{
    struct Case {
        const char* name;
        u32 sr, istat;
        u32 event_at; // the fake timer raises line 4 then (0: never)
        u32 passes;
        bool mem;
        bool held_back;  // called from generated code: charges wait for the next flush
        bool from_below; // entered below the text's image, branching into the text at the loop
        bool suppressed = false; // a recording runs, held off until the next check (as a full check leaves it)
    };
    const Case cases[] = {
        {"nothing pending", 0x401u, 0, 0, 100, false, false, false},
        {"a line raised part-way is delivered", 0x401u, 0, 301, 100, false, false, false},
        {"a line pending with interrupts off", 0x400u, 1u << 4, 0, 100, false, false, false},
        {"past a host poll point", 0x401u, 0, 0, 4000, false, false, false},
        {"memory ops", 0x401u, 0, 0, 100, true, false, false},
        {"memory ops, a line raised part-way", 0x401u, 0, 302, 100, true, false, false},
        {"memory ops, a line pending with interrupts off", 0x400u, 1u << 4, 0, 100, true, false, false},
        {"device work held back, a line raised part-way", 0x401u, 0, 303, 100, false, true, false},
        {"device work held back, memory ops", 0x401u, 0, 302, 100, true, true, false},
        {"device work held back, from below the image", 0x401u, 0, 301, 100, false, true, true},
        {"from below the image, nothing pending", 0x401u, 0, 0, 100, false, false, true},
        {"memory ops recorded once the next check lets the recording go on", 0x401u, 0, 0, 100, true, false, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const u32 at = c.from_below ? 0x80010120u : 0x80010020u; // the loop's code
        struct Seen {
            CPUState cpu;
            u64 cycles, insns, entries, fast_sr, fast_none, evaluations, delivered;
            u32 maintenance, quiet_left;
            int suppressed, recorded;
            TextHandlerView handler;
        } seen[2];
        for (int single = 0; single < 2; single++) {
            SetUp();
            changed_text_with_handler();
            if (c.from_below)
                guest_code(0x80010020u, {
                    addiu(A1, ZERO, 5),
                    addiu(A1, A1, 1),
                    beq(ZERO, ZERO, (s32)(at - 0x8001002Cu) / 4),
                    nop(),
                });
            if (!c.mem) {
                guest_code(at, {
                    addiu(T0, ZERO, 0),
                    addiu(T0, T0, 1),            // loop
                    R(0x21, T2, T0, T2),         // addu t2, t2, t0
                    R(0x26, T4, T2, T4),         // xor t4, t4, t2
                    I(0x0B, T0, T3, c.passes),   // sltiu t3, t0, passes
                    bne(T3, ZERO, -5),
                    R(0x21, T5, T0, T5),         // addu t5, t5, t0 (slot)
                    lw(T6, 0, A0),
                    R(0x21, T6, T0, T6),         // addu t6, t6, t0
                    jr(RA),
                    nop(),
                });
            } else {
                // The loop after its set-up: one word, or with a recording two.
                if (c.suppressed)
                    guest_code(at, {
                        addiu(T1, T1, 1), // while the recording is held off
                        sw(ZERO, 4, A0),  // after the check that lets it go on (t0 starts at 0)
                    });
                else
                    guest_code(at, {addiu(T0, ZERO, 0)});
                guest_code(at + (c.suppressed ? 8u : 4u), {
                    lw(V0, 4, A0),               // loop: the count stored by the pass before
                    R(0x26, T4, V0, T4),         // xor t4, v0, t4
                    addiu(T0, T0, 1),
                    sw(T0, 4, A0),
                    R(0x21, T2, T0, T2),         // addu t2, t2, t0
                    I(0x0B, T0, T3, c.passes),   // sltiu t3, t0, passes
                    bne(T3, ZERO, -7),
                    R(0x21, T5, T0, T5),         // addu t5, t5, t0 (slot)
                    lw(T6, 0, A0),
                    R(0x21, T6, T0, T6),         // addu t6, t6, t0
                    jr(RA),
                    nop(),
                });
            }
            dirty_ram_reset_for_boot(); // the code was put there by other means than the guest's stores
            if (c.from_below)
                g_text_image_lo = 0x10100u; // the entry's code is always interpreted, the loop's is text
            const u32 data = 0x80120000u;
            std::memcpy(g_psx_ram + (data & 0x1FFFFFu), "\x11\x22\x33\x44\0\0\0\0", 8);
            cpu.gpr[A0] = data;
            cpu.gpr[RA] = 0x80012344u;
            cpu.cop0[12] = c.sr;
            psx_irq_set_cause_ptr(&cpu.cop0[13]);
            i_mask = 1u << 4;
            i_stat = c.istat;
            psx_irq_refresh_cause_ip2();
            g_idle_skip_enabled = 0;
            psx_modes_refresh();
            g_text_handler = TextHandlerView{};
            if (c.event_at) {
                g_fake[3].countdown = c.event_at;
                g_fake[3].on_fire = raise_timer_line;
            }
            psx_next_service_cycle = 0;
            psx_devices_service_to_now(); // the next service at the fake timer's event
            psx_check_interrupts(&cpu);   // grants the quiet exits
            dirty_ram_irq_ambient_resync_after_restore(); // no periodic poll at the entry in either pass
            if (c.suppressed) {
                ASSERT_EQ(ls_shadow_record_begin(), 1);
                ls_suppress_begin();
            }
            g_insn_gate_lo = single ? 0x10000u : 0;
            g_insn_gate_hi = single ? 0x11000u : 0;
            g_psx_cyc_bb_defer = c.held_back ? 1 : 0;
            Seen& r = seen[single];
            u64 entries0, sr0, none0, eval0, deliv0;
            psx_interrupt_check_path_diag(&entries0, &sr0, &none0, nullptr, &eval0, &deliv0);
            const u32 maint0 = psx_interrupt_fast_maintenance();
            const u64 insns = g_dirty_ram_insns_run;
            ASSERT_EQ(dirty_ram_dispatch(&cpu, c.from_below ? 0x80010020u : at, 0), 1);
            g_psx_cyc_bb_defer = 0;
            g_insn_gate_lo = g_insn_gate_hi = 0;
            g_fake[3].on_fire = nullptr;
            psx_irq_set_cause_ptr(nullptr);
            r.cpu = cpu;
            r.cycles = psx_get_cycle_count();
            r.insns = g_dirty_ram_insns_run - insns;
            psx_interrupt_check_path_diag(&r.entries, &r.fast_sr, &r.fast_none, nullptr, &r.evaluations,
                                          &r.delivered);
            r.entries -= entries0;
            r.fast_sr -= sr0;
            r.fast_none -= none0;
            r.evaluations -= eval0;
            r.delivered -= deliv0;
            r.maintenance = psx_interrupt_fast_maintenance() - maint0;
            r.quiet_left = g_irq_quiet_left;
            r.suppressed = g_ls_suppress_record;
            g_ls_suppress_record = 0;
            psx_modes_refresh();
            r.recorded = -1;
            if (c.suppressed) {
                EXPECT_EQ(ls_shadow_record_end(&r.recorded, nullptr), 1);
            }
            r.handler = g_text_handler;
        }
        g_idle_skip_enabled = -1;
        psx_modes_refresh();
        const Seen &runs = seen[0], &steps = seen[1];
        EXPECT_EQ(runs.cpu.pc, 0x80012344u); // the return left the text: dispatched as before
        EXPECT_EQ(runs.cpu.gpr[T5], c.passes * (c.passes + 1) / 2);
        EXPECT_EQ(runs.cpu.gpr[T6], 0x44332211u + c.passes);
        EXPECT_EQ(std::memcmp(&runs.cpu, &steps.cpu, sizeof(CPUState)), 0);
        EXPECT_EQ(runs.cycles, steps.cycles);
        EXPECT_EQ(runs.insns, steps.insns);
        EXPECT_EQ(runs.entries, steps.entries);
        EXPECT_EQ(runs.fast_sr, steps.fast_sr);
        EXPECT_EQ(runs.fast_none, steps.fast_none);
        EXPECT_EQ(runs.evaluations, steps.evaluations);
        EXPECT_EQ(runs.delivered, steps.delivered);
        EXPECT_EQ(runs.maintenance, steps.maintenance);
        EXPECT_EQ(runs.quiet_left, steps.quiet_left);
        EXPECT_EQ(runs.suppressed, steps.suppressed);
        EXPECT_EQ(runs.recorded, steps.recorded);
        if (c.suppressed) {
            EXPECT_EQ(runs.recorded, 2 * (int)c.passes + 2); // the first store, each pass's load and store, the last load
        }
        EXPECT_EQ(runs.handler.runs, steps.handler.runs);
        EXPECT_EQ(runs.handler.epc, steps.handler.epc);
        EXPECT_EQ(runs.handler.cycle, steps.handler.cycle);
        // One check after every instruction in the text (a branch and its
        // slot are one); the code below the image gets one, at its branch.
        EXPECT_EQ(steps.entries,
                  (c.from_below ? 1u : 0u) + (c.suppressed ? 2u : 1u) + (c.mem ? 7u : 5u) * c.passes + 3u);
        if (c.event_at) {
            EXPECT_EQ(runs.handler.runs, 1);
            EXPECT_GE(runs.handler.epc, at); // in the text's loop
        }
        if (c.istat) {
            EXPECT_EQ(runs.fast_sr, runs.entries);
        }
    }
}

// A run in changed game text stops where the code above the overlay floor
// begins (that code gets no check after each instruction), also when the same
// pc ran before with the floor elsewhere: a stop remembered from then must not
// carry the run past the floor. Runs leave what single steps leave.
TEST_F(DirtyDispatch, TextRunsStopAtAFloorThatMovedSinceTheirPcLastRan)
{
    const u32 at = 0x80010020u;
    struct Seen {
        CPUState cpu;
        u64 cycles, insns;
        u32 quiet_left;
    } seen[2];
    for (int single = 0; single < 2; single++) {
        SetUp();
        changed_text_with_handler();
        for (u32 pc = at; pc < at + 0x40u; pc += 4)
            guest_code(pc, {addiu(T0, T0, 1)});
        guest_code(at + 0x40u, {jr(RA), nop()});
        dirty_ram_reset_for_boot(); // the code was put there by other means than the guest's stores
        cpu.cop0[12] = 0x401u;
        timer_line_armed(cpu, 0);
        g_insn_gate_lo = single ? 0x10000u : 0;
        g_insn_gate_hi = single ? 0x11000u : 0;
        Seen& r = seen[single];
        for (const u32 floor : {0x98000u, (at & 0x1FFFFFu) + 0x20u}) {
            g_overlay_region_floor = floor;
            cpu.gpr[RA] = 0x80012344u;
            psx_check_interrupts(&cpu); // grants the quiet exits
            dirty_ram_irq_ambient_resync_after_restore();
            const u64 insns = g_dirty_ram_insns_run;
            ASSERT_EQ(dirty_ram_dispatch(&cpu, at, 0x80012344u), 1); // code above the floor is changed code
            r.insns = g_dirty_ram_insns_run - insns;
        }
        g_overlay_region_floor = 0x98000u;
        g_insn_gate_lo = g_insn_gate_hi = 0;
        psx_irq_set_cause_ptr(nullptr);
        r.cpu = cpu;
        r.cycles = psx_get_cycle_count();
        r.quiet_left = g_irq_quiet_left;
    }
    g_idle_skip_enabled = -1;
    psx_modes_refresh();
    const Seen &runs = seen[0], &steps = seen[1];
    EXPECT_EQ(runs.cpu.gpr[T0], 32u);
    EXPECT_EQ(runs.cpu.pc, 0x80012344u);
    EXPECT_EQ(runs.insns, 18u);
    EXPECT_EQ(std::memcmp(&runs.cpu, &steps.cpu, sizeof(CPUState)), 0);
    EXPECT_EQ(runs.cycles, steps.cycles);
    EXPECT_EQ(runs.insns, steps.insns);
    EXPECT_EQ(runs.quiet_left, steps.quiet_left);
}

u32 add_0x100(u32, u32 value, u32) { return value + 0x100u; }

// A run's stores count and write RAM as the single steps' stores through the
// bus do, and with a store hook armed they still pass it.
TEST_F(DirtyDispatch, RunStoresPassTheBusHooksAsSingleSteps)
{
    const u32 at = 0x80010020u, data = 0x80120000u;
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "a store filter armed" : "no hook");
        struct Seen {
            CPUState cpu;
            u64 cycles, stores;
            u8 ram[16];
        } seen[2];
        for (int single = 0; single < 2; single++) {
            SetUp();
            changed_text_with_handler();
            guest_code(at, {
                addiu(T0, T0, 1),
                sw(T0, 0, A0),
                addiu(T0, T0, 1),
                sw(T0, 4, A0),
                addiu(T0, T0, 1),
                sw(T0, 8, A0),
                addiu(T0, T0, 1),
                jr(RA),
                nop(),
            });
            called_with_cleared_data(cpu, data, 16);
            i_mask = 1u << 4;
            i_stat = 0;
            g_idle_skip_enabled = 0;
            psx_modes_refresh();
            memory_set_store_filter(filtered ? add_0x100 : nullptr);
            g_insn_gate_lo = single ? 0x10000u : 0;
            g_insn_gate_hi = single ? 0x11000u : 0;
            psx_check_interrupts(&cpu);
            dirty_ram_irq_ambient_resync_after_restore();
            Seen& r = seen[single];
            const u64 stores = g_guest_store_count;
            ASSERT_EQ(dirty_ram_dispatch(&cpu, at, 0x80012344u), 1);
            r.stores = g_guest_store_count - stores;
            memory_set_store_filter(nullptr);
            g_insn_gate_lo = g_insn_gate_hi = 0;
            r.cpu = cpu;
            r.cycles = psx_get_cycle_count();
            std::memcpy(r.ram, g_psx_ram + (data & 0x1FFFFFu), 16);
        }
        g_idle_skip_enabled = -1;
        psx_modes_refresh();
        const u32 add = filtered ? 0x100u : 0;
        u32 words[3];
        std::memcpy(words, seen[0].ram, sizeof words);
        EXPECT_EQ(words[0], 1u + add);
        EXPECT_EQ(words[1], 2u + add);
        EXPECT_EQ(words[2], 3u + add);
        EXPECT_EQ(seen[0].stores, 3u);
        EXPECT_EQ(std::memcmp(seen[0].ram, seen[1].ram, 16), 0);
        EXPECT_EQ(seen[0].stores, seen[1].stores);
        EXPECT_EQ(std::memcmp(&seen[0].cpu, &seen[1].cpu, sizeof(CPUState)), 0);
        EXPECT_EQ(seen[0].cycles, seen[1].cycles);
    }
}

// A line a device raises while changed code runs on without a branch is
// taken where the run ends: at the expected return, or where it reaches clean code.
TEST_F(DirtyDispatch, ALineRaisedInARunIsTakenWhereTheRunEnds)
{
    struct Case {
        const char* name;
        u32 start, end, expected_return;
    };
    const Case cases[] = {
        {"at the expected return", 0x80100000u, 0x80100100u, 0x80100100u},
        {"where clean code begins", 0x8002FF00u, 0x80030000u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        changed_text_with_handler();
        g_text_image_lo = 0x30000; // 0x10000..0x2FFFF is always interpreted
        for (u32 pc = c.start; pc < c.end; pc += 4)
            guest_code(pc, {addiu(T0, T0, 1)});
        cpu.cop0[12] = 0x401u;
        psx_irq_set_cause_ptr(&cpu.cop0[13]);
        i_mask = 1u << 4;
        i_stat = 0;
        psx_irq_refresh_cause_ip2();
        g_text_handler = TextHandlerView{};
        g_fake[3].countdown = 16; // cycles: well inside the run
        g_fake[3].on_fire = raise_timer_line;
        psx_next_service_cycle = 0;
        psx_devices_service_to_now();
        psx_check_interrupts(&cpu);
        dirty_ram_irq_ambient_resync_after_restore(); // no periodic poll at the entry
        ASSERT_EQ(dirty_ram_dispatch(&cpu, c.start, c.expected_return), 1);
        g_fake[3].on_fire = nullptr;
        psx_irq_set_cause_ptr(nullptr);
        EXPECT_EQ(cpu.gpr[T0], 64u);
        EXPECT_EQ(cpu.pc, c.end);
        EXPECT_EQ(g_text_handler.runs, 1);
        EXPECT_EQ(g_text_handler.epc, c.end);
    }
}

// With idle detection on every check is a whole one, which the detector
// reads: in changed game text it sees one after each instruction, at a new
// pc each time, so a loop polling RAM there is never skipped forward. A run
// that kept only the checks after its branches would show the detector one
// pc pass after pass, and the poll would be skipped to the event.
TEST_F(DirtyDispatch, IdleDetectionSeesEveryCheckInGameText)
{
    struct Seen {
        CPUState cpu;
        u64 cycles, insns, skips;
        TextHandlerView handler;
    } seen[2];
    static constexpr u32 flag = 0x80120000u;
    for (int single = 0; single < 2; single++) {
        SetUp();
        changed_text_with_handler();
        guest_code(0x80010020u, {
            lw(T1, 0, A0),     // poll: the flag a device sets
            nop(),
            beq(T1, ZERO, -3), // to poll
            nop(),
            jr(RA),
            nop(),
        });
        called_with_cleared_data(cpu, flag, 4);
        timer_line_armed(cpu, 1);
        psx_idle_reset();
        g_text_handler = TextHandlerView{};
        g_fake[3].countdown = 5000;
        g_fake[3].on_fire = [] {
            g_psx_ram[flag & 0x1FFFFFu] = 1;
            raise_timer_line();
        };
        psx_next_service_cycle = 0;
        psx_devices_service_to_now();
        psx_check_interrupts(&cpu);
        dirty_ram_irq_ambient_resync_after_restore();
        g_insn_gate_lo = single ? 0x10000u : 0;
        g_insn_gate_hi = single ? 0x11000u : 0;
        const u64 insns = g_dirty_ram_insns_run, skips = g_idle_skip_count;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80010020u, 0), 1);
        g_insn_gate_lo = g_insn_gate_hi = 0;
        g_fake[3].on_fire = nullptr;
        psx_irq_set_cause_ptr(nullptr);
        seen[single] = Seen{cpu, psx_get_cycle_count(), g_dirty_ram_insns_run - insns, g_idle_skip_count - skips,
                            g_text_handler};
    }
    g_idle_skip_enabled = -1;
    psx_modes_refresh();
    const Seen &runs = seen[0], &steps = seen[1];
    EXPECT_EQ(runs.cpu.pc, 0x80012344u);
    EXPECT_EQ(steps.skips, 0u);
    EXPECT_EQ(runs.skips, steps.skips);
    EXPECT_EQ(std::memcmp(&runs.cpu, &steps.cpu, sizeof(CPUState)), 0);
    EXPECT_EQ(runs.cycles, steps.cycles);
    EXPECT_EQ(runs.insns, steps.insns);
    EXPECT_EQ(runs.handler.runs, 1);
    EXPECT_EQ(runs.handler.epc, steps.handler.epc);
    EXPECT_EQ(runs.handler.cycle, steps.handler.cycle);
}

TEST_F(DirtyDispatch, UnsupportedInstructions)
{
    const u32 undefined = 0xFC000000u;
    guest_code(0x80100000u, {undefined});
    const u64 blocks = g_dirty_ram_blocks_run;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80100000u, 0), 0); // at the first instruction: not handled
    EXPECT_EQ(g_dirty_ram_blocks_run, blocks);
    guest_code(0x80100100u, {addiu(T0, T0, 1), undefined});
    const u64 midblock = g_dirty_ram_unsupported_midblock;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80100100u, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_dirty_ram_unsupported_midblock, midblock + 1);
    EXPECT_EQ(g_dirty_ram_last_unsupported_entry, 0x80100100u);
    EXPECT_EQ(g_dirty_ram_last_unsupported_insns, 1u);
}

TEST_F(DirtyDispatch, SentinelOutsideAHandlerReturnsPcZero)
{
    const u64 dirty = g_sentinel_reach_dirty, traps = g_sentinel_reach_traps;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, PSX_EXCEPTION_SENTINEL, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_sentinel_reach_dirty, dirty + 1);
    EXPECT_EQ(g_sentinel_reach_traps, traps + 1);
}

TEST_F(DirtyDispatch, CentralDispatchInterpretsChangedCode)
{
    // A function that calls nothing and returns: dispatched like any target.
    guest_code(0x80100000u, {addiu(V0, ZERO, 7), jr(RA), nop()});
    cpu.gpr[31] = 0;
    psx_dispatch(&cpu, 0x80100000u);
    EXPECT_EQ(cpu.gpr[2], 7u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

// Calls between functions of changed game text: once a callee's route is
// remembered, an interpreted JAL with nothing armed takes the dispatcher's
// steps itself. They leave what the whole dispatch leaves (the whole one
// taken here with a dispatch hook armed that has nothing to do): the
// dispatch ring, the callee's dispatch counts, the block log, the level's
// depth, also where the callee comes back on the scratchpad's stack (which
// the level's end accepts, and which the next call's hook notes).
TEST_F(DirtyDispatch, TextCallsTakeTheWholeDispatchsSteps)
{
    struct Case {
        const char* name;
        bool to_scratchpad;
    };
    const Case cases[] = {{"the callee returns", false}, {"the callee returns on the scratchpad's stack", true}};
    const u32 caller = 0x80010040u, callee = 0x80010180u, done = 0x80012344u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Seen {
            CPUState cpu;
            u64 cycles, ring_seq, block_log_seq, blocks;
            DispatchTailEntry ring[8];
            DirtyDispatchEntry entry;
            int depth;
        } seen[2];
        for (int armed = 0; armed < 2; armed++) {
            SetUp();
            register_changed_text();
            guest_code(caller, {
                R(0x25, RA, ZERO, S3),  // or s3, ra, zero
                R(0x25, SP, ZERO, S0 + 1), // or s1, sp, zero
                addiu(S0, ZERO, 4),
                J(0x03, callee),        // loop: jal callee
                addiu(A0, A0, 1),       // (slot)
                addiu(S0, S0, 0xFFFF),
                bne(S0, ZERO, -4),
                nop(),
                jr(S3),
                R(0x25, S0 + 1, ZERO, SP), // or sp, s1, zero (slot)
            });
            if (c.to_scratchpad)
                guest_code(callee, {I(0x0F, ZERO, SP, 0x1F80), I(0x0D, SP, SP, 0x3F0), // sp = the scratchpad's top
                                    R(0x21, V0, A0, V0), jr(RA), nop()});
            else
                guest_code(callee, {R(0x21, V0, A0, V0), jr(RA), nop()}); // addu v0, v0, a0
            dirty_ram_reset_for_boot(); // the code was put there by other means than the guest's stores
            std::memset(g_dirty_ram_pc_table, 0, sizeof g_dirty_ram_pc_table);
            if (armed)
                psx_dispatch_arm(PSX_DISPATCH_ARM_AIM, 1);
            cpu.gpr[RA] = done;
            cpu.gpr[SP] = 0x801FFF00u;
            const u64 ring0 = g_disp_tail_seq, log0 = g_dirty_ram_block_log_seq, blocks0 = g_dirty_ram_blocks_run;
            psx_dispatch_call(&cpu, caller, done);
            psx_dispatch_arm(PSX_DISPATCH_ARM_AIM, 0);
            Seen& r = seen[armed];
            r.cpu = cpu;
            r.cycles = psx_get_cycle_count();
            r.ring_seq = g_disp_tail_seq - ring0;
            for (u32 i = 0; i < 8; i++)
                r.ring[i] = g_disp_tail[(g_disp_tail_seq - 1 - i) & (FNTRACE_DISP_TAIL - 1)];
            r.block_log_seq = g_dirty_ram_block_log_seq - log0;
            r.blocks = g_dirty_ram_blocks_run - blocks0;
            r.entry = DirtyDispatchEntry{};
            for (const DirtyDispatchEntry& e : g_dirty_ram_pc_table)
                if (e.address == (callee & 0x1FFFFFFFu))
                    r.entry = e;
            r.depth = g_psx_dispatch_depth;
        }
        const Seen &quick = seen[0], &whole = seen[1];
        EXPECT_EQ(quick.cpu.gpr[V0], 1u + 2u + 3u + 4u); // four calls, each after its slot's increment
        EXPECT_EQ(quick.entry.dispatches, 4u);
        EXPECT_EQ(quick.depth, 0);
        EXPECT_EQ(std::memcmp(&quick.cpu, &whole.cpu, sizeof(CPUState)), 0);
        EXPECT_EQ(quick.cycles, whole.cycles);
        EXPECT_EQ(quick.ring_seq, whole.ring_seq);
        EXPECT_EQ(std::memcmp(quick.ring, whole.ring, sizeof quick.ring), 0);
        EXPECT_EQ(quick.block_log_seq, whole.block_log_seq);
        EXPECT_EQ(quick.blocks, whole.blocks);
        EXPECT_EQ(quick.entry.dispatches, whole.entry.dispatches);
        EXPECT_EQ(quick.entry.entries, whole.entry.entries);
        EXPECT_EQ(quick.entry.insns, whole.entry.insns);
        EXPECT_EQ(quick.depth, whole.depth);
    }
}

using DirtyDispatchDeathTest = DirtyDispatch;

TEST_F(DirtyDispatchDeathTest, RecursionGuardLimit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ChildScratch child_scratch;
    const WorkingDir cwd(child_scratch.path()); // the halts' crash files land there
    guest_code(0x80100000u, {jr(RA), nop()});
    struct Case {
        const char* env; // null: unset
        int depth;
        bool fires;
    };
    for (Case c : {Case{"10", 32, false}, Case{"10", 33, true}, Case{nullptr, 256, false}, Case{nullptr, 257, true}}) {
        SCOPED_TRACE(c.depth);
        EXPECT_EXIT(
            {
                if (c.env)
                    setenv("PSX_RECURSION_LIMIT", c.env, 1);
                else
                    unsetenv("PSX_RECURSION_LIMIT");
                g_psx_dispatch_depth = c.depth;
                dirty_ram_dispatch(&cpu, 0x80100000u, 0);
                std::exit(7);
            },
            ::testing::ExitedWithCode(c.fires ? 1 : 7), c.fires ? "dispatch recursion guard tripped" : "");
    }
}

// ---- precise slicing ----

class PreciseSlice : public DirtyDispatch {
protected:
    void SetUp() override
    {
        DirtyDispatch::SetUp();
        std::vector<u8> text(0x200, 0);
        dirty_ram_register_text_image(0x10000, text.data(), (u32)text.size());
        g_psx_precise_slice = 1;
        psx_modes_refresh();
        i_mask = 1;
    }
    void TearDown() override
    {
        g_psx_precise_slice = 0;
        psx_modes_refresh();
        DirtyDispatch::TearDown();
    }
    void vblank_in(u32 cycles) { interrupts_set_cycles_since_vblank(vblank_cycles - cycles); }
};

TEST_F(PreciseSlice, DecisionByEventWindowAndForce)
{
    guest_code(FAKEGEN_GAME_FN1, {addiu(T0, T0, 1), addiu(T0, T0, 1), J(3, FAKEGEN_GAME_FN2), nop()});
    vblank_in(20);
    EXPECT_EQ(psx_slice_block_impl(&cpu, FAKEGEN_GAME_FN1, 10, 0), 0); // the event lies past the block
    g_psx_precise_slice = 0;
    psx_modes_refresh();
    vblank_in(6);
    EXPECT_EQ(psx_slice_block_impl(&cpu, FAKEGEN_GAME_FN1, 10, 0), 0); // slicing off
    g_psx_precise_slice = 1;
    psx_modes_refresh();
    const u64 fired = g_slice_fired;
    ASSERT_EQ(psx_slice_block_impl(&cpu, FAKEGEN_GAME_FN1, 10, 0), 1); // the event falls inside
    EXPECT_EQ(g_slice_fired, fired + 1);
    // The JAL runs as a plain jump; its target is a function entry: native again.
    EXPECT_EQ(cpu.pc, FAKEGEN_GAME_FN2);
    EXPECT_EQ(g_slice_exit_reason, 1);
    EXPECT_EQ(cpu.gpr[8], 2u);
    EXPECT_EQ(cpu.gpr[31], FAKEGEN_GAME_FN1 + 16);
    vblank_in(20);
    EXPECT_EQ(psx_slice_block_impl(&cpu, FAKEGEN_GAME_FN1, 10, 1), 1); // forced
    // The count 14 cycles past the cycle the devices were brought to: their
    // vblank 20 away is 6 away from now, inside the block.
    cpu.pc = 0;
    vblank_in(20);
    const u64 lag = psx_get_cycle_count() - psx_devices_synced_cycle(); // the forced run's own cycles
    ASSERT_LE(lag, 14u);
    psx_cycle_count += 14 - lag;
    EXPECT_EQ(psx_slice_block_impl(&cpu, FAKEGEN_GAME_FN1, 10, 0), 1);
}

TEST_F(PreciseSlice, EventOnTheBlocksLastCycleFallsInside)
{
    guest_code(FAKEGEN_GAME_FN1, {addiu(T0, T0, 1), addiu(T0, T0, 1), J(3, FAKEGEN_GAME_FN2), nop()});
    ASSERT_EQ(psx_get_cycle_count(), psx_devices_synced_cycle());
    vblank_in(11);
    EXPECT_EQ(psx_slice_block_impl(&cpu, FAKEGEN_GAME_FN1, 10, 0), 0);
    vblank_in(10);
    EXPECT_EQ(psx_slice_block_impl(&cpu, FAKEGEN_GAME_FN1, 10, 0), 1);
}

TEST_F(PreciseSlice, DeliverableInterruptIsTakenBeforeTheFirstInstruction)
{
    struct Case {
        const char* name;
        u32 sr, cause, istat;
    };
    // A software interrupt needs only its own mask bit, not the hardware line's.
    const Case cases[] = {{"hardware", 0x401u, 0, 1}, {"software", 0x101u, 0x100u, 0}};
    guest_code(FAKEGEN_GAME_FN1, {addiu(T0, T0, 1), jr(RA), nop()});
    // Exception vector: LUI k0,0xBFC1 / ADDIU k0,k0,0x0200 to the fake handler.
    psx_write_word(0x80000080u, 0x3C1ABFC1u);
    psx_write_word(0x80000084u, 0x275A0200u);
    fakegen_set_hook(0x1FC10200u, [](CPUState* c) {
        psx_write_word(0x1F801070u, ~1u);
        c->cop0[12] = (c->cop0[12] & ~0xFu) | ((c->cop0[12] >> 2) & 0xFu);
        psx_rfe_mark_escape();
        c->pc = c->cop0[14];
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vblank_in(1000);
        cpu.cop0[12] = c.sr;
        cpu.cop0[13] = c.cause;
        i_stat = c.istat;
        psx_irq_refresh_cause_ip2();
        const u64 taken = g_slice_irq_taken;
        ASSERT_EQ(psx_slice_block_impl(&cpu, FAKEGEN_GAME_FN1, 4, 0), 1);
        EXPECT_EQ(g_slice_entry_deliverable, 1);
        EXPECT_EQ(g_slice_irq_taken, taken + 1);
        EXPECT_EQ(g_slice_last_committed, FAKEGEN_GAME_FN1);
        EXPECT_EQ(i_stat & 1u, 0u);
        EXPECT_EQ(cpu.pc, FAKEGEN_GAME_FN1); // the entry is dispatchable: the slice ends there
        EXPECT_EQ(g_precise_mode, 0);
    }
}

// The switches are read once per process: each case runs in a child of its own.
TEST_F(PreciseSlice, MarginWidensTheWindowAndANegativeOneIsNone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* margin;
        u32 event_in;
        int sliced;
    };
    const Case cases[] = {{"10", 20, 1}, {"10", 21, 0}, {"-5", 20, 0}, {"-5", 10, 1}};
    guest_code(FAKEGEN_GAME_FN1, {addiu(T0, T0, 1), addiu(T0, T0, 1), J(3, FAKEGEN_GAME_FN2), nop()});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.margin << " " << c.event_in);
        EXPECT_EXIT(
            {
                setenv("PSX_PRECISE_MARGIN", c.margin, 1);
                vblank_in(c.event_in);
                std::exit(psx_slice_block_impl(&cpu, FAKEGEN_GAME_FN1, 10, 0) == c.sliced ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
