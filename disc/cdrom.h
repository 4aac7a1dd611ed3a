// CD-ROM controller.
#pragma once

#include <stddef.h>

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Resets the drive and mounts the image when a path is given.
void cdrom_init(const char* image_or_null);
// 1 when an image is mounted and the lid is closed.
int cdrom_has_disc(void);
void cdrom_register_warm_route(u32 arm_lba, const u32* lbas, size_t count, u32 per_frame);
// Read-speed divisor: 0 instant, 1 normal, 2 or 4.
void cdrom_set_game_speed(int divisor);
// Instant-read budget per frame, clamped to 1..4096.
void cdrom_set_instant_rate(int sectors);
int cdrom_get_instant_rate(void);
// The 8-bit register selected by the address and the index register.
u32 cdrom_read(u32 address);
void cdrom_write(u32 address, u32 value);
void cdrom_advance(u32 cycles);
// Cycles until the next CD-ROM event that can raise an interrupt under imask.
u32 cdrom_cycles_to_irq(u32 imask);
// 1 while the drive reads data or a read burst ended at most 30 frames ago.
int cdrom_load_in_progress(void);
// cdrom_advance(33868); kept for callers that tick the drive by hand.
void cdrom_tick(void);
// Opens the lid now and closes it 120 NTSC frames later (host hot key).
void debug_force_cd_reinsert(void);
// The active read-speed divisor, set directly (1 native, 0 instant).
void cdrom_set_speed(int divisor);
// Installs the game-phase divisor once the game proper has started.
void cdrom_notify_game_started(void);

// The applied CD audio volume: left-left, left-right, right-left, right-right.
void cdrom_get_cd_volume(u8 out[4]);

// The data FIFO as DMA channel 3 sees it.
// 1 when request bit 7 is set and at least one whole word is unread.
int cdrom_dma_ready(void);
// The next little-endian word of the data FIFO; 0 when none is whole.
u32 cdrom_dma_read(void);
// Words in the current sector; 585 (2340-byte mode) or 512 before any sector.
u32 cdrom_dma_sector_word_count(void);
// LBA of the sector delivered last, -1 before any.
int cdrom_get_delivered_lba(void);
// 1 while a data stream runs and no XA stream plays.
int cdrom_data_read_active(void);
// Post-load CD wait and boost, and the XA stream flag (least forms until they are built).
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
int cdrom_savestate_boost_vblanks_remaining(void);
int cdrom_xa_stream_active(void);

// The LBA of the last Setloc; negative when unknown.
s32 cdrom_get_setloc_lba(void);

// Controller state for the debug server and the DMA transfer history.
typedef struct CdromDebugSnapshot {
    u64 trace_seq;
    u8 index, status, request, irq_enable, irq_flag, mode, seek_minute, seek_second, seek_sector;
    u8 second_response_command, queued_command, queued_busy, queued_param_count;
    u32 disc_present, param_count, response_read_pos, response_count;
    u32 data_pos, data_available, data_length, reading, read_minute, read_second, read_sector;
    u8 read_command, filter_file, filter_channel, muted;
    s32 read_delay, cycles_until_presentation;
    u32 second_response_active;
    s32 cycles_until_second_response;
    u32 second_response_armed;
    s32 active_divisor;
    u32 i_stat;
    s32 last_lba;
    u32 last_size, last_frame;
    u8 last_mode, raw_available;
    u8 reserved[16];
    u64 held_int1_count, lost_int1_count, starvations, drops, accel_waits, accel_wait_cycles;
    u8 held_int1;
} CdromDebugSnapshot;
// Fills the record (null in, null out).
CdromDebugSnapshot* cdrom_debug_snapshot(CdromDebugSnapshot* out);

#ifdef __cplusplus
}
#endif
