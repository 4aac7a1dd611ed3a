// The main function: every start-up stage in its fixed order, every failure
// exit, the hand-off of the CPU record to the scheduler, and the exit path
// when the guest's top-level dispatch returns. There is no host main loop:
// after start-up the guest drives the host through the vblank callback.

#include "host/startup.h"

#include "host/debug_present_commands.h"
#include "host/window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "common/env.h"
#include "common/plain_name.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/text_xlate.h"
#include "debug/diagnostics.h"
#include "host/present.h"
#include "devices/audio_trace.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gte/gte.h"
#include "host/boot_settings.h"
#include "host/fast_forward.h"
#include "host/audio_out.h"
#include "host/host_frame.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "debug/debug_calls.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "host/host_keymap.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "host/overlay_module_query.h"
#include "mods/mod_runtime.h"
#include "overlay/overlay_hooks.h"
#include "overlay/overlay_setup.h"
#include "runtime/bios_backend.h"
#include "runtime/cycles.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/icache.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/precise_slice.h"
#include "runtime/root_counters.h"
#include "runtime/scheduler.h"
#include "savestate/netplay.h"

namespace fs = std::filesystem;

// Boots so far in this process; 2 or more would be a rematch.
static int s_emu_session;
// The exit handlers are registered once per process.
static bool s_exit_handlers_registered;
// Owned by the main function for the whole run: the scheduler, the memory
// map, the interrupt controller and the debug server keep pointers to it.
static CPUState s_cpu;
// g_active_config_path points here.
static std::string s_active_config_path;

void startup_reset_for_tests() { s_emu_session = 0; }

// Every exit-1 path: the service threads must not outlive main's return.
static int startup_failed()
{
    startup_stop_service_threads();
    return 1;
}

bool write_exit_trace(const CPUState& cpu, const char* path)
{
    std::FILE* f = plain_file_open_write(path);
    if (!f)
        return false;
    const u64 seq = g_fntrace_seq;
    std::fprintf(f,
                 "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
                 "  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
                 cpu.pc, cpu.gpr[31], cpu.gpr[29], (unsigned long long)seq);
    const u64 count = seq < 128 ? seq : 128;
    for (u64 n = seq - count; n < seq; n++) {
        const FntraceRecord& r = g_fntrace_ring[n & (FNTRACE_RING_SIZE - 1)];
        std::fprintf(f,
                     "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                     (unsigned long long)n, r.frame, r.target, r.ra, r.sp, r.a0, r.a1, n + 1 < seq ? "," : "");
    }
    std::fprintf(f, "  ],\n  \"stack\": [\n");
    const u32 base = (cpu.gpr[29] - 64u) & ~3u;
    for (u32 i = 0; i < 40; i++) {
        const u32 addr = base + 4 * i;
        const u32 val = cpu.read_word ? cpu.read_word(addr) : 0;
        std::fprintf(f, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val, i + 1 < 40 ? "," : "");
    }
    std::fprintf(f, "  ]\n}\n");
    std::fclose(f);
    return true;
}

// The guest returned: the exit trace, the optional halt, the teardown.
static int exit_after_guest_returned(const CPUState& cpu)
{
    (void)psx_return_to_lobby_requested();
    write_exit_trace(cpu, "psx_cps_exit_trace.json");
    if (env_set_not_0("PSX_EXIT_HALT"))
        psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
    std::printf("quorvalin runtime: execution completed, PC=0x%08X\n", cpu.pc);
    std::printf("quorvalin runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu "
                "exit_pc=0x%08X reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken,
                (unsigned long long)g_dirty_ram_insns_run, g_slice_exit_pc, (unsigned)g_slice_exit_reason,
                (unsigned)g_slice_exit_iter, (unsigned)g_slice_exit_dispatchable, (unsigned)g_slice_exit_dirty,
                (unsigned)g_slice_exit_in_text, (unsigned)g_slice_exit_want);
    shutdown_runtime();
    window_tear_down();
    SDL_Quit();
    return 0;
}

int quorvalin_main(int argc, char** argv)
{
    // The overlay recompiler asks which module folder this build reads; no run.
    if (argc >= 2 && std::strcmp(argv[1], "--overlay-module-dir") == 0)
        return overlay_module_query(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 512);
    std::setvbuf(stderr, nullptr, _IOLBF, 512);
    std::fprintf(stderr, "quorvalin: main() entered\n");
    std::fflush(stderr);
    psx_crash_trace_install_handlers();
    shutdown_take_stop_signals();
    debug_set_stack_profile_writer(stack_profile_json);
    debug_set_audio_out_stats(psx_audio_out_stats);

    StartupContext ctx;
    ctx.arg_store.reserve((size_t)(argc > 0 ? argc : 0));
    psx_netplay_config_defaults(&ctx.netplay_config);
    psx_netplay_apply_env(&ctx.netplay_config);
    launcher_settings_reset();
    boot_settings_reset();
    const CommandLineVerdict verdict = parse_command_line(ctx, argc, argv);
    if (verdict != CommandLineVerdict::run) {
        // --help and a refused word are no run: nothing to report of it.
        psx_crash_trace_skip_exit_report();
        return verdict == CommandLineVerdict::help ? 0 : 2;
    }
    if (env_set_not_0("PSX_HEADLESS"))
        g_headless = 1;
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    const fs::path exe_dir = exe_dir_from_argv(argv0);

    // game.toml carries command lines, so it is never taken from the working
    // folder or above it: the option's path, or the program's folder. An option
    // that resolves nowhere keeps its text for the loader to report.
    std::string game_path = resolve_game_config_path(ctx.game_path, argv0).string();
    if (game_path.empty() && ctx.game_path)
        game_path = ctx.game_path;
    ctx.game_toml = game_path;
    s_active_config_path = game_path;
    g_active_config_path = game_path.empty() ? nullptr : s_active_config_path.c_str();
    ctx.game_path = g_active_config_path;

    if (!game_path.empty()) {
        try {
            apply_game_config(ctx, QuorvalinV4::load_game_config(game_path));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quorvalin: failed to load --game %s: %s\n", game_path.c_str(), e.what());
            return startup_failed();
        }
        std::printf("quorvalin: loaded game config %s (%s, %s)\n", game_path.c_str(), ctx.game_name.c_str(),
                    ctx.game_id.c_str());
    }
    if (!ctx.game_name.empty())
        g_launcher_game_name = ctx.game_name;

    apply_user_settings(ctx, exe_dir / "settings.toml");
    apply_mod_owned_clamps();
    apply_env_overrides();
    if (!resolve_memcard_dir(ctx, exe_dir))
        return startup_failed();
    if (!game_path.empty())
        QuorvalinV4::game_options_startup(game_path, ctx.game_id, ctx.memcard_dir);

    std::string error;
    if (!QuorvalinV4::mod_runtime_initialize(exe_dir / "mods", ctx.game_id, ctx.entry_pc, ctx.exe_path, &error))
        std::fprintf(stderr, "quorvalin: mods unavailable: %s\n", error.c_str());

    if (ctx.have_game_config && ctx.overlay_cache) {
        OverlaySetupArgs args;
        args.project_root = ctx.project_root;
        args.exe_dir = exe_dir;
        args.argc = argc;
        args.argv = argv;
        args.game_id = ctx.game_id;
        args.config_hash = ctx.overlay_config_hash;
        args.backend = ctx.overlay_backend;
        args.native_block = ctx.overlay_native_block;
        if (ctx.has_autocompile_cmd)
            args.autocompile_cmd = ctx.autocompile_cmd;
        if (ctx.has_autocompile_cmd_tcc)
            args.autocompile_cmd_tcc = ctx.autocompile_cmd_tcc;
        args.capture_history = ctx.overlay_capture_history;
        args.capture_persist_dir = ctx.overlay_capture_persist_dir;
        args.game_path = game_path;
        std::exception_ptr thrown;
        std::thread setup([&] {
            try {
                overlay_setup_run(args, &thrown);
            } catch (...) {
                thrown = std::current_exception();
            }
        });
        setup.join();
        if (thrown) {
            try {
                std::rethrow_exception(thrown);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "quorvalin: overlay cache init failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "quorvalin: overlay cache init failed: %s\n", "unknown exception");
            }
            return startup_failed();
        }
    }

    // Without a BIOS nothing boots: no disc is asked for, and the launch ends after the mod step.
    const fs::path bios = resolve_bios_for_runtime(ctx.bios_arg, argv0, ctx.bios_explicit);
    if (!bios.empty() && (!game_path.empty() || ctx.disc_arg || !ctx.disc_path.empty())) {
        ctx.disc_path = resolve_disc_for_runtime(ctx.disc_path, ctx.disc_arg, ctx.game_id, argv0);
        if (!game_path.empty() && ctx.disc_path.empty()) {
            std::fprintf(stderr, "quorvalin: no disc image selected; exiting.\n");
            return startup_failed();
        }
    }
    // With nothing chosen, the shipped sample BIOS boots the sample disc shipped with it.
    if (!bios.empty() && game_path.empty() && ctx.disc_path.empty() && !(ctx.disc_arg && *ctx.disc_arg)) {
        ctx.disc_path = builtin_sample_disc(bios);
        if (!ctx.disc_path.empty())
            std::printf("quorvalin: no disc given; using the built-in sample disc %s\n", ctx.disc_path.c_str());
    }
    // The sample BIOS with its own disc, or none (the EXE in its ROM), however chosen.
    std::error_code same_ec;
    const fs::path sample_disc = bios.empty() ? fs::path() : builtin_sample_disc(bios);
    const bool builtin_sample =
        game_path.empty() && (ctx.disc_path.empty() || (!sample_disc.empty() &&
                                                         fs::equivalent(normalize_disc_path_for_launch(ctx.disc_path),
                                                                        normalize_disc_path_for_launch(sample_disc),
                                                                        same_ec)));
    note_mounted_disc(ctx);

    // The plan is committed for the disc that is mounted, so it comes after
    // every choice of disc (command line, settings, cache, the player).
    const bool netplay = ctx.netplay_config.enabled != 0;
    if (netplay) {
        if (!QuorvalinV4::mod_runtime_clear_for_netplay(&error)) {
            std::fprintf(stderr, "quorvalin: cannot clear mods for netplay: %s\n", error.c_str());
            return startup_failed();
        }
    } else if (!QuorvalinV4::mod_runtime_commit(ctx.disc_path, &error)) {
        std::fprintf(stderr, "quorvalin: cannot launch with selected mods: %s\n", error.c_str());
        return startup_failed();
    }
    apply_mod_plan_choices(ctx, netplay);
    // The command line has the last word, over what the mods chose too.
    text_xlate_set_language(ctx.language.c_str());
    apply_cli_overrides(ctx, exe_dir);
    if (bios.empty()) {
        std::fprintf(stderr, "quorvalin: no BIOS selected; exiting.\n");
        return startup_failed();
    }
    std::string mounted = ctx.disc_path.string();
    if (const fs::path& derived = QuorvalinV4::mod_runtime_effective_disc_path(); !derived.empty()) {
        std::printf("quorvalin: stock disc remains %s; mounting private mod cache %s\n", ctx.disc_path.c_str(),
                    derived.c_str());
        mounted = derived.string();
    }

    const bool rematch = s_emu_session >= 1 && s_emu_session <= 0x7FFFFFFE;
    s_emu_session++;
    const char* suffix = rematch ? " (rematch)" : "";
    std::printf("quorvalin runtime: loading BIOS from %s%s\n", bios.c_str(), suffix);

    psx_cycles_reset_for_boot();
    starvation_ring_reset();
    host_frame_reset_for_boot();
    gpu_vblank_clear_deferred_present();
    psx_netplay_cold_reset();
    s_frame_count = 0;
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    g_call_unit_depth = 0;
    g_psx_dispatch_depth = 0;

    std::vector<u8> bios_image; // the checked bytes are the ones loaded
    if (!validate_bios_for_launch(bios, &bios_image)) {
        std::fprintf(stderr, "quorvalin: BIOS activate failed for %s%s\n", bios.c_str(), suffix);
        return startup_failed();
    }
    if (s_emu_session >= 2) {
        std::printf("quorvalin: rematch BIOS activated id=%s bundled=%d deliver_event_ret=0x%x shell_entry=0x%x\n",
                    psx_bios_image.name ? psx_bios_image.name : "?", (int)psx_bios_image.shipped,
                    psx_bios_image.event_return_anchor, psx_bios_image.shell_entry);
        std::fflush(stdout);
    }
    memory_init_rom(bios_image.data(), bios_image.size());

    boot_renderer_and_gpu(netplay);
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
    boot_player1_pad(ctx, netplay);
    spu_shadow_set_enabled(g_audio_spu_hq);
    if (g_audio_spu_hq)
        std::printf("quorvalin: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();
    if (!boot_mount_disc(mounted))
        return startup_failed();
    const u32 game_entry = boot_disc_setup(ctx, mounted);
    boot_memory_cards(ctx);

    if (s_emu_session < 2) {
        if (!s_exit_handlers_registered) {
            s_exit_handlers_registered = true;
            std::atexit(memcard_flush_all);
            std::atexit(game_options_save_now);
        }
        debug_present_commands_install();
        debug_server_init(ctx.debug_port);
        freeze_heartbeat_watch_present(present_slow_count_ptr(), &g_present_vsync_disabled);
        freeze_heartbeat_start("psx-runtime");
        startup_note_service_threads_started();
    }
    if (game_entry)
        fntrace_set_game_range(game_entry, 0);

    audio_trace_init();
    // SDL with the gamepads, then the audio device, then the window and its
    // renderer. The first step turns the run headless when there is no display.
    if (!g_headless && !boot_input_bring_up(ctx, argv0))
        return startup_failed();
    if (!g_headless) {
        psx_audio_out_open(g_audio_freq);
        if (!window_bring_up(ctx.window_title.c_str(), argv0))
            return startup_failed();
        window_print_cadence();
    }
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    sdl_audio_pump_midframe();
    if (g_headless)
        std::printf("quorvalin: headless frontend enabled\n");
    gpu_set_vblank_callback(sdl_vblank_present);

    if (netplay && !boot_netplay_checks(ctx, mounted))
        return startup_failed();

    CPUState& cpu = s_cpu;
    std::memset(&cpu, 0, sizeof cpu);
    // LZCR as the GTE holds it for LZCS 0 (32), as any loaded state has it:
    // the record and its digests then match a state saved at once and loaded.
    gte_canonicalize_cpu_state(&cpu);
    cpu.pending_load_reg = PSX_NO_REG;
    psx_icache_reset();
    cpu.read_word = psx_read_word;
    cpu.write_word = psx_write_word;
    cpu.read_half = psx_read_half;
    cpu.write_half = psx_write_half;
    cpu.read_byte = psx_read_byte;
    cpu.write_byte = psx_write_byte;
    boot_bios_plan(ctx);
    cpu.pc = 0xBFC00000u;
    cpu.cop0[12] = 0x00400000u;

    std::error_code ec;
    if (fs::is_regular_file(exe_dir / "config.ini", ec))
        host_keymap_load((exe_dir / "config.ini").c_str());
    else if (fs::is_regular_file("config.ini", ec))
        host_keymap_load("config.ini");
    else
        host_keymap_load(nullptr);
    // The built-in sample has no game.toml: the entry of its executable names
    // its states. Another disc without one has none (nothing would tell its
    // states from the sample's).
    const u32 state_entry = ctx.entry_pc ? ctx.entry_pc : builtin_sample ? game_entry : 0;
    if (state_entry)
        boot_savestates(ctx, state_entry, netplay);

    psx_netplay_bind_guest_saves();
    memory_set_sr_ptr(&cpu.cop0[12]);
    psx_irq_set_cause_ptr(&cpu.cop0[13]);
    debug_server_set_cpu(&cpu);
    psx_netplay_bind_cpu(&cpu);
    psx_selfcheck_init(&cpu, memory_get_bios_checksum(), state_entry);

    std::printf("quorvalin runtime: executing from PC=0x%08X\n", cpu.pc);
    std::printf("quorvalin: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    std::fflush(stdout);
    boot_developer_traces();

    psx_scheduler_run(&cpu);
    return exit_after_guest_returned(cpu);
}
