// Evidence preservation before CD-ROM DMA, the DMA block registry and the
// periodic autocapture tick, on a fake frame counter, a fake clock and a fake
// code provider. Capture files go to a scratch folder and are read back by
// Python.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "debug/debug_frames.h"
#include "debug/diagnostics.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_hooks.h"
#include "runtime/code_validity.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/memory.h"
#include "tests/overlay/scratch_dir.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

u64 s_now;
u64 fake_clock() { return s_now; }

struct FakeProvider {
    int busy = 0;
    int accept = 1;
    std::vector<u64> requests; // frames of request calls
} s_fake;
int fake_configured() { return 1; }
int fake_busy() { return s_fake.busy; }
int fake_request()
{
    s_fake.requests.push_back(s_frame_count);
    return s_fake.accept;
}
void fake_poll() {}
const CodeProvider kFakeProvider{"fake", fake_configured, fake_request, fake_busy, fake_poll};

void set_bit(u8* bits, u32 offset) { bits[offset >> 5] |= (u8)(1u << ((offset >> 2) & 7)); }
bool word_bit(const u8* bits, u32 offset) { return (bits[offset >> 5] >> ((offset >> 2) & 7)) & 1; }
bool page_bit(u32 page) { return (g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1; }
// An executed word as the interpreter marks it: exec and page bits.
void executed(u32 offset)
{
    set_bit(g_dirty_ram_exec_pc_bitmap, offset);
    g_dirty_ram_exec_page_bitmap[offset >> 17] |= 1u << ((offset >> 12) & 31);
    g_ram_store_quiet[offset >> 12] = 0;
}

// "load_addr:size" of every record, as Python's json reads the file.
std::string python_ranges(const std::string& path)
{
    return run_output("python3 -c 'import json,sys\n"
               "print(\" \".join(\"%s:%d\" % (r[\"load_addr\"], r[\"size\"]) for r in json.load(open(sys.argv[1]))))' " +
               path);
}

class Autocapture : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        overlay_autocapture_reset_for_test();
        saved_floor = g_overlay_region_floor;
        g_overlay_region_floor = 0x98000;
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
        code_validity_store_quiet_all();
        u8* ram = memory_get_ram_ptr();
        for (u32 i = 0; i < PSX_RAM_SIZE; i++)
            ram[i] = (u8)(i * 13 + (i >> 12));
        path = scratch.file("overlay_captures.json");
        ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
        overlay_capture_configure_history(0, nullptr, nullptr);
        overlay_capture_set_enabled(1);
        overlay_capture_set_active();
        s_fake = FakeProvider{};
        s_now = 50000;
        s_frame_count = 1000;
        g_dirty_window_dispatches = 0;
        g_dirty_ram_insns_run = 0;
        overlay_autocapture_set_clock(fake_clock);
        overlay_autocapture_set_provider(&kFakeProvider);
        overlay_autocapture_set_enabled(1);
    }
    void TearDown() override
    {
        overlay_autocapture_reset_for_test();
        overlay_autocapture_set_clock(nullptr);
        overlay_autocapture_set_provider(nullptr);
        g_overlay_region_floor = saved_floor;
        RuntimeTest::TearDown();
    }
    static void fresh()
    {
        overlay_autocapture_reset_for_test();
        overlay_autocapture_set_enabled(1);
        s_fake = FakeProvider{};
        g_dirty_window_dispatches = 0;
        g_dirty_ram_insns_run = 0;
    }
    static int write_state()
    {
        int state = 0;
        overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
        return state;
    }
    static bool job_present()
    {
        int job = 0;
        overlay_autocapture_get_gates(nullptr, nullptr, &job, nullptr, nullptr, nullptr);
        return job != 0;
    }
    // Ticks at frame f and time t after adding work to the counters.
    static void tick_at(u64 f, u64 t, u64 dispatches = 0, u64 insns = 0)
    {
        s_frame_count = f;
        s_now = t;
        g_dirty_window_dispatches += dispatches;
        g_dirty_ram_insns_run += insns;
        overlay_autocapture_tick();
    }
    // Waits for a started periodic write and lets the tick collect it.
    static void collect()
    {
        while (write_state() == 1)
            std::this_thread::yield();
        overlay_autocapture_tick();
    }
    ScratchDir scratch;
    std::string path;
    u32 saved_floor = 0;
};

} // namespace

TEST_F(Autocapture, DmaIntoPagesWhereNothingRanLeavesEverything)
{
    executed(0x30000);
    set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x30000);
    overlay_capture_before_dma(0x80020000, 0x2000);
    overlay_capture_wait_pending();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(word_bit(g_dirty_ram_exec_pc_bitmap, 0x30000));
    EXPECT_TRUE(word_bit(g_dirty_ram_dispatch_pc_bitmap, 0x30000));
    EXPECT_TRUE(page_bit(0x30));
}

TEST_F(Autocapture, DmaOverExecutedCodePreservesItAPageWiderAndClearsTheTransferredPages)
{
    // Code ran in pages 0x1F to 0x21 and 0x23; the transfer covers 0x20 only.
    for (u32 o : {0x1F800u, 0x20010u, 0x21FFCu, 0x23000u})
        executed(o);
    set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x20010);
    overlay_capture_before_dma(0x80020100, 0x200);
    EXPECT_FALSE(word_bit(g_dirty_ram_exec_pc_bitmap, 0x20010));
    EXPECT_FALSE(word_bit(g_dirty_ram_dispatch_pc_bitmap, 0x20010));
    EXPECT_FALSE(page_bit(0x20));
    EXPECT_TRUE(word_bit(g_dirty_ram_exec_pc_bitmap, 0x1F800) && word_bit(g_dirty_ram_exec_pc_bitmap, 0x21FFC));
    EXPECT_TRUE(page_bit(0x1F) && page_bit(0x21) && page_bit(0x23));
    overlay_capture_wait_pending();
    // Pages 0x1F..0x21: one run of three pages and its 4-byte guard.
    EXPECT_EQ(python_ranges(path), "0x8001F000:12292\n");

    // A transfer that runs past the end of RAM clears up to the last page.
    executed(0x1FFFFC);
    overlay_capture_before_dma(0x1FF800, 0x10000);
    EXPECT_FALSE(word_bit(g_dirty_ram_exec_pc_bitmap, 0x1FFFFC));
    EXPECT_FALSE(page_bit(511));
}

TEST_F(Autocapture, TheRegistryKeepsOneCopyPerOffsetAndIgnoresTheFourThousandNinetySeventh)
{
    const int saved_started = g_fntrace_game_started;
    g_fntrace_game_started = 1;
    std::vector<u8> a(256, 0x11), b(256, 0x22);
    overlay_capture_on_dma(0x40000, 256, a.data());
    overlay_capture_on_dma(0x40000, 256, a.data());
    EXPECT_EQ(overlay_capture_count(), 1);
    std::vector<u8> expect(4096, 0);
    std::memcpy(expect.data() + 0x100, a.data(), 256);
    auto zcrc = [](const std::vector<u8>& v) { return (u32)crc32(0, v.data(), (uInt)v.size()); };
    overlay_capture_on_dma(0x40000, 256, a.data());
    EXPECT_EQ(overlay_capture_get_region_crc(0x3FF00, 4096), zcrc(expect));
    overlay_capture_on_dma(0x40000, 256, b.data());
    std::memcpy(expect.data() + 0x100, b.data(), 256);
    EXPECT_EQ(overlay_capture_count(), 1);
    EXPECT_EQ(overlay_capture_get_region_crc(0x3FF00, 4096), zcrc(expect));

    for (u32 i = 1; i <= 4096; i++)
        overlay_capture_on_dma(0x40000 + i * 4, 4, a.data());
    EXPECT_EQ(overlay_capture_count(), 4096);
    // The ignored block left nothing behind either.
    std::vector<u8> last(4, 0);
    EXPECT_EQ(overlay_capture_get_region_crc(0x40000 + 4096 * 4, 4), zcrc(last));
    g_fntrace_game_started = saved_started;
}

TEST_F(Autocapture, SamplesTriggersAndSnapshotSpacing)
{
    struct Case {
        const char* what;
        u64 frames, ms;           // after the base sample
        u64 dispatches, insns;    // work since the base sample
        int busy;
        const char* gate;
        bool snapshot;
    };
    const Case cases[] = {
        {"119 frames and 1999 ms", 119, 1999, 500, 0, 0, "interval", false},
        {"120 frames", 120, 1999, 0, 0, 0, "none", false},
        {"2000 ms", 119, 2000, 0, 0, 0, "none", false},
        {"127 dispatches, 99999 insns", 120, 0, 127, 99999, 0, "none", false},
        {"128 dispatches", 120, 0, 128, 0, 0, "none", true},
        {"100000 insns", 120, 0, 0, 100000, 0, "none", true},
        {"a busy provider", 120, 0, 128, 100000, 1, "none", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        executed(0x20000);
        tick_at(1000, 50000); // the base sample
        s_fake.busy = c.busy;
        tick_at(1000 + c.frames, 50000 + c.ms, c.dispatches, c.insns);
        EXPECT_STREQ(overlay_autocapture_gate_name(), c.gate);
        EXPECT_EQ(job_present(), c.snapshot);
        // The live evidence went into the snapshot.
        EXPECT_EQ(word_bit(g_dirty_ram_exec_pc_bitmap, 0x20000), !c.snapshot);
        overlay_autocapture_shutdown();
    }

    // After a snapshot at frame 1120, the next waits for 300 frames or 5000 ms.
    struct Spacing {
        u64 frame, ms;
        bool snapshot;
    };
    for (const Spacing& s : {Spacing{1419, 53000, false}, Spacing{1420, 53000, true}, Spacing{1250, 55000, true}}) {
        fresh();
        tick_at(1000, 50000);
        executed(0x20000);
        tick_at(1120, 50000, 128);
        ASSERT_TRUE(job_present());
        collect(); // written, requested and started
        ASSERT_EQ(s_fake.requests.size(), 1u);
        executed(0x21000); // new evidence, so the next request is not futile
        tick_at(s.frame - 120, s.ms - 2000);
        tick_at(s.frame, s.ms, 128);
        EXPECT_EQ(job_present(), s.snapshot) << s.frame << " " << s.ms;
        overlay_autocapture_shutdown();
    }
}

TEST_F(Autocapture, TheSameSnapshotWithoutNewFunctionsBacksOffUpTo128)
{
    u64 frame = 1000, ms = 50000;
    tick_at(frame, ms);
    int futile = 0, multiplier = 0;
    for (int round = 0; round < 10; round++) {
        executed(0x20000); // identical evidence every time
        frame += 200 * 300; // past any back-off
        ms += 200 * 5000;
        tick_at(frame, ms, 128);
        ASSERT_TRUE(job_present());
        collect();
        overlay_autocapture_get_futility(&multiplier, &futile);
        EXPECT_EQ(futile, round);
        if (round == 1) {
            u64 next_frame = 0, next_ms = 0;
            overlay_autocapture_next_snapshot(&next_frame, &next_ms);
            EXPECT_EQ(multiplier, 2);
            EXPECT_EQ(next_frame, frame + 600);
            EXPECT_EQ(next_ms, ms + 10000);
        }
    }
    EXPECT_EQ(multiplier, 128);
    EXPECT_EQ(s_fake.requests.size(), 1u);
}

TEST_F(Autocapture, RefusedRequestsRetryAfterGrowingDelaysUpToSixtyFrames)
{
    s_fake.accept = 0;
    tick_at(1000, 50000);
    executed(0x20000);
    tick_at(1120, 50000, 128);
    collect();
    for (u64 f = 1121; f < 1121 + 800; f++)
        tick_at(f, 50000);
    std::vector<u64> gaps;
    for (std::size_t i = 1; i < s_fake.requests.size(); i++)
        gaps.push_back(s_fake.requests[i] - s_fake.requests[i - 1]);
    const std::vector<u64> expect = {6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 60, 60, 60, 60, 60, 60, 60};
    ASSERT_GE(gaps.size(), expect.size());
    gaps.resize(expect.size());
    EXPECT_EQ(gaps, expect);
    // No new sample while the request is pending.
    EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
}

namespace {

// The preserve writer's back-off: recorded, and held until released; the
// call numbered create_at_call makes the capture folder.
struct FakeBackoff {
    std::mutex lock;
    std::vector<u32> waits;
    std::atomic<bool> release{true};
    int create_at_call = -1;
    std::string folder;
} s_backoff;
void fake_backoff(u32 ms)
{
    {
        std::lock_guard<std::mutex> hold(s_backoff.lock);
        s_backoff.waits.push_back(ms);
        if ((int)s_backoff.waits.size() == s_backoff.create_at_call)
            std::filesystem::create_directory(s_backoff.folder);
    }
    while (!s_backoff.release.load())
        std::this_thread::yield();
}
void reset_backoff(bool release, int create_at_call = -1, const std::string& folder = "")
{
    std::lock_guard<std::mutex> hold(s_backoff.lock);
    s_backoff.waits.clear();
    s_backoff.release = release;
    s_backoff.create_at_call = create_at_call;
    s_backoff.folder = folder;
}
size_t backoff_calls()
{
    std::lock_guard<std::mutex> hold(s_backoff.lock);
    return s_backoff.waits.size();
}
int history_files(const std::string& capture_path)
{
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(capture_path + ".d", ec))
        n += e.path().extension() == ".json";
    return n;
}

// Waits (at most ten seconds) for a writer thread's step.
bool soon(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return done();
}

// Loads over pages 0x20000 + k * 0x8000 (k from first to end) in which code ran.
void loads_over_executed_pages(u32 first, u32 end)
{
    for (u32 k = first; k < end; k++) {
        executed(0x20000 + k * 0x8000);
        overlay_capture_before_dma(0x20000 + k * 0x8000, 0x800);
    }
}

// Captures into folder, which does not exist yet, with the writer's back-off held.
std::string capture_in_later_folder(const std::string& folder)
{
    const std::string path = folder + "/overlay_captures.json";
    EXPECT_EQ(overlay_capture_set_path(path.c_str()), 1);
    reset_backoff(false);
    overlay_preserve_set_sleep(fake_backoff);
    return path;
}

// With the capture folder missing and the back-off held: the writer fails at
// the first of its fill of loads and holds them all; false if it never did.
bool fill_a_held_writer()
{
    loads_over_executed_pages(0, kPreserveQueueMax);
    if (soon([] { return backoff_calls() == 1; }))
        return true;
    s_backoff.release = true; // lets the shut-down join the writer
    return false;
}

} // namespace

TEST_F(Autocapture, AFailingPreserveWriterHoldsABoundedNumberAndReportsEveryLoss)
{
    const std::string missing = scratch.file("missing/overlay_captures.json");
    ASSERT_EQ(overlay_capture_set_path(missing.c_str()), 1);
    reset_backoff(true);
    overlay_preserve_set_sleep(fake_backoff);
    testing::internal::CaptureStderr();
    int most = 0;
    for (int i = 0; i < 12; i++) {
        executed(0x20000);
        overlay_capture_before_dma(0x20000, 0x800);
        most = std::max(most, overlay_preserve_queue_length());
    }
    overlay_capture_wait_pending();
    overlay_preserve_set_sleep(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LE(most, kPreserveQueueMax);
    EXPECT_EQ(overlay_preserve_queue_length(), 0);
    // Past the bound each load is written at once, and fails with the folder.
    EXPECT_NE(err.find("could not preserve outgoing overlay evidence"), std::string::npos);
    EXPECT_NE(err.find("could not be retained after shutdown retries"), std::string::npos);
}

// While the writer waits out a failure with its fill, the next loads are
// written at once; once the folder is back every snapshot reaches the history.
TEST_F(Autocapture, AFullPreserveWriterDropsNoEvidence)
{
    const std::string folder = scratch.file("later");
    const std::string later = capture_in_later_folder(folder);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(fill_a_held_writer()) << "the writer never failed";
    std::filesystem::create_directory(folder);
    loads_over_executed_pages(kPreserveQueueMax, kPreserveQueueMax + 2);
    EXPECT_EQ(history_files(later), 2); // the two past the bound
    s_backoff.release = true;
    overlay_capture_wait_pending();
    overlay_preserve_set_sleep(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(history_files(later), 6) << err;
    EXPECT_EQ(err.find("lost"), std::string::npos) << err;
    EXPECT_EQ(err.find("could not"), std::string::npos) << err;
}

// At shut-down the retries keep their back-off (100, 200, 300 ms, then a
// second), so a folder back within them still gets the snapshot.
TEST_F(Autocapture, ShutDownRetriesWaitOutTheirBackOff)
{
    const std::string folder = scratch.file("later");
    const std::string later = folder + "/overlay_captures.json";
    ASSERT_EQ(overlay_capture_set_path(later.c_str()), 1);
    reset_backoff(true, 2, folder);
    overlay_preserve_set_sleep(fake_backoff);
    testing::internal::CaptureStderr();
    executed(0x20000);
    overlay_capture_before_dma(0x20000, 0x800);
    overlay_capture_wait_pending();
    overlay_preserve_set_sleep(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(history_files(later), 1) << err;
    std::lock_guard<std::mutex> hold(s_backoff.lock);
    // The first failure may come before the stop or after it.
    ASSERT_GE(s_backoff.waits.size(), 2u);
    EXPECT_EQ(s_backoff.waits[0], 100u);
    EXPECT_EQ(s_backoff.waits[1], 200u);
}

// At shut-down a failed periodic snapshot goes to the writer only when it has
// room: with its fill held, the snapshot is written at once.
TEST_F(Autocapture, AtShutDownAFullWriterTakesNoPeriodicSnapshotEither)
{
    const std::string folder = scratch.file("later");
    const std::string later = capture_in_later_folder(folder);
    testing::internal::CaptureStderr();
    const bool held = fill_a_held_writer();
    executed(0x60000);
    tick_at(1000, 50000);
    tick_at(1120, 50000, 128);
    collect(); // the periodic write fails too: its job waits for a retry
    const bool job = job_present();
    std::filesystem::create_directory(folder);
    std::thread shut([] { overlay_capture_wait_pending(); });
    const bool written = soon([&] { return history_files(later) == 1; });
    const int queued = overlay_preserve_queue_length();
    s_backoff.release = true;
    shut.join();
    overlay_preserve_set_sleep(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(held && job) << err;
    EXPECT_TRUE(written) << "the periodic snapshot waited behind the held writer";
    EXPECT_LE(queued, kPreserveQueueMax);
    EXPECT_EQ(history_files(later), kPreserveQueueMax + 1) << err;
}
