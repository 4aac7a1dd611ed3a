// The card read summary: one record for each of the first 32 memory-card
// sector reads since start or reset (later reads are ignored, nothing wraps),
// and the card data-write capture: each card data byte the guest reads arms a
// one-shot watch, and the next RAM store whose low byte equals it is recorded
// in a ring of 4096, so a save-loading bug shows where each byte went.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CARD_READ_SUMMARY_CAP 32
#define CARD_DATA_WRITES_CAP 4096

typedef struct CardReadSummary {
    u64 seq;
    u64 cycle;    // guest cycles at the end of the read
    u32 func;     // g_debug_current_func_addr
    u32 store_pc; // g_debug_last_store_pc
    u16 sector;
    u8 slot, cmd, checksum;
    u8 data_idx; // data bytes transferred (128 for a whole sector)
    u32 dest;    // guest RAM destination, 0 until set
    u8 data[16]; // the first 16 data bytes
} CardReadSummary;

// From the card protocol when a sector read ends; data may be null.
void card_read_summary_record(int slot, u8 command, u16 sector, u8 checksum, int data_index, const u8* data);
// The newest record's destination; nothing without a record.
void card_read_summary_set_dest(u32 dest);
// Records held (0..32); the table through out when it is not null.
int card_read_summary_get(const CardReadSummary** out);
void card_read_summary_reset(void);

typedef struct CardDataWrite {
    u64 seq;
    u64 cycle;
    u32 addr; // RAM offset
    u32 store_pc, func, value;
    u16 mc_state; // card context when the watch was armed
    u8 mc_idx;
    u8 width; // 1, 2 or 4
    u8 slot;
} CardDataWrite;

// Set while the watch is armed: the RAM store path calls the check only then.
extern int g_card_data_watch_armed;
// Arms (or re-arms) the watch for the next store of this byte.
void card_data_writes_arm(u8 byte, int card_state, int data_index, int slot);
// The store hook: 1 when the store matched the armed byte and was recorded (the watch disarms).
int card_data_writes_check(u32 address, u32 value, u32 width);
// Valid records (min(total, 4096)); the ring, the total and the next slot through the non-null pointers.
int card_data_writes_get(const CardDataWrite** ring, u64* total, int* head);
void card_data_writes_reset(void);

#ifdef __cplusplus
}
#endif
