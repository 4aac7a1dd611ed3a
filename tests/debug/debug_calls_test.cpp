// The guest call hooks: the two host stack guards in their own processes
// (a trip ends the process), and the function trace, the shadow call stack,
// the call-focus ring and their commands in process.

#include <gtest/gtest.h>

#include <alloca.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_calls.h"
#include "debug/debug_calls_rings.h"
#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/sio_card_trace.h"
#include "runtime/fibers.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"
#include "tests/config/config_fixture.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

// ---- the stack guards, one process per row ----

struct GuardRow {
    const char* name;
    const char* env;      // PSX_STACK_GUARD_KB; null: unset
    size_t stack;         // the thread's stack; 0: a 256 KiB fiber on the main thread
    size_t depth;         // 0: synth_recurse; else the stack use (bytes) at one plain call
    size_t second_depth;  // a second call's stack use, 0 for none
    int fmv_quiet;
    int code;             // exit status
    const char* message;  // stderr (regex)
};

const GuardRow* s_row;
uintptr_t s_stack_lo, s_stack_hi; // the stack the row runs on, as the thread library or the fiber tells

// The stack in use at the hook's call is about `used` bytes.
[[gnu::noinline]] void call_at_depth(size_t used)
{
    const uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    const size_t now = s_stack_hi - here;
    char* pad = (char*)alloca(used > now ? used - now : 1);
    pad[0] = 1;
    __asm__ volatile("" : : "r"(pad) : "memory");
    debug_server_log_call_entry(0x80010000u);
}

// What the trip left, judged against the row's own numbers.
void report_trip()
{
    const GuardRow& r = *s_row;
    const u64 left = g_ce_trip_sp - g_ce_trip_dealloc, used = g_ce_trip_base - g_ce_trip_sp;
    const size_t reserve = r.stack ? r.stack : 256 * 1024;
    const u64 margin = reserve / 4 > 131072 ? reserve / 4 : 131072;
    if (r.depth == 0)
        std::fprintf(stderr, "trip: %s, func 0x%08X, dealloc %s\n",
                     left < margin && left + 8192 > margin ? "under the margin" : "elsewhere", g_psx_recursion_func,
                     g_ce_trip_dealloc == s_stack_lo ? "own" : "other");
    else
        std::fprintf(stderr, "trip: used %s\n", used > 262144 && used < 262144 + 2048 ? "past 256 KiB" : "elsewhere");
}

void run_row()
{
    const GuardRow& r = *s_row;
    uintptr_t lo = 0, hi = 0;
    psx_fiber_stack_bounds(&lo, &hi);
    s_stack_lo = lo;
    s_stack_hi = hi;
    if (r.depth == 0) {
        debug_server_synth_recurse_arm();
        debug_server_log_call_entry(0x80010000u);
    } else {
        call_at_depth(r.depth);
        if (r.second_depth)
            call_at_depth(r.second_depth);
    }
}

void* row_thread(void*)
{
    run_row();
    return nullptr;
}

void fiber_entry(void*)
{
    run_row();
    std::exit(3); // the guard never tripped
}

void guard_child(const GuardRow& row)
{
    s_row = &row;
    if (const char* dir = std::getenv("QV_GUARD_DIR"); !dir || chdir(dir) != 0)
        std::exit(6); // the halt's report goes to the parent's scratch folder
    if (row.env)
        setenv("PSX_STACK_GUARD_KB", row.env, 1);
    else
        unsetenv("PSX_STACK_GUARD_KB");
    debug_server_set_fmv_quiet(row.fmv_quiet);
    std::atexit(report_trip);
    if (row.stack == 0) {
        psx_fiber_convert_thread();
        psx_fiber_switch(psx_fiber_create(256 * 1024, fiber_entry, nullptr));
        std::exit(4);
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, row.stack);
    pthread_t thread;
    if (pthread_create(&thread, &attr, row_thread, nullptr) != 0)
        std::exit(5);
    pthread_join(thread, nullptr);
    std::quick_exit(0); // no trip: the report line is not wanted
}

TEST(CallHookDeathTest, TheStackGuardsTripWhereTheirLimitsSay)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // each row reads the switch in a fresh process
    const size_t kib = 1024;
    const GuardRow rows[] = {
        {"1 MiB thread", nullptr, 1024 * kib, 0, 0, 0, 1,
         "native stack guard tripped.*\ntrip: under the margin, func 0x8000DEAD, dealloc own"},
        {"256 KiB thread", nullptr, 256 * kib, 0, 0, 0, 1,
         "native stack guard tripped.*\ntrip: under the margin, func 0x8000DEAD, dealloc own"},
        {"a fiber's own stack", nullptr, 0, 0, 0, 0, 1,
         "native stack guard tripped.*\ntrip: under the margin, func 0x8000DEAD, dealloc own"},
        {"guard 256: below, then past", "256", 4096 * kib, 262144 - 2048, 262144 + 64, 0, 1,
         "PSX_STACK_GUARD_KB early trip.*\ntrip: used past 256 KiB"},
        {"guard 0", "0", 4096 * kib, 2048 * kib, 0, 0, 0, ""},
        {"guard -1", "-1", 4096 * kib, 2048 * kib, 0, 0, 0, ""},
        {"guard empty", "", 4096 * kib, 2048 * kib, 0, 0, 0, ""},
        {"guard unset", nullptr, 4096 * kib, 2048 * kib, 0, 0, 0, ""},
        {"guard 1 while an FMV plays", "1", 4096 * kib, 8 * kib, 0, 1, 1, "PSX_STACK_GUARD_KB early trip"},
    };
    const ChildScratch child_scratch;
    ScratchDir dir;
    setenv("QV_GUARD_DIR", dir.path().c_str(), 1);
    for (const GuardRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(guard_child(row), ::testing::ExitedWithCode(row.code), row.message);
    }
    unsetenv("QV_GUARD_DIR");
}

// ---- the function trace and the call-focus ring, in process ----

std::string rq(const std::string& keys) { return request_keys(keys); }

// The decimal value of a key in a one-line reply, -1 when absent.
long long num(const std::string& reply, const std::string& key)
{
    const size_t at = reply.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::strtoll(reply.c_str() + at + key.size() + 3, nullptr, 10);
}

// The values of a key ("func", "depth", ...) in a reply's entries, in order.
std::vector<std::string> values(const std::string& reply, const std::string& key)
{
    std::vector<std::string> out;
    const std::string k = "\"" + key + "\":";
    for (size_t at = reply.find(k, reply.find("\"entries\":[")); at != std::string::npos; at = reply.find(k, at + 1)) {
        const size_t from = at + k.size();
        out.push_back(reply.substr(from, reply.find_first_of(",}", from) - from));
    }
    return out;
}

void put_ram_word(u32 address, u32 value) { std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &value, 4); }

class CallHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("PSX_FN_FILTER");
        debug_calls_init(); // rings there, counts zero, trace off with the whole filter
        cpu.read_word = psx_read_word;
        cpu.read_half = psx_read_half;
        cpu.read_byte = psx_read_byte;
        debug_server_set_cpu(&cpu);
        debug_server_set_fmv_quiet(0);
        EXPECT_EQ(rq("\"cmd\":\"fn_filter\""),
                  "{\"id\":1,\"ok\":true,\"lo\":\"0x00000000\",\"hi\":\"0xFFFFFFFF\",\"active\":1}\n\n");
    }
    void TearDown() override
    {
        rq("\"cmd\":\"fn_disable\"");
        debug_server_set_cpu(nullptr);
    }
    // A dispatch into BIOS code with the given return address in r31.
    void dispatch(u32 target, u32 ra)
    {
        cpu.gpr[31] = ra;
        debug_fn_trace_dispatch(target);
    }
    std::string stats() { return rq("\"cmd\":\"fn_stats\""); }
    CPUState cpu{};
};

TEST_F(CallHooks, AReturnPopsEveryEntryAboveTheOneItReturnsThrough)
{
    const u32 funcs[] = {0x80020000u, 0x80021000u, 0x80022000u, 0x80023000u};
    for (u32 i = 0; i < 4; i++)
        dispatch(funcs[i], 0x80011000u + 0x100u * i);
    EXPECT_EQ(num(stats(), "stack_top"), 4);
    cpu.gpr[2] = 0x1234u;
    dispatch(0x80011100u, 0x80099990u); // the return address of the second call: three entries return
    const std::string s = stats();
    EXPECT_EQ(num(s, "stack_top"), 1);
    EXPECT_EQ(num(s, "exit_total"), 3);
    EXPECT_EQ(num(s, "entry_total"), 4) << "a return writes no entry record";
    const std::string exits = rq("\"cmd\":\"fn_exit_dump\"");
    EXPECT_EQ(values(exits, "func"), (std::vector<std::string>{"\"0x80023000\"", "\"0x80022000\"", "\"0x80021000\""}));
    EXPECT_EQ(values(exits, "depth"), (std::vector<std::string>{"3", "2", "1"}));
    EXPECT_EQ(values(exits, "entry_seq"), (std::vector<std::string>{"3", "2", "1"}));
    EXPECT_EQ(values(exits, "v0"), (std::vector<std::string>(3, "\"0x00001234\"")));
    // Each entry record links to its exit.
    EXPECT_EQ(values(rq("\"cmd\":\"fn_entry_dump\",\"seq_lo\":1,\"seq_hi\":3"), "exit_seq"),
              (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(values(rq("\"cmd\":\"fn_entry_dump\",\"seq_lo\":1,\"seq_hi\":3"), "depth"),
              (std::vector<std::string>{"2", "3"}));
}

TEST_F(CallHooks, ATailCallReplacesTheTopAndAFullStackDropsItsBottom)
{
    dispatch(0x80020000u, 0x80011000u);
    dispatch(0x80024000u, 0x80011000u); // the same ra again, and not a return: a tail call
    std::string s = stats();
    EXPECT_EQ(num(s, "tail_calls"), 1);
    EXPECT_EQ(num(s, "stack_top"), 1);
    EXPECT_EQ(num(s, "exit_total"), 1);
    EXPECT_EQ(num(s, "entry_total"), 2);
    dispatch(0x80011000u, 0x80099990u); // the replaced function returns through the kept ra
    const std::string exits = rq("\"cmd\":\"fn_exit_dump\"");
    EXPECT_EQ(values(exits, "func"), (std::vector<std::string>{"\"0x80020000\"", "\"0x80024000\""}));
    EXPECT_EQ(values(exits, "entry_seq"), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(values(exits, "depth"), (std::vector<std::string>{"1", "0"}));

    EXPECT_EQ(rq("\"cmd\":\"fn_clear\""), "{\"id\":1,\"ok\":true}\n");
    for (u32 i = 0; i <= 4096; i++)
        dispatch(0x80030000u + 4 * i, 0x80040000u + 4 * i);
    s = stats();
    EXPECT_EQ(num(s, "stack_top"), 4096);
    EXPECT_EQ(num(s, "stack_overflows"), 1);
    dispatch(0x80040004u, 0x80099990u); // the second call is the bottom now: everything returns
    s = stats();
    EXPECT_EQ(num(s, "stack_top"), 0);
    EXPECT_EQ(num(s, "exit_total"), 4096);

    // A zero ra repeated is no tail call: both calls push.
    rq("\"cmd\":\"fn_clear\"");
    dispatch(0x80050000u, 0x80011000u);
    dispatch(0x80051000u, 0);
    dispatch(0x80052000u, 0);
    s = stats();
    EXPECT_EQ(num(s, "stack_top"), 3);
    EXPECT_EQ(num(s, "tail_calls"), 0);
    EXPECT_EQ(num(s, "exit_total"), 0);
}

TEST_F(CallHooks, EntryDumpKeepsItsAddressWindowAndRaisesSeqLoToTheOldest)
{
    const u64 total = FN_RING_SIZE + 10;
    for (u64 i = 0; i < total; i++)
        debug_server_log_call_entry(i % 2 ? 0x80030000u : 0x80028100u + 4 * (u32)(i % 64));
    const std::string dump = rq("\"cmd\":\"fn_entry_dump\",\"addr_lo\":\"0x80028000\",\"addr_hi\":\"0x80029000\","
                                "\"seq_lo\":0,\"count\":4");
    EXPECT_NE(dump.find("\"total\":262154,\"oldest\":10,\"seq_lo\":10,\"seq_hi\":262154,"), std::string::npos)
        << dump.substr(0, 200);
    EXPECT_EQ(values(dump, "seq"), (std::vector<std::string>{"10", "12", "14", "16"}));
    for (const std::string& func : values(dump, "func"))
        EXPECT_EQ(func.rfind("\"0x80028", 0), 0u) << func;
    EXPECT_EQ(num(dump, "emitted"), 4);
    // addr_hi itself lies outside the window.
    EXPECT_EQ(values(rq("\"cmd\":\"fn_entry_dump\",\"addr_lo\":\"0x80028000\",\"addr_hi\":\"0x80030000\","
                        "\"seq_lo\":0,\"count\":4"),
                     "seq"),
              (std::vector<std::string>{"10", "12", "14", "16"}));
    // The tail: the newest records, oldest of them first.
    const std::string tail = rq("\"cmd\":\"fn_entry_tail\",\"count\":2");
    EXPECT_EQ(values(tail, "seq"), (std::vector<std::string>{"262152", "262153"}));
    EXPECT_EQ(values(tail, "func"), (std::vector<std::string>{"\"0x80028120\"", "\"0x80030000\""}));
    EXPECT_EQ(num(stats(), "direct_filtered"), (long long)total);
}

TEST_F(CallHooks, CallFocusDumpOfOneFunctionNewestFirst)
{
    EXPECT_EQ(rq("\"cmd\":\"call_focus_reset\""), "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(rq("\"cmd\":\"call_focus_stats\""),
              "{\"id\":1,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}\n");
    put_ram_word(0x8009B310u, 0xCAFE0010u);
    put_ram_word(0x8009B410u, 0xBEEF0010u);
    const u32 calls[][2] = {{0x80069B4Cu, 0x8009B300u}, {0x80028638u, 0x8009B300u}, {0x80069B4Cu, 0x8009B400u},
                            {0x80069818u, 0x8009B400u}, {0x80069B4Cu, 0x80100000u}}; // the last a0 is no object
    for (const auto& c : calls) {
        cpu.gpr[4] = c[1];
        debug_server_log_call_entry(c[0]);
    }
    const std::string dump = rq("\"cmd\":\"call_focus_dump\",\"func\":\"0x80069B4C\",\"newest\":1,\"count\":2");
    EXPECT_EQ(values(dump, "seq"), (std::vector<std::string>{"4", "2"}));
    EXPECT_EQ(values(dump, "obj"), (std::vector<std::string>{"\"0x00000000\"", "\"0x8009B400\""}));
    EXPECT_EQ(values(dump, "obj10"), (std::vector<std::string>{"\"0x00000000\"", "\"0xBEEF0010\""}));
    EXPECT_EQ(num(dump, "emitted"), 2);
    EXPECT_EQ(values(rq("\"cmd\":\"call_focus_dump\",\"func_lo\":\"0x80028000\",\"func_hi\":\"0x80069000\""), "seq"),
              (std::vector<std::string>{"1"}));
    EXPECT_EQ(rq("\"cmd\":\"call_focus_stats\""),
              "{\"id\":1,\"ok\":true,\"total\":5,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":4}\n");
    // frame_hi is exclusive.
    const u64 frame = s_frame_count;
    for (u64 f : {0x70000u, 0x70001u}) {
        s_frame_count = f;
        debug_server_log_call_entry(0x80028638u);
    }
    s_frame_count = frame;
    EXPECT_EQ(values(rq("\"cmd\":\"call_focus_dump\",\"frame_lo\":\"0x70000\",\"frame_hi\":\"0x70001\""), "seq"),
              (std::vector<std::string>{"5"}));
}

// The object a focus call captures: one of two fixed objects by bits 4 to 7
// of a0, a0 itself inside the 1 KiB window from 0x9B300, or none.
TEST_F(CallHooks, CallFocusCapturesTheObjectItsFunctionWorksOn)
{
    rq("\"cmd\":\"call_focus_reset\"");
    const struct {
        u32 func, a0, obj;
    } rows[] = {
        {0x80068AA8u, 0x0000000Fu, 0x8009B3A0u}, {0x80068DDCu, 0x00000010u, 0x8009B490u},
        {0x80068E5Cu, 0xFFFFFF0Fu, 0x8009B3A0u}, {0x80068AA8u, 0x00000080u, 0x8009B490u},
        {0x800694FCu, 0x8009B300u, 0x8009B300u}, {0x8006AD74u, 0x0009B6FFu, 0x0009B6FFu},
        {0x8006B494u, 0x8009B700u, 0},           {0x8006B080u, 0x8009B2FFu, 0},
        {0x8006AFF0u, 0x8009B400u, 0},           {0x80028638u, 0x8009B400u, 0},
    };
    std::vector<std::string> want;
    for (const auto& r : rows) {
        cpu.gpr[4] = r.a0;
        debug_server_log_call_entry(r.func);
        char text[16];
        std::snprintf(text, sizeof text, "\"0x%08X\"", r.obj);
        want.push_back(text);
    }
    EXPECT_EQ(values(rq("\"cmd\":\"call_focus_dump\""), "obj"), want);
}

TEST_F(CallHooks, SavedRegisterRecordsOfAKernelThreadMarkChangedRegisters)
{
    put_ram_word(0x108u, 0x80000200u);
    put_ram_word(0x200u, 0x8000E010u); // the current thread's TCB
    for (int i = 0; i < 8; i++)
        cpu.gpr[16 + i] = 0x50u + (u32)i;
    const u64 first = s_sreg_trace_seq;
    debug_server_log_call_entry(0x8001A954u);
    debug_server_log_call_entry(0x8001A954u);
    cpu.gpr[19] = 0x99u;
    debug_server_log_call_entry(0x8001A954u);
    debug_server_log_call_entry(0x80028638u); // not a kernel function of the set
    ASSERT_EQ(s_sreg_trace_seq, first + 3);
    const SregTraceRecord* r = &s_sreg_trace[first % SREG_RING_SIZE];
    EXPECT_EQ(r[0].tcb, 0x8000E010u);
    EXPECT_EQ(r[1].reason, 4) << "s0 to s7 as last recorded for the thread";
    EXPECT_EQ(r[2].reason, 6);
    EXPECT_EQ(r[2].prev_s3, 0x53u);
    EXPECT_EQ(r[2].s3, 0x99u);
    put_ram_word(0x200u, 0x80010000u); // no kernel TCB: nothing recorded
    debug_server_log_call_entry(0x8001A954u);
    EXPECT_EQ(s_sreg_trace_seq, first + 3);
}

// With the trace off an entry takes the hook's usual path: the card record
// still sees exactly the card code (both ends of each range), a watched
// function still gets its record, and the always-on counts move for all.
TEST_F(CallHooks, WithTheTraceOffCardCodeAndWatchedFunctionsStillGetTheirRecords)
{
    rq("\"cmd\":\"fn_disable\"");
    ASSERT_EQ(debug_fn_trace_active(), 0);
    rq("\"cmd\":\"call_focus_reset\"");
    card_mgr_trace_clear();
    const struct {
        u32 func;
        int card;
    } rows[] = {{0x80000FFCu, 0}, {0x80001000u, 1}, {0x80006C7Cu, 1}, {0x80006C80u, 0}, {0x8001BFFCu, 0},
                {0x8001C000u, 1}, {0x8001CFFCu, 1}, {0x8001D000u, 0}, {0xBFC085FCu, 0}, {0xBFC08600u, 1},
                {0xBFC0DFFCu, 1}, {0xBFC0E000u, 0}, {0x80010000u, 0}, {0x80090000u, 0}, {0xA0001004u, 1}};
    const long long seen = num(stats(), "direct_seen");
    const u32 entries = debug_ce_stat_current().entries, ring = g_psx_recent_fn_i;
    u64 want_card = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.func);
        const CardMgrTraceEntry* ring_ptr = nullptr;
        u64 before = 0, after = 0;
        card_mgr_trace_get(&ring_ptr, &before);
        debug_server_log_call_entry(r.func);
        card_mgr_trace_get(&ring_ptr, &after);
        EXPECT_EQ(after - before, (u64)r.card);
        EXPECT_EQ(g_psx_last_fn_entry, r.func);
        EXPECT_EQ(g_psx_recent_fn[(g_psx_recent_fn_i - 1) % 64], r.func);
        want_card += (u64)r.card;
    }
    const u64 n = sizeof rows / sizeof rows[0];
    EXPECT_EQ(g_psx_recent_fn_i - ring, n);
    EXPECT_EQ(debug_ce_stat_current().entries - entries, n);
    EXPECT_EQ(num(stats(), "direct_seen") - seen, (long long)n);

    cpu.gpr[4] = 0x8009B300u;
    debug_server_log_call_entry(0x80069B4Cu); // a watched function among plain ones in its page
    debug_server_log_call_entry(0x80069B50u);
    EXPECT_EQ(num(rq("\"cmd\":\"call_focus_stats\""), "total"), 1);

    debug_server_set_cpu(nullptr);
    const long long no_cpu = num(stats(), "direct_no_cpu");
    debug_server_log_call_entry(0x80010000u);
    EXPECT_EQ(num(stats(), "direct_no_cpu") - no_cpu, 1);
}

TEST_F(CallHooks, ReplayRecordsNothingAndAnFmvKeepsOnlyTheAlwaysOnParts)
{
    const u32 focus = 0x80028638u;
    auto counts = [&] {
        const std::string s = stats();
        return std::vector<long long>{(long long)g_psx_recent_fn_i, (long long)debug_ce_stat_current().entries,
                                      num(s, "direct_seen"), num(s, "entry_total"),
                                      num(rq("\"cmd\":\"call_focus_stats\""), "total")};
    };
    const std::vector<long long> before = counts();
    g_ls_replay_active = 1;
    psx_modes_refresh();
    debug_server_log_call_entry(focus);
    g_ls_replay_active = 0;
    psx_modes_refresh();
    EXPECT_EQ(counts(), before);

    debug_server_set_fmv_quiet(1);
    debug_server_log_call_entry(focus);
    debug_server_set_fmv_quiet(0);
    std::vector<long long> want = before;
    want[0] += 1; // the ring and the profile still count
    want[1] += 1;
    EXPECT_EQ(counts(), want);
    EXPECT_EQ(g_psx_recent_fn[(g_psx_recent_fn_i - 1) % 64], focus);

    debug_server_log_call_entry(focus);
    for (long long& n : want)
        n += 1;
    EXPECT_EQ(counts(), want);
}

TEST(CallHooksFilter, PsxFnFilterSwitchesTheTraceOnOnlyForAnOrderedPair)
{
    const struct {
        const char* text;
        u32 lo, hi; // 0, 0: the trace stays off
    } cases[] = {
        {"0x80010000-0x80020000", 0x80010000u, 0x80020000u},
        {"0x10 \t: 0x20", 0x10u, 0x20u},
        {"65536,131072", 65536u, 131072u},
        {"010;020", 8u, 16u},
        {"0x20-0x10", 0, 0},
        {"0x10-0x10", 0, 0},
        {"0x10", 0, 0},
        {"0x10-", 0, 0},
        {"x-0x20", 0, 0},
        {"0x10-0x20z", 0, 0},
        {"0x10-0x100000000", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        setenv("PSX_FN_FILTER", c.text, 1);
        debug_calls_init();
        u32 lo = 1, hi = 1;
        debug_fn_trace_filter(&lo, &hi);
        const bool on = c.hi != 0;
        EXPECT_EQ(debug_fn_trace_active(), on ? 1 : 0) << c.text;
        EXPECT_EQ(lo, on ? c.lo : 0u) << c.text;
        EXPECT_EQ(hi, on ? c.hi : 0xFFFFFFFFu) << c.text;
    }
    unsetenv("PSX_FN_FILTER");
    debug_calls_init();
}

// A process whose server never listened has no rings, and the first hook
// call opens a frame without closing one.
TEST(CallHooksFresh, WithoutRingsTheDumpsSayNotInitializedAndFramesCloseLazily)
{
    expect_in_own_process([] {
        EXPECT_EQ(rq("\"cmd\":\"fn_entry_dump\""), error_reply("not initialized"));
        EXPECT_EQ(rq("\"cmd\":\"fn_exit_dump\""), error_reply("not initialized"));
        EXPECT_EQ(rq("\"cmd\":\"fn_entry_tail\""), error_reply("not initialized"));
        EXPECT_EQ(rq("\"cmd\":\"call_focus_dump\""), error_reply("call_focus not initialized"));
        s_frame_count = 5;
        for (int i = 0; i < 3; i++)
            debug_server_log_call_entry(0x80010000u);
        EXPECT_EQ(debug_ce_stat_total(), 0u);
        s_frame_count = 6;
        debug_server_log_call_entry(0x80010010u);
        s_frame_count = 9;
        debug_server_log_call_entry(0x80010020u);
        ASSERT_EQ(debug_ce_stat_total(), 2u);
        CallEntryFrameStat r{};
        ASSERT_TRUE(debug_ce_stat_get(0, &r));
        EXPECT_EQ(r.frame, 5u);
        EXPECT_EQ(r.entries, 3u);
        EXPECT_GT(r.max_kb, 0u);
        EXPECT_EQ(r.max_func, 0x80010000u);
        ASSERT_TRUE(debug_ce_stat_get(1, &r));
        EXPECT_EQ(r.frame, 6u);
        EXPECT_EQ(r.entries, 1u);
        EXPECT_EQ(debug_ce_stat_current().frame, 9u);
        EXPECT_EQ(rq("\"cmd\":\"synth_recurse\""), "{\"id\":1,\"ok\":true,\"armed\":true}\n");
        EXPECT_EQ(rq("\"cmd\":\"stack_profile\""), "{\"id\":1,\"ok\":true,\"sp\":{}}\n");
    });
}

// The deepest call of a frame is the first to reach that depth; the profile
// keeps the last 512 closed frames.
TEST(CallHooksFresh, TheFrameProfileKeepsTheFirstDeepestCallAndTheLast512Frames)
{
    expect_in_own_process([] {
        s_frame_count = 0;
        for (u32 func : {0x80010000u, 0x80010010u}) // one call site: the same depth
            debug_server_log_call_entry(func);
        s_frame_count = 1;
        debug_server_log_call_entry(0x80010020u);
        CallEntryFrameStat r{};
        ASSERT_TRUE(debug_ce_stat_get(0, &r));
        EXPECT_EQ(r.entries, 2u);
        EXPECT_EQ(r.max_func, 0x80010000u);
        for (u32 f = 2; f <= 513; f++) {
            s_frame_count = f;
            debug_server_log_call_entry(0x80010020u);
        }
        ASSERT_EQ(debug_ce_stat_total(), 513u);
        EXPECT_FALSE(debug_ce_stat_get(0, &r)) << "overwritten";
        ASSERT_TRUE(debug_ce_stat_get(1, &r)) << "the oldest of 512";
        EXPECT_EQ(r.frame, 1u);
        ASSERT_TRUE(debug_ce_stat_get(512, &r));
        EXPECT_EQ(r.frame, 512u);
        EXPECT_FALSE(debug_ce_stat_get(513, &r)) << "still open";
        // The open frame counts as the newest of the 512 listed: frames 2 to 513.
        const std::string ce = rq("\"cmd\":\"ce_profile\"");
        EXPECT_EQ(count_of(ce, "{\"f\":"), 512u) << ce;
        EXPECT_NE(ce.find("\"frames\":[{\"f\":2,\"e\":1,"), std::string::npos) << ce;
        EXPECT_NE(ce.find(",{\"f\":513,\"e\":1,"), std::string::npos) << ce;
        EXPECT_TRUE(ce.ends_with("\"mf\":\"0x80010020\"}]}}\n")) << ce;
    });
}

} // namespace
