// The interrupt checks of native code against a recording interrupt
// controller: what the policy of each environment switch lets through, what
// it counts, and the CD-ROM line held back around a delivery.

#include <cstdlib>

#include "overlay/overlay_calls.h"
#include "runtime/scheduler.h"
#include "tests/overlay/dispatch_fixture.h"

namespace {

// One entry per check that reached the recording ops, with the values as they stood during the
// check. The status word has to be copied here because a held CD-ROM line is back in i_stat by the
// time the wrapper returns.
struct Seen {
    u32 i_stat;
    u32 resume; // 0 for the plain check
    int idle_suppress;
};
std::vector<Seen> s_seen;

void record_check(CPUState*) { s_seen.push_back({i_stat, 0, g_idle_note_suppress}); }
void record_check_at(CPUState*, u32 resume) { s_seen.push_back({i_stat, resume, g_idle_note_suppress}); }
int always_needed(CPUState*) { return 1; }
// The slot order matters: the plain check first, the check with a resume pc second. The constant
// answer in the third slot keeps the results independent of the machine's real state.
const OverlayIrqOps kRecording = {record_check, record_check_at, always_needed};

class OverlayIrq : public DispatchTest {
protected:
    void SetUp() override
    {
        DispatchTest::SetUp();
        s_seen.clear();
        // The ops have to survive overlay_loader_init, since the tests call it again afterwards
        // and still expect their checks to be recorded.
        overlay_irq_set_ops(&kRecording);
    }
    void TearDown() override
    {
        // The ops, the interrupt registers and the call-unit depth are globals, so whatever a test
        // leaves in them would carry over into the next one.
        overlay_irq_set_ops(nullptr);
        i_stat = i_mask = 0;
        g_call_unit_depth = 0;
        DispatchTest::TearDown();
    }
};

// Each row runs nine identical attempts after a fresh init and sorts them by outcome: recorded,
// suppressed by a switch, skipped inside a call unit, or skipped by the status register. In every
// row these add up to nine.
TEST_F(OverlayIrq, EachSwitchLetsThroughOnlyTheChecksItShould)
{
    enum Via { PLAIN, AT_RA, PUMP };
    struct Case {
        const char* what;
        const char* env;
        const char* value;
        u32 stat, mask, sr;
        int unit_depth;
        Via via;
        u32 step; // guest cycles between checks
        size_t checks;
        // The counters are compared as absolute values, not as differences, so each
        // overlay_loader_init has to start them from zero.
        u64 suppressed, unit, sr_skips;
        // stat_seen is i_stat during a check and means nothing in rows that expect no checks;
        // stat_after is i_stat once all nine attempts are done.
        u32 stat_seen, stat_after;
    };
    const u32 on = 0x401; // IEc and IM2
    // In the budget row the attempts fall at cycles 0, 300, up to 2400. Counting 1000 cycles from
    // the last check lets through those at 0, 1200 and 2400, so three pass and six are suppressed.
    // In the deferred row i_stat is 5 (vblank 1, CD-ROM 4): the check sees 1 and the 4 is back
    // afterwards. The filtered row drops the check, yet leaves the CD-ROM bit pending.
    const Case cases[] = {
        {"rate limit 3", "PSX_OVERLAY_IRQ_RATELIMIT", "3", 1, 1, on, 0, PLAIN, 1, 3, 6, 0, 0, 1, 1},
        {"budget 1000", "PSX_OVERLAY_IRQ_BUDGET", "1000", 1, 1, on, 0, PLAIN, 300, 3, 6, 0, 0, 1, 1},
        {"CD-ROM alone filtered", "PSX_OVERLAY_IRQ_NO_CDROM", "1", 4, 0x7FF, on, 0, PLAIN, 1, 0, 9, 0, 0, 0, 4},
        {"CD-ROM with vblank", "PSX_OVERLAY_IRQ_NO_CDROM", "1", 5, 0x7FF, on, 0, PLAIN, 1, 9, 0, 0, 0, 5, 5},
        {"CD-ROM deferred", "PSX_OVERLAY_IRQ_DEFER_CDROM", "1", 5, 0x7FF, on, 0, PLAIN, 1, 9, 0, 0, 0, 1, 5},
        {"inside a call unit", nullptr, nullptr, 1, 1, on, 1, PLAIN, 1, 0, 0, 9, 0, 0, 1},
        {"masked by the status register", nullptr, nullptr, 1, 1, 0x400, 0, PLAIN, 1, 0, 0, 0, 9, 0, 1},
        {"resuming at the return address", nullptr, nullptr, 1, 1, on, 0, AT_RA, 1, 9, 0, 0, 0, 1, 1},
        {"pump after native calls", "PSX_OVERLAY_IRQ_POST_PUMP", "1", 0, 0, 0, 0, PUMP, 1, 9, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The switch is read during init, so it is set only around that call and cannot leak into
        // the next row.
        if (c.env)
            setenv(c.env, c.value, 1);
        overlay_loader_init("", kTestGame, kTestConfigHash);
        if (c.env)
            unsetenv(c.env);
        s_seen.clear();
        i_stat = c.stat;
        i_mask = c.mask;
        cpu.cop0[12] = c.sr;
        g_call_unit_depth = c.unit_depth;
        cpu.pc = 0;
        for (int i = 0; i < 9; i++) {
            if (c.via == PLAIN)
                overlay_ci_wrapper(&cpu);
            else if (c.via == AT_RA)
                overlay_ci_at_wrapper(&cpu, cpu.gpr[31]);
            else
                overlay_post_dispatch_irq_pump(&cpu);
            psx_cycle_count += c.step;
        }
        g_call_unit_depth = 0;
        u64 unit, supp, none, sr, deliv, entered, suppressed;
        overlay_loader_get_ci_skip_diag(&unit, &supp, &none, &sr, &deliv, &entered);
        overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
        ASSERT_EQ(s_seen.size(), c.checks) << c.what;
        EXPECT_EQ(supp, c.suppressed) << c.what;
        EXPECT_EQ(suppressed, c.suppressed) << c.what;
        EXPECT_EQ(unit, c.unit) << c.what;
        EXPECT_EQ(sr, c.sr_skips) << c.what;
        // The entered counter covers only the two check wrappers; checks made by the pump are
        // recorded but not counted there.
        EXPECT_EQ(entered, c.via == PUMP ? 0 : c.checks) << c.what;
        for (const Seen& s : s_seen) {
            EXPECT_EQ(s.i_stat, c.stat_seen) << c.what;
            EXPECT_EQ(s.idle_suppress, c.via == AT_RA ? 1 : 0) << c.what;
            EXPECT_EQ(s.resume, c.via == AT_RA ? kCaller : 0) << c.what;
        }
        EXPECT_EQ(i_stat, c.stat_after) << c.what;
    }
}

TEST_F(OverlayIrq, ACheckInsideACallFromTheInterpreterWaitsForTheCallUnit)
{
    const std::vector<u32> code = plain_code(4);
    put_code(0x80080000u, code);
    install(gcc, "ovl_disp1", "00080000_00000001", manifest_function(0x80080000u, code));
    init();
    // With an interrupt pending, unmasked and enabled, the call-unit depth is the one reason left
    // for skipping the check.
    i_stat = i_mask = 1;
    cpu.cop0[12] = 0x401;
    u64 unit = 0;
    cpu.pc = 0;
    // The native call raises the call-unit depth while the module runs, so the code's single check
    // is counted as skipped and not delivered. The depth must be back at 0 afterwards, or the
    // dispatch below would skip its check too.
    EXPECT_EQ(overlay_loader_call_native(&cpu, 0x80080000u), 1);
    overlay_loader_get_ci_skip_diag(&unit, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(unit, 1u);
    EXPECT_TRUE(s_seen.empty());
    EXPECT_EQ(overlay_loader_call_unit_depth(), 0);
    cpu.pc = 0;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80080000u), 1); // a dispatch is no call unit
    EXPECT_EQ(s_seen.size(), 1u);
}

TEST_F(OverlayIrq, TheEnvironmentMessagesNameWhatWasSet)
{
    struct Case {
        const char* env;
        const char* value;
        const char* message;
    };
    // A rate limit of 0 is raised to 1, and the 0x prefix is accepted, so 0x400 reads as 1024. A
    // negative number wraps as in strtoul: -8 becomes 0xFFFFFFF8.
    const Case cases[] = {
        {"PSX_OVERLAY_IRQ_RATELIMIT", "0", "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 1 call(s)"},
        {"PSX_OVERLAY_IRQ_BUDGET", "0x400",
         "PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every 1024 guest cycle(s)"},
        {"PSX_OVERLAY_NATIVE_OFF", "1", "PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot"},
        {"PSX_OVERLAY_DIFF_ADDR", "0x80060000", "PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x80060000"},
        // Numbers past 32 bits saturate as a 32-bit strtoul has them, never keep their low bits.
        {"PSX_OVERLAY_IRQ_RATELIMIT", "4294967296",
         "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 4294967295 call(s)"},
        {"PSX_OVERLAY_IRQ_BUDGET", "0x100000400",
         "PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every 4294967295 guest cycle(s)"},
        {"PSX_OVERLAY_DIFF_ADDR", "0x180060000", "PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0xFFFFFFFF"},
        {"PSX_OVERLAY_DIFF_ADDR", "-8", "PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0xFFFFFFF8"},
    };
    for (const Case& c : cases) {
        setenv(c.env, c.value, 1);
        overlay_loader_init("", kTestGame, kTestConfigHash);
        unsetenv(c.env);
        EXPECT_EQ(std::string(overlay_loader_last_msg()), c.message);
    }
    EXPECT_EQ(overlay_loader_get_native_exec(), 1); // the last init had it unset
    setenv("PSX_NATIVE_BLOCK", "0x180060000", 1);
    overlay_loader_init("", kTestGame, kTestConfigHash);
    unsetenv("PSX_NATIVE_BLOCK");
    u32 blocked = 0;
    ASSERT_EQ(overlay_loader_native_block_list(&blocked, 1), 1);
    // The value saturates to 0xFFFFFFFF and the list keeps its low 29 bits, giving 0x1FFFFFFF.
    // Keeping the low 32 bits of the input instead would have given 0x00060000.
    EXPECT_EQ(blocked, 0x1FFFFFFFu);
}

// A check the scheduler's long jump leaves (a state restored by the host
// polls, a thread switch by the handler) gives back what it changed for its
// length: the idle detector's suppression, and a held CD-ROM line on the
// live machine.
int s_resumed;
u32 s_stat_at_resume;
// Both values are sampled by the resumed guest code itself, so they show what was given back
// before it ran, not merely by the end of the run.
int s_suppress_at_resume;
void check_restores_a_state(CPUState*, u32)
{
    i_stat = 1; // the restored state's own status: no CD-ROM line
    psx_scheduler_resume_at(FAKEGEN_GAME_FN2);
}
void check_switches_thread(CPUState* c)
{
    i_stat &= ~1u; // the handler acknowledges the vblank
    c->pc = FAKEGEN_GAME_FN2;
    // The escape does not return, so pc has to name the code to resume before this call.
    psx_scheduler_escape(SCHED_ESCAPE_SWITCH, 0, 0);
}
// native_checks picks the slot through ra: kCaller leads to the restored state, any other value to
// the thread switch.
const OverlayIrqOps kLeaving = {check_switches_thread, check_restores_a_state, always_needed};
void native_checks(CPUState* c)
{
    if (c->gpr[31] == kCaller)
        overlay_ci_at_wrapper(c, c->gpr[31]); // a resume pc at ra: the idle note is suppressed
    else
        overlay_ci_wrapper(c);
    c->pc = 0;
}
void resumed(CPUState* c)
{
    s_resumed++;
    s_stat_at_resume = i_stat;
    s_suppress_at_resume = g_idle_note_suppress;
    c->pc = 0;
}

TEST_F(OverlayIrq, AChecksLongJumpOutGivesBackWhatItHeld)
{
    setenv("PSX_OVERLAY_IRQ_DEFER_CDROM", "1", 1);
    overlay_loader_init("", kTestGame, kTestConfigHash);
    unsetenv("PSX_OVERLAY_IRQ_DEFER_CDROM");
    overlay_irq_set_ops(&kLeaving);
    guest_code(FAKEGEN_GAME_FN1, {mips::jr(mips::RA), mips::nop()});
    guest_code(FAKEGEN_GAME_FN2, {mips::jr(mips::RA), mips::nop()});
    // Registered after both stubs are written, so the image agrees with RAM.
    dirty_ram_register_text_image(0x10000, g_psx_ram + 0x10000, 0x200);
    fakegen_set_hook(FAKEGEN_GAME_FN1, native_checks);
    fakegen_set_hook(FAKEGEN_GAME_FN2, resumed);
    struct Case {
        const char* name;
        u32 ra;
        u32 cdrom_after; // the CD-ROM bit the resumed code sees
    };
    // A restored state keeps its own interrupt status; a switch keeps the CD-ROM line.
    for (const Case c : {Case{"state restored", kCaller, 0u}, Case{"thread switch", 0u, 4u}}) {
        SCOPED_TRACE(c.name);
        s_resumed = 0;
        // A value no check leaves behind, so that the 0 expected below can only come from resumed.
        s_suppress_at_resume = -1;
        i_stat = 5; // vblank and CD-ROM
        i_mask = 0x7FF;
        cpu.cop0[12] = 0x401;
        cpu.gpr[31] = c.ra;
        cpu.pc = FAKEGEN_GAME_FN1;
        psx_scheduler_run(&cpu);
        EXPECT_EQ(s_resumed, 1);
        EXPECT_EQ(s_suppress_at_resume, 0) << "the idle detector stays off";
        EXPECT_EQ(g_idle_note_suppress, 0);
        EXPECT_EQ(s_stat_at_resume & 4u, c.cdrom_after) << "i_stat " << s_stat_at_resume;
        // Cleared by hand so that a failure in the first case does not spoil the second.
        g_idle_note_suppress = 0;
    }
}

} // namespace
