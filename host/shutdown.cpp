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

// The signal that asked for the end of the run; 0 while none has.
static volatile std::sig_atomic_t s_stop_signal;

static void on_stop_signal(int sig)
{
    if (s_stop_signal) {
        // Asked twice: the frame loop may be stuck, so end as the default action does.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    s_stop_signal = sig;
}

void shutdown_install_stop_signals()
{
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void shutdown_on_stop_signal()
{
    const int sig = s_stop_signal;
    if (!sig)
        return;
    const char* name = sig == SIGINT ? "SIGINT" : "SIGTERM";
    std::printf("quorvalin: %s received; shutting down\n", name);
    std::fflush(stdout);
    psx_crash_trace_set_exit_origin(sig == SIGINT ? "sigint" : "sigterm");
    shutdown_runtime();
    std::exit(0);
}

void netplay_soft_exit(const char* origin)
{
    psx_crash_trace_set_exit_origin(origin);
    psx_netplay_shutdown();
    shutdown_runtime();
    std::exit(0);
}
