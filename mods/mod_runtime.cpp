// Mod runtime. Start-up scans the mods folder, loads the selections and
// prints the manifests it skipped; the commit resolves the selected plan for
// the executable's and the disc file's SHA-256 and keeps it, and a plan with
// errors ends the launch with them. The plan's plugins then run their
// activation callbacks once and their vblank callbacks every vblank, each
// marked as the running plugin so that it may read its own resources. Its
// writes, overlays and derived disc are not applied yet.

#include "mods/mod_runtime.h"

#include <cstdio>

#include "mods/mod_hooks.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugins.h"

namespace QuorvalinV4 {

namespace {

struct ModRuntime {
    ModPackageManager manager;
    ModResolution active_plan;
    std::string game_id;
    std::string exe_sha256;
    bool initialized = false;
};

ModRuntime& runtime()
{
    static ModRuntime state;
    return state;
}

void clear_active_plan()
{
    ModRuntime& state = runtime();
    state.active_plan = ModResolution{};
    mod_plugin_context_bind(state.initialized ? &state.manager : nullptr, &state.active_plan);
}

// Runs one kind of callback for every plugin of the plan in force, in plan order.
void run_plugins(void (*invoke)(const std::string&))
{
    ModRuntime& state = runtime();
    if (!state.initialized || !state.active_plan.ok)
        return;
    for (const ModResolution::Plugin& plugin : state.active_plan.plugins) {
        mod_plugin_context_set_current(&plugin);
        invoke(plugin.id);
        mod_plugin_context_set_current(nullptr);
    }
}

} // namespace

bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string& game_id, u32,
                            const std::filesystem::path& exe, std::string* error)
{
    ModRuntime& state = runtime();
    state.initialized = false;
    clear_active_plan();
    state.manager.set_root({});
    state.manager.set_root(mods_dir);
    state.game_id = game_id;
    std::string message;
    if (!state.manager.scan(&message) || !state.manager.load_state(&message)) {
        if (error)
            *error = message;
        return false;
    }
    for (const std::string& warning : state.manager.warnings)
        std::fprintf(stderr, "quorvalin: mod manifest ignored: %s\n", warning.c_str());
    state.exe_sha256 = fingerprint_file(exe);
    state.initialized = true;
    clear_active_plan();
    return true;
}

bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error)
{
    ModRuntime& state = runtime();
    if (!state.initialized)
        return true;
    // Without packages the disc hash decides nothing, and a whole disc image takes seconds to hash.
    const std::string disc_sha256 = state.manager.catalog.empty() ? std::string() : fingerprint_file(disc);
    ModResolution plan = state.manager.resolve(state.game_id, state.exe_sha256, disc_sha256);
    if (!plan.ok) {
        std::string joined;
        for (const std::string& line : plan.errors)
            joined += (joined.empty() ? "" : "\n") + line;
        if (error)
            *error = joined;
        return false;
    }
    state.active_plan = std::move(plan);
    return true;
}

bool mod_runtime_clear_for_netplay(std::string*)
{
    clear_active_plan();
    return true;
}

const std::filesystem::path& mod_runtime_effective_disc_path()
{
    static const std::filesystem::path none;
    return none;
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

void mod_runtime_enable_disc_patches(void) {}
void mod_runtime_on_savestate_loaded(void) {}
