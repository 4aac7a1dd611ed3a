// The host frame: everything the host does per displayed frame runs here,
// inside the GPU's vblank tick, on the emulation thread and in the middle of
// the guest's call stack. The steps keep a fixed order: the debug server,
// telemetry, SDL events and hotkeys, the pads, CD loads and movies, audio,
// then fast forward and the present dividers, pacing, the mod frame hooks
// and the present. Every guest-visible step runs every vblank; a skipped
// vblank only leaves out the pacing and the present. Headless runs never
// pace or present.

#include "host/host_frame.h"

#include <cstdio>
#include <cstdlib>
#include <numeric>

#include <pthread.h>

#include <SDL.h>

#include "debug/diagnostics.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "disc/cdrom.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "host/audio_out.h"
#include "host/boot_settings.h"
#include "host/fast_forward.h"
#include "host/frame_input.h"
#include "host/frame_pacer.h"
#include "host/frontend_hooks.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/host_volume.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "host/mouse.h"
#include "host/netplay_hooks.h"
#include "host/post_load_probe.h"
#include "host/present.h"
#include "host/present_rings.h"
#include "host/savestate_menu.h"
#include "host/startup.h"
#include "host/window.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_autocapture.h"
#include "runtime/bios_hle.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"
#include "savestate/netplay.h"
#include "savestate/savestate_hooks.h"

static FramePacer s_frame_pacer;
static int s_load_run, s_release_run;
static int s_prev_read = -1, s_prev_loading = -1, s_prev_turbo = -1;
static u32 s_fmv_skip_last_mdec;
static int s_fmv_skip_hold;
static int s_turbo_present_skip, s_fmv_skip_present_skip;
u64 g_turbo_loads_frames;

void host_frame_reset_pacer(void) { s_frame_pacer.next = 0; }

// The pad step: an injected word, the self-check's mashing, released pads
// without a window, or the players' own devices.
static void sample_pads(int override_word)
{
    int mash = 0;
    if (override_word >= 0)
        apply_input_override_to_sio(override_word);
    else if (psx_selfcheck_mash_override(&mash) == 1)
        apply_input_override_to_sio(mash);
    else if (g_headless) {
        __wrap_sio_set_pad_state_slot(0, 0xFFFF);
        __wrap_sio_set_pad_state_slot(1, 0xFFFF);
    } else {
        sample_pad_into_sio();
    }
}

// The main thread's stack in KiB: its top minus a local of this frame.
static u32 stack_used_kb(void)
{
    static uintptr_t top;
    if (!top) {
        pthread_attr_t attr;
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            if (pthread_attr_getstack(&attr, &addr, &size) == 0)
                top = (uintptr_t)addr + size;
            pthread_attr_destroy(&attr);
        }
        if (!top)
            top = 1;
    }
    volatile char here = 0;
    const uintptr_t at = (uintptr_t)&here;
    return at < top ? (u32)((top - at) >> 10) : 0;
}

// Load turbo: a load longer than 3 vblanks turns it on; it stays on for the
// release frames after the load ends.
static bool load_turbo_step(bool loading)
{
    if (!g_turbo_loads_enabled || psx_netplay_active() || psx_selfcheck_resim_active()) {
        s_load_run = s_release_run = 0;
        return false;
    }
    if (loading) {
        if (s_load_run <= 0xFFFFF)
            s_load_run++;
        if (s_load_run > 3 || s_release_run > 0) {
            s_release_run = g_turbo_load_release_frames;
            return true;
        }
        return false;
    }
    s_load_run = 0;
    if (s_release_run > 0) {
        s_release_run--;
        return true;
    }
    return false;
}

// FMV auto-skip; true when it acted this frame (the movie's end was written
// or Start was pressed).
static bool fmv_skip_step(void)
{
    if (!g_auto_skip_fmv || psx_netplay_active() || psx_selfcheck_resim_active())
        return false;
    const u32 count = mdec_get_decode_count();
    const bool xa = cdrom_xa_stream_active() != 0;
    const bool changed = count != s_fmv_skip_last_mdec;
    s_fmv_skip_last_mdec = count;
    bool act = false;
    if (changed) {
        if (xa) {
            s_fmv_skip_hold = 4;
            act = true;
        } else if (g_fmv_skip_no_xa) {
            s_fmv_skip_hold = g_fmv_skip_no_xa_hold;
            act = s_fmv_skip_hold > 0;
        } else if (s_fmv_skip_hold > 0) {
            s_fmv_skip_hold--;
        }
    } else if (s_fmv_skip_hold > 0) {
        s_fmv_skip_hold--;
        act = s_fmv_skip_hold > 0 && (xa || g_fmv_skip_no_xa);
    }
    if (!act)
        return false;
    if (g_fmv_skip_total_table != 0) {
        const u32 id = psx_read_byte((u32)g_fmv_skip_movie_id);
        psx_write_half((u32)g_fmv_skip_total_table + 2 * id, (u16)g_fmv_skip_end_total);
    } else {
        __wrap_sio_set_pad_state_slot(0, 0xFFF7);
    }
    return true;
}

void adaptive_view_aspect(int w, int h, u32 max_num, u32 max_den, int* num, int* den)
{
    *num = 4;
    *den = 3;
    if (w <= 0 || h <= 0 || (long long)(w - 1) * 3 <= (long long)h * 4)
        return;
    *num = (int)max_num;
    *den = (int)max_den;
    if ((long long)w * max_den < (long long)h * max_num) {
        const int g = std::gcd(w, h);
        *num = w / g;
        *den = h / g;
    }
}

// The adaptive view follows the window: 4:3 until the window is wider, then
// its own shape up to the widest aspect a mod allowed.
// Samples the interpreter's work for a capture snapshot, then lets the
// provider commit at most one published module and collect a finished run.
static void overlay_frame_step(void)
{
    const u64 capture_start = runtime_perf_now();
    overlay_autocapture_tick();
    runtime_perf_section_end(capture_start, runtime_perf_autocapture_ticks());
    const u64 poll_start = runtime_perf_now();
    code_provider_active()->poll_main();
    runtime_perf_section_end(poll_start, runtime_perf_provider_poll_ticks());
}

static void adaptive_view_step(void)
{
    if (!g_ws_adaptive_view || !sdl_window)
        return;
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    if (w <= 0 || h <= 0)
        return;
    int num = 4, den = 3;
    adaptive_view_aspect(w, h, g_ws_adaptive_max_num, g_ws_adaptive_max_den, &num, &den);
    if (num == g_video_aspect_num && den == g_video_aspect_den)
        return;
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    gl_renderer_set_display_aspect(num, den);
    if (sdl_renderer)
        window_set_logical_size(num, den);
    refresh_widescreen_projection();
}

HostFrameResult sdl_vblank_present_body(void)
{
    HostFrameResult result{false, false, -1};
    bool presented = false, turbo = false, paced = false, acted = false;
    psx_scheduler_top_level_resume_clear();

    debug_server_set_fmv_quiet(mdec_recently_active(2));
    debug_server_wait_if_paused();
    debug_server_poll();
    debug_server_record_frame();
    debug_server_check_watchpoints();
    result.input_override = debug_server_get_input_override();

    runtime_perf_frame_begin();
    runtime_perf_diag_tick();
    fps_readout_frame();
    stack_profile_note((u32)s_frame_count, stack_used_kb());

    if (!g_headless) {
        frame_input_poll_events();
        frame_input_pad_hotkeys();
        psx_rewind_note_frame();
        psx_rewind_present_tick(SDL_GetTicks());
        if (savestate_menu_open) {
            savestate_menu_host_pause_loop();
            frame_input_latch_pad_hotkeys();
        }
        if (psx_rewind_is_open()) {
            frame_input_rewind_browser();
            frame_input_latch_pad_hotkeys();
        }
    }

    // Pads.
    const bool multitap_pads = g_offline_pad_count > 2 && !sio_get_multitap();
    if (multitap_pads && fntrace_is_game_started()) {
        sio_set_multitap(1);
        if (sio_pad_on_multitap(0) && !sio_get_multitap_analog()) {
            sio_set_pad_config_capable(0, 0);
            sio_set_pad_analog(0, 0, 128, 128, 128, 128);
        }
    }
    if (!psx_selfcheck_replay_input())
        sample_pads(result.input_override);
    psx_selfcheck_finish_frame(multitap_pads);
    if (!g_headless)
        frame_input_rumble();

    latency_ring_frame_begin();
    if (!psx_netplay_active() && !psx_selfcheck_resim_active())
        cdrom_savestate_boost_vblank();

    // CD loads and the turbo they allow.
    const bool loading = fntrace_is_game_started() && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
    const bool load_turbo = load_turbo_step(loading);
    turbo = psx_bios_hle_boot_turbo_active() || load_turbo;
    const int read = cdrom_data_read_active() ? 1 : 0;
    if (read != s_prev_read || (int)loading != s_prev_loading || (int)turbo != s_prev_turbo) {
        load_transition_commit(SDL_GetTicks(), (u32)(s_load_run < 0xFFFF ? s_load_run : 0xFFFF), read, loading, turbo);
        s_prev_read = read;
        s_prev_loading = loading;
        s_prev_turbo = turbo;
    }
    acted = fmv_skip_step();

    if (!psx_netplay_active() && !psx_selfcheck_resim_active()) {
        audio_trace_note_frame((u32)s_frame_count);
        sdl_audio_update(acted, turbo && g_turbo_audio_sink_enabled);
    }

    // The closing step runs after every vblank, presented, skipped or held.
    const auto finish = [&](bool skipped) {
        result.skipped = skipped;
        runtime_perf_frame_end();
        post_load_probe_on_vblank(turbo, presented);
        return result;
    };
    if (g_headless) {
        // Nothing is shown, but the frame counts as presented for the overlay system.
        overlay_frame_step();
        return finish(true);
    }
    if (sdl_window)
        refresh_host_display_cadence(0, 0);
    if (debug_server_turbo_enabled())
        return finish(true);

    // Fast forward and the present dividers.
    const bool focused = !sdl_window || (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS);
    const bool ff = (focused && host_keymap_down(HOTKEY_TURBO, pad_input_raw_keyboard_state(), SDL_GetModState())) ||
                    g_manual_turbo_latched || hotkey_pad_binding_down(g_hotkey_pad_fast_forward);
    if (ff) {
        if (!fast_forward_step(&s_frame_pacer))
            return finish(true);
        paced = true;
    } else {
        fast_forward_idle();
    }
    if (turbo) {
        g_turbo_loads_frames++;
        if (g_turbo_load_wall_multiplier > 1 && g_frame_period_ms > 0.0) {
            runtime_perf_paced_wait(&s_frame_pacer, g_frame_period_ms / g_turbo_load_wall_multiplier);
            latency_ring_mark(1);
            paced = true;
        }
        s_turbo_present_skip = (s_turbo_present_skip + 1) % 30;
        if (s_turbo_present_skip != 0)
            return finish(true);
    }
    if (acted) {
        s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % 30;
        if (s_fmv_skip_present_skip != 0)
            return finish(true);
    }

    const bool pace_here = !paced && g_frame_period_ms > 0.0 && !psx_netplay_active() && !psx_selfcheck_resim_active();
    const auto pace = [] { runtime_perf_paced_wait(&s_frame_pacer, g_frame_period_ms); };
    // With frame blending on, the frame's present paces itself when blending
    // shows it; a frame whose present took another way (a blank display, a
    // picture staged on the CPU, no drawable, none at all) waits after it.
    const bool blending = g_gl_active && g_frame_interpolation;
    const u64 blend_paced = blending ? gl_renderer_interpolation_paced_presents() : 0;
    const auto pace_unless_blended = [&] {
        if (!pace_here || !blending)
            return;
        if (gl_renderer_interpolation_paced_presents() == blend_paced)
            pace();
        else
            frame_pacer_restart(&s_frame_pacer, g_frame_period_ms); // the next unblended frame waits a period from here
    };

    // Pacing, and a fresh input sample right after the wait.
    if (!psx_netplay_active() && !psx_selfcheck_resim_active()) {
        if (pace_here && !blending)
            pace();
        latency_ring_mark(1);
        if (g_low_latency_input && !psx_selfcheck_input_locked()) {
            SDL_GameControllerUpdate();
            SDL_PumpEvents();
            int mash = 0;
            if (result.input_override >= 0) {
                apply_input_override_to_sio(result.input_override);
            } else if (psx_selfcheck_mash_override(&mash) == 1) {
                result.input_override = mash;
                apply_input_override_to_sio(mash);
            } else {
                sample_pad_into_sio();
            }
            latency_ring_restamp_input();
        }
    }

    mod_run_frame_hooks();

    adaptive_view_step();
    if (gpu_depth24_present_hold_tick() == 1) {
        pace_unless_blended();
        return finish(false);
    }
    // A wide aspect engages once the game has started (the BIOS intro stays 4:3).
    if (g_ws_engaged) {
        refresh_widescreen_projection();
    } else if (fntrace_is_game_started()) {
        g_ws_engaged = 1;
        g_ws_projection_mode = -1;
        refresh_widescreen_projection();
    }
    present_display_frame();
    pace_unless_blended();
    presented = true;
    netplay_note_present();
    overlay_frame_step();
    return finish(false);
}

void sdl_vblank_present(void)
{
    shutdown_on_stop_signal();
    sdl_vblank_present_body();
    psx_selfcheck_flush_load();
}

void host_frame_reset_for_boot(void)
{
    frame_input_reset();
    s_frame_pacer.next = 0;
    s_load_run = s_release_run = 0;
    s_prev_read = s_prev_loading = s_prev_turbo = -1;
    s_fmv_skip_last_mdec = 0;
    s_fmv_skip_hold = 0;
    s_turbo_present_skip = s_fmv_skip_present_skip = 0;
    g_turbo_loads_frames = 0;
}
