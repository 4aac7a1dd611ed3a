// The host volume: one percentage (0..100) that scales every sample sent to
// the audio device, and the read-only collection.ini it starts from.
#pragma once

#include <cstddef>

// C names: the linker's --wrap=host_volume_get matches the plain symbol.
extern "C" {
int host_volume_get(void);
void host_volume_set(int v);        // clamped to 0..100
void host_volume_adjust(int delta); // the volume hotkeys' +5 / -5
// The link-time replacement of host_volume_get for every caller outside
// host_volume.cpp: loads collection.ini beside the program on its first call.
int __wrap_host_volume_get(void);
}
// Applies the [audio] volume of a collection.ini text; 0 when nothing valid was found.
int host_volume_apply_ini(const char* text, size_t len);
// Reads collection.ini at path and applies it; 0 when it could not be read.
int host_volume_load_ini(const char* path);
