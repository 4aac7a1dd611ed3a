// Float shadow remix. Not built yet: the reset and the switch do nothing.

#include "devices/spu.h"
#include "devices/spu_shadow.h"

void spu_shadow_reset(void) {}
void spu_shadow_set_enabled(int) {}
