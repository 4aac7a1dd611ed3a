// The services table and the module side of the contract, through the
// fixture modules: slot order, which shims flush the module's cycles first,
// what an empty slot does, the 32-bit pending counter, nested module calls
// and the entry rule.

#include <cstddef>
#include <vector>

#include "overlay/overlay_calls.h"
#include "overlay/overlay_hooks.h"
#include "overlay/overlay_services.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/icache.h"
#include "runtime/traps.h"
#include "gpu/widescreen.h"
#include "gte/pgxp.h"
#include "tests/overlay/overlay_fixture.h"
#include "tests/runtime/runtime_fixture.h"

extern "C" {
// C linkage makes these declarations name the runtime's own definitions. The services test needs
// only their addresses, for slots 14, 39, 40 and 41.
void psx_ws_sprite_tag(CPUState* cpu);
int psx_ws_cull_keep_result(int orig, int forced);
int psx_ws_aspect_cone_result(u32 site_pc, int orig, u32 object, int x, int z, int y);
int psx_ws_angle_widen(int angle);
}

namespace {

// One recorded service call. The argument means something for slots 0 (return address), 2 (pc) and
// 3 (cycle count); the other recorders leave it 0.
struct Call {
    int slot;
    u64 arg;
};
// Global because the recorders are lambdas without captures, which is what lets them convert to
// the table's plain function pointers. The tests share it, so each one clears it just before the
// step it looks at.
std::vector<Call> g_calls;

void note(int slot, u64 arg = 0) { g_calls.push_back({slot, arg}); }

// Every slot records its call (slot 3 with the cycles it was handed).
OverlayCallbacks recording_table()
{
    // Static, because the returned table holds their addresses and outlives this call. The values
    // 5, 6 and 7 differ so that the reads through slots 9 to 11 show which pointer was followed.
    static int call_bail = 5;
    static u64 bail_first = 6, bail_resolved = 7;
    // Value-initialised, so a slot that is not assigned below is null. That holds for slot 43, the
    // pgxp pointer.
    OverlayCallbacks t{};
    t.dispatch_call = [](CPUState*, u32, u32 ra) { note(0, ra); };
    t.check_interrupts = [](CPUState*) { note(1); };
    t.check_interrupts_at = [](CPUState*, u32 pc) { note(2, pc); };
    t.advance_cycles = [](u32 n) { note(3, n); };
    t.gte_execute = [](CPUState*, u32) { note(4); };
    t.syscall = [](CPUState*, u32) { note(5); return 0; };
    t.unknown_dispatch = [](CPUState*, u32, u32) { note(6); };
    t.log_call_entry = [](u32) { note(7); };
    t.restore_state_escape = [] { note(8); return 0; };
    t.call_bail = &call_bail;
    t.bail_first = &bail_first;
    t.bail_resolved = &bail_resolved;
    t.ws_backdrop_x = [](int x) { note(12); return x; };
    t.ws_x_margin = [] { note(13); return 0; };
    t.ws_sprite_tag = [](CPUState*) { note(14); };
    t.ws_backdrop_value = [](u32 v, int, int) { note(15); return v; };
    t.native_bad_entry = [](CPUState*, u32, u32) { note(16); };
    t.load_word_slow = [](CPUState*, u32, u32, u32) { note(17); return 0u; };
    t.load_half_slow = [](CPUState*, u32, u32, u32) { note(18); return 0u; };
    t.load_byte = [](CPUState*, u32, u32, u32) { note(19); return 0u; };
    t.lwc2_read = [](CPUState*, u32) { note(20); return 0u; };
    t.icache_fetch = [](CPUState*, u32) { note(21); };
    t.muldiv_set = [](CPUState*, u32) { note(22); };
    t.muldiv_stall = [](CPUState*) { note(23); };
    t.mult_latency_s = [](s32) { note(24); return 0u; };
    t.mult_latency_u = [](u32) { note(25); return 0u; };
    t.gte_stall = [](CPUState*) { note(26); };
    t.gte_read = [](CPUState*, u32) { note(27); };
    t.slice_block = [](CPUState*, u32, u32, int) { note(28); return 0; };
    t.gte_read_data = [](CPUState*, int) { note(29); return 0u; };
    t.gte_read_ctrl = [](CPUState*, int) { note(30); return 0u; };
    t.gte_write_data = [](CPUState*, int, u32) { note(31); };
    t.gte_write_ctrl = [](CPUState*, int, u32) { note(32); };
    t.rfe_mark_escape = [] { note(33); return 0u; };
    t.ws_player_x_bound = [](int v) { note(34); return v; };
    t.gte_precision_store_word = [](u32, int) { note(35); };
    t.ws_depth_bound = [](int v) { note(36); return v; };
    t.ws_plane_nx = [](int v) { note(37); return v; };
    t.ws_xclip_bound = [](int v) { note(38); return v; };
    t.ws_cull_keep_result = [](int o, int) { note(39); return o; };
    t.ws_aspect_cone_result = [](u32, int o, u32, int, int, int) { note(40); return o; };
    t.ws_angle_widen = [](int a) { note(41); return a; };
    t.game_text_native_ok = [](u32) { note(42); return 0; };
    return t;
}

// Views the table as an array of pointers. This works because each member, function or data, takes
// one 8-byte pointer with no padding between, which the size and offset checks of the services
// test confirm.
const void* slot_at(const OverlayCallbacks* t, int slot)
{
    return reinterpret_cast<const void* const*>(t)[slot];
}

// Turns a function address into a data pointer, so that functions and variables can stand in one
// expected array. The platform must give both kinds of pointer the same size, as POSIX does.
template <class F> const void* fn(F f) { return reinterpret_cast<const void*>(f); }

} // namespace

TEST(OverlayServices, FortyFourSlotsHoldTheRuntimeEntryPointsInContractOrder)
{
    // 44 slots of 8 bytes make 352, so adding or dropping a member shows up here first.
    EXPECT_EQ(sizeof(OverlayCallbacks), 352u);
    // Pairs of member offset and slot number. The size alone would not notice two members changing
    // places, whereas slice_block, for example, has to sit at byte 28 * 8 = 224.
    const std::size_t offsets[][2] = {
        {offsetof(OverlayCallbacks, dispatch_call), 0},        {offsetof(OverlayCallbacks, advance_cycles), 3},
        {offsetof(OverlayCallbacks, log_call_entry), 7},       {offsetof(OverlayCallbacks, call_bail), 9},
        {offsetof(OverlayCallbacks, ws_backdrop_x), 12},       {offsetof(OverlayCallbacks, native_bad_entry), 16},
        {offsetof(OverlayCallbacks, load_word_slow), 17},      {offsetof(OverlayCallbacks, mult_latency_s), 24},
        {offsetof(OverlayCallbacks, slice_block), 28},         {offsetof(OverlayCallbacks, rfe_mark_escape), 33},
        {offsetof(OverlayCallbacks, gte_precision_store_word), 35}, {offsetof(OverlayCallbacks, ws_aspect_cone_result), 40},
        {offsetof(OverlayCallbacks, game_text_native_ok), 42}, {offsetof(OverlayCallbacks, pgxp), 43},
    };
    for (const auto& o : offsets)
        EXPECT_EQ(o[0], o[1] * 8) << "slot " << o[1];

    overlay_services_fill();
    const OverlayCallbacks* t = overlay_services();
    // The index in this array is the slot number, so the order of the entries is the contract
    // itself. Slots 9 to 11 and 43 hold addresses of data, the others addresses of functions.
    const void* expected[PSX_OVERLAY_SLOTS] = {
        fn(overlay_dispatch_call_probed), fn(overlay_ci_wrapper), fn(overlay_ci_at_wrapper),
        fn(overlay_advance_cycles), fn(gte_execute), fn(psx_syscall), fn(psx_unknown_dispatch),
        fn(debug_server_log_call_entry), fn(psx_restore_state_escape), &g_psx_call_bail, &g_psx_bail_first,
        &g_psx_bail_resolved, fn(psx_ws_backdrop_x), fn(psx_ws_x_margin), fn(psx_ws_sprite_tag),
        fn(psx_ws_backdrop_value), fn(psx_native_bad_entry), fn(psx_cyc_load_word_slow), fn(psx_cyc_load_half_slow),
        fn(psx_cyc_load_byte), fn(psx_cyc_lwc2_read), fn(psx_icache_fetch_fn), fn(psx_muldiv_set),
        fn(psx_muldiv_stall), fn(psx_mult_latency_s), fn(psx_mult_latency_u), fn(psx_gte_stall), fn(psx_gte_read),
        fn(psx_slice_block_impl), fn(gte_read_data), fn(gte_read_ctrl), fn(gte_write_data), fn(gte_write_ctrl),
        fn(psx_rfe_mark_escape), fn(psx_ws_player_x_bound), fn(gte_precision_store_word), fn(psx_ws_depth_bound),
        fn(psx_ws_plane_nx), fn(psx_ws_xclip_bound), fn(psx_ws_cull_keep_result), fn(psx_ws_aspect_cone_result),
        fn(psx_ws_angle_widen), fn(psx_game_text_native_ok), &pgxp_hooks_table,
    };
    for (int slot = 0; slot < PSX_OVERLAY_SLOTS; slot++)
        EXPECT_EQ(slot_at(t, slot), expected[slot]) << "slot " << slot;
    // Slot 43 leads to a second table, whose five hooks are checked in order through the same view
    // as an array of pointers.
    const void* pgxp[] = {fn(psx_pgxp_load), fn(psx_pgxp_store), fn(psx_pgxp_alu), fn(psx_pgxp_muldiv),
                          fn(psx_pgxp_cop2)};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(reinterpret_cast<const void* const*>(t->pgxp)[i], pgxp[i]) << "hook " << i;
}

TEST(OverlayShims, PendingCyclesAreFlushedBeforeTheServicesThatSeeTheClock)
{
    FixtureModule m = fixture_open(fixture_path("ovl_plain"));
    ASSERT_TRUE(m.lib);
    const OverlayCallbacks t = recording_table();
    m.init(&t);
    // The Flush column: every slot but these hands the module's cycles over first.
    const int no_flush[] = {7, 12, 13, 14, 15, 24, 25, 34, 35, 36, 37, 38, 39, 40, 41, 42};
    CPUState cpu{};
    // Register 31 is the MIPS return address. The module's dispatch shim takes ra from here, as
    // the slot 0 check after the loop shows.
    cpu.gpr[31] = 0x80012340u;
    // Ends at 42 because slot 43 is a pointer to a hook table, not a service to call, and is null
    // in the recording table.
    for (int slot = 0; slot <= 42; slot++) {
        // Slot 3 is the flush target itself and would blur the count of records. Slots 9 to 11 are
        // data pointers, read back at the end of the test.
        if (slot == 3 || (slot >= 9 && slot <= 11))
            continue;
        const bool flushes = std::find(std::begin(no_flush), std::end(no_flush), slot) == std::end(no_flush);
        // The order matters. A slot that does not flush leaves its 5 cycles pending, so without
        // this flush the next slot would start with 10. The flush may itself record a slot 3 call,
        // hence the clear after it and before the new cycles are added.
        m.flush();
        g_calls.clear();
        m.add_cycles(5);
        m.call_slot(slot, &cpu, 0x80001000u, 2);
        if (flushes) {
            // Exactly two records: slot 3 with the 5 cycles, then the service. The reverse order
            // would let the service see a clock that is 5 cycles behind.
            ASSERT_EQ(g_calls.size(), 2u) << "slot " << slot;
            EXPECT_EQ(g_calls[0].slot, 3) << "slot " << slot;
            EXPECT_EQ(g_calls[0].arg, 5u) << "slot " << slot;
            EXPECT_EQ(g_calls[1].slot, slot);
            // The count has to be zero after the hand-over, or the same cycles would be charged
            // again at the next flush.
            EXPECT_EQ(m.pending(), 0u) << "slot " << slot;
        } else {
            ASSERT_EQ(g_calls.size(), 1u) << "slot " << slot;
            EXPECT_EQ(g_calls[0].slot, slot);
            // The cycles are neither handed over nor lost; they wait for the next flush.
            EXPECT_EQ(m.pending(), 5u) << "slot " << slot;
        }
    }
    // The module's psx_dispatch_call returns to ra.
    m.flush();
    g_calls.clear();
    m.call_slot(0, &cpu, 0x80050000u, 0);
    // One record only: with nothing pending, the shim's flush does not call slot 3.
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].arg, 0x80012340u);
    // Slots 9 to 11 point the module at the runtime's flags.
    EXPECT_EQ(m.call_slot(9, &cpu, 0, 0), 5u);
    EXPECT_EQ(m.call_slot(10, &cpu, 0, 0), 6u);
    EXPECT_EQ(m.call_slot(11, &cpu, 0, 0), 7u);
}

TEST(OverlayShims, EmptySlotsActAsTheirIfNullColumn)
{
    FixtureModule m = fixture_open(fixture_path("ovl_pair"));
    ASSERT_TRUE(m.lib);
    // Everything is null but slot 1, which is set so that the fallback from slot 2 leaves a trace.
    OverlayCallbacks t{};
    t.check_interrupts = [](CPUState*) { note(1); };
    m.init(&t);
    CPUState cpu{};
    // The readers mix the address into the result, so an expected value proves both that the bus
    // pointer was used and which address it got: 0x80001000 ^ 0xA5A5A5A5 is 0x25A5B5A5.
    cpu.read_word = [](u32 a) { return a ^ 0xA5A5A5A5u; };
    cpu.read_half = [](u32 a) { return (a ^ 0xA5A5u) & 0xFFFFu; };
    cpu.read_byte = [](u32 a) { return (a ^ 0xA5u) & 0xFFu; };
    struct Case {
        int slot;
        u32 a, b, expected;
    };
    // The columns a and b are the two generic arguments of call_slot. For slot 39 they are the
    // original and the forced result, and two rows with opposite values are needed to tell which
    // one comes back: (1, 0) gives 1 and (0, 1) gives 0. Signed values such as -77 travel as u32
    // in both directions.
    const Case cases[] = {
        {8, 0, 0, 0},                         // no escape
        {9, 0, 0, 0},                         // the module's own call-bail flag and counters
        {10, 0, 0, 0},
        {11, 0, 0, 0},
        {12, 0x0001FFFFu, 0, 0xFFFFFFFFu},    // the low 16 bits, sign-extended
        {12, 0x00018000u, 0, 0xFFFF8000u},
        {12, 0x12347FFFu, 0, 0x00007FFFu},
        {13, 0, 0, 0},                        // no margin
        {15, 0x1234u, 77, 0x1234u},           // the value itself
        {17, 0x80001000u, 3, 0x25A5B5A5u},    // loads through the CPUState's bus pointers
        {18, 0x80001002u, 3, 0x0000B5A7u},
        {19, 0x80001003u, 3, 0x000000A6u},
        {20, 0x80001004u, 0, 0x25A5B5A1u},
        {24, 0x12345678u, 0, 0},              // no multiply latency
        {25, 0x12345678u, 0, 0},
        {28, 0x80001000u, 8, 0},              // not sliced
        {34, (u32)-77, 0, (u32)-77},          // the argument
        {36, (u32)-77, 0, (u32)-77},
        {37, (u32)-77, 0, (u32)-77},
        {38, (u32)-77, 0, (u32)-77},
        {39, 1, 0, 1},                        // the instruction's own result, not the forced one
        {39, 0, 1, 0},
        {40, 1, 0x80100000u, 1},              // the incoming result
        {41, 0x0400u, 0, 0x0400u},
        {42, 0x80010000u, 0, 0},              // no static code may run
    };
    for (const Case& c : cases)
        EXPECT_EQ(m.call_slot(c.slot, &cpu, c.a, c.b), c.expected) << "slot " << c.slot;
    // Skipped hooks do nothing; slot 2 falls back to slot 1.
    g_calls.clear();
    // Slot 1 is the one service that can record here, so an empty list shows that none of these
    // shims fell back to it.
    for (int slot : {7, 14, 16, 21, 22, 23, 26, 27, 35})
        m.call_slot(slot, &cpu, 0x80001000u, 4);
    EXPECT_TRUE(g_calls.empty());
    m.call_slot(2, &cpu, 0x80001000u, 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].slot, 1);
    // Without slot 3 the module keeps its cycles.
    m.add_cycles(9);
    // Exactly 9 also shows that the shim calls above left no cycles of their own behind.
    m.flush();
    EXPECT_EQ(m.pending(), 9u);
}

TEST(OverlayShims, APendingCountPast32BitsReachesSlot3AsTwoAdds)
{
    FixtureModule m = fixture_open(fixture_path("ovl_plain"));
    ASSERT_TRUE(m.lib);
    const OverlayCallbacks t = recording_table();
    m.init(&t);
    m.flush();
    g_calls.clear();
    // The largest value the 32-bit count can hold. It still fits, so nothing is sent yet.
    m.add_cycles(0xFFFFFFFFu);
    EXPECT_TRUE(g_calls.empty());
    // In 32 bits this sum would wrap to 9. The module hands over the full count and the 10
    // separately, so the total of 0x100000009 cycles survives.
    m.add_cycles(10);
    m.flush();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].slot, 3);
    EXPECT_EQ(g_calls[0].arg, 0xFFFFFFFFu);
    EXPECT_EQ(g_calls[1].slot, 3);
    EXPECT_EQ(g_calls[1].arg, 10u);
}

namespace {

// Module B is global because dispatch_into_callee is stored in the table as a plain function
// pointer and has no other way to reach it.
FixtureModule g_callee;
// Snapshots from both sides of the nested call, taken inside slot 0 and compared once the outer
// call has returned.
u64 g_cycles_at_call, g_cycles_after_callee;
PsxOverlayFlushFn g_flush_at_call, g_flush_after_callee;
int g_phase_in_call;
u32 g_hook_at_call, g_hook_after_callee; // the store hook's flush bit

// Slot 0 as the dispatcher would run it when the target is module B's function.
void dispatch_into_callee(CPUState* cpu, u32, u32)
{
    g_cycles_at_call = psx_cycle_count;
    g_flush_at_call = g_overlay_flush_pending_cycles;
    g_phase_in_call = g_exec_phase;
    g_hook_at_call = g_psx_store_hooks & PSX_STORE_HOOK_OVERLAY_FLUSH;
    // A zero pc enters the function at its top; any other value is taken as an internal entry
    // point.
    cpu->pc = 0;
    overlay_call_module(g_callee.func_80020010, 1, cpu);
    // Read after B has returned but while A is still on the stack, so the bit must be set again by
    // now.
    g_hook_after_callee = g_psx_store_hooks & PSX_STORE_HOOK_OVERLAY_FLUSH;
    g_cycles_after_callee = psx_cycle_count;
    g_flush_after_callee = g_overlay_flush_pending_cycles;
}

} // namespace

TEST(OverlayCalls, AModuleCallingAnotherIsFlushedFirstAndGetsItsFlushFunctionBack)
{
    fake_devices_install();
    guest_time_reset();
    // Puts the next service at the largest u64, far beyond the few cycles charged here.
    psx_next_service_cycle = ~0ull;
    FixtureModule a = fixture_open(fixture_path("ovl_plain"));
    g_callee = fixture_open(fixture_path("ovl_pair"));
    ASSERT_TRUE(a.lib && g_callee.lib);
    overlay_services_fill();
    // A copy of the runtime's table with just slot 0 replaced, so slot 3 still moves the real
    // cycle count that the checks read.
    OverlayCallbacks t = *overlay_services();
    t.dispatch_call = dispatch_into_callee;
    a.init(&t);
    g_callee.init(&t);
    // Both modules are emptied before the start count is taken, so leftovers cannot shift the sums
    // below.
    a.flush();
    g_callee.flush();
    // The owner numbers 0 and 1 must match those passed to overlay_call_module, which finds a
    // module's flush function by them.
    overlay_owner_set_flush(0, a.flush);
    overlay_owner_set_flush(1, g_callee.flush);

    // A charges 7, calls B (which charges 6), then charges 3.
    CPUState cpu{};
    // Registers 4 and 5 are the first two MIPS arguments: the cycles A charges before its call,
    // and the address it calls.
    cpu.gpr[4] = 7;
    cpu.gpr[5] = 0x80020010u;
    const u64 start = psx_cycle_count;
    g_exec_phase = 0;
    overlay_call_module(a.func_80020100, 0, &cpu);
    // A's 7 cycles are already counted when slot 0 runs. After B returns the count is 7 + 6 = 13,
    // and after A's last 3 it is 16, so each charge lands once and in program order.
    EXPECT_EQ(g_cycles_at_call, start + 7);
    EXPECT_EQ(g_flush_at_call, a.flush);
    // The phase is 2 inside the module call and returns to the 0 set before it.
    EXPECT_EQ(g_phase_in_call, 2);
    EXPECT_EQ(g_cycles_after_callee, start + 13);
    EXPECT_EQ(g_flush_after_callee, a.flush);
    EXPECT_EQ(psx_cycle_count, start + 16);
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
    EXPECT_EQ(g_exec_phase, 0);
    // Stores flush the module on the stack: the hook is armed while one is, and only then.
    EXPECT_EQ(g_hook_at_call, PSX_STORE_HOOK_OVERLAY_FLUSH);
    EXPECT_EQ(g_hook_after_callee, PSX_STORE_HOOK_OVERLAY_FLUSH);
    EXPECT_EQ(g_psx_store_hooks & PSX_STORE_HOOK_OVERLAY_FLUSH, 0u);

    // Runtime code entering B while A's cycles are pending flushes A first.
    g_overlay_flush_pending_cycles = a.flush;
    psx_store_hook_arm(PSX_STORE_HOOK_OVERLAY_FLUSH, 1);
    a.add_cycles(9);
    cpu.pc = 0;
    overlay_call_module(g_callee.func_80020010, 1, &cpu);
    // 16 from the first part, then A's 9, then B's 6. The empty pending count of A confirms that
    // its share was handed over and not just added.
    EXPECT_EQ(psx_cycle_count, start + 16 + 9 + 6);
    EXPECT_EQ(a.pending(), 0u);
    // The call puts back the flush function it found instead of clearing it. As no outer call
    // exists here, the test undoes its own set-up next.
    EXPECT_EQ(g_overlay_flush_pending_cycles, a.flush);
    g_overlay_flush_pending_cycles = nullptr;
    psx_store_hook_arm(PSX_STORE_HOOK_OVERLAY_FLUSH, 0);

    // An owner past the table has no flush function: the callee's cycles stay with it.
    cpu.pc = 0;
    // OVERLAY_MAX_OWNERS is the first number outside the table. The call still runs the function,
    // but nothing flushes the module afterwards.
    overlay_call_module(g_callee.func_80020010, OVERLAY_MAX_OWNERS, &cpu);
    EXPECT_EQ(g_callee.pending(), 6u);
    g_callee.flush();
    // The last owner of the table has one; -1 has none.
    overlay_owner_set_flush(OVERLAY_MAX_OWNERS - 1, g_callee.flush);
    EXPECT_EQ(overlay_owner_flush(OVERLAY_MAX_OWNERS - 1), g_callee.flush);
    EXPECT_EQ(overlay_owner_flush(-1), nullptr);
    // Empties the entry so that no later user of the table finds this module's function there.
    overlay_owner_set_flush(OVERLAY_MAX_OWNERS - 1, nullptr);
}

TEST(OverlayCalls, AnUnknownEntryPcReachesSlot16AndStaysInPc)
{
    FixtureModule m = fixture_open(fixture_path("ovl_plain"));
    ASSERT_TRUE(m.lib);
    overlay_services_fill();
    m.init(overlay_services());
    struct Case {
        u32 pc_in, v0_out, v1_out, pc_out;
        int bad;
    };
    // Register 2 starts as 0x99. Entry from the top sets it to 0x10, while the internal entry
    // skips that step and leaves 0x99; both set register 3 to 1. The unknown pc changes neither
    // register, which shows that none of the function's body ran.
    const Case cases[] = {
        {0, 0x10, 1, 0, 0},                         // from the entry
        {0x80020020u, 0x99, 1, 0, 0},               // the internal entry, in either segment
        {0x00020020u, 0x99, 1, 0, 0},
        {0x80020014u, 0x99, 0, 0x80020014u, 1},     // unknown: reported, left in pc
    };
    for (const Case& c : cases) {
        // The count of bad entries is cumulative over the process, so the check is on its growth:
        // 1 for the unknown pc, 0 for the others.
        u64 before = 0;
        overlay_loader_bad_entry_stats(nullptr, nullptr, &before);
        CPUState cpu{};
        cpu.gpr[2] = 0x99;
        cpu.pc = c.pc_in;
        // Cleared for each case so that the value read after the call comes from that call alone.
        g_native_bad_entry = 0;
        overlay_call_module(m.func_80020010, 0, &cpu);
        EXPECT_EQ(cpu.gpr[2], c.v0_out) << std::hex << c.pc_in;
        EXPECT_EQ(cpu.gpr[3], c.v1_out) << std::hex << c.pc_in;
        EXPECT_EQ(cpu.pc, c.pc_out) << std::hex << c.pc_in;
        EXPECT_EQ(g_native_bad_entry, c.bad) << std::hex << c.pc_in;
        u32 owner = 0, pc = 0;
        u64 count = 0;
        overlay_loader_bad_entry_stats(&owner, &pc, &count);
        EXPECT_EQ(count, before + (u64)c.bad);
        if (c.bad) {
            // The owner is the address of the function that was called, 0x80020010, while pc is
            // the entry that was asked for, 0x80020014.
            EXPECT_EQ(owner, 0x80020010u);
            EXPECT_EQ(pc, c.pc_in);
        }
    }
    g_native_bad_entry = 0;
    m.flush();
}
