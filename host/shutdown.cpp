// Shutdown: the modules that hold threads, files or devices stop in a fixed
// order. Window close ends the process from inside the guest's call stack,
// so what must happen at exit is here or in the exit handlers.

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "debug/diagnostics.h"
#include "devices/memcard.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "debug/debug_control.h"
#include "debug/debug_server.h"
#include "host/audio_out.h"
#include "host/pad_input.h"
#include "host/startup.h"
#include "host/window.h"
#include "overlay/overlay_hooks.h"
#include "savestate/netplay.h"
#include "savestate/savestate_hooks.h"

static bool s_service_threads_started;

void startup_note_service_threads_started() { s_service_threads_started = true; }

void startup_stop_service_threads()
{
    if (!s_service_threads_started)
        return;
    s_service_threads_started = false;
    debug_server_shutdown();
    freeze_heartbeat_stop();
}

void shutdown_runtime()
{
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    psx_audio_out_close();
    close_player(g_players[0]); // stops a running rumble first
    debug_server_shutdown();
    // The heartbeat would otherwise still read the main thread while static destructors run.
    freeze_heartbeat_stop();
    s_service_threads_started = false;
}

// The crash handlers catch SIGINT, SIGTERM and SIGHUP and only note the
// first one; this is what the host frame or a debug poll then runs, on the
// emulation thread: the teardown, then exit, so that the exit handlers save
// game options and memory cards and write the last-run report.
static void end_run_on_stop_signal(int sig, int code)
{
    const char* name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
    std::printf("quorvalin: %s received; shutting down\n", name);
    std::fflush(stdout);
    shutdown_runtime();
    std::exit(code);
}

void shutdown_take_stop_signals()
{
    psx_crash_trace_set_stop_handler(end_run_on_stop_signal);
    debug_server_set_quit_teardown(shutdown_runtime);
}

void shutdown_on_stop_signal() { psx_crash_trace_act_on_stop(); }

void netplay_soft_exit(const char* origin)
{
    psx_crash_trace_set_exit_origin(origin);
    psx_netplay_shutdown();
    shutdown_runtime();
    std::exit(0);
}
