// Event ring. Not built yet: records go nowhere.

#include "debug/event_ring.h"

void event_ring_record_aux(int, int, u32) {}
void event_ring_record(int, int) {}
