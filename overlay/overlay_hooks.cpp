// Native overlay system. Not built yet: no capture ever records.

#include "overlay/overlay_hooks.h"

extern "C" {
int g_ds_recording;
}
