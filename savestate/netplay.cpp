// Netplay facade: every query answers that netplay is inactive.

#include "savestate/netplay.h"

#include <cstdio>

int psx_netplay_active(void) { return 0; }
void psx_netplay_poll_snap(CPUState*, u32) {}
int psx_netplay_rb_recover_null_pc(CPUState*, u32*) { return 0; }

int psx_netplay_diag_snapshot(char* arch, size_t arch_size, int* max_players, int* player_count)
{
    if (arch && arch_size > 0)
        std::snprintf(arch, arch_size, "off");
    if (max_players)
        *max_players = 0;
    if (player_count)
        *player_count = 0;
    return 0;
}
