// What the debug hooks leave alone (the lockstep log, the cycle watch while
// quiet) and what the frame history answers across a reboot and a renderer
// whose VRAM is its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_calls.h"
#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/pc_probes.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/sw/gpu_sw_renderer.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

extern "C" int g_debug_fmv_quiet;

namespace {

std::string rq(const std::string& keys) { return request_keys_joined(keys); }

// Each case in a fresh process: they set the server's static state.
template <class Body> void own(Body body) { expect_in_own_process(body); }

// The block-leader observer's guest reads (a probe's sampled values, the
// title fixes) must stay out of the lockstep log, as the other hooks' do.
TEST(DebugHooks, LeaderObserverReadsStayOutOfTheLockstepLog)
{
    own([] {
        static CPUState cpu{};
        cpu.read_word = psx_read_word;
        cpu.gpr[28] = 0x80010000u;
        cpu.gpr[31] = 0x80020000u;
        debug_server_set_cpu(&cpu);
        rq("\"cmd\":\"pc_probe_arm\",\"pcs\":\"0x80012340\"");

        struct Case {
            const char* what;
            void (*hook)();
        } cases[] = {
            {"dispatch hook (control)", [] { debug_server_trace_dispatch(0x80012340u); }},
            {"probe at a block leader", [] { debug_server_cyc_observe(0x80012340u); }},
            {"title fix at 0x6AAF0", [] { debug_server_cyc_observe(0x8006AAF0u); }},
        };
        for (const Case& c : cases) {
            ASSERT_EQ(ls_shadow_record_begin(), 1) << c.what;
            c.hook();
            int ops = -1, saw = 0;
            ls_shadow_record_end(&ops, &saw);
            EXPECT_EQ(ops, 0) << c.what << ": diagnostic reads entered the lockstep log";
        }
        debug_server_set_cpu(nullptr);
    });
}

// While FMV quiet is on the call hook keeps only the recent-function ring,
// the per-frame profile and the guards; the cycle watch sees nothing, as it
// sees nothing from the block-leader and dispatch hooks.
TEST(DebugHooks, FmvQuietKeepsCallEntriesFromTheCycleWatch)
{
    own([] {
        static CPUState cpu{};
        debug_server_set_cpu(&cpu);
        rq("\"cmd\":\"cyc_watch\",\"pc\":\"0x80010000\",\"n\":3");
        g_debug_fmv_quiet = 1;
        debug_server_cyc_observe(0x80010000u);
        debug_server_trace_dispatch(0x80010000u);
        psx_cycle_count += 7;
        debug_server_log_call_entry(0x80010000u);
        g_debug_fmv_quiet = 0;
        const std::string dump = rq("\"cmd\":\"cyc_watch_dump\"");
        EXPECT_NE(dump.find("\"hits\":0"), std::string::npos) << dump;
        debug_server_set_cpu(nullptr);
    });
}

// A renderer whose VRAM differs from the CPU copy (as the OpenGL one's does
// until a sync): the display ring's VRAM copy must come from the renderer,
// like its picture.
void marked_transfer_out(int, int, int w, int h, u16* pixels)
{
    for (int i = 0; i < w * h; i++)
        pixels[i] = 0x1111;
}

TEST(FrameHistory, DisplayRingVramCopyComesFromTheRenderer)
{
    own([] {
        static CPUState cpu{};
        gpu_init();
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(0x05000000u);
        static GrBackend fake = SW_BACKEND;
        fake.vram_transfer_out = marked_transfer_out;
        g_b = &fake;
        std::memset(gpu_get_vram(), 0, 1024 * 512 * 2);
        debug_display_ring_set_enabled(1);
        s_frame_count = 0;
        ASSERT_TRUE(debug_frames_init());
        debug_server_set_cpu(&cpu);
        debug_server_record_frame();
        const DebugDisplayEntry* e = debug_display_ring_get(0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->pixels[0], 0x1111) << "the picture is the renderer's";
        EXPECT_EQ(e->vram[0], 0x1111) << "so is its VRAM copy";
        g_b = &SW_BACKEND;
        debug_server_set_cpu(nullptr);
    });
}

// Right after a reboot (the counter back at 0, no frame recorded yet) the
// history must not answer with the old run's frame of a number the new run
// has not reached: a poll runs before the first frame is recorded.
TEST(FrameHistory, ARebootBeforeTheFirstFrameDoesNotLendOldFrames)
{
    own([] {
        static CPUState cpu{};
        debug_display_ring_set_enabled(0);
        s_frame_count = 0;
        ASSERT_TRUE(debug_frames_init());
        debug_server_set_cpu(&cpu);
        for (int i = 0; i < 10; i++)
            debug_server_record_frame();
        s_frame_count = 0; // the main function's reset at boot
        EXPECT_EQ(rq("\"cmd\":\"get_frame\",\"frame\":7").find("\"ok\":true"), std::string::npos)
            << "frame 7 of the old run";
        EXPECT_EQ(rq("\"cmd\":\"history\""), "{\"id\":1,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}");
        debug_server_set_cpu(nullptr);
    });
}

} // namespace
