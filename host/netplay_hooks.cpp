// Netplay's presentation hooks. The barrier, the re-present and the gap
// recorder need a transport this build does not have: they stay behind
// psx_netplay_active(), which is always 0 here.

#include "host/netplay_hooks.h"

#include "gpu/widescreen.h"
#include "host/frontend_hooks.h"
#include "host/launch_settings.h"
#include "savestate/netplay.h"

void apply_netplay_local_viewport_aspect(bool enabled)
{
    if (!enabled || !g_netplay_local_viewport || !g_netplay_local_viewport_aspect) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_slot());
    switch (g_netplay_local_viewport_aspect) {
    case 1:
        psx_mod_set_fixed_display_aspect(16, 9);
        break;
    case 2:
        psx_mod_set_fixed_display_aspect(21, 9);
        break;
    case 3:
        psx_mod_set_fixed_display_aspect(16, 9);
        psx_mod_set_adaptive_display_aspect(21, 9);
        break;
    default:
        break;
    }
}

void netplay_barrier_admit(int) {}

void netplay_hold_last_present_tick(void) {}

void netplay_note_present(void)
{
    if (!psx_netplay_active())
        return;
}
