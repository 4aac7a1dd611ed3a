// Guest memory map and bus: RAM, scratchpad, BIOS ROM and the six bus entry
// points that are also the CPUState bus hooks.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_RAM_SIZE 0x200000u
#define PSX_SCRATCHPAD_SIZE 0x400u

extern u64 g_guest_store_count; // bus stores of any width
extern u64 g_mmio_access_count; // accesses that reached the I/O window

// Reads return the zero-extended value, so that they fit the CPUState hooks.
u32 psx_read_word(u32 address);
u32 psx_read_half(u32 address);
u32 psx_read_byte(u32 address);
void psx_write_word(u32 address, u32 value);
void psx_write_half(u32 address, u32 value);
void psx_write_byte(u32 address, u32 value);

// A filter that every guest store passes through while installed: it returns
// the value to store (the persistent game options hand saved values back this way).
typedef u32 (*MemoryStoreFilter)(u32 address, u32 value, u32 width);
void memory_set_store_filter(MemoryStoreFilter filter); // null removes it

u8* memory_get_ram_ptr(void);
u8* memory_get_scratchpad_ptr(void);

#ifdef __cplusplus
}
#endif
