// The plugin and built-in resolver registries, and the two queries a running
// plugin makes. The registries are function-local statics so that static
// initialisers in any translation unit can register before main without an
// order between them. Refusals carry no message: a built-in that fails to
// register is simply not there, and resolution names it as unavailable.

#include "mods/mod_plugins.h"

#include <cstring>
#include <utility>

namespace QuorvalinV4 {

namespace {

// The member pointer chooses which callback of the entry is meant, so both kinds of registration
// share one set of rules.
bool register_slot(const std::string& id, ModPluginCallback callback, ModPluginCallback RegisteredPlugin::*slot)
{
    // Tested before the map is touched, because operator[] below creates a missing entry and a
    // refusal must not leave an empty one behind.
    if (!callback || !valid_id(id))
        return false;
    RegisteredPlugin& entry = registered_plugins()[id];
    // One id may hold both an activation and a vblank callback; only a second one of the same kind
    // is refused.
    if (entry.*slot)
        return false;
    entry.*slot = callback;
    return true;
}

void invoke_slot(const std::string& id, ModPluginCallback RegisteredPlugin::*slot)
{
    const auto& plugins = registered_plugins();
    // A lookup with find, not operator[], so that invoking an unknown id does not add it to the
    // registry.
    const auto it = plugins.find(id);
    if (it != plugins.end() && it->second.*slot)
        (it->second.*slot)();
}

// Borrowed pointers, owned elsewhere. The current plugin is set just before a callback and reset
// to null after it, which is what limits resource queries to running callbacks.
struct PluginContext {
    const ModPackageManager* manager = nullptr;
    const ModResolution* active_plan = nullptr;
    const ModResolution::Plugin* current = nullptr;
};

PluginContext& context()
{
    static PluginContext bound;
    return bound;
}

// Callers rely on this to prove both pointers non-null before they dereference them.
bool plan_in_force()
{
    const PluginContext& c = context();
    return c.manager && c.active_plan && c.active_plan->ok;
}

// Copies text with its NUL when both fit out_size; otherwise leaves out empty.
int copy_out(const std::string& text, char* out, std::uint32_t out_size)
{
    // Equality is refused too, because the NUL needs a byte: seven characters need an out_size of
    // at least 8. Nothing is written on refusal; the buffer is empty because the callers cleared
    // it first.
    if (text.empty() || text.size() >= out_size)
        return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

} // namespace

std::map<std::string, RegisteredPlugin>& registered_plugins()
{
    static std::map<std::string, RegisteredPlugin> plugins;
    return plugins;
}

std::map<std::string, ModBuiltinResolver>& builtin_resolvers()
{
    static std::map<std::string, ModBuiltinResolver> resolvers;
    return resolvers;
}

bool mod_register_activation_plugin(const std::string& id, ModPluginCallback callback)
{
    return register_slot(id, callback, &RegisteredPlugin::activation);
}

bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback callback)
{
    return register_slot(id, callback, &RegisteredPlugin::vblank);
}

bool mod_plugin_registered(const std::string& id)
{
    const auto& plugins = registered_plugins();
    const auto it = plugins.find(id);
    // An entry alone is not enough, since code holding the map reference could add one without
    // callbacks.
    return it != plugins.end() && (it->second.activation || it->second.vblank);
}

void mod_invoke_activation_plugin(const std::string& id)
{
    invoke_slot(id, &RegisteredPlugin::activation);
}

void mod_invoke_vblank_plugin(const std::string& id)
{
    invoke_slot(id, &RegisteredPlugin::vblank);
}

bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver)
{
    if (!valid_id(id) || !resolver)
        return false;
    // emplace leaves an existing resolver in place and reports false through second, so the first
    // registration wins.
    return builtin_resolvers().emplace(id, std::move(resolver)).second;
}

void mod_clear_plugins_for_tests()
{
    registered_plugins().clear();
}

void mod_clear_builtin_resolvers_for_tests()
{
    builtin_resolvers().clear();
}

void mod_plugin_context_bind(const ModPackageManager* manager, const ModResolution* active_plan)
{
    context().manager = manager;
    context().active_plan = active_plan;
    // The old plugin pointer referred into a previous plan's list, so it must not survive a new
    // binding.
    context().current = nullptr;
}

void mod_plugin_context_set_current(const ModResolution::Plugin* plugin)
{
    context().current = plugin;
}

} // namespace QuorvalinV4

using namespace QuorvalinV4;

int psx_mod_register_activation_plugin(const char* id, void (*callback)(void))
{
    // The null test has to come first: building a std::string from a null pointer is undefined.
    return id && mod_register_activation_plugin(id, callback) ? 1 : 0;
}

int psx_mod_register_vblank_plugin(const char* id, void (*callback)(void))
{
    return id && mod_register_vblank_plugin(id, callback) ? 1 : 0;
}

int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* out,
                         std::uint32_t out_size)
{
    // Done before the arguments are checked, so that every refusal with a usable buffer leaves an
    // empty string, not stale text.
    if (out && out_size)
        out[0] = 0;
    if (!package_id || !feature_id || !option_id || !out || !out_size || !plan_in_force())
        return 0;
    return copy_out(context().manager->feature_option_value(package_id, feature_id, option_id), out, out_size);
}

int psx_mod_current_resource_path(const char* resource_id, char* out, std::uint32_t out_size)
{
    if (out && out_size)
        out[0] = 0;
    if (!resource_id || !*resource_id || !out || !out_size || !plan_in_force() || !context().current)
        return 0;
    const ModResolution::Plugin& running = *context().current;
    for (const ModResolution::Resource& resource : context().active_plan->resources) {
        // Package and feature must match as well as the id, so two packages may use the same
        // resource id and neither plugin sees the other's path.
        if (resource.package != running.package || resource.feature != running.feature || resource.id != resource_id)
            continue;
        const std::u8string utf8 = resource.path.u8string();
        // The first match settles the answer; a path that does not fit returns 0 without trying
        // later entries.
        return copy_out(std::string(utf8.begin(), utf8.end()), out, out_size);
    }
    return 0;
}
