// Audio taps and event log. Not built yet: events go nowhere.

#include "devices/audio_trace.h"

void audio_trace_event(u16, u32, u32) {}
