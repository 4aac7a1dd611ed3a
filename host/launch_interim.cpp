// Interim least forms (see launch_interim.h); the lead deletes this pair when
// the owners' versions are merged.

#include "host/launch_interim.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "debug/diagnostics.h"
#include "host/launcher.h"
#include "runtime/bios_backend.h"
#include "runtime/hash.h"

namespace fs = std::filesystem;

// interim (dbg18): no server is started.
int debug_server_init(int) { return 0; }
void debug_server_shutdown(void) {}
void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
void starvation_ring_reset(void) {}
int debug_server_get_input_override(void) { return -1; }
int debug_server_get_axis_override(u8*) { return 0; }
void psx_selfcheck_note_pad(int, u16, u8, u8, u8, u8, int) {}
int psx_selfcheck_replay_input(void) { return 0; }
int psx_selfcheck_mash_override(int*) { return 0; }
int psx_start_consumer_enabled(void) { return 0; }
u32 psx_start_consumer_offline_frame(void) { return 0; }
void psx_start_consumer_note(int, u32, u16) {}
int psx_start_bisect_enabled(void) { return 0; }
void psx_start_bisect_log(const char*, u32, int, int, int, int, int, int, int) {}

// interim (gpu21): the renderer choice and scale are only remembered.
static int s_backend, s_scale = 1;
void gpu_init(void) {}
void gpu_set_vblank_callback(void (*)(void)) {}
void gr_set_backend(int backend) { s_backend = backend; }
void gr_set_scale(int scale) { s_scale = scale; }
int gr_scale(void) { return s_scale; }
void gr_set_texture_filter(int) {}
void gpu_texture_correction_set(int) {}
void gpu_set_screen_kind(int) {}
