// The savestate and rewind polls the interrupt check runs, and their set-up at start-up.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Performs a pending save or load; a load resumes the guest elsewhere.
void savestate_poll(CPUState* cpu, u32 resume_pc);
void psx_rewind_poll(CPUState* cpu, u32 resume_pc);

// Disc number in state file names (0: none).
void savestate_set_disc_scope(int disc);
// Identity of compatible states and the state folder (root/bios_token).
void savestate_configure(const char* root, u32 bios_checksum, u32 game_entry, const char* bios_token,
                         u32 openbios_wordsum);
// Queue a load from, or a save into, slot 0..11; 0 when refused.
int savestate_request_load(int slot);
int savestate_request_save(int slot);
// The last operation as JSON members without braces: generation, pending,
// last_ok, last_op ("load" or "save"), last_slot. Nothing for a null or empty buffer.
void savestate_status_json(char* buf, size_t size);
void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int interval);
void psx_rewind_configure(u32 bios_checksum, u32 game_entry);
void psx_rewind_shutdown(void);
// The save-state menu overlay opened (1) or closed (0) on a slot; no overlay is built yet.
void psx_savestate_menu_set_state(int open, int slot);
// The rewind browser the host frame drives (least forms: it never opens yet).
void psx_rewind_toggle(void);
int psx_rewind_is_open(void);
void psx_rewind_note_frame(void);
void psx_rewind_present_tick(u32 now_ms);
void psx_rewind_nav_held(int left, int right, int accept, int cancel, u32 now_ms);

#ifdef __cplusplus
}
#endif
