// BIOS backends: the generated record that pairs the compiled BIOS code with
// the ROM image it was built from and its kernel-body table.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxBiosImage {
    u32 kernel_lo;         // RAM start of the kernel body the BIOS copies from ROM
    u32 kernel_hi;         // RAM end (exclusive) of that body
    u32 kernel_rom_offset; // ROM offset of the body's source bytes
    u32 shell_entry;
    u32 event_return_anchor;
    u32 rom_size;
    u32 rom_crc32;
    u32 rom_word_sum;
    const char* rom_sha256;
    const char* name;
    u32 shipped;
} PsxBiosImage;

typedef struct PsxBiosKernelBody {
    u32 entry;      // RAM address of a dispatchable kernel entry or continuation
    u32 body_start; // RAM byte range of the function that contains it
    u32 body_end;
} PsxBiosKernelBody;

// Copies of the active backend's image and kernel-body table.
extern PsxBiosImage psx_bios_image;
extern const PsxBiosKernelBody* psx_bios_kernel_bodies;
extern u32 psx_bios_kernel_body_count;

#ifdef __cplusplus
}
#endif
