// The main program's start-up sequence, its exit path and shutdown.
#pragma once

#include "runtime/psx_runtime.h"

// Brings the whole system up in order and runs the guest; 1 on any start-up
// failure, 0 when the guest's top-level dispatch returns.
int quorvalin_main(int argc, char** argv);

// The ordered teardown of the modules that hold threads, files or devices.
void shutdown_runtime();
// Ends a netplay session and the process (never active in this build).
void netplay_soft_exit(const char* origin);
// SIGINT, SIGTERM and SIGHUP (caught by the crash handlers): the first asks
// for a normal end at the next host frame or debug poll, through the
// teardown; a second one ends the process at once.
void shutdown_take_stop_signals();
// At the top of every host frame: after a first stop signal, the teardown,
// then exit(0), so the exit handlers save game options and memory cards.
void shutdown_on_stop_signal();
// Start-up records that the debug server and the heartbeat run; the stop
// ends them (exit-1 paths after that point, and shutdown).
void startup_note_service_threads_started();
void startup_stop_service_threads();

// psx_cps_exit_trace.json: final registers, the function-trace tail (at most
// 128 records) and 40 stack words; false when the file cannot be opened.
bool write_exit_trace(const CPUState& cpu, const char* path);

// Tests run the start-up many times in one process: forget earlier boots.
void startup_reset_for_tests();
