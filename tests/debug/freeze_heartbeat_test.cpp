// The freeze heartbeat, its dump policy, freeze dumps and freeze_check, over a
// fake sample source. Each case runs in its own process and folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/plain_name.h"
#include "debug/crash_trace.h"
#include "debug/debug_calls_rings.h"
#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/freeze_check.h"
#include "debug/freeze_dump.h"
#include "devices/sio_diag.h"
#include "devices/sio_internal.h"
#include "tests/runtime/runtime_fixture.h"

namespace fs = std::filesystem;

namespace {

FreezeValues s_fake;
void fake_source(FreezeValues* out) { *out = s_fake; }

// A fresh folder, the fake source and an empty heartbeat.
struct FreezeTest : ::testing::Test {
    fs::path dir, home;
    void SetUp() override
    {
        home = fs::current_path();
        dir = fs::temp_directory_path() / ("qv_freeze_" + std::to_string(getpid()));
        fs::create_directories(dir);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        s_fake = FreezeValues{};
        s_fake.wall = 1700000000;
        freeze_heartbeat_set_source(fake_source);
        freeze_heartbeat_reset();
    }
    void TearDown() override
    {
        freeze_heartbeat_stop();
        fs::current_path(home);
        fs::remove_all(dir);
    }
    std::vector<std::string> dumps() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0)
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string read(const fs::path& p)
    {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // One tick per step: frames advance by `step` each tick.
    void ticks(int n, u64 step)
    {
        for (int i = 0; i < n; i++) {
            s_fake.frame += step;
            s_fake.dirty_insns += 1000;
            freeze_heartbeat_tick();
        }
    }
};

HeartbeatSample sample(u64 frame, u64 exc_re = 0, u32 fn = 0x80010000u, u64 insns = 0)
{
    HeartbeatSample s{};
    s.frame = frame;
    s.exc_re = exc_re;
    s.cur_fn = fn;
    s.dirty_insns = insns;
    return s;
}

TEST(FreezePolicy, ClassifiesByFrameAdvanceReentriesAndPlace)
{
    struct Case {
        HeartbeatSample older, newest;
        int expected;
    } cases[] = {
        {sample(100), sample(99), FREEZE_HARD},
        {sample(100), sample(100), FREEZE_HARD},
        {sample(100, 0), sample(110, 200010), FREEZE_REENTRY_STORM}, // 20001 a frame
        {sample(100, 0), sample(110, 200000, 0x80010000u, 1), FREEZE_NONE}, // 20000 is not above
        {sample(100, 50), sample(101, 10), FREEZE_SLOW_FRAMES},     // a falling count is no storm
        {sample(100), sample(109), FREEZE_SLOW_FRAMES},
        {sample(100, 0, 0x80010000u, 5), sample(110, 0, 0x80010000u, 5), FREEZE_SPIN},
        {sample(100, 0, 0x80010000u, 5), sample(110, 0, 0x80010000u, 6), FREEZE_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(freeze_classify(&c.newest, &c.older), c.expected) << c.older.frame << " -> " << c.newest.frame;
}

// Feeds classes (one per sample) and results (for each grant, in order).
struct PolicyRun {
    FreezeDumpPolicy p{};
    std::string grants;
    void feed(std::initializer_list<int> kinds, int ok = 1, int fatal = 0)
    {
        for (int k : kinds)
            if (freeze_dump_policy_observe(&p, k, fatal)) {
                grants += std::to_string(k);
                freeze_dump_policy_record_result(&p, ok);
            }
    }
    void quiet(int n)
    {
        for (int i = 0; i < n; i++)
            feed({0});
    }
};

TEST(FreezePolicy, OneDumpOfEachKindPerProcess)
{
    PolicyRun hard; // a second hard freeze in a later episode is only counted
    hard.feed({1, 1, 1});
    hard.quiet(20);
    hard.feed({1});
    EXPECT_EQ(hard.grants, "1");
    EXPECT_EQ(hard.p.suppressed, 1);
    EXPECT_EQ(hard.p.dumps_written, 1);

    PolicyRun mixed; // slow_frames, then a hard freeze inside it, then spin later
    mixed.feed({3, 3, 1, 1});
    mixed.quiet(20);
    mixed.feed({5});
    EXPECT_EQ(mixed.grants, "31");
    EXPECT_EQ(mixed.p.suppressed, 1);

    PolicyRun short_quiet; // 19 quiet samples keep the episode
    short_quiet.feed({3});
    short_quiet.quiet(19);
    short_quiet.feed({5});
    EXPECT_EQ(short_quiet.p.suppressed, 0);
    EXPECT_EQ(short_quiet.p.episode_active, 1);

    PolicyRun fatal;
    fatal.feed({1, 3}, 1, 1);
    EXPECT_EQ(fatal.grants, "");
    EXPECT_EQ(fatal.p.episode_active, 0);

    PolicyRun ignored; // fatal and unknown classes change nothing
    ignored.feed({4, 9});
    EXPECT_EQ(ignored.p.episode_active, 0);
}

TEST(FreezePolicy, ThreeFailuresDisableAKind)
{
    PolicyRun r;
    for (int i = 0; i < 3; i++)
        r.feed({1}, 0); // a failure ends the episode, so the next sample retries
    r.feed({1}, 1); // disabled: counted
    r.quiet(20);
    r.feed({3}, 1); // the other kind still dumps
    EXPECT_EQ(r.grants, "1113");
    EXPECT_EQ(r.p.dumps_failed, 3);
    EXPECT_EQ(r.p.dumps_written, 1);
    EXPECT_EQ(r.p.hard_done, 1);
    EXPECT_EQ(r.p.suppressed, 1);
}

TEST_F(FreezeTest, StillCounterDumpsOnceAndGoingBackDumpsNothing)
{
    ticks(19, 0); // 19 samples: too few to compare
    EXPECT_EQ(freeze_heartbeat_last_class(), 0);
    EXPECT_TRUE(dumps().empty());
    ticks(1, 0);
    EXPECT_EQ(freeze_heartbeat_last_class(), FREEZE_HARD);
    ASSERT_EQ(dumps().size(), 1u);
    EXPECT_EQ(dumps()[0], "psx_freeze_dump_psx-runtime_1700000000_0.json");
    const std::string dump = read(dir / dumps()[0]);
    EXPECT_TRUE(json_parses(dump));
    EXPECT_NE(dump.find("\"wedge_kind\":1,\n  \"wedge_kind_name\":\"hard_freeze\""), std::string::npos);

    ticks(20, 12);
    ticks(20, 0); // a second hard freeze: suppressed
    EXPECT_EQ(dumps().size(), 1u);
    EXPECT_EQ(freeze_heartbeat_policy()->suppressed, 1);
}

TEST_F(FreezeTest, CounterGoingBackRestartsTheComparison)
{
    s_fake.frame = 5000;
    ticks(30, 12);
    s_fake.frame = 0; // a reboot
    ticks(19, 12);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(freeze_heartbeat_last_class(), 0);
        ticks(1, 12);
    }
    EXPECT_TRUE(dumps().empty());
    EXPECT_EQ(freeze_heartbeat_policy()->episode_active, 0);
}

// The sample where the counter went back is the first of the new run: the
// twentieth sample of that run is the first compared, against it.
TEST_F(FreezeTest, AStillCounterAfterGoingBackIsHardOnTheTwentiethSample)
{
    s_fake.frame = 100;
    ticks(25, 12);
    s_fake.frame = 0;
    ticks(1, 0); // the reboot's sample
    ticks(18, 0);
    EXPECT_EQ(freeze_heartbeat_last_class(), 0);
    ticks(1, 0);
    EXPECT_EQ(freeze_heartbeat_last_class(), FREEZE_HARD);
    EXPECT_EQ(dumps().size(), 1u);
}

TEST_F(FreezeTest, HeartbeatFileHoldsKeysInOrderAndTheFatalReason)
{
    ticks(3, 12);
    std::string hb = read(dir / "psx_freeze_heartbeat.json");
    ASSERT_TRUE(json_parses(hb)) << hb.substr(0, 400);
    const char* keys[] = {"\"backend\":\"psx-runtime\"", "\"wall_clock_epoch\":", "\"frame_count\":36",
                          "\"t1_irq_on_target\":",       "\"fatal\":null",       "\"ring\":[",
                          "\"cpu\":{\"pc\":",            "\"scratchpad\":",      "\"ram_peeks\":{\"ra\":"};
    size_t at = 0;
    for (const char* k : keys) {
        const size_t found = hb.find(k, at);
        ASSERT_NE(found, std::string::npos) << k;
        at = found;
    }
    EXPECT_FALSE(fs::exists(dir / "psx_freeze_heartbeat.json.tmp"));

    g_psx_fatal_reason = "bad \"op\"\n";
    ticks(20, 0); // would be a hard freeze
    hb = read(dir / "psx_freeze_heartbeat.json");
    EXPECT_TRUE(json_parses(hb));
    EXPECT_NE(hb.find("\"fatal\":\"bad \\\"op\\\" \""), std::string::npos);
    EXPECT_TRUE(dumps().empty());
}

// The reason is cut where its escaped text would pass 383 characters, and
// never inside a UTF-8 sequence.
TEST_F(FreezeTest, HeartbeatFatalReasonIsCutAfter383EscapedCharacters)
{
    struct Case {
        std::string reason, expected;
    } cases[] = {
        {std::string(300, '"'), [] {
             std::string s;
             for (int i = 0; i < 191; i++) // 382 characters: one more quote would make 384
                 s += "\\\"";
             return s;
         }()},
        {std::string(381, 'a') + "\xE2\x82\xAC" + "b", std::string(381, 'a')},
        {std::string(383, 'a') + "b", std::string(383, 'a')},
    };
    for (const Case& c : cases) {
        g_psx_fatal_reason = c.reason.c_str();
        ticks(1, 12);
        const std::string hb = read(dir / "psx_freeze_heartbeat.json");
        EXPECT_TRUE(json_parses(hb)) << c.expected.size();
        EXPECT_NE(hb.find("\"fatal\":\"" + c.expected + "\",\n"), std::string::npos) << c.expected.size();
    }
    g_psx_fatal_reason = nullptr;
}

// SR bit 0 is IEc and bit 10 IM2; timer mode bits 8-9 pick the clock, bit 4
// raises the IRQ at the target (bit 5 is the one at 0xFFFF).
TEST_F(FreezeTest, HeartbeatDecodesTheStatusRegisterAndTimerMode)
{
    struct Case {
        u32 sr, mode;
        const char *cpu_bits, *timer_bits;
    } cases[] = {
        {0x00000401u, 0x0210u, "\"iec\":1,\"im2\":1", "\"t1_clock_src\":2,\n  \"t1_irq_on_target\":1"},
        {0x00000200u, 0x0320u, "\"iec\":0,\"im2\":0", "\"t1_clock_src\":3,\n  \"t1_irq_on_target\":0"},
    };
    CPUState* const saved = debug_cpu_ptr;
    static CPUState cpu;
    debug_cpu_ptr = &cpu;
    for (const Case& c : cases) {
        cpu = CPUState{};
        cpu.cop0[12] = c.sr;
        s_fake.t1_mode = c.mode;
        ticks(1, 12);
        const std::string hb = read(dir / "psx_freeze_heartbeat.json");
        EXPECT_NE(hb.find(c.cpu_bits), std::string::npos) << std::hex << c.sr;
        EXPECT_NE(hb.find(c.timer_bits), std::string::npos) << std::hex << c.mode;
    }
    debug_cpu_ptr = saved;
}

// The working folder may be one others can write to: a link planted at the
// heartbeat's temporary name or at a dump's name is not written through, and
// a FIFO there does not block the writer.
TEST_F(FreezeTest, LinksAndFifosAtItsNamesAreNotWrittenThrough)
{
    std::ofstream(dir / "victim.txt") << "precious";
    fs::create_symlink(dir / "victim.txt", dir / "psx_freeze_heartbeat.json.tmp");
    fs::create_symlink(dir / "victim.txt", dir / "psx_freeze_dump_psx-runtime_1700000000_0.json");
    ticks(19, 0);
    ticks(1, 0); // a hard freeze: its dump's name is the link's
    EXPECT_EQ(read(dir / "victim.txt"), "precious");
    EXPECT_TRUE(json_parses(read(dir / "psx_freeze_heartbeat.json"))) << "the link is replaced, not followed";
    EXPECT_TRUE(fs::is_symlink(dir / "psx_freeze_dump_psx-runtime_1700000000_0.json"));

    fs::remove(dir / "psx_freeze_heartbeat.json.tmp");
    ASSERT_EQ(mkfifo((dir / "psx_freeze_heartbeat.json.tmp").c_str(), 0600), 0);
    const int fifo = plain_file_open_fd(AT_FDCWD, "psx_freeze_heartbeat.json.tmp");
    EXPECT_EQ(fifo, -1) << "a FIFO without a reader is refused at once";
    ticks(1, 12); // with the FIFO taken away first, the heartbeat is written again
    EXPECT_TRUE(json_parses(read(dir / "psx_freeze_heartbeat.json")));
    EXPECT_FALSE(fs::exists(dir / "psx_freeze_heartbeat.json.tmp"));
}

TEST_F(FreezeTest, ThreadWritesTheFileAndStopsOnRequest)
{
    freeze_heartbeat_start(nullptr);
    EXPECT_EQ(freeze_heartbeat_running(), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(dir / "psx_freeze_heartbeat.json") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    freeze_heartbeat_stop();
    EXPECT_EQ(freeze_heartbeat_running(), 0);
    EXPECT_TRUE(json_parses(read(dir / "psx_freeze_heartbeat.json")));
}

std::atomic<int> s_release, s_blocked;
extern "C" [[gnu::noinline]] void qv_test_main_blocked_here(void)
{
    s_blocked = 1;
    while (!s_release.load())
        usleep(1000);
}

// Writes one dump of kind on another thread while the main thread waits in a named function.
std::string dump_off_main(const fs::path& dir, int kind)
{
    freeze_dump_prepare(); // this thread is the main one
    s_release = 0;
    s_blocked = 0;
    std::string name;
    std::thread writer([&] {
        // Walks taken before the main thread is inside the named function would miss it.
        while (!s_blocked.load())
            usleep(1000);
        s_last_wedge_kind = kind;
        EXPECT_EQ(freeze_dump_write(&s_fake), 1);
        s_release = 1;
    });
    qv_test_main_blocked_here();
    writer.join();
    for (const auto& e : fs::directory_iterator(dir))
        name = e.path().string();
    std::ifstream in(name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string member(const std::string& dump, const std::string& key)
{
    const size_t at = dump.find("\"" + key + "\":");
    if (at == std::string::npos)
        return "";
    const size_t end = dump.find(key == "main_stack" ? ",\n  \"main_stack_samples\"" : "\n,\n", at);
    return dump.substr(at + key.size() + 3, end - at - key.size() - 3);
}

size_t count_of(const std::string& s, const std::string& what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        n++;
    return n;
}

TEST_F(FreezeTest, HardFreezeDumpWalksTheMainThreadOnce)
{
    const std::string dump = dump_off_main(dir, FREEZE_HARD);
    ASSERT_TRUE(json_parses(dump));
    EXPECT_NE(member(dump, "main_stack").find("qv_test_main_blocked_here"), std::string::npos)
        << member(dump, "main_stack");
    EXPECT_EQ(member(dump, "main_stack_samples"), "[]");
}

TEST_F(FreezeTest, SlowFramesDumpTakesEightWalks)
{
    const std::string dump = dump_off_main(dir, FREEZE_SLOW_FRAMES);
    ASSERT_TRUE(json_parses(dump));
    EXPECT_EQ(member(dump, "main_stack"), "[]");
    EXPECT_EQ(count_of(member(dump, "main_stack_samples"), "qv_test_main_blocked_here"), 8u);
}

TEST_F(FreezeTest, AWalkThatDoesNotAnswerInTimeIsEmpty)
{
    sigset_t walk;
    sigemptyset(&walk);
    sigaddset(&walk, SIGRTMIN + 5);
    pthread_sigmask(SIG_BLOCK, &walk, nullptr); // the main thread cannot take the walk's signal
    const std::string dump = dump_off_main(dir, FREEZE_HARD);
    EXPECT_TRUE(json_parses(dump));
    EXPECT_EQ(member(dump, "main_stack"), "[]");
}

TEST_F(FreezeTest, FatalDumpHasEmptyStacksAndIsWrittenOnce)
{
    freeze_dump_prepare();
    freeze_heartbeat_fatal_dump("test");
    freeze_heartbeat_fatal_dump("again");
    ASSERT_EQ(dumps().size(), 1u);
    const std::string dump = read(dir / dumps()[0]);
    ASSERT_TRUE(json_parses(dump));
    EXPECT_NE(dump.find("\"wedge_kind\":4,\n  \"wedge_kind_name\":\"fatal\""), std::string::npos);
    EXPECT_NE(dump.find("\"main_stack\":[],\n  \"main_stack_samples\":[]"), std::string::npos);
}

TEST_F(FreezeTest, DumpsAreNumberedAndTheLatchRefusesASecondWriter)
{
    s_last_wedge_kind = FREEZE_SPIN;
    ASSERT_EQ(freeze_dump_write(&s_fake), 1);
    ASSERT_EQ(freeze_dump_latch_take(), 1);
    EXPECT_EQ(freeze_dump_write(&s_fake), 0);
    freeze_dump_latch_release();
    ASSERT_EQ(freeze_dump_write(&s_fake), 1);
    const std::vector<std::string> want = {"psx_freeze_dump_psx-runtime_1700000000_0.json",
                                           "psx_freeze_dump_psx-runtime_1700000000_1.json"};
    EXPECT_EQ(dumps(), want) << "a refused dump takes no number";

    char small[16];
    EXPECT_EQ(freeze_dump_format_path(small, sizeof small, "psx-runtime", 1, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(nullptr, 128, "x", 1, 0), 0);
}

std::string export_fn_entry(unsigned cap)
{
    char buf[4096];
    FreezeDumpOut o = {-1, 0, 0, buf, sizeof buf};
    debug_server_freeze_dump_fn_entry_json(&o, cap);
    return std::string(buf, o.len);
}

TEST(FreezeExport, ShortRingWholeAndEmptyRingAsEmptyArray)
{
    EXPECT_EQ(export_fn_entry(65536), "[]"); // not allocated
    static FnEntryRecord ring[FN_RING_SIZE];
    s_fn_entry = ring;
    EXPECT_EQ(export_fn_entry(65536), "[]");
    for (u64 i = 0; i < 3; i++)
        ring[i] = FnEntryRecord{i, 0, 0x80010000u + (u32)i * 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, (u32)i, 0};
    s_fn_entry_seq = 3;
    const std::string all = export_fn_entry(65536);
    EXPECT_TRUE(json_parses(all));
    EXPECT_EQ(count_of(all, "\"seq\":"), 3u);
    EXPECT_EQ(all.find("{\"seq\":0,\"func\":\"0x80010000\""), 1u);
    EXPECT_EQ(count_of(export_fn_entry(2), "\"seq\":"), 2u);
    EXPECT_EQ(export_fn_entry(2).find("{\"seq\":1,"), 1u) << "the newest entries, oldest first";
    s_fn_entry = nullptr;
}

// The emulation thread rewriting frame 1's record while the dump copies it, as
// a rollback does (same frame number, so the stamp still matches): the first
// copy meets the write begun with only the status and cause new; a quick
// writer has finished by the retry, a stuck one never does.
struct MidWrite {
    DebugFrameRecord* slot;
    u32 value;
    bool finishes;
    int calls;
};
MidWrite s_mid;

void mid_write_hook(const void* slot)
{
    if (slot != s_mid.slot)
        return;
    DebugFrameRecord* r = s_mid.slot;
    if (s_mid.calls++ == 0) {
        r->lock++;
        r->cop0_sr = r->cop0_cause = s_mid.value;
    } else if (s_mid.calls == 2 && s_mid.finishes) {
        r->cop0_epc = s_mid.value;
        r->lock++;
    }
}

std::string frame_record_json(const std::string& history, unsigned frame)
{
    const size_t at = history.find("{\"frame\":" + std::to_string(frame) + ",");
    return at == std::string::npos ? "" : history.substr(at, history.find('}', at) - at);
}

TEST_F(FreezeTest, AFrameRecordRewrittenDuringTheCopyIsReadAgainOrLeftOut)
{
    expect_in_own_process([this] {
        static CPUState cpu;
        debug_server_set_cpu(&cpu);
        s_frame_count = 0;
        ASSERT_TRUE(debug_frames_init());
        for (u32 f = 0; f < 3; f++) {
            cpu.cop0[12] = cpu.cop0[13] = cpu.cop0[14] = 0x100u + f;
            debug_server_record_frame();
        }
        g_freeze_slot_read_hook = mid_write_hook;
        static char buf[8192];
        struct Case {
            bool finishes;
            u32 value;
            unsigned dropped;
            const char* frame1; // the record of frame 1 as dumped; empty: left out
        };
        const Case cases[] = {
            {true, 0xBAD, 0, "\"sr\":\"0x00000BAD\",\"cause\":\"0x00000BAD\",\"epc\":\"0x00000BAD\""},
            {false, 0xBEE, 1, ""},
        };
        for (const Case& c : cases) {
            s_mid = MidWrite{const_cast<DebugFrameRecord*>(debug_frame_get(1)), c.value, c.finishes, 0};
            ASSERT_NE(s_mid.slot, nullptr);
            FreezeDumpOut o = {-1, 0, 0, buf, sizeof buf};
            EXPECT_EQ(debug_server_freeze_dump_frame_history_json(&o, 3600), c.dropped) << c.finishes;
            const std::string history(buf, o.len);
            EXPECT_TRUE(json_parses(history)) << history;
            const std::string one = frame_record_json(history, 1);
            if (*c.frame1)
                EXPECT_NE(one.find(c.frame1), std::string::npos) << one;
            else
                EXPECT_EQ(one, "") << "a record still being written is left out";
            const char* frame0 = "\"sr\":\"0x00000100\",\"cause\":\"0x00000100\",\"epc\":\"0x00000100\"";
            EXPECT_NE(frame_record_json(history, 0).find(frame0), std::string::npos);
            EXPECT_NE(frame_record_json(history, 2).find("\"epc\":\"0x00000102\""), std::string::npos);
        }
        // The writer is still stuck: the dump says how many it left out, after the array.
        s_last_wedge_kind = FREEZE_SPIN;
        ASSERT_EQ(freeze_dump_write(&s_fake), 1);
        g_freeze_slot_read_hook = nullptr;
        ASSERT_EQ(dumps().size(), 1u);
        const std::string dump = read(dir / dumps()[0]);
        EXPECT_TRUE(json_parses(dump));
        EXPECT_NE(dump.find("\"frame_history_dropped\":1,\n"), std::string::npos);
        EXPECT_EQ(dump.find("\"fn_entry_dropped\""), std::string::npos);
    });
}

TEST(FreezeCheck, FunctionTableKeepsSixteenPairs)
{
    std::vector<u32> funcs;
    for (int round = 0; round < 2; round++)
        for (u32 f = 0; f < 16; f++)
            funcs.push_back(0x80010000u + f * 16);
    funcs.push_back(0x80020000u);
    FreezeFuncCount table[16];
    ASSERT_EQ(freeze_check_count_funcs(funcs.data(), (int)funcs.size(), table), 16);
    for (const FreezeFuncCount& p : table) {
        EXPECT_NE(p.func, 0x80020000u);
        EXPECT_EQ(p.count, 2u);
    }
    // A count of 1 gives way; ties keep table order; larger counts come first.
    const u32 mixed[] = {1, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 99};
    ASSERT_EQ(freeze_check_count_funcs(mixed, 18, table), 16);
    EXPECT_EQ(table[0].func, 2u);
    EXPECT_EQ(table[0].count, 2u);
    EXPECT_EQ(table[1].func, 99u) << "99 took the first pair of count 1";
    EXPECT_EQ(table[2].func, 3u);
}

TEST(FreezeCheck, AWindowLargerThanTheRingCountsEveryEntry)
{
    static FnEntryRecord ring[FN_RING_SIZE];
    const u32 funcs[] = {0x80012000u, 0x80011000u, 0x80012000u};
    for (u64 i = 0; i < 3; i++)
        ring[i] = FnEntryRecord{i, 0, funcs[i], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    s_fn_entry = ring;
    s_fn_entry_seq = 3;
    const std::string reply = debug_server_run_request("{\"cmd\":\"freeze_check\",\"window\":256}", nullptr);
    EXPECT_NE(reply.find("\"fn_entry_total\":3,"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"recent_func_min\":\"0x80011000\",\"recent_func_max\":\"0x80012000\",\"recent_total\":3,"),
              std::string::npos)
        << reply;
    EXPECT_NE(reply.find("\"hist\":[{\"func\":\"0x80012000\",\"count\":2},{\"func\":\"0x80011000\",\"count\":1}]}"),
              std::string::npos)
        << reply;
    s_fn_entry = nullptr;
}

// The serial port's interrupt count and byte sequence, as the port keeps them.
TEST(FreezeCheck, ReportsTheSerialInterruptAndByteCounts)
{
    SioPortState port{};
    sio_port_get(&port);
    port.irq_byte_seq = 1234; // the byte sequence continues from here
    sio_port_set(&port);
    const u32 irqs = sio_get_irq_ring(nullptr, nullptr);
    for (int i = 0; i < 3; i++)
        sio_irq_note(0, 1234, 0, 1, 0, 170);
    const std::string reply = debug_server_run_request("{\"cmd\":\"freeze_check\",\"id\":7}", nullptr);
    EXPECT_NE(reply.find("\"sio_irq_total\":" + std::to_string(irqs + 3) + ",\"sio_byte_seq\":1234,"),
              std::string::npos)
        << reply;
}

TEST(FreezeCheck, WindowIsClampedAndTheReplyParses)
{
    size_t len = 0;
    const struct {
        const char* request;
        const char* window;
    } cases[] = {{"{\"cmd\":\"freeze_check\",\"id\":1,\"window\":0}", "\"window\":1,"},
                 {"{\"cmd\":\"freeze_check\",\"id\":2}", "\"window\":256,"},
                 {"{\"cmd\":\"freeze_check\",\"id\":3,\"window\":999999}", "\"window\":65536,"}};
    for (const auto& c : cases) {
        const std::string reply = debug_server_run_request(c.request, &len);
        EXPECT_TRUE(json_parses(reply)) << reply;
        EXPECT_NE(reply.find(c.window), std::string::npos) << reply;
        EXPECT_NE(reply.find("\"recent_total\":0,"), std::string::npos);
        EXPECT_EQ(reply.substr(reply.size() - 11), "\"hist\":[]}\n") << reply;
    }
}

} // namespace
