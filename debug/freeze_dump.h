// Freeze dumps: one file psx_freeze_dump_<backend>_<seconds>_<n>.json with a
// heartbeat sample's counters, the heartbeat ring, the trace rings, walks of
// the main thread's stack and the guest CPU. The writer allocates nothing and
// uses only open/write/close, so the crash paths can call it too.
#pragma once

#include <stddef.h>

#include "debug/freeze_heartbeat.h"

#ifdef __cplusplus
extern "C" {
#endif

// The stream a dump goes through: a fixed buffer flushed to fd.
typedef struct FreezeDumpOut {
    int fd;
    int failed; // a write failed (or fd is -1 and the text is only counted)
    size_t len;
    char* buf;
    size_t cap;
} FreezeDumpOut;

void freeze_out_write(FreezeDumpOut* o, const char* s, size_t n);
void freeze_out_puts(FreezeDumpOut* o, const char* s);
void freeze_out_printf(FreezeDumpOut* o, const char* format, ...) __attribute__((format(printf, 2, 3)));
void freeze_out_flush(FreezeDumpOut* o);

// "psx_freeze_dump_%s_%lld_%u.json"; 0 for a null buffer, no room or a name that does not fit.
int freeze_dump_format_path(char* buf, size_t size, const char* backend, long long wall, unsigned sequence);
// Writes one dump of class s_last_wedge_kind; 1 on success. Fails at once
// while another dump holds the latch.
int freeze_dump_write(const FreezeValues* v);
// One walk of the main thread as a JSON array: "[]" on the main thread
// itself, without a main thread, or when the walk does not answer in time.
void freeze_dump_main_stack_json(FreezeDumpOut* o);
// Remembers the calling thread as the main thread and readies the walk
// (backtrace loaded once, the signal handler installed).
void freeze_dump_prepare(void);
// Dumps attempted so far (the next file's number); reset for tests.
unsigned freeze_dump_sequence(void);
void freeze_dump_reset(void);
// Tests: holds (1) or frees (0) the dump latch.
int freeze_dump_latch_take(void);
void freeze_dump_latch_release(void);

// Ring exporters: each writes one JSON array, oldest entry first, at most cap
// entries; "[]" when its ring is not allocated or empty. Each returns the
// entries left out because they were being rewritten through every try.
unsigned debug_server_freeze_dump_wtrace_all_json(FreezeDumpOut* o, unsigned cap);
unsigned debug_server_freeze_dump_wtrace_json(FreezeDumpOut* o, unsigned cap);
unsigned debug_server_freeze_dump_frame_history_json(FreezeDumpOut* o, unsigned cap);
unsigned debug_server_freeze_dump_sio_pc_json(FreezeDumpOut* o, unsigned cap);
unsigned debug_server_freeze_dump_thread_trace_json(FreezeDumpOut* o, unsigned cap);
unsigned debug_server_freeze_dump_restore_trace_json(FreezeDumpOut* o, unsigned cap);
unsigned debug_server_freeze_dump_fn_entry_json(FreezeDumpOut* o, unsigned cap);
unsigned debug_server_freeze_dump_dirty_block_json(FreezeDumpOut* o, unsigned cap);

// Tests: called with the slot between an exporter's lock read and its copy.
extern void (*g_freeze_slot_read_hook)(const void* slot);

#ifdef __cplusplus
}
#endif
