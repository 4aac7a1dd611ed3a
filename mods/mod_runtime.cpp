// Mod runtime state and commit. Start-up initialises the one state record
// (scan the mods folder, load the selections, hash the executable), then
// commits the selection for the chosen disc: hash the disc, resolve the plan,
// check the stock bytes under its disc overlays, prepare its derived disc,
// save the selections, and put the plan in force with its sector indexes. A
// plan that cannot be committed ends the launch; nothing of it is in force
// before every check passed. The plan's plugins then run their activation
// callbacks once and their vblank callbacks every vblank, each marked as
// the running plugin so that it may read its own resources.

#include "mods/mod_runtime.h"

#include <cstdio>

#include "mods/mod_disc_files.h"
#include "mods/mod_hooks.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace QuorvalinV4 {

namespace {

bool give(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

// The active plan emptied with everything built from it.
void clear_active_plan(ModRuntimeState& s)
{
    s.active_plan = ModResolution{};
    s.effective_disc_path.clear();
    s.main_writes_done = false;
    s.main_writes_rejected = false;
    s.boot_entry_cycle = 0;
    mod_exe_writes_watch(s);
    mod_disc_patch_build_indexes(s);
    mod_plugin_context_bind(s.initialized ? &s.manager : nullptr, &s.active_plan);
}

// The first overlay whose stock range differs from its expected hash; false
// with the reason in s.last_error.
bool stock_ranges_match(ModRuntimeState& s, const ModResolution& plan)
{
    for (const ModResolution::Overlay& o : plan.overlays) {
        if (o.expected_sha256.empty())
            continue;
        std::string hash;
        s.last_error.clear();
        if (!sha256_disc_range(s.hashed_disc_path, o.target, o.offset, o.payload.size(), hash, &s.last_error) ||
            hash != o.expected_sha256) {
            if (s.last_error.empty())
                s.last_error = o.package + "/" + o.feature + ": stock overlay range checksum failed";
            return false;
        }
    }
    return true;
}

// Runs one kind of callback for every plugin of the plan in force, in plan order.
void run_plugins(void (*invoke)(const std::string&))
{
    ModRuntimeState& s = state();
    if (!s.initialized || !s.active_plan.ok)
        return;
    for (const ModResolution::Plugin& plugin : s.active_plan.plugins) {
        mod_plugin_context_set_current(&plugin);
        invoke(plugin.id);
        mod_plugin_context_set_current(nullptr);
    }
}

} // namespace

ModRuntimeState& state()
{
    static ModRuntimeState record;
    return record;
}

void mod_runtime_activate_plan(ModResolution plan, const fs::path& derived_disc)
{
    ModRuntimeState& s = state();
    s.active_plan = std::move(plan);
    mod_disc_patch_build_indexes(s);
    s.effective_disc_path = derived_disc;
    s.main_writes_done = false;
    s.main_writes_rejected = false;
    s.boot_entry_cycle = 0;
    mod_exe_writes_watch(s);
    s.last_error.clear();
}

void mod_runtime_commit_plan_for_tests(ModResolution plan)
{
    ModRuntimeState& s = state();
    s.initialized = true;
    s.disc_patches_enabled = false;
    s.disc_patching_disabled = false;
    mod_runtime_activate_plan(std::move(plan), {});
    mod_plugin_context_bind(&s.manager, &s.active_plan);
}

bool mod_runtime_initialize(const fs::path& mods_dir, const std::string& game_id, u32 game_entry, const fs::path& exe,
                            std::string* error)
{
    ModRuntimeState& s = state();
    s.initialized = false;
    s.manager.set_root({});
    s.last_plan = ModResolution{};
    s.game_id.clear();
    s.last_error.clear();
    s.exe_sha256.clear();
    s.disc_sha256.clear();
    s.hashed_disc_path.clear();
    s.boot_entry = 0;
    s.disc_patches_enabled = false;
    s.disc_patching_disabled = false;
    clear_active_plan(s);

    s.manager.set_root(mods_dir);
    s.game_id = game_id;
    s.boot_entry = game_entry & 0x1FFFFFFFu;
    if (!s.manager.scan(&s.last_error) || !s.manager.load_state(&s.last_error))
        return give(error, s.last_error);
    for (const std::string& warning : s.manager.warnings)
        std::fprintf(stderr, "quorvalin: mod manifest ignored: %s\n", warning.c_str());
    // An executable that cannot be hashed only narrows what can target it.
    if (!sha256_file(exe, s.exe_sha256, &s.last_error)) {
        s.exe_sha256.clear();
        s.last_error.clear();
    }
    s.initialized = true;
    clear_active_plan(s);
    return true;
}

void mod_runtime_set_boot_entry(u32 game_entry)
{
    ModRuntimeState& s = state();
    s.boot_entry = game_entry & 0x1FFFFFFFu;
    mod_exe_writes_watch(s);
}

bool mod_runtime_commit(const fs::path& disc, std::string* error)
{
    ModRuntimeState& s = state();
    if (!s.initialized)
        return true;
    if (disc != s.hashed_disc_path) {
        // Without packages nothing can target the disc, and a whole image takes seconds to hash.
        std::string ignored;
        s.disc_sha256.clear();
        if (!s.manager.catalog.empty() && !sha256_file(disc, s.disc_sha256, &ignored))
            s.disc_sha256.clear();
        s.hashed_disc_path = disc;
    }
    ModResolution plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256);
    s.last_plan = plan;
    if (!plan.ok) {
        s.last_error.clear();
        for (const std::string& line : plan.errors)
            s.last_error += (s.last_error.empty() ? "" : "\n") + line;
        return give(error, s.last_error);
    }
    if (!stock_ranges_match(s, plan))
        return give(error, s.last_error);
    fs::path derived;
    if (!plan.derived_discs.empty()) {
        derived = mod_prepare_derived_disc(s, plan);
        if (derived.empty())
            return give(error, s.last_error);
    }
    // Selections that cannot be saved now are saved by a later start: no
    // reason to refuse this one (a read-only program folder would refuse all).
    std::string unsaved;
    if (!s.manager.save_state(&unsaved))
        std::fprintf(stderr, "quorvalin: mod selection state not saved: %s\n", unsaved.c_str());
    mod_runtime_activate_plan(std::move(plan), derived);
    return true;
}

const std::string& mod_runtime_fingerprint()
{
    return state().active_plan.fingerprint;
}

const fs::path& mod_runtime_effective_disc_path()
{
    return state().effective_disc_path;
}

bool mod_runtime_clear_for_netplay(std::string* error)
{
    if (error)
        error->clear();
    ModRuntimeState& s = state();
    if (!s.initialized)
        return true;
    s.last_plan = ModResolution{};
    s.disc_patches_enabled = false;
    s.disc_patching_disabled = false;
    s.last_error.clear();
    clear_active_plan(s);
    std::printf("quorvalin: mods cleared for netplay (vanilla session)\n");
    return true;
}

} // namespace QuorvalinV4

void mod_runtime_activate_plugins(void)
{
    QuorvalinV4::run_plugins(QuorvalinV4::mod_invoke_activation_plugin);
}

void mod_runtime_on_vblank(void)
{
    QuorvalinV4::run_plugins(QuorvalinV4::mod_invoke_vblank_plugin);
}
