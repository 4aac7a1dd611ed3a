// Mod runtime. Not built yet: no mod is ever found, so the plan is always
// empty, commits, and derives no disc.

#include "mods/mod_runtime.h"

namespace QuorvalinV4 {

bool mod_runtime_initialize(const std::filesystem::path&, const std::string&, u32, const std::filesystem::path&,
                            std::string*)
{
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
