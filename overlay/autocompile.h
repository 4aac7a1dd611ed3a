// The code provider: produces missing overlay modules while the game runs by
// starting the outside recompiler as a child process. The child announces
// each finished module on its standard output ("PSX_SHARD_PUBLISHED <path>")
// and ends with a summary ("PSX_SHARD_RESULT ok=.. failed=.. skipped=..");
// a worker thread prepares each announced module and the main thread commits
// one per frame through the overlay loader. Failed runs back off
// exponentially; three in a row report the runner once as broken.
//
// Around it: the choice of compiler backend, the probe for a compiler on
// PATH, the checks made when a command is configured, the degraded reason
// they leave behind and the status object of the debug server.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "overlay/overlay_hooks.h" // autocompile_shutdown, autocompile_degraded_reason

// One record of a name and four operations. The one instance is named "gcc"
// whichever backend is in use.
struct CodeProvider {
    const char* name;
    int (*configured)(void);
    int (*request)(void);
    int (*busy)(void);
    void (*poll_main)(void);
};

// Resolves the backend and makes the gcc provider the active one.
void code_provider_init(const char* backend, int gcc_toolchain);
const CodeProvider* code_provider_active(void); // never null

// ---- the runner ----

// Sets the recompiler command (split into words, run without a shell) and
// the child's working folder (null or empty: inherit). A command of 4096
// bytes or more or a folder of 512 or more is refused with a degraded reason
// and leaves the provider unconfigured. A non-empty command is checked at
// once: its program and its --recompiler and --runtime-include paths.
void autocompile_configure(const char* cmd, const char* cwd);
// The cache root and the capture file handed to the child; a text of 512
// bytes or more is refused like a long command.
void autocompile_set_cache_paths(const char* cache_dir, const char* captures);
int autocompile_configured(void);
int autocompile_busy(void);   // a run is going or not yet collected
int autocompile_request(void); // 1 when a child was started
// Main-thread step, once per presented frame: commits at most one prepared
// module, and collects a finished run (rescan, success or back-off).
void autocompile_poll_main(void);
// autocompile_shutdown (overlay_hooks.h) stops the child's whole process
// group and both threads and returns the previous state.

// ---- backend and diagnostics ----

enum { OVERLAY_BACKEND_AUTO = 0, OVERLAY_BACKEND_GCC = 1, OVERLAY_BACKEND_TCC = 3, OVERLAY_BACKEND_AUTO_NO_GCC = 4 };
// The configured name ("gcc", "tcc", "auto-no-gcc", else auto), overridden by
// a recognised PSX_OVERLAY_BACKEND: 1 (gcc) or 3 (tcc), stored as the last.
int overlay_backend_resolve(const char* configured, int gcc_toolchain);
const char* overlay_backend_name(int code);
int overlay_backend_active(void);
// 1 when gcc, cc or clang is an executable in a folder of PATH; the first
// answer stays for the process.
int autocompile_toolchain_available(void);
// The configure-time checks on the command (the runner calls them).
void autocompile_report_interpreter(void);
void autocompile_check_path_args(void);
// Keeps the first reason of the process (at most 599 characters).
void autocompile_set_degraded(const char* format, ...) __attribute__((format(printf, 1, 2)));
// After a failed run: from the third in a row, prints once the last output.
void autocompile_report_broken_once(void);
// The status object of "autocompile_status"; the snprintf result.
int autocompile_status_json(char* buf, int size);

// ---- test seams ----

// The millisecond tick the back-off is measured on (null: the monotonic clock).
void autocompile_set_clock(uint64_t (*now_ms)(void));
// Forgets every run, count, reason and the configuration.
void autocompile_reset_for_test(void);
// Makes provider the active one (null: the gcc provider again).
void code_provider_set_active_for_test(const CodeProvider* provider);
