// Guest RAM ranges that native overlay code was compiled from: their CRC-32,
// the sum of their pages' write generations, and the delay-slot rule that
// every validation of native code applies. Ranges are physical RAM offsets
// or KSEG0 addresses (the low 29 bits count); count is 1 to 16.
#pragma once

#include "runtime/psx_runtime.h"

constexpr int OVERLAY_RANGES_MAX = 16;

// The finished CRC-32 of RAM over the ranges in order (ranges that leave RAM
// count as empty).
u32 overlay_ranges_crc(const u32* starts, const u32* lens, int count);
// The sum of the page write generations over the ranges: unchanged while no
// store reached a watched page of theirs.
u32 overlay_ranges_pagegen_sum(const u32* starts, const u32* lens, int count);
// Marks the ranges' pages as watched, so that stores there bump their generations.
void overlay_ranges_watch(const u32* starts, const u32* lens, int count);
// The 4 KiB RAM pages the ranges touch, each once, in pages (room for 512); their count.
int overlay_ranges_pages(const u32* starts, const u32* lens, int count, u32* pages);

// 1 when the ranges hold only code whose control flow native code keeps: every
// jump or branch has its delay slot inside the ranges and that slot is no jump
// or branch, and there is no branch-likely, coprocessor branch or REGIMM
// other than BLTZ, BGEZ, BLTZAL and BGEZAL anywhere. 0 as well for a count
// outside 1..16, or a range unaligned, shorter than 4 bytes, or not inside the
// 2 MiB of RAM.
int ranges_delay_slots_hashed(const u32* starts, const u32* lens, int count);
