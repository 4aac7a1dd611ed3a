// Memory cards. Not built yet: no card is opened, so nothing is ever dirty.

#include "devices/memcard.h"

void memcard_init_slots(const char*, const MemcardOptions*) {}
void memcard_flush_all(void) {}
