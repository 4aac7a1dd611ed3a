// What plugin code compiled into the program may call: function-entry
// callbacks, whether the game has started, guest memory over the bus, the
// mod memory areas and a few display queries. The option and resource
// queries, and activation and vblank registration, are in mods/mod_plugins.h.
// Booleans are ints: 1 for success, 0 otherwise. All of it is for the
// emulation thread; registration belongs to start-up.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PsxModFunctionEntryCallback)(CPUState* cpu, u32 pc);

// Calls callback (cpu, pc) whenever the dirty-RAM dispatcher is about to
// interpret exactly pc (no masking: KSEG0 and KSEG1 forms differ); 0 for an
// empty name, pc 0, no callback, or the same name already at that pc.
int psx_mod_register_function_entry_plugin(const char* name, u32 pc, PsxModFunctionEntryCallback callback);
// 1 once the guest has left the boot phase.
int psx_mod_game_started(void);

// Guest memory through the bus, with its side effects; writes take the low bits.
u32 psx_mod_read_byte(u32 address);
void psx_mod_write_byte(u32 address, u32 value);
u32 psx_mod_read_half(u32 address);
void psx_mod_write_half(u32 address, u32 value);
u32 psx_mod_read_word(u32 address);
void psx_mod_write_word(u32 address, u32 value);
// A word of guest code: written, and its page no longer trusted as compiled.
void psx_mod_write_code_word(u32 address, u32 value);

// Zeroed bytes in the 1 MiB mod memory (from 0x9F000000) or the 1 MiB mod
// GPU-DMA memory (from 0x80F00000); 0 when they do not fit.
u32 psx_mod_alloc_guest_memory(u32 length, u32 alignment);
u32 psx_mod_alloc_gpu_dma_memory(u32 length, u32 alignment);

// Guest pixels the widescreen picture gains on each side (0 in 4:3), and the display's size.
int psx_mod_widescreen_x_margin(void);
int psx_mod_display_width(void);
int psx_mod_display_height(void);

#ifdef __cplusplus
}
#endif
