// Interim least forms of services that other branches are building (the
// launch-path services of host/launcher.h, disc identity, the debug server's
// start and stop, and the GPU's set-up), so that the main program builds and
// boots until theirs are merged. Each definition is marked with its owner.
#pragma once

#include <filesystem>
#include <string>

#include "runtime/psx_runtime.h"

extern "C" {
// interim (dbg18): the debug server and the starvation ring.
int debug_server_init(int port);
void debug_server_shutdown(void);
void debug_server_set_cpu(CPUState* cpu);
void starvation_ring_reset(void);
// interim (dbg18): no debug-server input override or self-check replay exists yet.
int debug_server_get_input_override(void);
int debug_server_get_axis_override(u8 out[4]);
void psx_selfcheck_note_pad(int pad, u16 buttons, u8 lx, u8 ly, u8 rx, u8 ry, int analog);
int psx_selfcheck_replay_input(void);
int psx_selfcheck_mash_override(int* word);
// interim (savestate facade): the start-consumer and start-bisect traces are off.
int psx_start_consumer_enabled(void);
u32 psx_start_consumer_offline_frame(void);
void psx_start_consumer_note(int resim, u32 frame, u16 word);
int psx_start_bisect_enabled(void);
void psx_start_bisect_log(const char* path_tag, u32 frame, int raw, int captured, int staged, int sio, int flag,
                          int resim_a, int resim_b);

// interim (gpu21): GPU state, the vblank callback and the renderer switch.
void gpu_init(void);
void gpu_set_vblank_callback(void (*callback)(void));
void gr_set_backend(int backend);
void gr_set_scale(int scale);
int gr_scale(void);
void gr_set_texture_filter(int filter);
void gpu_texture_correction_set(int on);
void gpu_set_screen_kind(int kind);
}
