// The mod runtime as start-up drives it: scan, commit the selected plan,
// run its built-in plugins and turn on its disc patches.
#pragma once

#include <filesystem>
#include <string>

#include "runtime/psx_runtime.h"

namespace QuorvalinV4 {

// Scans the mods folder; false with a reason when mods are unavailable.
bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string& game_id, u32 game_entry,
                            const std::filesystem::path& exe, std::string* error);
// Resolves and commits the selected plan; false with a reason when it cannot be launched.
bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_clear_for_netplay(std::string* error);
// The derived disc to mount, or an empty path.
const std::filesystem::path& mod_runtime_effective_disc_path();

} // namespace QuorvalinV4

extern "C" {
// Runs the plan's built-in plugins (they call the launcher's mod setters).
void mod_runtime_activate_plugins(void);
void mod_runtime_enable_disc_patches(void);
// Re-checks the plan's executable patches after a state load (least form: no patches yet).
void mod_runtime_on_savestate_loaded(void);
}
