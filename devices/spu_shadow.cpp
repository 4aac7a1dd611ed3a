// Float shadow remix. The remix itself is not built yet: the switch is kept
// so the renderer records its tap while the remix is asked for.

#include "devices/spu_shadow.h"

#include "devices/spu.h"

namespace {
int s_configured;
}

void spu_shadow_reset(void) {}
void spu_shadow_set_enabled(int on) { s_configured = on != 0; }
int spu_shadow_enabled(void) { return s_configured; }
void spu_shadow_process(StereoFrame*, int) {}
