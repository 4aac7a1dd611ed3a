// Interim least forms of services that other branches are building (the
// launch-path services of host/launcher.h, disc identity, the debug server's
// start and stop, and the GPU's set-up), so that the main program builds and
// boots until theirs are merged. Each definition is marked with its owner.
#pragma once

#include <filesystem>
#include <string>

#include "runtime/psx_runtime.h"

namespace QuorvalinV4 {

// interim (host19): disc identity.
struct DiscIdentity {
    bool opened = false;
    bool iso9660 = false;
    bool expected_serial_found = false;
    std::string detail;
    std::string region; // "PAL", "NTSC-J", "NTSC-U" or empty
    std::string serial;
};
DiscIdentity identify_disc(const std::filesystem::path& disc, const std::string& expected_serial, u32 expected_crc,
                           bool has_expected_crc, bool compute_crc, const void* expect);

// interim (host19): what a disc path mounts as.
struct DiscPathResolution {
    std::filesystem::path input;
    std::filesystem::path mount;
    std::string note;
};
DiscPathResolution resolve_disc_path(const std::filesystem::path& disc);

} // namespace QuorvalinV4

extern "C" {
// interim (dbg18): the debug server and the starvation ring.
int debug_server_init(int port);
void debug_server_shutdown(void);
void debug_server_set_cpu(CPUState* cpu);
void starvation_ring_reset(void);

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
