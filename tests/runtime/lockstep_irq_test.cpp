// Block lockstep over blocks in which an interrupt is taken: the bus logs
// nothing while the handler runs, so such a block goes unchecked, and no
// false report comes of it (a game callback in the handler, a replay that
// runs past the handler's cooldown, an interrupt at the block's last
// instruction).
#include <gtest/gtest.h>

#include <string>

#include "debug/diagnostics.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/interp.h"
#include "runtime/interrupts.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"
#include "tests/fakegen/fakegen.h"
#include "tests/runtime/lockstep_fn2.h"
#include "tests/runtime/mips_encode.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

using namespace mips;

const u32 kData = 0x80100000u;
const u32 kCaller = 0x80001000u;
const u32 kBlock = FAKEGEN_GAME_FN1;

int s_handler_runs;
int s_handler_callback; // the handler calls FN2 (a game callback)
int s_split_leader;     // the MTC0 is the block's last instruction: a leader follows it
int s_planted;          // the compiled store is 4 bytes off
u32 s_cop0_reg;         // 12 or 13
int s_late;             // the block runs on past the handler's cooldown

inline u32 mtc0(u32 rt, u32 rd) { return COP0(0x04, rt, rd); }

// t0 = [a0]; MTC0 t1 to SR or Cause; [a0 + 4] = t0; return. The generated
// code's MTC0: a software interrupt it makes deliverable is checked for at
// once; anything else waits for the return's check.
void compiled_block(CPUState* c)
{
    debug_server_cyc_observe(kBlock);
    c->gpr[T0] = psx_cyc_load_word(c, c->gpr[A0], T0, 1u << A0);
    if (s_cop0_reg == 13)
        c->cop0[13] = (c->cop0[13] & ~0x300u) | (c->gpr[T1] & 0x300u);
    else
        c->cop0[12] = c->gpr[T1];
    if ((c->cop0[12] & c->cop0[13] & 0x300u) && (c->cop0[12] & 1u)) {
        psx_cyc_batch_flush();
        psx_check_interrupts_at(c, kBlock + 8);
    }
    if (s_late) {
        psx_cyc_charge(400);
        psx_cyc_batch_flush();
    }
    if (s_split_leader)
        debug_server_cyc_observe(kBlock + 8);
    c->write_word(c->gpr[A0] + 4 + (s_planted ? 4 : 0), c->gpr[T0]);
    psx_cyc_batch_flush();
    psx_check_interrupts_at(c, kCaller);
    c->pc = 0;
}


// The kernel's handler: maybe a game callback, then acknowledge (Cause
// software bits, I_STAT) and return to EPC.
void handler(CPUState* c)
{
    s_handler_runs++;
    if (s_handler_callback) {
        const u32 ra = c->gpr[RA], a0 = c->gpr[A0];
        c->gpr[A0] = kData + 0x40;
        c->gpr[RA] = kCaller;
        psx_dispatch_call(c, FAKEGEN_GAME_FN2, kCaller);
        c->gpr[RA] = ra;
        c->gpr[A0] = a0;
    }
    c->cop0[13] &= ~0x300u;
    if (i_stat & i_mask)
        psx_write_word(0x1F801070u, ~(i_stat & i_mask));
    c->cop0[12] = (c->cop0[12] & ~0xFu) | ((c->cop0[12] >> 2) & 0xFu);
    psx_rfe_mark_escape();
    c->pc = c->cop0[14];
}

class LockstepIrq : public DirtyRuntimeTest {
protected:
    void SetUp() override
    {
        DirtyRuntimeTest::SetUp();
        guest_code(FAKEGEN_GAME_FN2, {lw(T0, 0, A0), addiu(T1, T0, 1), sw(T1, 4, A0), jr(RA), nop()});
        dirty_ram_register_text_image(0x10000, g_psx_ram + 0x10000, 0x200);
        fakegen_set_hook(kBlock, compiled_block);
        fakegen_set_hook(FAKEGEN_GAME_FN2, compiled_fn2_plain);
        fakegen_set_hook(0x1FC10200u, handler);
        psx_write_word(0x80000080u, 0x3C1ABFC1u); // LUI k0,0xBFC1
        psx_write_word(0x80000084u, 0x275A0200u); // ADDIU k0,k0,0x0200
        psx_write_word(kData, 41);
        psx_write_word(kData + 0x40, 7);
        cpu.gpr[A0] = kData;
        cpu.gpr[RA] = kCaller;
        debug_cpu_ptr = &cpu;
    }
    void TearDown() override
    {
        debug_cpu_ptr = nullptr;
        DirtyRuntimeTest::TearDown();
    }
};

struct Case {
    const char* name;
    u32 reg, t1, sr;
    int hw_pending, split, callback, planted, late;
    const char* expect; // in the report
};

using LockstepIrqDeathTest = LockstepIrq;

TEST_F(LockstepIrqDeathTest, InterruptTakenInARecordedBlock)
{
    const Case cases[] = {
        {"software interrupt mid-block", 13, 0x100, 0x101, 0, 0, 0, 0, 0, "\"found\":0,"},
        {"software interrupt mid-block, block runs on", 13, 0x100, 0x101, 0, 0, 0, 0, 1, "\"found\":0,"},
        {"software interrupt at the last instruction, block runs on", 13, 0x100, 0x101, 0, 1, 0, 0, 1, "\"found\":0,"},
        {"software interrupt at the block's last instruction", 13, 0x100, 0x101, 0, 1, 0, 0, 0, "\"found\":0,"},
        {"software interrupt, handler calls a game callback", 13, 0x100, 0x101, 0, 0, 1, 0, 0, "\"found\":0,"},
        {"SR enables a pending hardware interrupt", 12, 0x401, 0x400, 1, 0, 0, 0, 0, "\"found\":0,"},
        {"SR enables pending hw, handler calls a game callback", 12, 0x401, 0x400, 1, 0, 1, 0, 0, "\"found\":0,"},
        {"SR enables pending hw, last instruction", 12, 0x401, 0x400, 1, 1, 0, 0, 0, "\"found\":0,"},
        // The cost: a wrong store in an interrupted block is not found.
        {"planted: store 4 bytes off, software interrupt", 13, 0x100, 0x101, 0, 0, 0, 1, 0, "\"found\":0,"},
        {"planted: store 4 bytes off, no interrupt", 13, 0x000, 0x001, 0, 0, 0, 1, 0, "\"found\":1,\"kind\":\"write-addr\""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        expect_in_own_process([&] {
            const u32 w = mtc0(T1, k.reg);
            guest_code(kBlock, {lw(T0, 0, A0), w, sw(T0, 4, A0), jr(RA), nop()});
            s_cop0_reg = k.reg;
            s_split_leader = k.split;
            s_handler_callback = k.callback;
            s_planted = k.planted;
            s_late = k.late;
            cpu.gpr[T1] = k.t1;
            cpu.cop0[12] = k.sr;
            cpu.cop0[13] = 0;
            if (k.hw_pending) {
                i_mask = 1u;
                i_stat |= 1u;
                psx_irq_refresh_cause_ip2();
            }
            ls_set_window(10, 20);
            s_frame_count = 15;
            const u64 delivered = g_irq_deliver_count;
            ASSERT_EQ(dirty_ram_dispatch(&cpu, kBlock, 0), 1);
            const bool irq = k.hw_pending || k.t1;
            EXPECT_EQ(s_handler_runs, irq ? 1 : 0);
            // A later leader outside any handler ends the block's record.
            s_handler_callback = 0;
            cpu.cop0[12] = 0;
            cpu.gpr[A0] = kData + 0x80;
            cpu.gpr[RA] = kCaller;
            ASSERT_EQ(dirty_ram_dispatch(&cpu, FAKEGEN_GAME_FN2, 0), 1);
            const std::string r = report_text(ls_get_diverge_json);
            EXPECT_TRUE(contains(r, k.expect)) << r;
            EXPECT_EQ(s_handler_runs, irq ? 1 : 0) << "the replay ran the handler";
            EXPECT_EQ(g_irq_deliver_count - delivered, irq ? 1u : 0u);
            EXPECT_EQ(psx_read_word(kData + 4 + (k.planted ? 4 : 0)), 41u);
        });
    }
}

// A replay runs on a scratch record and makes no native calls: a software
// interrupt its MTC0 enables was taken by the recording, not again here.
TEST_F(LockstepIrqDeathTest, AReplaysMtc0TakesNoInterrupt)
{
    for (const int replay : {0, 1}) {
        SCOPED_TRACE(replay ? "in a replay" : "live");
        expect_in_own_process([&] {
            cpu.gpr[T1] = 0x100;
            cpu.cop0[12] = 0x101;
            cpu.cop0[13] = 0;
            const u64 delivered = g_irq_deliver_count;
            g_ls_replay_active = replay;
            u32 next = 0;
            exec_one_fetched(&cpu, kBlock + 4, mtc0(T1, 13), &next);
            g_ls_replay_active = 0;
            EXPECT_EQ(g_irq_deliver_count - delivered, replay ? 0u : 1u);
            EXPECT_EQ(s_handler_runs, replay ? 0 : 1);
        });
    }
}

} // namespace
