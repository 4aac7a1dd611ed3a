// The thin wrapper over the one SDL audio device the output uses. The
// device-id arguments name that device; there is never a second one.
#pragma once

#include "runtime/psx_runtime.h"

struct PsxAudioSpec {
    int freq;
    u32 format; // 0x8010: signed 16-bit little-endian
    u8 channels;
    u16 samples;
    void (*callback)(void* userdata, u8* buf, int len); // pull mode when set
    void* userdata;
};

// The device id, or 0 when want is null, a device is open or SDL refuses.
u32 psx_sdl_audio_open(const PsxAudioSpec* want, PsxAudioSpec* have);
int psx_sdl_audio_resume(u32 dev); // 0, or -1 without a device
void psx_sdl_audio_close(u32 dev);
void psx_sdl_audio_clear(u32 dev);
u32 psx_sdl_audio_queued_size(u32 dev); // bytes; 0 without a device
int psx_sdl_audio_queue(u32 dev, const void* data, u32 bytes); // 0, or -1
// The device lock, which SDL also holds while the pull callback runs.
void psx_sdl_audio_lock(u32 dev);
void psx_sdl_audio_unlock(u32 dev);
