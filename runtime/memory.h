// Guest memory map and bus: RAM (2 MiB, mirrored to 8 MiB), scratchpad, BIOS
// ROM, the two mod memory areas, the I/O window and the cache-control word,
// reached through the six bus entry points that are also the CPUState hooks.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_RAM_SIZE 0x200000u
#define PSX_SCRATCHPAD_SIZE 0x400u
#define PSX_BIOS_SIZE 0x80000u
#define PSX_MOD_MEMORY_SIZE 0x100000u

// Counters: read by probes, the freeze heartbeat and the debug server.
extern u64 g_guest_store_count; // bus stores not replayed from the log
extern u64 g_mmio_access_count; // accesses that reached the I/O window
extern u64 g_shadow_mmio_hits;
extern int g_shadow_mmio_watch;
extern u64 g_io_openbus_reads;
extern u64 g_io_openbus_writes;
extern u64 g_kseg2_ignored_reads;
extern u64 g_kseg2_ignored_writes;
extern u64 g_vblank_ack_count;

// Title-specific watch of word stores to RAM offset 0x79D44.
typedef struct D44Entry {
    u64 seq;
    u32 value;
    u32 old_value;
    u32 store_pc;
    u32 dma_exec_depth;
    u32 dma_ch;
    u32 dma_madr;
    u32 dma_bcr;
    u32 frame;
} D44Entry;
extern D44Entry g_d44_ring[32];
extern u64 g_d44_seq;

// Reads return the zero-extended value so that they fit the CPUState hooks.
u32 psx_read_word(u32 address);
u32 psx_read_half(u32 address);
u32 psx_read_byte(u32 address);
void psx_write_word(u32 address, u32 value);
void psx_write_half(u32 address, u32 value);
void psx_write_byte(u32 address, u32 value);
u32 psx_guest_read_word(u32 address);
u32 psx_guest_read_half(u32 address);
u32 psx_guest_read_byte(u32 address);

// Decode without the logging hooks.
u32 psx_read_word_raw(u32 address);
u32 psx_read_half_raw(u32 address);
u32 psx_read_byte_raw(u32 address);
void psx_write_word_raw(u32 address, u32 value);
void psx_write_half_raw(u32 address, u32 value);
void psx_write_byte_raw(u32 address, u32 value);

// Clears RAM, scratchpad and registers, resets code validity, loads the BIOS
// ROM; a missing or short file ends the program with exit code 1.
void memory_init(const char* bios_path);
// The same with the ROM's bytes in hand (the launcher loads exactly the bytes
// it checked); fewer than 512 KiB end the program with exit code 1.
void memory_init_rom(const u8* rom, size_t size);
// A filter that every guest store passes through while installed: it returns
// the value to store (the persistent game options hand saved values back this way).
typedef u32 (*MemoryStoreFilter)(u32 address, u32 value, u32 width);
void memory_set_store_filter(MemoryStoreFilter filter); // null removes it

u8* memory_get_ram_ptr(void);
u8* memory_get_scratchpad_ptr(void);
const u8* memory_get_bios_rom_ptr(void);
void memory_clear_low_boot_scratch(void);
// Binds the status register used for the isolate-cache test.
void memory_set_sr_ptr(u32* sr);
u32 memory_get_sr(void);
u32 memory_get_bios_checksum(void);

// Bump allocators of zeroed mod memory; 0 when the request does not fit.
u32 psx_mod_memory_alloc(u32 length, u32 alignment);
u32 psx_mod_gpu_dma_memory_alloc(u32 length, u32 alignment);
// Address for DMA and the linked-list walker: GPU-DMA mod memory or a RAM offset.
u32 psx_mod_gpu_dma_resolve_address(u32 address);

// Memory-control and RAM-size registers (plain storage in the I/O window).
extern u32 mem_ctrl[16];
extern u32 ram_size_reg;

#ifdef __cplusplus
}
#endif
