// CD-ROM diagnostics: the register/interrupt trace, the command and sector
// histories, the sector delivery timing records with their statistics, and
// the last sector as the debug server copies it out. None of it steers the
// drive. Ring index = sequence number modulo the ring size.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CDROM_TRACE_ENTRIES 65536u
#define CDROM_COMMAND_RECORDS 8192u
#define CDROM_SECTOR_RECORDS 8192u
#define CDROM_TIMING_RECORDS 4096u

typedef struct CdromTraceEntry {
    u64 seq;
    u32 address; // port address for 'R'/'W', else 0
    u32 value;
    u32 guest_func, last_store_pc, frame, i_stat;
    u8 kind, aux, index, status, irq_enable, irq_flag, param_count, response_read, response_count;
    u8 data_available, request, mode, second_response_command, second_response_active, reading, read_command;
    u32 data_pos, data_length;
    s32 cycles_until_second_response, read_delay;
} CdromTraceEntry;

typedef struct CdromCommandRecord {
    u64 seq, cycle;
    u32 frame, guest_func, last_store_pc, i_stat;
    u8 origin; // 'C' executed, 'Q' queued
    u8 command, param_count, params[16];
    u8 status, request, irq_enable, irq_flag, mode, seek_minute, seek_second, seek_sector;
    u8 read_minute, read_second, read_sector, read_command, reading;
    u8 second_response_command, second_response_active, queued_command, queued_busy;
    u8 zero[4];
} CdromCommandRecord;

typedef struct CdromSectorRecord {
    u64 seq;
    s32 lba;
    u32 length; // slot length, or 2048 when not delivered
    u32 frame;
    u8 mode, raw_available, raw_mode, file, channel, submode, coding, delivered, consumed_xa, not_delivered;
    u16 sample_length; // 128
    u8 sample[128];
} CdromSectorRecord;

// Flags of a timing record.
#define CDROM_TIMING_DATA 0x01u
#define CDROM_TIMING_DURING_DMA 0x02u
#define CDROM_TIMING_HELD 0x04u
#define CDROM_TIMING_LOST 0x08u
#define CDROM_TIMING_RAISED 0x10u
#define CDROM_TIMING_INTC 0x20u

typedef struct CdromTimingRecord {
    u64 seq, scheduled_cycle, delivery_cycle, int1_cycle, intc_cycle;
    u32 frame;
    s32 lba;
    u8 flags;
} CdromTimingRecord;

typedef struct CdromLastSectorInfo {
    u32 data_available, data_pos, data_length;
    s32 last_lba;
    u32 last_size, last_frame;
    u8 last_mode, raw_available;
} CdromLastSectorInfo;

// The ring through *out (when non-null) and the number of entries ever written.
u64 cdrom_debug_get_trace(const CdromTraceEntry** out);
void cdrom_debug_clear_trace(void);
u64 cdrom_debug_get_command_history(const CdromCommandRecord** out);
void cdrom_debug_clear_command_history(void);
u64 cdrom_debug_get_sector_history(const CdromSectorRecord** out);
void cdrom_debug_clear_sector_history(void);
// Fills info when non-null; copies min(len, size - offset) bytes of the last
// sector from offset; the count, 0 for a null dst or offset >= size.
u32 cdrom_debug_copy_last_sector(u32 offset, u32 len, u8* dst, CdromLastSectorInfo* info);
u64 cdrom_timing_total(void);
// 1 with record seq copied: seq < total, at most 4096 old, out non-null.
int cdrom_timing_record(u64 seq, CdromTimingRecord* out);
// Zeroes the probes and stream starts; later statistics start at this total and cycle.
void cdrom_timing_reset(void);
// The delivery timing statistics as one JSON fragment without braces; nothing for a null buf or size < 1.
void cdrom_timing_stats_json(char* buf, int size);
u64 cdrom_get_dataready_fires(void); // INT1 deliveries for data sectors

#ifdef __cplusplus
}
#endif
