// Audio trace. Not built yet: nothing is recorded.

#include "devices/audio_trace.h"

void audio_trace_init(void) {}
