// SPU. Not built yet: the control register reads 0 (interrupt disabled).

#include "devices/spu.h"

u16 spu_ctrl_read(void) { return 0; }
