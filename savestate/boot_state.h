// The savestate container: one binary format for the whole machine (CPU
// record, RAM, scratchpad, interrupts, root counters, cycle counter, GPU,
// VRAM, SPU, sound RAM, CD-ROM, DMA, serial port, dirty-code bitmap, MDEC,
// instruction cache), bound to the build that wrote it by its header. Slot
// files and the boot capture are compressed; the rewind ring and the
// self-check keep raw containers in memory.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BOOT_STATE_MAGIC 0x50535842u // "BXSP"
#define BOOT_STATE_VERSION 7u
#define BOOT_STATE_CODEGEN_HASH 0xEA3D3259u
#define BOOT_STATE_ABI_TAG 22
#define BOOT_STATE_CODEGEN_VERSION 10u
#define BOOT_STATE_SECTION_COUNT 16u
#define BOOT_STATE_HEADER_BYTES 36u
#define BOOT_STATE_SECTION_HEADER_BYTES 16u
// The largest container, section payload and inflated section.
#define BOOT_STATE_MAX_BYTES 67108864u

// Section ids.
enum {
    BOOT_STATE_CPU = 1,
    BOOT_STATE_RAM = 2,
    BOOT_STATE_SCRATCHPAD = 3,
    BOOT_STATE_IRQ = 4,
    BOOT_STATE_TIMERS = 5,
    BOOT_STATE_CYCLES = 6,
    BOOT_STATE_GPU = 7,
    BOOT_STATE_VRAM = 8,
    BOOT_STATE_SPU = 9,
    BOOT_STATE_SPU_RAM = 10,
    BOOT_STATE_CDROM = 11,
    BOOT_STATE_DMA = 12,
    BOOT_STATE_SIO = 13,
    BOOT_STATE_DIRTY = 14,
    BOOT_STATE_MDEC = 15,
    BOOT_STATE_ICACHE = 16,
};

// 131 u32 of the CPU record: gpr, pc, hi, lo, cop0, GTE data, GTE control.
#define BOOT_STATE_CPU_WORDS 131u

// Nine little-endian u32 at the start of every container.
typedef struct BootStateHeader {
    u32 magic;
    u32 version;
    u32 bios_checksum;
    u32 entry_pc;
    u32 codegen_hash;
    u32 abi_tag;
    u32 codegen_version;
    u32 section_count;
    u32 reserved;
} BootStateHeader;

// Before each payload: id, compressed flag (0 raw, 1 a u32 raw length then a zlib stream), payload length.
typedef struct BootStateSection {
    u32 id;
    u32 compressed;
    u64 length;
} BootStateSection;

// Where a container goes: an open file, or a growing heap buffer when file is null.
typedef struct BootStateWriter {
    FILE* file;
    u8* data;
    size_t size;
    size_t capacity;
    int no_compress;
} BootStateWriter;

// Writes a whole container; 0 on any allocation, device or write failure
// (what was written stays in the sink).
int boot_state_save_to(BootStateWriter* w, const CPUState* cpu, u32 bios_checksum, u32 entry_pc);
// One section into the sink: compressed when the writer compresses and n is
// 256 or more, raw bytes otherwise (and when compressing fails).
int boot_state_write_section(BootStateWriter* w, u32 id, const void* raw, u32 n);
// A compressed container written to path through an atomic replacement:
// on failure the file that was there is left as it was.
int boot_state_save(const CPUState* cpu, u32 bios_checksum, u32 entry_pc, const char* path);
// A compressed (or raw) container in a new heap buffer the caller frees with free().
int boot_state_save_buffer(const CPUState* cpu, u32 bios_checksum, u32 entry_pc, u8** out_data, size_t* out_size);
int boot_state_save_buffer_raw(const CPUState* cpu, u32 bios_checksum, u32 entry_pc, u8** out_data,
                               size_t* out_size);

// Header compatibility; the mismatches, comma-separated, into msg.
int boot_state_check_buffer(const void* data, size_t size, u32 bios_checksum, u32 entry_pc, char* msg,
                            size_t msg_size);
// Checks every section (framing, inflated sizes, each device block, the
// resume pc) and only then applies them all, dropping the CD audio queued for
// the mixer: a refused container changes nothing.
int boot_state_load_buffer(const void* data, size_t size, u32 bios_checksum, u32 entry_pc, CPUState* cpu);
int boot_state_load(const char* path, u32 bios_checksum, u32 entry_pc, CPUState* cpu);
// 1 when the last refused load was refused only for its resume pc, which goes to *pc.
int boot_state_last_refused_pc(u32* pc);

// A resume pc a load may restart at: not null, word-aligned, dispatchable, no exception vector.
int boot_state_resume_pc_ok(u32 pc);

// The one-shot boot capture (at most 511 characters of path).
void boot_state_set_capture(const char* path, u32 bios_checksum, u32 entry_pc);
void boot_state_trigger_capture(const CPUState* cpu);

// The VRAM rows the last raw save copied into its mirror, and whether it copied only dirty rows.
u32 boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);
void boot_state_vram_mirror_reset(void);

#ifdef __cplusplus
}
#endif
