// The mod runtime as start-up drives it: initialise (scan, selections,
// executable hash), commit the selected plan for the chosen disc (or clear it
// for netplay), run its plugins, mount its derived disc, then turn on its
// disc sector patches (mods/mod_hooks.h) before the guest starts.
#pragma once

#include <filesystem>
#include <string>

#include "runtime/psx_runtime.h"

namespace QuorvalinV4 {

// Scans the mods folder and loads the selections; false with a reason when
// mods are unavailable (the run then has none).
bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string& game_id, u32 game_entry,
                            const std::filesystem::path& exe, std::string* error);
// Resolves the selected plan for this disc image, checks and prepares what it
// needs on disk and puts it in force; false with a reason when it cannot be
// launched. True, changing nothing, when mods are not initialised.
bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error);
// No plan in force for a netplay session; always true.
bool mod_runtime_clear_for_netplay(std::string* error);
// The plan in force's fingerprint, empty before a successful commit.
const std::string& mod_runtime_fingerprint();
// The derived disc to mount instead of the selected one, or an empty path.
const std::filesystem::path& mod_runtime_effective_disc_path();
// The game's entry when start-up learns it only after initialising (the
// built-in sample's EXE in the ROM): the executable writes wait for it.
void mod_runtime_set_boot_entry(u32 game_entry);

} // namespace QuorvalinV4

extern "C" {
// Runs the plan's plugins' activation callbacks (they call the launcher's mod setters).
void mod_runtime_activate_plugins(void);
// Disc sector patches apply from now on; reads before are delivered as read.
void mod_runtime_enable_disc_patches(void);
// After a savestate or rewind restore: brings the plan's executable writes
// back into the restored RAM (checking its bytes when the boot entry had not
// been reached yet); nothing after the plan was refused at the boot entry.
void mod_runtime_on_savestate_loaded(void);
}
