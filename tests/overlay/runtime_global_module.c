/* A module that touches a runtime global: it must not link. */
#include "runtime/psx_overlay_module.h"

PSX_OVERLAY_FUNC(80020010)
{
    g_psx_cyc_batch += 1;
    cpu->pc = 0;
}
