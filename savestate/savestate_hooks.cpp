// Savestates and rewind. Not built yet: nothing is ever pending, the
// configuration is accepted and kept nowhere, and a load is never staged.

#include "savestate/savestate_hooks.h"

#include <cstdio>

void savestate_poll(CPUState*, u32) {}
void psx_rewind_poll(CPUState*, u32) {}

void savestate_set_disc_scope(int) {}
void savestate_configure(const char*, u32, u32, const char*, u32) {}
int savestate_request_load(int slot)
{
    if (slot < 0 || slot > 11)
        return 0;
    std::fprintf(stderr, "savestate: not configured\n");
    return 0;
}
int savestate_request_save(int slot) { return savestate_request_load(slot); }
// Nothing was ever saved or loaded.
void savestate_status_json(char* buf, size_t size)
{
    if (buf && size)
        std::snprintf(buf, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                      0u, 0, 0, "load", -1);
}
void psx_rewind_set_enabled(int) {}
void psx_rewind_set_depth(int) {}
void psx_rewind_set_interval(int) {}
void psx_rewind_configure(u32, u32) {}
void psx_rewind_shutdown(void) {}
void psx_savestate_menu_set_state(int, int) {}
void psx_rewind_toggle(void) {}
int psx_rewind_is_open(void) { return 0; }
void psx_rewind_note_frame(void) {}
void psx_rewind_present_tick(u32) {}
void psx_rewind_nav_held(int, int, int, int, u32) {}
