// Audio output: one 44.1 kHz SPU frame per 768 guest cycles, rendered at
// every vblank and sample boundary, faded, scaled by the host volume and sent
// to the device through the rate-adaptive buffer (pull) or SDL's queue
// (legacy push, QUORVALIN_AUDIO_LEGACY).
#pragma once

#include "devices/audio_trace.h"
#include "runtime/psx_runtime.h"

extern u32 sdl_audio_device;               // 0: no device
extern int g_audio_cycle_resync;           // next pump re-bases its clock, renders nothing
extern int g_audio_unmute_resync;          // next pull-path pump re-bases the underrun count
extern int sdl_audio_fadein_left;          // frames of fade-in still to apply
extern int g_audio_host_rate;              // the output rate statistics report
extern u64 g_legacy_underruns;
extern int g_turbo_audio_sink_active;
extern u64 g_turbo_audio_sink_frames;

// Renders the frames due since the last pump; discards them when sink is set.
void sdl_audio_pump(bool sink);
// The interrupt path's pump: renders and discards while muted, sink mode during a sink.
void sdl_audio_pump_midframe(void);
// The per-vblank step: mute = the FMV skip acted, sink = audio is discarded for a turbo.
void sdl_audio_update(int mute, int sink);
bool audio_legacy_mode(void);
// The pull callback (audio thread, device locked by SDL).
void sdl_drc_callback(void* userdata, u8* buf, int len);
// Returns whether an output is active; every pointer is required.
int psx_audio_out_stats(double* fill_ms, double* target_ms, u64* underruns, u64* overflow_drops, double* correction,
                        int* legacy, int* host_rate);
// Start-up: initialises SDL audio and opens the device at freq (the legacy path at 44100).
void psx_audio_out_open(int freq);
// Shutdown: closes the device, then frees the buffer the audio thread read.
void psx_audio_out_close(void);

// Tests only: the renderer the pump calls (null restores spu_render), and a
// reset of the pump, mute and path caches for a fresh run in one process.
void sdl_audio_set_render_for_test(void (*render)(StereoFrame* out, int frames));
void sdl_audio_reset_for_test(void);
const StereoFrame* sdl_audio_buffer_for_test(void); // what the last render sent out
