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
