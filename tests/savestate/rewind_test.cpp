// Rewind over the real devices: the settings and their variables, the
// capture interval while video plays, the browser's input with times handed
// in (the clock seam), the load of a chosen snapshot caught where it would
// restart the guest, thumbnails of a disabled display, and the slide.

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "devices/mdec.h"
#include "devices/mdec_core.h"
#include "devices/spu.h"
#include "devices/spu_render.h"
#include "gpu/gpu.h"
#include "runtime/cycles.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"
#include "savestate/savestate.h"
#include "savestate/savestate_hooks.h"
#include "tests/config/config_fixture.h"
#include "tests/savestate/golden.h"
#include "tests/savestate/machine_fixture.h"

namespace {

// The tests here play the host's part by hand. psx_rewind_note_frame counts a frame, and the
// psx_rewind_poll after it either captures a due snapshot or carries out an accepted load. The
// browser's keys and slide get their times as plain millisecond numbers, so no test has to wait.
// Settings and snapshots live outside the fixture, which is why start() resets before it
// configures. A load that succeeds leaves psx_rewind_poll by a jump, so the tests that may meet
// one plant g_scheduler_jmpbuf with _setjmp first.
constexpr u32 kResumePc = 0x80030000u;

// Text for the four variables, null where a case has nothing to say about one. The row with all
// four null expects interval 15, depth 50 and video interval 4.
struct RewindEnv {
    const char* on = nullptr;
    const char* interval = nullptr;
    const char* depth = nullptr;
    const char* fmv = nullptr;
};

class Rewind : public Machine {
protected:
    // Snapshots and settings outlast the fixture object, so the next test would otherwise begin
    // with this one's.
    void TearDown() override { psx_rewind_reset(); }

    // Settings resolved from env and the setters, then configured.
    void start(const RewindEnv& env, std::optional<int> enabled = 1)
    {
        // These must be named objects that live to the end of start(): temporaries would be gone
        // before psx_rewind_configure runs.
        EnvVar on{"PSX_REWIND", env.on}, interval{"PSX_REWIND_INTERVAL", env.interval},
            depth{"PSX_REWIND_DEPTH", env.depth}, fmv{"PSX_REWIND_FMV_INTERVAL", env.fmv};
        // The reset comes before the setter and the configure call, so that values resolved by an
        // earlier start() cannot decide this one. The settings test calls start() once per row and
        // depends on it.
        psx_rewind_reset();
        // An empty optional skips the setter and leaves the decision to the variable or the
        // default.
        if (enabled)
            psx_rewind_set_enabled(*enabled);
        testing::internal::CaptureStderr();
        psx_rewind_configure(kBios, kEntry);
        configure_err = testing::internal::GetCapturedStderr();
    }
    // One host frame and one poll: a capture when one falls due.
    void frame()
    {
        // The count goes up before the poll, so the first snapshot carries tick 1 and not 0.
        psx_rewind_note_frame();
        psx_rewind_poll(&cpu, kResumePc);
    }
    // The Image keeps the pointer the overlay hands out, not a copy of the pixels. Tests therefore
    // read it before they send the browser further input.
    Image panel()
    {
        Image i;
        void* p = nullptr;
        i.got = psx_rewind_overlay_image(&p, &i.w, &i.h);
        i.px = static_cast<const u32*>(p);
        return i;
    }
    // What the latest start() printed on stderr: the settings line, or nothing when rewind is off.
    std::string configure_err;
};

TEST_F(Rewind, SettingsFromTheVariablesAndTheSetters)
{
    // The video interval stands last with a default of 4, so that rows about other settings can
    // leave it out.
    struct Case {
        const char* what;
        RewindEnv env;
        int enabled;
        u32 interval, depth;
        int on;
        u32 fmv = 4;
    };
    // Limits apply before snapping: 100 is first cut to 60 and then snaps to 15. A tie goes to the
    // lower choice, so 6, midway between 4 and 8, gives 4, and 175, midway between 150 and 200,
    // gives 150.
    const Case cases[] = {
        {"defaults", {}, 1, 15, 50, 1},
        {"interval 0 reads as 1", {nullptr, "0", nullptr}, 1, 1, 50, 1},
        {"interval 6 snaps to 4", {nullptr, "6", nullptr}, 1, 4, 50, 1},
        {"interval 100 caps at 60, snapped to 15", {nullptr, "100", nullptr}, 1, 15, 50, 1},
        {"interval -5 reads as 60, snapped to 15", {nullptr, "-5", nullptr}, 1, 15, 50, 1},
        {"fmv interval -3 reads as 16", {nullptr, nullptr, nullptr, "-3"}, 1, 15, 50, 1, 16},
        {"fmv interval 0 reads as 1, 9 as itself", {nullptr, "9", nullptr, "0"}, 1, 8, 50, 1, 1},
        {"depth 3 reads as 4, snapped to 50", {nullptr, nullptr, "3"}, 1, 15, 50, 1},
        {"depth 175 snaps to 150", {nullptr, nullptr, "175"}, 1, 15, 150, 1},
        {"depth -5 reads as 200", {nullptr, nullptr, "-5"}, 1, 15, 200, 1},
        {"PSX_REWIND=0 wins over the setter", {"0", nullptr, nullptr}, 1, 15, 50, 0},
        {"PSX_REWIND=1 wins over the setter", {"1", nullptr, nullptr}, 0, 15, 50, 1},
        {"the setter alone", {}, 0, 15, 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.env, c.enabled);
        EXPECT_EQ(psx_rewind_interval(), c.interval);
        EXPECT_EQ(psx_rewind_depth(), c.depth);
        EXPECT_EQ(psx_rewind_fmv_interval(), c.fmv);
        EXPECT_EQ(psx_rewind_enabled(), c.on);
        if (c.on) {
            // The seconds are interval times depth over 60 frames: 15 * 50 / 60.0 prints as 12.5.
            // The video interval takes no part in them.
            char line[160];
            std::snprintf(line, sizeof line,
                          "quorvalin: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n", c.interval,
                          c.fmv, c.depth, c.interval * c.depth / 60.0);
            EXPECT_EQ(configure_err, line);
        } else {
            EXPECT_EQ(configure_err, "");
        }
    }

    // Once resolved, the setters still apply (snapped) unless PSX_REWIND decided.
    start({});
    psx_rewind_set_interval(13);
    EXPECT_EQ(psx_rewind_interval(), 12u);
    psx_rewind_set_interval(0);
    EXPECT_EQ(psx_rewind_interval(), 1u);
    // 125 lies midway between 100 and 150 and goes down, by the same tie rule as the values from
    // the variables.
    psx_rewind_set_depth(125);
    EXPECT_EQ(psx_rewind_depth(), 100u);
    psx_rewind_set_enabled(0);
    EXPECT_EQ(psx_rewind_enabled(), 0);
    psx_rewind_set_enabled(1);
    EXPECT_EQ(psx_rewind_enabled(), 1);
    // Here the variable decided, so the setter that follows is ignored, unlike the two calls just
    // above.
    start({"0", nullptr, nullptr});
    psx_rewind_set_enabled(1);
    EXPECT_EQ(psx_rewind_enabled(), 0);
}

// The first frame is captured at once and then one in fifteen, so 31 frames are just enough for
// ticks 1, 16 and 31.
TEST_F(Rewind, CapturesComeEveryIntervalAndFasterWhileVideoPlays)
{
    machine_power_on();
    start({});
    std::vector<int> intervals;
    std::vector<u32> ticks;
    for (int f = 0; f < 31; f++) {
        // The return value is the interval in force for this frame, which lets the test watch it
        // without waiting for captures.
        intervals.push_back(psx_rewind_note_frame());
        psx_rewind_poll(&cpu, kResumePc);
    }
    // Index 0 is the oldest snapshot. The picture is ignored here, as the call also hands back the
    // tick.
    for (u32 i = 0; i < psx_rewind_count(); i++) {
        u32 tick = 0;
        psx_rewind_thumb(i, &tick);
        ticks.push_back(tick);
    }
    EXPECT_EQ(ticks, (std::vector<u32>{1, 16, 31}));
    EXPECT_EQ(intervals, std::vector<int>(31, 15));

    // A colour macroblock just decoded: the video interval.
    mdec_last_color_decode_cycle = psx_cycle_count;
    EXPECT_EQ(psx_rewind_note_frame(), 4);
    // With the decode stamp back at its "never" value the very next frame uses the normal interval
    // again.
    mdec_last_color_decode_cycle = MDEC_NEVER;
    EXPECT_EQ(psx_rewind_note_frame(), 15);
    // A 24-bit display (GP1(08h) bit 4) is video too.
    gpu_write_gp1(0x08000010u);
    EXPECT_EQ(psx_rewind_note_frame(), 4);
    gpu_write_gp1(0x08000000u);
    EXPECT_EQ(psx_rewind_note_frame(), 15);

    // Frames stop counting while the browser is open.
    const u32 before = psx_rewind_frame();
    // Toggle answers 1 on opening. From then on note_frame returns 0, and the counter must stay
    // where it was.
    ASSERT_EQ(psx_rewind_toggle(), 1);
    EXPECT_EQ(psx_rewind_note_frame(), 0);
    EXPECT_EQ(psx_rewind_frame(), before);
}

// No frame() runs here, so the browser opens over an empty list.
TEST_F(Rewind, WithoutSnapshotsThePanelSaysSoAndAcceptDoesNothing)
{
    start({});
    EXPECT_EQ(panel().got, 0);
    ASSERT_EQ(psx_rewind_toggle(), 1);
    // A call with nothing held comes first, because keys count only after they have been seen
    // released since the opening.
    psx_rewind_nav_held(0, 0, 0, 0, 1000);
    // The first tick starts the slide and the second comes 200 ms later, past its 180 ms, so the
    // panel is read at its final place.
    psx_rewind_present_tick(1000);
    psx_rewind_present_tick(1200);
    const Image img = panel();
    ASSERT_EQ(img.got, 1);
    ASSERT_EQ(img.w, 640);
    ASSERT_EQ(img.h, 176);
    EXPECT_TRUE(text_at(img, 12, 8, "REWIND", 0xFFFFD24Du));
    EXPECT_TRUE(text_at(img, 120, 8, "NO SNAPSHOTS YET", 0xFF888888u));
    EXPECT_TRUE(text_at(img, 512, 159, "F8 MENU", 0xFFAAAAAAu));
    EXPECT_EQ(img.at(300, 100), 0xE0101218u);

    // Return has nothing to load: the browser stays open, and the poll below returns normally
    // without a jump buffer.
    psx_rewind_nav_held(0, 0, 1, 0, 1010);
    EXPECT_EQ(psx_rewind_accept(), 0);
    EXPECT_EQ(psx_rewind_is_open(), 1);
    psx_rewind_poll(&cpu, kResumePc); // nothing requested: returns
    psx_rewind_nav_held(0, 0, 0, 1, 1020);
    EXPECT_EQ(psx_rewind_is_open(), 0);
}

// At interval 1 five frames give five snapshots, and opening selects the newest, index 4.
TEST_F(Rewind, HeldRightStepsAtOnceThenAfter280ThenEvery70)
{
    machine_power_on();
    start({nullptr, "1", nullptr});
    for (int f = 0; f < 5; f++)
        frame();
    ASSERT_EQ(psx_rewind_count(), 5u);
    ASSERT_EQ(psx_rewind_toggle(), 1);
    EXPECT_EQ(psx_rewind_selected(), 4u);
    // Keys held while it opened act only once let go.
    psx_rewind_nav_held(0, 1, 0, 0, 900);
    EXPECT_EQ(psx_rewind_selected(), 4u);
    psx_rewind_nav_held(0, 0, 0, 0, 950);
    // Nine steps back from index 4 stop at 0. The result is 5, the number of snapshots, and not
    // the new index.
    EXPECT_EQ(psx_rewind_move(-9), 5);
    std::vector<u32> steps;
    u32 sel = psx_rewind_selected();
    // Steps of 10 ms hit 280, 350 and 420 exactly, so the recorded times need no tolerance.
    for (u32 t = 1000; t <= 2000; t += 10) {
        psx_rewind_nav_held(0, 1, 0, 0, t);
        if (psx_rewind_selected() != sel)
            steps.push_back(t - 1000);
        sel = psx_rewind_selected();
    }
    // Four steps lead from 0 to 4. The key stays down until 2000, but the selection stops at the
    // end and does not wrap round.
    EXPECT_EQ(steps, (std::vector<u32>{0, 280, 350, 420}));
    EXPECT_EQ(sel, 4u);
}

// Five snapshots with the third selected: the strip around it, its place and
// tick; reopening selects the newest again; cancel pressed with accept wins.
TEST_F(Rewind, TheStripAroundTheSelectionReopeningAndCancelOverAccept)
{
    start({nullptr, "1", nullptr});
    for (int f = 0; f < 5; f++)
        frame();
    ASSERT_EQ(psx_rewind_toggle(), 1);
    psx_rewind_nav_held(0, 0, 0, 0, 1000);
    // From index 4 back to index 2, which the panel shows as 3 of 5 with tick 3.
    ASSERT_EQ(psx_rewind_move(-2), 5);
    psx_rewind_present_tick(1000);
    psx_rewind_present_tick(1180);
    const Image img = panel();
    ASSERT_EQ(img.got, 1);
    EXPECT_TRUE(text_at(img, 120, 8, "3 / 5   F3", 0xFFE8E8E8u));
    // The selection at x 260 in a 3-pixel gold frame; entry 1 at 260 - 106, entry 3 at 260 + 106 + 24.
    const u32 grey = 0xFF3A3A3Au, bg = 0xE0101218u;
    const u32* sel = psx_rewind_thumb(2, nullptr);
    EXPECT_EQ(img.at(257, 60), 0xFFFFD24Du);
    EXPECT_EQ(img.at(259, 60), 0xFFFFD24Du);
    // The selected picture starts at y 20 and its neighbours at y 28, so the first pixel of each
    // thumbnail is looked for at different heights.
    EXPECT_EQ(img.at(260, 20), sel[0]);
    EXPECT_EQ(img.at(153, 60), grey);
    EXPECT_EQ(img.at(253, 60), bg);
    EXPECT_EQ(img.at(154, 28), psx_rewind_thumb(1, nullptr)[0]);
    EXPECT_EQ(img.at(385, 60), bg);
    EXPECT_EQ(img.at(389, 60), grey);
    EXPECT_EQ(img.at(390, 28), psx_rewind_thumb(3, nullptr)[0]);
    // Entries after the selection are 106 apart: entry 4 starts at 390 + 106 = 496, and its grey
    // frame is the pixel before.
    EXPECT_EQ(img.at(495, 60), grey);

    ASSERT_EQ(psx_rewind_cancel(), 1);
    ASSERT_EQ(psx_rewind_toggle(), 1);
    EXPECT_EQ(psx_rewind_selected(), 4u);

    psx_rewind_nav_held(0, 0, 0, 0, 2000);
    psx_rewind_nav_held(0, 0, 1, 1, 2010);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    bool resumed = false;
    // A requested load would come back here with a value other than 0. The flag is set after that
    // return, so it does not depend on what the jump preserves.
    if (_setjmp(g_scheduler_jmpbuf) == 0)
        psx_rewind_poll(&cpu, kResumePc);
    else
        resumed = true;
    EXPECT_FALSE(resumed) << "a load was requested";
    EXPECT_EQ(psx_rewind_count(), 5u);
    EXPECT_EQ(psx_rewind_frame(), 5u);
}

TEST_F(Rewind, AcceptingTheThirdOfFiveRestoresItAndDropsTheNewer)
{
    machine_power_on();
    machine_fill(cpu, 3);
    start({nullptr, "1", nullptr});
    // Each frame marks a register and a RAM word with its number, so the third snapshot is known
    // by 0x103 and 0xA3.
    for (u32 f = 1; f <= 5; f++) {
        cpu.gpr[8] = 0x100 + f;
        psx_write_word_raw(0x80001000u, 0xA0 + f);
        frame();
    }
    ASSERT_EQ(psx_rewind_count(), 5u);
    // Cleared so that a 0x103 found later can only have come from the snapshot.
    cpu.gpr[8] = 0;
    ASSERT_EQ(psx_rewind_toggle(), 1);
    psx_rewind_nav_held(0, 0, 0, 0, 1000);
    // Two separate presses, 4 to 3 to 2. The release between them makes the second a new press,
    // well before the 280 ms repeat.
    psx_rewind_nav_held(1, 0, 0, 0, 1010);
    psx_rewind_nav_held(0, 0, 0, 0, 1020);
    psx_rewind_nav_held(1, 0, 0, 0, 1030);
    psx_rewind_nav_held(0, 0, 0, 0, 1040);
    ASSERT_EQ(psx_rewind_selected(), 2u);
    // Accepting closes the browser and files a request; the load itself happens in the next poll.
    psx_rewind_nav_held(0, 0, 1, 0, 1050);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    static const StereoFrame k_cd_tail[200] = {{900, -900}};
    // CD audio queued after the choice belongs to the abandoned timeline, and the load has to drop
    // it.
    spu_cd_audio_push(k_cd_tail, 200);

    // The load ends in the jump that restarts the guest; catch it here.
    bool resumed = false;
    testing::internal::CaptureStdout();
    if (_setjmp(g_scheduler_jmpbuf) == 0)
        psx_rewind_poll(&cpu, kResumePc);
    else
        resumed = true;
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(resumed);
    EXPECT_EQ(g_sched_escape.pc, kResumePc);
    EXPECT_EQ(cpu.gpr[8], 0x103u);
    EXPECT_EQ(psx_read_word_raw(0x80001000u), 0xA3u);
    // Ticks 4 and 5 are gone. The chosen snapshot is now the newest, so index 3 below has no
    // picture.
    EXPECT_EQ(psx_rewind_count(), 3u);
    EXPECT_EQ(psx_rewind_selected(), 2u);
    EXPECT_EQ(psx_rewind_frame(), 3u);
    SpuRenderStats audio{};
    spu_render_get_stats(&audio);
    EXPECT_EQ(audio.cd_frame_count, 0u) << "CD audio of the timeline left behind";
    u32 tick = 0;
    EXPECT_NE(psx_rewind_thumb(2, &tick), nullptr);
    EXPECT_EQ(tick, 3u);
    EXPECT_EQ(psx_rewind_thumb(3, &tick), nullptr);

    // Counting goes on from the chosen tick.
    frame();
    ASSERT_EQ(psx_rewind_count(), 4u);
    psx_rewind_thumb(3, &tick);
    EXPECT_EQ(tick, 4u);
}

TEST_F(Rewind, ADisabledDisplayGivesClearRewindThumbsAndBlackSlotThumbs)
{
    machine_power_on();
    ScratchDir dir;
    savestate_reset();
    testing::internal::CaptureStdout();
    savestate_configure((dir.path() / "cards").c_str(), kBios, kEntry, "openbios", 0);
    testing::internal::GetCapturedStdout();
    machine_fill(cpu, 5);
    // GP1(03h) with bit 0 set turns the display off.
    gpu_write_gp1(0x03000001u);
    start({});
    frame();
    ASSERT_EQ(psx_rewind_count(), 1u);
    const u32* thumb = psx_rewind_thumb(0, nullptr);
    ASSERT_NE(thumb, nullptr);
    const std::vector<u32> rewind(thumb, thumb + 128 * 96);
    EXPECT_EQ(rewind, std::vector<u32>(128 * 96, 0x00000000u));

    ASSERT_EQ(savestate_request_save(0), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, kResumePc);
    testing::internal::GetCapturedStderr();
    // Filled with 1, a value neither kind of thumbnail should hold, so a pixel left unwritten
    // would show.
    std::vector<u32> slot(128 * 96, 1);
    ASSERT_EQ(savestate_read_thumb(0, slot.data(), 128, 96), 1);
    EXPECT_EQ(slot, std::vector<u32>(128 * 96, 0xFF000000u));
    savestate_reset();
}

// The slide eases out: halfway, at 90 ms, it stands at 1 - 0.5 * 0.5 = 0.75. Closing mirrors that,
// giving 0.25 at the same point.
TEST_F(Rewind, ThePanelSlidesInOver180Ms)
{
    start({});
    ASSERT_EQ(psx_rewind_toggle(), 1);
    EXPECT_EQ(psx_rewind_needs_present(), 1);
    // The first tick after a toggle sets the start time, so any clock value gives 0 here.
    psx_rewind_present_tick(5000);
    EXPECT_FLOAT_EQ(psx_rewind_slide(), 0.0f);
    psx_rewind_present_tick(5090);
    EXPECT_FLOAT_EQ(psx_rewind_slide(), 0.75f);
    psx_rewind_present_tick(5180);
    EXPECT_FLOAT_EQ(psx_rewind_slide(), 1.0f);
    ASSERT_EQ(psx_rewind_toggle(), 1);
    psx_rewind_present_tick(6000);
    psx_rewind_present_tick(6090);
    EXPECT_FLOAT_EQ(psx_rewind_slide(), 0.25f);
    psx_rewind_present_tick(6180);
    EXPECT_FLOAT_EQ(psx_rewind_slide(), 0.0f);
    // Once the panel is fully out it asks for no more presents and hands out no image.
    EXPECT_EQ(psx_rewind_needs_present(), 0);
    EXPECT_EQ(panel().got, 0);
}

} // namespace
