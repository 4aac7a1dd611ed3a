// GPU. Not built yet: a vblank changes nothing and no present is ever deferred.

#include "gpu/gpu.h"

void gpu_vblank_tick(void) {}
void gpu_vblank_clear_deferred_present(void) {}
