// SPU. Not built yet: it reads 0 and ignores writes.

#include "devices/spu.h"

u32 spu_read(u32) { return 0; }
void spu_write(u32, u32) {}
