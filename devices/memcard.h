// Memory cards: two raw 128 KiB images, each bound to a card file on disk
// ("card1.mcd" and "card2.mcd" in the memory-card folder unless the launcher
// names other files). Slots are 0 and 1 here, 1 and 2 in file names and messages.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MEMCARD_BYTES 131072
#define MEMCARD_SECTORS 1024
#define MEMCARD_SECTOR_BYTES 128
#define MEMCARD_PATH_MAX 511 // longer paths are refused, never cut

typedef struct MemcardImage {
    u8 image[MEMCARD_BYTES];
    char path[MEMCARD_PATH_MAX + 1]; // empty: unbound
    int loaded;                      // the guest sees a card
    int dirty;                       // changes not yet in the file
} MemcardImage;

// Explicit card paths (null or empty: the folder's default names) and enable flags.
typedef struct MemcardOptions {
    const char* card1_path;
    int card1_enabled;
    const char* card2_path;
    int card2_enabled;
} MemcardOptions;

typedef struct MemcardSummary {
    int exists;      // the file could be opened
    int valid;       // exactly 131072 bytes and frame 0 starts "MC"
    int used;        // directory entries in use
    int total;       // always 15
    u8 in_use[15];   // per directory frame 1-15: upper nibble of byte 0 is 0x5
    u64 mtime;       // seconds, 0 when unknown
    u64 bytes_read;
} MemcardSummary;

// Start-up: both slots replaced; a missing file is created formatted; a file
// that is not a card, or card 2 naming card 1's file, is refused with one
// line and never written in the run. Null options: both slots enabled with
// default paths.
void memcard_init_slots(const char* dir, const MemcardOptions* options);
void memcard_init(const char* dir);
int memcard_is_present(int slot);
// 0, or -1 for a bad slot, no card or a sector above 1023.
int memcard_read_sector(int slot, int sector, u8 dst[128]);
int memcard_write_sector(int slot, int sector, const u8 src[128]);
// A sector the guest saves: into the image and on its way to the file. 0 when
// it is saved; -1 for a bad slot, no card, a sector above 1023, or a card file
// that cannot be written (the sector stays in the image, unsaved). The first
// sector of a save is in the card's temporary file when this returns and
// replaces the card file a moment later, on the writer thread; later ones
// follow shortly. After a failed replacement the next save is written whole
// before it returns.
int memcard_save_sector(int slot, int sector, const u8 src[128]);
// Waits until the saves handed to the writer thread are written (or failed).
void memcard_wait_saves(void);
// Waits for pending saves, then writes a dirty image to its file; dirty stays
// set when the write fails.
void memcard_flush(int slot);
// Both slots; a card whose saves never reached its file is named on stderr.
void memcard_flush_all(void);
void memcard_format(u8 image[MEMCARD_BYTES]);
// A formatted card written to path: 0, or -1.
int memcard_format_file(const char* path);
// Summary of any card file: -1 only for a null out.
int memcard_summary_path(const char* path, MemcardSummary* out);
int memcard_export_raw(int slot, u8 dst[MEMCARD_BYTES]);
// Replaces the image and writes it: 0, or -1 (bad slot, null src, no path, failed write).
int memcard_import_raw(int slot, const u8 src[MEMCARD_BYTES]);
// Moves the bound cards into dir and writes them there: 0, or -1 (bad dir, path too long, failed write,
// slot 1 refused for naming slot 0's file there: it is then empty and unbound).
int memcard_rebind_dir(const char* dir);
// Rebinds slot 0 / slot 1 from each non-empty argument: 0, or -1 when one is too long (nothing changed).
// Slot 1 left naming slot 0's file is refused: empty and unbound.
int memcard_rebind_paths(const char* path1, const char* path2);
// Re-reads both images from their files (refused files leave the slot without a card): 0.
int memcard_reload_bound(void);
// Path, the first two image bytes and the flags; each output optional; -1 for a bad slot.
int memcard_debug_info(int slot, const char** path, u8 head[2], int* loaded, int* dirty);
// Copies min(len, 131072 - offset) image bytes; 0 for a bad slot, no card, null dst, len 0 or offset past the end.
u32 memcard_debug_read_buffer(int slot, u32 offset, u32 len, u8* dst);

#ifdef __cplusplus
}
#endif
