// Evidence preservation and periodic autocapture: when capture snapshots are
// taken and what follows them.
//  - Before a CD-ROM DMA block overwrites pages in which code ran, their
//    evidence is snapshotted for the background preserve writer and cleared.
//  - Once per presented frame the tick samples the interpreter's work on code
//    no native function covers; enough of it takes a snapshot of every
//    executed page, writes it on its own thread, then asks the code provider
//    for a recompiler run, backing off when runs bring no new functions.
//  - Completed DMA blocks are kept in a registry of their bytes.
// Everything here runs on the main thread except the two writer threads.
#pragma once

#include <cstdint>

#include "overlay/autocompile.h"
#include "runtime/psx_runtime.h"

// overlay_capture_before_dma / overlay_capture_on_dma and the shut-down pair
// are declared in overlay_hooks.h.
int overlay_capture_count(void);
u32 overlay_capture_get_region_crc(u32 offset, u32 size);
// 1 when the preserve writer thread runs (started when missing).
int preserve_writer_start(void);
// Entries waiting in the preserve queue (the one being written excluded).
int overlay_preserve_queue_length(void);
// The writer holds at most this many snapshots (queued or being written);
// past that a new one is written at once, on the caller's thread.
inline constexpr int kPreserveQueueMax = 4;

void overlay_autocapture_set_enabled(int on);
void overlay_autocapture_tick(void);

// Getters for the debug server; null outputs are skipped.
void overlay_autocapture_get_status(u32* enabled, int* triggers, u64* dispatch_delta);
u64 overlay_autocapture_last_insns_delta(void);
void overlay_autocapture_get_futility(int* multiplier, int* futile_count);
const char* overlay_autocapture_gate_name(void);
u64 overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(int* active, int* write_state, int* job_present, int* job_retries,
                                   int* signature_pending, int* request_attempts);

// The delay in frames after the n-th failed write or refused request.
u32 overlay_autocapture_retry_delay(u32 failures);

// ---- seams ----
// The millisecond clock (null: the monotonic clock) and the provider asked
// for runs (null: the active code provider).
void overlay_autocapture_set_clock(uint64_t (*now_ms)(void));
void overlay_autocapture_set_provider(const CodeProvider* provider);
// The preserve writer's back-off wait, on its thread (null: a real sleep).
void overlay_preserve_set_sleep(void (*sleep_ms)(u32 ms));
// Joins every writer and forgets the state, the registry and the queue.
void overlay_autocapture_reset_for_test(void);
// The next snapshot frame and time (for the rate and back-off).
void overlay_autocapture_next_snapshot(u64* frame, u64* ms);
