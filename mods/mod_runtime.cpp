// Mod runtime. Only start-up's first step is built: the package manager,
// rooted at the mods folder, scans the store and loads the selections, and
// the manifests it skipped are printed. Plans are not resolved yet, so the
// plan stays empty, commits, and derives no disc.

#include "mods/mod_runtime.h"

#include <cstdio>

#include "mods/mod_package.h"

namespace QuorvalinV4 {

namespace {

ModPackageManager& mod_manager()
{
    static ModPackageManager manager;
    return manager;
}

} // namespace

bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string&, u32,
                            const std::filesystem::path&, std::string* error)
{
    ModPackageManager& manager = mod_manager();
    manager.set_root({});
    manager.set_root(mods_dir);
    std::string message;
    if (!manager.scan(&message) || !manager.load_state(&message)) {
        if (error)
            *error = message;
        return false;
    }
    for (const std::string& warning : manager.warnings)
        std::fprintf(stderr, "quorvalin: mod manifest ignored: %s\n", warning.c_str());
    return true;
}
bool mod_runtime_commit(const std::filesystem::path&, std::string*) { return true; }
bool mod_runtime_clear_for_netplay(std::string*) { return true; }
const std::filesystem::path& mod_runtime_effective_disc_path()
{
    static const std::filesystem::path none;
    return none;
}

} // namespace QuorvalinV4

void mod_runtime_activate_plugins(void) {}
void mod_runtime_enable_disc_patches(void) {}
void mod_runtime_on_savestate_loaded(void) {}
