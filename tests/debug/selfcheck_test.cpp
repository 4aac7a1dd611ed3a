// The rollback self-check over a fake machine: one counter that the fake
// save keeps, the fake load restores and every digest is made from, so a
// replay is deterministic unless a case makes it otherwise.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "debug/psx_selfcheck.h"
#include "disc/cdrom.h"
#include "disc/cdrom_state.h"
#include "runtime/cycles.h"
#include "savestate/savestate.h"
#include "savestate/state_digest.h"

namespace {

u32 s_machine;        // the fake machine's whole state
int s_hle = 1;        // the HLE scheduler is on
int s_pending_at = -1; // the host frame at which a user savestate is pending
int s_served_at = -1;  // the host frame in which one is queued and served at once
u32 s_generation;      // the user's savestates served
u32 s_host_frame;
CPUState s_cpu;
// Load n of a case adds skews[n] to the machine its digests see while the
// machine's value lies in [skew_from, skew_to) (the recording sees no skew).
std::vector<u32> s_skews;
u32 s_skew_from, s_skew_to, s_skew, s_loads;

int fake_hle() { return s_hle; }
int fake_zero() { return 0; }
int fake_one() { return 1; }
int fake_pending() { return (int)s_host_frame == s_pending_at; }
int fake_save(const CPUState*, u32, u32, u8** out, size_t* size)
{
    *out = (u8*)std::malloc(sizeof s_machine);
    std::memcpy(*out, &s_machine, sizeof s_machine);
    *size = sizeof s_machine;
    return 1;
}
int fake_load(const void* data, size_t size, u32, u32, CPUState* cpu)
{
    if (size != sizeof s_machine)
        return 0;
    std::memcpy(&s_machine, data, sizeof s_machine);
    cpu->pc = 0x80010000u;
    s_skew = s_loads < s_skews.size() ? s_skews[s_loads] : 0;
    s_loads++;
    return 1;
}
void fake_digests(const CPUState*, u32 out[SELFCHECK_DIGESTS])
{
    const u32 m = s_machine + (s_machine >= s_skew_from && s_machine < s_skew_to ? s_skew : 0);
    for (u32 i = 0; i < SELFCHECK_DIGESTS; i++)
        out[i] = m * 2654435761u + i;
}
void fake_after_load(CPUState*, u32) {}
void fake_resume(u32) {}
void fake_void() {}
void fake_freeze(int) {}
void fake_pad(int, const SelfCheckPadRecord*) {}
u32 fake_csv() { return 0; }
u32 fake_pc() { return 0; }
int fake_dispatchable(u32 pc) { return pc != 0; }
u32 fake_generation() { return s_generation; }

const SelfCheckOps k_fake = {fake_hle,     fake_zero,       fake_one,    fake_zero,  fake_pending,
                             fake_save,    fake_load,       fake_digests, fake_after_load, fake_resume,
                             fake_void,    fake_freeze,     fake_pad,    fake_csv,   fake_pc,
                             fake_pc,      fake_dispatchable, fake_generation};

// Starts the self-check with the given settings (NAME=VALUE, the prefix PSX_RB_SELFCHECK implied).
// Each start sees only its own settings, none an earlier case left.
void clear_settings()
{
    std::vector<std::string> names;
    for (char** e = environ; *e; e++) {
        const std::string kv = *e;
        if (kv.rfind("PSX_RB_SELFCHECK", 0) == 0)
            names.push_back(kv.substr(0, kv.find('=')));
    }
    for (const std::string& n : names)
        unsetenv(n.c_str());
}

void start(std::vector<std::string> settings)
{
    clear_settings();
    s_host_frame = 0;
    s_loads = s_skew = 0;
    setenv("PSX_RB_SELFCHECK", "1", 1);
    for (const std::string& s : settings) {
        const size_t eq = s.find('=');
        setenv(("PSX_RB_SELFCHECK_" + s.substr(0, eq)).c_str(), s.substr(eq + 1).c_str(), 1);
    }
    psx_selfcheck_set_ops(&k_fake);
    psx_selfcheck_init(&s_cpu, 0x1234, 0x80010000u);
}

// n host frames: the guest reaches a check point (the snapshot's chance),
// then runs on; the host ends its frame and reloads when asked.
void run_frames(int n)
{
    for (int i = 0; i < n; i++) {
        psx_selfcheck_poll(&s_cpu, 0x80010000u);
        if ((int)s_host_frame == s_served_at)
            s_generation++;
        s_machine++;
        s_host_frame++;
        psx_selfcheck_note_pad(0, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 0);
        psx_selfcheck_finish_frame(0);
        psx_selfcheck_flush_load();
    }
}

size_t count_of(const std::string& s, const std::string& what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        n++;
    return n;
}

// Frames of one default window: the wait, the snapshot frame, span recorded,
// one warm replay and three counted ones.
constexpr int kWindowEnd = 900 + 32 * 5 + 1;

TEST(SelfCheck, DeterministicWindowPassesAtFrame900)
{
    testing::internal::CaptureStderr();
    start({});
    run_frames(899);
    EXPECT_EQ(psx_selfcheck_phase(), 1);
    run_frames(kWindowEnd - 899);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("quorvalin: selfcheck \u2014 idle_skip forced off\n"
                        "quorvalin: selfcheck enabled interval=600 span=32 fault=0 prime=1 mash=0 rate=75 "
                        "seed=12648430\n",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("quorvalin: selfcheck win#1 snap boundary=900 pc=0x80010000 bytes=4 span=32"), std::string::npos)
        << err;
    EXPECT_EQ(count_of(err, "ambient-prime done \u2014 starting counted resims\n"), 1u);
    EXPECT_NE(err.find("quorvalin: selfcheck win#1 replay#2 begin pc=0x80010000 span=32 post_load MATCH parts=-"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("quorvalin: selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32; "
                       "restore-drift 0/32 (pass=1 fail=0)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(psx_selfcheck_phase(), 1);
}

TEST(SelfCheck, SpanAndIntervalAreClamped)
{
    testing::internal::CaptureStderr();
    start({"SPAN=200", "INTERVAL=50", "PRIME=0"});
    run_frames(900); // the window opens
    run_frames(1);   // the snapshot, then the first recorded frame
    EXPECT_EQ(psx_selfcheck_phase(), 3);
    run_frames(119);
    EXPECT_EQ(psx_selfcheck_phase(), 5) << "120 frames recorded, then reloaded";
    run_frames(3 * 120);
    EXPECT_EQ(psx_selfcheck_phase(), 1);
    const u32 verdict_at = psx_selfcheck_boundary();
    run_frames(119);
    EXPECT_EQ(psx_selfcheck_phase(), 1);
    run_frames(1);
    EXPECT_EQ(psx_selfcheck_phase(), 2);
    EXPECT_EQ(psx_selfcheck_boundary(), verdict_at + 120);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("enabled interval=120 span=120 fault=0 prime=0"), std::string::npos) << err;
    EXPECT_NE(err.find("win#1 PASS warm-resim(#2vs#3) 120/120;"), std::string::npos) << err;
}

TEST(SelfCheck, PrimeCountsWarmReplays)
{
    const struct {
        const char* prime;
        size_t pass_done, done;
    } cases[] = {{"PRIME=3", 2, 1}};
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        start({c.prime});
        run_frames(900 + 32 * 7 + 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count_of(err, "ambient-prime pass done"), c.pass_done) << err;
        EXPECT_NE(err.find("win#1 ambient-prime pass done (2 left)\n"), std::string::npos) << err;
        EXPECT_NE(err.find("win#1 ambient-prime pass done (1 left)\n"), std::string::npos) << err;
        EXPECT_EQ(count_of(err, "ambient-prime done"), c.done);
        EXPECT_NE(err.find("win#1 PASS"), std::string::npos) << err;
    }
}

TEST(SelfCheck, PrimeZeroGoesStraightToTheCountedReplays)
{
    testing::internal::CaptureStderr();
    start({"PRIME=0"});
    run_frames(900 + 32 * 4 + 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "ambient-prime"), 0u) << err;
    EXPECT_NE(err.find("win#1 load ambient pre pass=1 via=present"), std::string::npos) << err;
    EXPECT_NE(err.find("win#1 PASS"), std::string::npos) << err;
}

TEST(SelfCheck, InjectedFaultIsOneColdMismatchAndStillPasses)
{
    testing::internal::CaptureStderr();
    start({"FAULT=1"});
    run_frames(kWindowEnd);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quorvalin: selfcheck win#1 fault injected idx=16\n"), std::string::npos) << err;
    EXPECT_EQ(count_of(err, " COLD "), 1u) << err;
    EXPECT_NE(err.find("quorvalin: selfcheck win#1 COLD idx=16 parts=ram raw_pc="), std::string::npos) << err;
    EXPECT_NE(err.find("win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=1/32; restore-drift 0/32"),
              std::string::npos)
        << err;
}

// Counted replays made to differ from frame index 5 on (27 of 32 frames):
// replay #1 against the recording is restore drift, #1 against #2 cold, #2
// against #3 the verdict. The next window (no skew) counts afresh and passes.
TEST(SelfCheck, DriftColdAndWarmMismatchesReachTheVerdict)
{
    const std::string all = "cpu,clk,tim,ram,dirty,av,aux,cd,spad,dma,sioR,sioP,sioM,sioT";
    const struct {
        const char* what;
        std::vector<u32> skews; // loads 0, 1, 2: replays #1, #2, #3
        std::string verdict;
        const char* second_counts;
        size_t cold_lines, diverge_lines;
    } cases[] = {
        {"replay #1 off the recording",
         {7, 7, 7},
         "win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32; restore-drift 27/32 (first idx=5 parts=" +
             all + ") (pass=1 fail=0)\n",
         "(pass=2 fail=0)", 0, 0},
        {"replay #1 off the others",
         {7, 0, 0},
         "win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=27/32; restore-drift 27/32 (first idx=5 parts=" +
             all + ") (pass=1 fail=0)\n",
         "(pass=2 fail=0)", 1, 0},
        {"replay #3 off the second",
         {0, 0, 7},
         "win#1 FAIL warm-resim(#2vs#3) mismatched=27/32 first_idx=5; cold(#1vs#2) mismatched=0/32 first_idx=0; "
         "restore-drift 0/32 (pass=0 fail=1)\n",
         "(pass=1 fail=1)", 0, 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        start({"PRIME=0"});
        s_machine = 0; // the snapshot holds 900, frame index i runs with 901 + i
        s_skews = c.skews;
        s_skew_from = 906; // indexes 5 to 31 of the first window
        s_skew_to = 933;
        run_frames(900 + 32 * 4 + 1 + 600 + 32 * 4 + 1);
        s_skews.clear();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("quorvalin: selfcheck " + c.verdict), std::string::npos) << err;
        EXPECT_NE(err.find("quorvalin: selfcheck win#2 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32; "
                           "restore-drift 0/32 " + std::string(c.second_counts) + "\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(count_of(err, " COLD "), c.cold_lines) << err;
        if (c.cold_lines) {
            EXPECT_NE(err.find("win#1 COLD idx=5 parts=" + all + " raw_pc="), std::string::npos) << err;
        }
        EXPECT_EQ(count_of(err, " DIVERGE "), c.diverge_lines) << err;
        if (c.diverge_lines) {
            EXPECT_NE(err.find("win#1 DIVERGE idx=5 parts=" + all + " "), std::string::npos) << err;
        }
        u32 pass = 0, fail = 0;
        psx_selfcheck_counts(&pass, &fail);
        EXPECT_EQ(pass + fail, 2u);
        EXPECT_EQ(fail, c.diverge_lines ? 1u : 0u);
    }
}

// Each compared digest under its name, in order; the core value (5) and the
// fifth serial-port value (15) are not compared.
TEST(SelfCheck, DiffPartsNamesTheComparedDigests)
{
    const char* names[SELFCHECK_DIGESTS] = {"cpu", "clk", "tim",  "ram",  "dirty", "",     "av",   "aux",
                                            "cd",  "spad", "dma", "sioR", "sioP",  "sioM", "sioT", ""};
    SelfCheckFrameRecord a{}, all{};
    for (int i = 0; i < SELFCHECK_DIGESTS; i++) {
        SCOPED_TRACE(i);
        SelfCheckFrameRecord b{};
        b.digest[i] = 1;
        all.digest[i] = 1;
        char out[128];
        EXPECT_EQ(sc_diff_parts(&a, &b, out, sizeof out), names[i][0] ? 1 : 0);
        EXPECT_STREQ(out, names[i]);
    }
    char out[128];
    EXPECT_EQ(sc_diff_parts(&a, &all, out, sizeof out), 14);
    EXPECT_STREQ(out, "cpu,clk,tim,ram,dirty,av,aux,cd,spad,dma,sioR,sioP,sioM,sioT");
}

TEST(SelfCheck, UserSavestateAbortsTheWindow)
{
    // The next window opens interval (600) frames after the aborting frame.
    const struct {
        int pending_at, served_at;
        const char* reason;
        int next_window;
    } cases[] = {
        {900 + 10, -1, "user savestate during record", 1510},
        {900 + 32 + 10, -1, "user savestate during replay", 1542}, // in the warm replay
        // Queued and served between two frame ends: never seen pending, seen a frame later.
        {-1, 900 + 10, "user savestate during record", 1511},
        {-1, 900 + 32 + 10, "user savestate during replay", 1543},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                s_pending_at = c.pending_at;
                s_served_at = c.served_at;
                start({});
                run_frames(kWindowEnd);
                std::fprintf(stderr, "phase=%d\n", psx_selfcheck_phase());
                run_frames(c.next_window + 1 - kWindowEnd);
                std::exit(0);
            },
            testing::ExitedWithCode(0),
            std::string("win#1 aborted \\(") + c.reason + "\\)\n(.|\n)*phase=1\n(.|\n)*win#2 snap boundary=" +
                std::to_string(c.next_window) + " ");
    }
}

TEST(SelfCheck, OffOrWithoutTheSchedulerSaysOnlyThat)
{
    // A start that turns it off ends a check an earlier start left running.
    testing::internal::CaptureStderr();
    start({});
    run_frames(901);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_EQ(psx_selfcheck_phase(), 3);

    testing::internal::CaptureStderr();
    setenv("PSX_RB_SELFCHECK", "0", 1);
    psx_selfcheck_set_ops(&k_fake);
    psx_selfcheck_init(&s_cpu, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(psx_selfcheck_enabled(), 0);

    testing::internal::CaptureStderr();
    s_hle = 0;
    start({});
    run_frames(1000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorvalin: selfcheck disabled \u2014 requires the HLE scheduler (rewind longjmp)\n");
    EXPECT_EQ(psx_selfcheck_enabled(), 0);
    s_hle = 1;
}

TEST(SelfCheck, MasherFollowsItsSeed)
{
    testing::internal::CaptureStderr();
    start({"MASH=1"});
    // Worked by hand from xorshift32 and the button table, rate 75.
    const int golden[12] = {0x7F7F, 0x7F7F, 0xFCBF, 0xFCBF, 0xFCBF, 0xFCBF,
                            0xF9FF, 0xF9FF, 0xF9FF, 0xF9FF, 0xFFFF, 0xF77F};
    for (int f = 0; f < 12; f++) {
        int word = 0, again = 0;
        ASSERT_EQ(psx_selfcheck_mash_override(&word), 1);
        ASSERT_EQ(psx_selfcheck_mash_override(&again), 1);
        EXPECT_EQ(word, golden[f]) << "frame " << f;
        EXPECT_EQ(again, word) << "one word a frame";
        run_frames(1);
    }
    EXPECT_EQ(psx_selfcheck_mash_override(nullptr), 0);
    testing::internal::GetCapturedStderr();
}

TEST(SelfCheck, RegisterDifferenceStopsAfterTwelve)
{
    u32 a[32] = {}, b[32] = {};
    for (int r = 1; r <= 12; r++)
        b[r] = (u32)r;
    testing::internal::CaptureStderr();
    sc_dump_gpr_diff(a, b, "win#1 idx=3");
    sc_dump_gpr_diff(a, a, "win#1 post_load_gpr");
    b[1] = 0;
    sc_dump_gpr_diff(a, b, "few");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "quorvalin: selfcheck win#1 idx=3 gpr_diff n=12 r1=00000000/00000001 r2=00000000/00000002 "
                   "r3=00000000/00000003 r4=00000000/00000004 r5=00000000/00000005 r6=00000000/00000006 "
                   "r7=00000000/00000007 r8=00000000/00000008 r9=00000000/00000009 r10=00000000/0000000a "
                   "r11=00000000/0000000b r12=00000000/0000000c ...\n"
                   "quorvalin: selfcheck win#1 post_load_gpr gpr_diff n=0 (none)\n"
                   "quorvalin: selfcheck few gpr_diff n=11 r2=00000000/00000002 r3=00000000/00000003 "
                   "r4=00000000/00000004 r5=00000000/00000005 r6=00000000/00000006 r7=00000000/00000007 "
                   "r8=00000000/00000008 r9=00000000/00000009 r10=00000000/0000000a r11=00000000/0000000b "
                   "r12=00000000/0000000c\n");
}

} // namespace

namespace {

// A reload restores the snapshot and empties the CD audio ring: the drive
// keeps the delays the recording ran with, and no post-load boost is armed.
TEST(SelfCheckReload, LeavesTheDriveAsTheSnapshotLeftIt)
{
    cdrom_init(nullptr);
    g_cd.reading = 1;
    g_cd.read_delay = 225792; // one sector at double speed
    g_cd.pending_active = 1;
    g_cd.pending_due = cd_now() + 200000;
    const u64 due = g_cd.pending_due;
    CPUState cpu{};
    const u32 cd_before = netplay_cdrom_digest();
    psx_selfcheck_program_ops()->after_load(&cpu, 0);
    EXPECT_EQ(netplay_cdrom_digest(), cd_before) << "the replay's cd digest no longer matches the recording's";
    EXPECT_EQ(g_cd.read_delay, 225792);
    EXPECT_EQ(g_cd.pending_due, due);
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
}

// A reload is a rollback: the host's light hook runs, not a slot load's
// (which would re-apply mod patches, reset the pacer and arm the probe).
int g_slot_loads, g_rollback_loads;
TEST(SelfCheckReload, RunsTheHostsRollbackHook)
{
    static const SavestateFrontend k_frontend = {nullptr, [] { g_slot_loads++; }, nullptr, nullptr,
                                                 [] { g_rollback_loads++; }};
    savestate_set_frontend(&k_frontend);
    CPUState cpu{};
    psx_selfcheck_program_ops()->after_load(&cpu, 0);
    savestate_set_frontend(nullptr);
    EXPECT_EQ(g_slot_loads, 0);
    EXPECT_EQ(g_rollback_loads, 1);
}

} // namespace
