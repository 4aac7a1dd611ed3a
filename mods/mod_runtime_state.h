// The mod runtime's one state record and the steps its files share: the
// commit (mod_runtime.cpp) fills it, the disc files and the derived disc
// (mod_disc_files.cpp, mod_derived_disc.cpp) prepare what the plan needs on
// disk, and the sector hook (mod_disc_patch.cpp) reads it on every sector.
// Private to the mod runtime and its tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_plan.h"

namespace QuorvalinV4 {

// LBA to positions in the active plan's writes or overlays, in plan order.
using ModLbaIndex = std::map<std::uint32_t, std::vector<std::uint64_t>>;

struct ModRuntimeState {
    ModPackageManager manager;
    ModResolution active_plan; // empty and not ok until a commit succeeds
    ModResolution last_plan;   // the latest resolution, also when it or its commit failed
    ModLbaIndex raw_write_index;
    ModLbaIndex user_write_index;
    ModLbaIndex raw_overlay_index;
    ModLbaIndex user_overlay_index;
    std::string game_id;
    std::string last_error;
    std::string exe_sha256;  // empty when the executable could not be hashed
    std::string disc_sha256; // empty when the disc could not be (or was not) hashed
    std::filesystem::path hashed_disc_path;
    std::filesystem::path effective_disc_path; // the derived disc to mount, or empty
    std::uint32_t boot_entry = 0;              // physical
    std::uint64_t boot_entry_cycle = 0;        // the guest cycle it applied the plan at; 0 when not in this run
    bool initialized = false;
    bool main_writes_done = false;     // the boot entry was handled: the plan applied, or refused
    bool main_writes_rejected = false; // refused at the boot entry: the game runs without it
    bool disc_patches_enabled = false;
    bool disc_patching_disabled = false; // a disc guard failed: no more disc patches this run
};

// The process's record, made on first use.
ModRuntimeState& state();

// Makes plan the active plan with its derived disc (or none) and rebuilds
// the sector indexes; the commit's last step.
void mod_runtime_activate_plan(ModResolution plan, const std::filesystem::path& derived_disc);
// The executable writes wait for the boot entry while s is initialised and
// they have not been handled; call after changing any of these fields.
void mod_exe_writes_watch(const ModRuntimeState& s);
// Writes one main_exe write into guest RAM (only its fields when it has
// some) and marks what it wrote as changed code.
void apply_main_write(const ModResolution::Write& write);
// Rebuilds the four sector indexes from the active plan.
void mod_disc_patch_build_indexes(ModRuntimeState& s);
// The plan's first derived disc decoded into the cache below the mods root
// and checked; its path, or empty with the reason in s.last_error.
std::filesystem::path mod_prepare_derived_disc(ModRuntimeState& s, const ModResolution& plan);

// Tests: the runtime initialised afresh with plan in force, as a commit
// would leave it (disc patches not yet enabled).
void mod_runtime_commit_plan_for_tests(ModResolution plan);

} // namespace QuorvalinV4
