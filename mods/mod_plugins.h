// Mod plugins are native code compiled into the program; a manifest only
// names one by id. Two process-wide registries, made on first use: plugins
// (an activation and a vblank callback per id, each registered once) and
// built-in resolvers (for packages whose resolver is "builtin:<id>"). Both
// are filled by static initialisers before main and read afterwards on the
// main thread, without locks. The plugin queries a running callback may make
// read a manager and its active plan that the mod runtime binds.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "mods/mod_plan.h"

namespace QuorvalinV4 {

using ModPluginCallback = void (*)(void);

struct RegisteredPlugin {
    ModPluginCallback activation = nullptr;
    ModPluginCallback vblank = nullptr;
};

std::map<std::string, RegisteredPlugin>& registered_plugins();
std::map<std::string, ModBuiltinResolver>& builtin_resolvers();

// False for a null callback, an id that fails valid_id, or a slot already
// taken (the first registration stays).
bool mod_register_activation_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback callback);
// The id has an entry with at least one callback.
bool mod_plugin_registered(const std::string& id);
// Run the callback of that kind when the id has one; otherwise nothing.
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
// False for an invalid id, an empty function or an id already registered.
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver);
void mod_clear_plugins_for_tests();
void mod_clear_builtin_resolvers_for_tests();

// What psx_mod_option_value and psx_mod_current_resource_path read: the
// manager (null: mods are not initialised), its active plan (null or not ok:
// no plan in force) and the plan's plugin whose callback runs (else null).
// The pointers must outlive their binding.
void mod_plugin_context_bind(const ModPackageManager* manager, const ModResolution* active_plan);
void mod_plugin_context_set_current(const ModResolution::Plugin* plugin);

} // namespace QuorvalinV4

extern "C" {
// The plain entry points of registration: 1 registered, 0 refused (also for a null id).
int psx_mod_register_activation_plugin(const char* id, void (*callback)(void));
int psx_mod_register_vblank_plugin(const char* id, void (*callback)(void));
// The value in force of any package's option into out with its NUL: 1, or 0
// (out emptied) without a plan in force, for an empty value or one that does not fit.
int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* out,
                         std::uint32_t out_size);
// The path the user chose for a resource of the running plugin's own package
// and feature, as UTF-8: 1, or 0 (out emptied) outside a plugin callback, for
// no such resource or a path that does not fit.
int psx_mod_current_resource_path(const char* resource_id, char* out, std::uint32_t out_size);
}
