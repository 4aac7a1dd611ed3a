// Audio taps and event log. Not built yet: nothing is recorded.

#include "devices/audio_trace.h"

void audio_trace_init(void) {}
void audio_trace_event(u16, u32, u32) {}
