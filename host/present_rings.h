// The present and load-transition rings the debug server reads, and present
// shots: a screenshot of exactly what the next present shows.
#pragma once

#include <cstdio>

#include "runtime/psx_runtime.h"

struct PresentRingEntry {
    u32 frame;
    u16 width, height, staged_width, nw_extra;
    u8 kind, fallback, game_mode, native43; // kind: 0 blank, 1 native43, 2 wide, 3 canonical
    s32 tag_age;
    u16 gte_verts, overhang;
};
static_assert(sizeof(PresentRingEntry) == 24);

struct LoadTransitionEntry {
    u32 frame, host_ms;
    u16 load_run;
    u8 read, load, turbo, pad[3];
};
static_assert(sizeof(LoadTransitionEntry) == 16);

constexpr u32 kPresentRingSize = 4096;
constexpr u32 kLoadTransitionRingSize = 512;

PresentRingEntry* present_ring_commit(u8 kind, u16 width, u16 height, u16 staged_width);
u64 present_ring_total(void);
int present_ring_get(u64 seq, PresentRingEntry* out);
// "blank", "native43", "wide", "canonical", "?" beyond.
const char* present_kind_name(u8 kind);

void load_transition_commit(u32 host_ms, u32 load_run, int read, int load, int turbo);
u64 load_transition_total(void);
int load_transition_get(u64 seq, LoadTransitionEntry* out);

// 1 when queued. Only a plain file name is accepted (written in the working
// directory): separators, "." and ".." are refused with 0, as are headless runs.
int present_shot_request(const char* name);
int present_shot_take(char* buf, int size);
// 1 while a shot waits for the next present (which must then be drawn).
int present_shot_pending(void);
void present_shot_done(int ok);
u32 present_shot_seq(void);
u32 present_shot_ok(void);
// Writes w x h packed RGB as PNG to path, whole or not at all (a link there is
// replaced, not followed); 1 when it is in place.
int present_shot_write_png(const char* path, const u8* rgb, u32 w, u32 h);

void present_rings_reset_for_tests(void);
