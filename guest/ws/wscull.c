/*
 * wscull.c - calls the widescreen site functions of ws_sites.S and reports
 * their addresses, then what they return: the screen-edge compare for x
 * values on both sides of 320 and of the widened edge 373, the half-angle,
 * the x bound, and the two automatically found screen tests on both sides
 * of their widened edges.
 */
#include "guest.h"

u32 ws_screen_cull(s32 x);
u32 ws_fov_angle(void);
u32 ws_x_bound(void);
u32 ws_auto_cull(s32 x, u32 y);
u32 ws_auto_bltz(s32 x);

static const s32 k_xs[] = {300, 319, 320, 372, 373, 400, -1};

void guest_main(void)
{
    guest_put((u32)ws_screen_cull);
    guest_put((u32)ws_fov_angle);
    guest_put((u32)ws_x_bound);
    for (u32 i = 0; i < COUNT_OF(k_xs); i++)
        guest_put(ws_screen_cull((s32)OPAQUE(k_xs[i])));
    guest_put(ws_fov_angle());
    guest_put(ws_x_bound());
    guest_put(ws_auto_cull((s32)OPAQUE(372), OPAQUE(100)));
    guest_put(ws_auto_cull((s32)OPAQUE(373), OPAQUE(300)));
    guest_put(ws_auto_bltz((s32)OPAQUE(-20)));
    guest_put(ws_auto_bltz((s32)OPAQUE(-60)));
}
