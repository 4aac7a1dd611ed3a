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

typedef struct PsxBiosDispatchRow {
    u32 key; // lookup key: RAM address of a kernel function or ROM address
    void (*fn)(CPUState* cpu);
} PsxBiosDispatchRow;

// A generated BIOS backend: the compiled BIOS code with the image it was built from.
typedef struct PsxBiosBackend {
    const PsxBiosImage* image;
    void (*dispatch)(CPUState* cpu, u32 target);
    void (*dispatch_call)(CPUState* cpu, u32 target, u32 expected_return);
    const PsxBiosKernelBody* kernel_bodies;
    u32 kernel_body_count;
    const PsxBiosDispatchRow* dispatch_table; // sorted by key
    u32 dispatch_table_rows;
} PsxBiosBackend;

// The backends the generated code set provides.
extern const PsxBiosBackend* const psx_bios_registry[];
extern const u32 psx_bios_registry_count;

extern const PsxBiosBackend* psx_bios_active;
// Copies of the active backend's image and kernel-body table.
extern PsxBiosImage psx_bios_image;
extern const PsxBiosKernelBody* psx_bios_kernel_bodies;
extern u32 psx_bios_kernel_body_count;

// The first backend whose image name equals name; null for none.
const PsxBiosBackend* psx_bios_find(const char* name);
// The first backend whose image is the one shipped beside the program.
const PsxBiosBackend* psx_bios_bundled(void);
// 1 when some backend's image is one the user could select.
int psx_bios_has_selectable(void);
// Makes the backend active (copies its image and kernel table); 0 for null or no image.
int psx_bios_activate(const PsxBiosBackend* backend);
// The backend whose image has this ROM size and CRC-32, or null.
const PsxBiosBackend* psx_bios_match_rom(u32 size, u32 crc32);

#ifdef __cplusplus
}
#endif
