// I/O port decode: routes accesses in 0x1F801000-0x1F803FFF, by address and
// width, to the devices' register functions; everything else is open bus.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ImaskTraceEntry {
    u32 old_mask;
    u32 new_mask;
    u32 func;
    u32 store_pc;
    u8 width;
    u8 bit7_set;
    u8 bit7_cleared;
    u8 in_exception;
} ImaskTraceEntry;

// Reads and stores of physical address p (a is the guest address, for lanes).
u32 mmio_read32(u32 p);
u32 mmio_read16(u32 p, u32 a);
u32 mmio_read8(u32 p, u32 a);
void mmio_write32(u32 p, u32 value);
void mmio_write16(u32 p, u32 a, u32 value);
void mmio_write8(u32 p, u32 a, u32 value);

// The I_MASK write with its memory-card hold and trace.
void interrupt_write_mask_masked(u32 value, u32 lane_mask, int width);
u32 memory_get_imask_bit7_set_count(void);
u32 memory_get_imask_bit7_clear_count(void);
const ImaskTraceEntry* memory_get_imask_trace(int* next_index, int* total_count);

#ifdef __cplusplus
}
#endif
