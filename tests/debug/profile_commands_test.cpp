// Frame latency statistics, the phase sampler's reports and the call-entry
// profile, through the command table with a clock the test drives.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "debug/latency_ring.h"
#include "debug/phase_sampler.h"
#include "tests/debug/debug_client.h"

namespace {

u64 s_clock;
u64 fake_now(void) { return s_clock; }

struct LatencyRing : ::testing::Test {
    void SetUp() override
    {
        latency_ring_reset_for_tests();
        latency_ring_set_clock_for_tests(fake_now);
        s_clock = 1000000;
    }
    void TearDown() override { latency_ring_set_clock_for_tests(nullptr); }
    // One frame: input now, swap begun after `to_swap` microseconds and ended 1 us later.
    static void frame(u64 to_swap, bool swapped = true)
    {
        latency_ring_frame_begin();
        if (swapped) {
            s_clock += to_swap * 1000;
            latency_ring_mark(2);
            s_clock += 1000;
            latency_ring_mark(3);
        }
        s_clock += 100000; // 100 us to the next frame
    }
};

const char k_zero_stat[] = "{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}";

TEST_F(LatencyRing, EmptyRingReportsZerosAndNoFrames)
{
    latency_ring_mark(2); // ignored: no frame begun
    const std::string z = k_zero_stat;
    for (const char* raw : {"1", "-1"}) // any nonzero "raw" adds the frames
        EXPECT_EQ(request_keys(std::string("\"cmd\":\"latency\",\"raw\":") + raw),
                  "{\"id\":1,\"ok\":true,\"summary\":{\"backend\":\"?\",\"present_mode\":1,\"frames\":0,\"frame_period\":" +
                      z + ",\"input_to_swap\":" + z + ",\"swap_block\":" + z + ",\"input_to_paced\":" + z +
                      "},\"frames\":[]}\n")
            << raw;
}

TEST_F(LatencyRing, TwoValuesGiveHandWorkedStatistics)
{
    frame(10);
    frame(20);
    char buf[2048];
    latency_ring_summary_json(buf, sizeof buf, 0);
    const std::string s = buf;
    EXPECT_NE(s.find("\"input_to_swap\":{\"mean_us\":15.0,\"min_us\":10.0,\"max_us\":20.0,\"p50_us\":20.0,"
                     "\"p95_us\":20.0,\"n\":2}"),
              std::string::npos)
        << s;
    // Input to input: 10 + 1 + 100 microseconds, once (the first frame has none before it).
    EXPECT_NE(s.find("\"frame_period\":{\"mean_us\":111.0,\"min_us\":111.0,\"max_us\":111.0,"
                     "\"p50_us\":111.0,\"p95_us\":111.0,\"n\":1}"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\"swap_block\":{\"mean_us\":1.0,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"input_to_paced\":" + std::string(k_zero_stat)), std::string::npos) << s;
}

// Sorted values 1..20 us: p50 is index floor(20 x 0.5) = 10, p95 index floor(20 x 0.95) = 19.
TEST_F(LatencyRing, PercentilesIndexTheSortedValues)
{
    for (u64 us : {7, 3, 20, 1, 12, 5, 18, 9, 14, 2, 16, 11, 4, 19, 6, 13, 8, 17, 10, 15})
        frame(us);
    char buf[2048];
    latency_ring_summary_json(buf, sizeof buf, 0);
    EXPECT_NE(std::string(buf).find("\"input_to_swap\":{\"mean_us\":10.5,\"min_us\":1.0,\"max_us\":20.0,"
                                    "\"p50_us\":11.0,\"p95_us\":20.0,\"n\":20}"),
              std::string::npos)
        << buf;
}

TEST_F(LatencyRing, UnstampedSwapPrintsMinusOneAndIsLeftOut)
{
    frame(10, false);
    char buf[2048];
    latency_ring_dump_json(buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "[{\"f\":0,\"input\":0.0,\"paced\":-1.0,\"swap_begin\":-1.0,\"swap_end\":-1.0}]");
    latency_ring_summary_json(buf, sizeof buf, 240);
    EXPECT_NE(std::string(buf).find("\"input_to_swap\":" + std::string(k_zero_stat)), std::string::npos) << buf;
}

TEST_F(LatencyRing, WindowZeroMeansTheLast240Frames)
{
    for (int i = 0; i < 300; i++)
        frame(5);
    char buf[2048];
    for (auto [window, n] : {std::pair{0, "240"}, {-3, "240"}, {1, "1"}, {299, "299"}}) {
        latency_ring_summary_json(buf, sizeof buf, window);
        EXPECT_NE(std::string(buf).find("\"input_to_swap\":{\"mean_us\":5.0,\"min_us\":5.0,\"max_us\":5.0,"
                                        "\"p50_us\":5.0,\"p95_us\":5.0,\"n\":" + std::string(n) + "}"),
                  std::string::npos)
            << window << ": " << buf;
    }
}

TEST_F(LatencyRing, ReusedSlotsAreSkippedAndCollectionStopsAt4096)
{
    for (int i = 0; i < 5000; i++)
        frame(7);
    char buf[2048];
    latency_ring_summary_json(buf, sizeof buf, 10000);
    const std::string s = buf;
    EXPECT_NE(s.find("\"frames\":5000,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"p95_us\":7.0,\"n\":4096}"), std::string::npos) << s;
    EXPECT_NE(s.find("\"n\":4095}"), std::string::npos) << "the oldest held frame has no period: " << s;

    // The dump starts at the oldest held frame (904), input relative to it, no leading comma.
    std::string d(16384, '\0');
    d.resize(static_cast<size_t>(latency_ring_dump_json(d.data(), 16384, 5000)));
    EXPECT_EQ(d.rfind("[{\"f\":904,\"input\":0.0,\"paced\":-1.0,\"swap_begin\":7.0,\"swap_end\":8.0}", 0), 0u)
        << d.substr(0, 100);
    EXPECT_NE(d.find(",{\"f\":905,\"input\":108.0,"), std::string::npos);
    EXPECT_EQ(d.back(), ']');
    EXPECT_LE(d.size(), 16383u) << "stops short of the buffer's end";
}

TEST(PhaseSampler, ProfileCountsCompleteSecondsOnly)
{
    phase_sampler_reset_for_tests();
    const u64 now = 1000;
    phase_sampler_sample(now - 64 - 1, 2, 0, 0x1F800000u, 0); // same bucket as now - 1, which recycles it
    for (int i = 0; i < 3; i++)
        phase_sampler_sample(now - 1, 1, 0, 0, 0); // interpreter
    phase_sampler_sample(now - 1, 3, 1, 0, 0x80010000u); // static code in an exception
    phase_sampler_sample(now - 2, 4, 0, 0, 0);           // GPU
    phase_sampler_sample(now, 1, 0, 0, 0);               // this second: not complete yet
    char buf[1024];
    phase_profile_json(buf, sizeof buf, now, 100);
    EXPECT_STREQ(buf, "\"window_s\":62,\"samples\":5,\"interp_samples\":3,\"interp_share\":0.6000,"
                      "\"native_samples\":0,\"native_share\":0.0000,\"static_samples\":1,\"static_share\":0.2000,"
                      "\"gpu_samples\":1,\"gpu_share\":0.2000,\"other_samples\":0,\"other_share\":0.0000,"
                      "\"exc_samples\":1,\"exc_share\":0.2000,\"samples_total\":7,\"interp_total\":4");
    phase_profile_json(buf, sizeof buf, now, 1);
    EXPECT_NE(std::string(buf).find("\"window_s\":1,\"samples\":4,"), std::string::npos) << buf;
}

TEST(PhaseSampler, HotTableSortsTiesInSlotOrderAndCountsDrops)
{
    phase_sampler_reset_for_tests();
    // Addresses whose (A >> 2) differ by 4096 hash to the same slot: the 17th (two samples) finds the 16 probes full.
    for (u32 k = 0; k < 17; k++)
        for (u32 n = 0; n <= k % 3; n++)
            phase_sampler_sample(5, 3, 0, 0, 0x80000000u + (k << 14));
    char buf[4096];
    phase_hot_json(buf, sizeof buf, 1, 2);
    // Counts 1,2,3,1,2,3...: the first two of count 3 are k = 2 (slot order) and k = 5.
    EXPECT_STREQ(buf, "\"set\":\"static\",\"phase_samples_total\":33,\"hash_drops\":2,\"top\":["
                      "{\"addr\":\"0x80008000\",\"samples\":3,\"share\":0.0909},"
                      "{\"addr\":\"0x80014000\",\"samples\":3,\"share\":0.0909}]");
    EXPECT_EQ(request_keys("\"cmd\":\"phase_hot\",\"top\":0"),
              "{\"id\":1,\"ok\":true,\"set\":\"native\",\"phase_samples_total\":0,\"hash_drops\":0,\"top\":[]}\n");
    EXPECT_EQ(request_keys("\"cmd\":\"phase_hot\",\"set\":\"s\",\"top\":0"),
              "{\"id\":1,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":33,\"hash_drops\":2,\"top\":["
              "{\"addr\":\"0x80008000\",\"samples\":3,\"share\":0.0909}]}\n");
    // Native overlay samples have a table of their own.
    phase_sampler_sample(5, 2, 0, 0x1F800100u, 0);
    phase_sampler_sample(5, 2, 0, 0x1F800100u, 0);
    phase_hot_json(buf, sizeof buf, 0, 5);
    EXPECT_STREQ(buf, "\"set\":\"native\",\"phase_samples_total\":2,\"hash_drops\":0,\"top\":["
                      "{\"addr\":\"0x1F800100\",\"samples\":2,\"share\":1.0000}]");
    phase_hot_json(buf, sizeof buf, 1, 64);
    EXPECT_EQ(std::string(buf).find("0x1F800100"), std::string::npos) << buf;
}

// Other tests of this program enter guest functions and the profile has no
// reset, so "before any entry" is checked in a fresh process.
TEST(ProfileCommands, CallEntryProfileBeforeAnyEntryAndVulkanStatistics)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string ce = request_keys("\"cmd\":\"ce_profile\"");
            const bool fresh = ce.rfind("{\"id\":1,\"ok\":true,\"ce\":{\"cur_frame\":4294967295,\"cur_entries\":0,", 0) == 0 &&
                               ce.find("\"frames\":[]}}\n") != std::string::npos;
            const bool vk = request_keys("\"cmd\":\"vk_perf\",\"count\":3") == "{\"id\":1,\"ok\":true,\"vk_perf\":[]}\n";
            if (!fresh || !vk)
                std::fprintf(stderr, "reply: %s\n", ce.c_str());
            std::exit(fresh && vk ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
