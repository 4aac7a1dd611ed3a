// State shared by the slot files and the request executor.
#pragma once

#include "savestate/savestate.h"

struct SavestateConfig {
    int configured;
    char root[512];
    char bios_token[32];
    char dir[512];
    char disc_token[16];
    u32 bios_checksum;
    u32 entry_pc;
    u32 openbios_wordsum;
};

extern SavestateConfig g_savestate;

// The host's side, null before one is set.
const SavestateFrontend* savestate_frontend(void);
// "%s MENU" with the label of the key bound to a hotkey action, or with
// fallback (the default key) when none is bound.
void savestate_hotkey_menu_text(int action, const char* fallback, char* out, size_t size);
// The first of the save's resume-pc candidates (the interpreter's snapshot
// pc while a pump site is active, the hint, the CPU's pc, the compiled
// resume pc, the last interrupt-check pc, the sticky pc, the return
// address) that a load could restart at; 0 when none can.
u32 savestate_pick_resume_pc(const CPUState* cpu, u32 hint);
