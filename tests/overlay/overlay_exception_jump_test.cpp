// A handler left by the exception long jump from inside a native call unit
// (the handler calls native code, which calls back into guest code that makes
// ChangeThread: inside a handler that reloads the current thread and leaves
// by the exception frame's jump), and an interrupt taken inside a native
// frame: the native frames' marks and the interrupted frame's cycle flush
// are as they were before the delivery.

#include <cstdlib>
#include <vector>

#include "overlay/overlay_calls.h"
#include "overlay/overlay_index.h"
#include "runtime/exceptions.h"
#include "runtime/scheduler.h"
#include "tests/overlay/dispatch_fixture.h"

namespace {

const u32 PCB = 0x80000200u;
const u32 TCB0 = 0x80000300u;
const u32 EPC = 0x80012000u;

int s_checks_seen;
void record_check(CPUState*) { s_checks_seen++; }
void record_check_at(CPUState*, u32) { s_checks_seen++; }
int always_needed(CPUState*) { return 1; }
const OverlayIrqOps kRecording = {record_check, record_check_at, always_needed};

// The kernel's handler: acknowledge, then call native overlay code (as the
// interpreter's JAL into a module does) whose callee at a1 is guest code.
void handler(CPUState* c)
{
    psx_write_word(0x1F801070u, ~1u);
    c->gpr[4] = 0x80090000u;
    c->gpr[5] = 0xBFC10100u;
    overlay_loader_call_native(c, kTwin);
    ADD_FAILURE() << "the native call came back";
}

// Guest code called from native code: ChangeThread (a SYSCALL with a0 = 3).
void change_thread(CPUState* c)
{
    c->gpr[4] = 3;
    c->gpr[5] = TCB0;
    psx_syscall(c, 0);
    ADD_FAILURE() << "ChangeThread inside the handler came back";
}

using OverlayExceptionJump = DispatchTest;

TEST_F(OverlayExceptionJump, HandlerLeftByTheJumpFromANativeCallUnit)
{
    install_module(gcc, "ovl_disp1", "00060000_00000001");
    init();
    ASSERT_EQ(try_load_region(0x60000), 1);
    const int twin = overlay_cand_head(0x70000);
    ASSERT_GE(twin, 0);

    // The current thread's TCB: resumes at EPC.
    psx_write_word(0x108, PCB);
    psx_write_word(PCB, TCB0);
    write_tcb(TCB0, EPC, 0x1000u, 0x404u);
    // Exception vector: LUI k0,0xBFC1 / ADDIU k0,k0,0x0200.
    psx_write_word(0x80000080u, 0x3C1ABFC1u);
    psx_write_word(0x80000084u, 0x275A0200u);
    fakegen_set_hook(0x1FC10200u, handler);
    fakegen_set_hook(0x1FC10100u, change_thread);

    const u32 bb_before = (u32)g_psx_cyc_bb_defer;
    cpu.cop0[12] = 0x401u;
    i_mask = 1;
    i_stat = 1;
    psx_check_interrupts_at(&cpu, EPC);
    ASSERT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(i_stat & 1u, 0u) << "the handler ran";

    EXPECT_EQ(overlay_loader_call_unit_depth(), 0) << "call-unit depth left raised";
    EXPECT_EQ(s_active_depth, 0) << "native active depth left raised";
    EXPECT_EQ(overlay_loader_native_inprogress(), 0u) << "in-progress mark left on the abandoned frame";
    EXPECT_EQ((u32)g_psx_cyc_bb_defer, bb_before) << "generated-frame level left raised";

    // What follows: a native check with an interrupt pending is taken...
    overlay_irq_set_ops(&kRecording);
    s_checks_seen = 0;
    i_stat = 1;
    cpu.cop0[12] = 0x401u;
    overlay_ci_wrapper(&cpu);
    EXPECT_EQ(s_checks_seen, 1) << "native overlay checks are skipped as if inside a call unit";
    overlay_irq_set_ops(nullptr);
    i_stat = 0;

    // ...and a game store over the (not running) twin's code does not blacklist it.
    psx_write_word(kTwin + 8, psx_read_word(kTwin + 8));
    EXPECT_NE(s_cand[twin].state, CAND_DEAD) << overlay_loader_last_msg();
    cpu.gpr[5] = 0;
    EXPECT_EQ(dispatch(kTwin), 1) << "the twin runs interpreted from now on";

    g_call_unit_depth = 0;
    g_psx_cyc_bb_defer = 0;
    overlay_loader_native_frames_abandoned();
}

} // namespace

namespace {

void acknowledging_handler(CPUState* c)
{
    psx_write_word(0x1F801070u, ~1u);
    c->cop0[12] = (c->cop0[12] & ~0xFu) | ((c->cop0[12] >> 2) & 0xFu);
    psx_rfe_mark_escape();
    c->pc = c->cop0[14];
}

// kMark with a0 = 2 calls itself once through slot 0; the call's return at
// depth 0 checks interrupts. Each frame charges 3 cycles at its end.
TEST_F(OverlayExceptionJump, NativeFrameInterruptedKeepsItsCycleFlush)
{
    install_module(gcc, "ovl_disp1", "00060000_00000001");
    init();
    ASSERT_EQ(try_load_region(0x60000), 1);
    psx_write_word(0x80000080u, 0x3C1ABFC1u);
    psx_write_word(0x80000084u, 0x275A0200u);
    fakegen_set_hook(0x1FC10200u, acknowledging_handler);
    i_mask = 1;
    for (u32 pending : {0u, 1u}) {
        SCOPED_TRACE(pending ? "interrupt taken inside the native frame" : "no interrupt");
        cpu.cop0[12] = 0x401u;
        i_stat = pending;
        cpu.gpr[3] = 0;
        cpu.gpr[4] = 2;
        cpu.gpr[5] = 0;
        const u64 before = psx_cycle_count;
        const u64 delivered_before = g_irq_deliver_count;
        EXPECT_EQ(dispatch(kMark), 1);
        EXPECT_EQ(cpu.gpr[3], 2u);
        EXPECT_EQ(g_irq_deliver_count - delivered_before, pending);
        EXPECT_EQ(psx_cycle_count - before, 6u) << "the outer frame's cycles stay in the module";
        psx_advance_cycles(10000); // past the cooldown
    }
}

} // namespace
