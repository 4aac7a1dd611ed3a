// MDEC decoder. Not built yet: it reads 0 and ignores writes.

#include "devices/mdec.h"

u32 mdec_read(u32) { return 0; }
u32 mdec_peek(u32) { return 0; }
void mdec_write(u32, u32) {}

void mdec_init(void) {}
