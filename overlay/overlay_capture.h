// Overlay capture files: what the guest executed in RAM, written as evidence
// for the outside recompiler. A snapshot copies guest RAM and the executed
// and dispatch-entry bitmaps; its file holds one record per run of 4 KiB
// pages with executed code, replaces "overlay_captures.json" by rename, is
// kept by content in the history folder beside it and, with durable history
// on, copied into the persist folder and announced in the history log.
// Snapshots are taken on the emulation thread; writes and commits may run on
// any thread (one commit at a time).
#pragma once

#include "runtime/psx_runtime.h"

// One snapshot; its four buffers are separate heap blocks freed with it.
struct CaptureSnapshot {
    u8* ram;            // 2 MiB copy of guest RAM
    u8* dispatch_bits;  // 64 KiB: bit (offset / 4) for each dispatch-entry word
    u8* exec_bits;      // 64 KiB, the same layout for executed words
    u32* page_bits;     // one bit per 4 KiB page: the pages to write
    u32 page_words;     // u32 words of page_bits
    u64 result;         // signature of the committed file; 0 until written or on failure
    u64 sequence;       // snapshot sequence number (creation order)
    u64 retry_frame;    // a failed periodic write is not retried before this frame
    u32 retry_count;    // failed periodic write attempts
};

// The capture file's path; null or empty means "overlay_captures.json". A
// path of 768 bytes or more is refused (0, with a line on standard error).
int overlay_capture_set_path(const char* path);
const char* overlay_capture_path(void);
// The capture path "<dir>/overlay_captures.json" ("." for null).
void overlay_capture_set_out_dir(const char* dir);
void overlay_capture_init(const char* dir);
void overlay_capture_set_enabled(int on);
int overlay_capture_enabled(void);
// Capturing starts once (at the first completed DMA block after the game
// started) and stays on; no snapshot is written before.
void overlay_capture_set_active(void);
int overlay_capture_active(void);
// Resets and configures durable history for the current capture path: the
// history log beside it, the game id (sanitised), a session text from the
// UTC time and the process id, and the persist folder (may be null or empty).
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id);
// overlay_capture_write_json (the shut-down and manual snapshot) is in overlay_hooks.h.

// A snapshot of [first, end) with widened page selection, and the next
// sequence number; null when memory is short.
CaptureSnapshot* capture_snapshot_create(u32 first, u32 end);
void capture_snapshot_free(CaptureSnapshot* snapshot);
// Selects the pages of [first, end) that hold executed words; widen adds one
// page on each side.
void capture_executed_pages(u32* page_bits, u32 word_count, const u8* exec_bits, u32 first, u32 end, int widen);
u64 overlay_capture_next_sequence(void);
// Writes the capture file of these pages and commits it: the signature, or 0.
u64 write_and_commit_snapshot(u32 word_count, const u32* page_bits, const u8* dispatch_bits, const u8* exec_bits,
                              const u8* ram, const char* reason, u64 sequence);

// ---- inside the overlay folder ----

// FNV-1a 64 with the capture's own offset basis over a file's bytes; 0 when
// it cannot be read.
u64 capture_file_signature(const char* path);
// Commits a written temporary capture file: history copy, latest file (unless
// a newer snapshot got there first), durable history. The signature when the
// history copy exists, else 0.
u64 capture_commit_temp(const char* temp, const char* reason, u64 sequence);
