// Overlay set-up. Not built yet: the native overlay system stays off.

#include "overlay/overlay_setup.h"

#include <cstdio>

void overlay_setup_run(const OverlaySetupArgs&, std::exception_ptr*)
{
    std::fprintf(stderr, "quorvalin: native overlay system not built; overlays run interpreted\n");
}
