// Twelve save slots: a container file and a thumbnail per slot in a folder
// per BIOS kind, named after the game's entry pc (and the disc of a
// multi-disc game). Hotkeys, the menu, start-up and debug commands only
// record a request; savestate_poll, run from the interrupt check, carries it
// out between guest instructions: a save once the guest sits at a pc it can
// resume from, a load by restoring the machine and restarting the scheduler.
#pragma once

#include <stddef.h>

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SAVESTATE_SLOTS 12
#define SAVESTATE_THUMB_MAGIC 0x48545350u // "PSTH"
#define SAVESTATE_THUMB_W 128
#define SAVESTATE_THUMB_H 96
#define SAVESTATE_THUMB_BYTES (12u + 4u * SAVESTATE_THUMB_W * SAVESTATE_THUMB_H)
#define SAVESTATE_SLOT_MAX_BYTES 8388608u
// A save waits this long for a pc it can resume from before it gives up.
#define SAVESTATE_DEFER_MS 2000u

// How the host hears of finished saves and loads, and what the overlays and
// rewind ask of it (null members are skipped).
typedef struct SavestateFrontend {
    void (*on_notify)(int is_load, int slot, int ok); // slot 0-based
    void (*on_loaded)(void);                          // after any state load (slot or rewind), before the guest resumes
    void (*osd_push)(const char* text, int ms);       // an on-screen note
    // The label of the first key bound to a hotkey action (5 rewind, 6 the
    // save-state menu) into buf; empty when none is bound.
    const char* (*key_label)(int action, char* buf, size_t size);
    // After the rollback self-check reloads its snapshot: lighter than on_loaded
    // (no mod patches, pacer, telemetry, smooth-60 history or post-load probe).
    void (*on_rollback_loaded)(void);
} SavestateFrontend;
void savestate_set_frontend(const SavestateFrontend* frontend);
// Milliseconds for the deferral and the timing lines; null restores the monotonic clock.
void savestate_set_clock(u64 (*now_ms)(void));

// ---- configuration and files ----

// Disc number in file names ("_disc%d" for n > 0).
void savestate_set_disc_scope(int disc);
// Identity of compatible states and the folder root/bios_token (created, legacy states migrated).
void savestate_configure(const char* root, u32 bios_checksum, u32 entry_pc, const char* bios_token,
                         u32 openbios_wordsum);
const char* savestate_dir(void);
const char* savestate_root_dir(void);
const char* savestate_bios_token(void);
u32 savestate_openbios_wordsum(void);
void savestate_get_integrity(u32* out_checksum, u32* out_entry);
// Each 1 on success, 0 for an unconfigured module, a slot outside 0..11 or a missing file.
int savestate_slot_path(int slot, char* buf, size_t size);
int savestate_thumb_path(int slot, char* buf, size_t size);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, s64* out_time);
// The container file (1 to 8 MiB) in a new buffer the caller frees with free().
int savestate_read_slot(int slot, u8** out_data, size_t* out_size);
// A ready container into the slot file, replacing it atomically.
int savestate_write_slot(int slot, const void* data, size_t len);
// The slot's header against this build: "not_configured", "missing" or the container's reasons.
int savestate_slot_compatible(int slot, char* msg, size_t size);
// The slot's 128 x 96 thumbnail from the current display.
int savestate_capture_thumb(int slot);
// 12,288 pixels 0xAARRGGBB; width must be 128 and height 96.
int savestate_read_thumb(int slot, u32* pixels, int width, int height);

// ---- requests ----

// 1 when accepted (a pending request of the same kind is replaced).
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
// A container copied and staged for the next poll.
int savestate_request_load_blob_protocol(const void* data, size_t size);
int savestate_pending(void);
// Saves and loads served so far (the status's generation).
u32 savestate_generation(void);
// "\"generation\":..,\"pending\":..,\"last_ok\":..,\"last_op\":\"..\",\"last_slot\":.." (a JSON fragment).
void savestate_status_json(char* buf, size_t size);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
u32 savestate_last_save_pc(void);

// The executor, from the interrupt check with the pc execution resumes at
// (0 when none is known). A successful load restarts the guest and does not return.
void savestate_poll(CPUState* cpu, u32 resume_hint);

// Back to the start-up state: unconfigured, nothing pending, no frontend, the real clock.
void savestate_reset(void);

#ifdef __cplusplus
}
#endif
