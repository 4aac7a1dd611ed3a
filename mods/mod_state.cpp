// Reading state.toml into the manager's selections. format_version 1 or 2;
// [[package]] tables hold the package switch, pinned version and legacy
// option values, [[feature]] tables (format 2 only) the per-feature choices.
// Unknown keys are ignored. The first fault ends the read with the state
// file's path and the message; what was stored before it stays. The file is
// parsed here only: toml11 is slow to compile.

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "mods/mod_manifest_read.h"

namespace QuorvalinV4 {

namespace {

// A real state file is a few kilobytes; this bounds what the parser is handed.
constexpr std::uintmax_t kStateMaxBytes = 16u << 20;

[[noreturn]] void state_fail(const char* message)
{
    throw std::runtime_error(message);
}

// The entries of an optional table, sorted by key so that the first fault
// found is the same on every run (the library's tables are unordered).
std::vector<std::pair<std::string, const toml::value*>> sorted_entries(const toml::value& table, const char* key)
{
    std::vector<std::pair<std::string, const toml::value*>> entries;
    if (const toml::value* section = toml_find(table, key))
        for (const auto& [name, value] : section->as_table())
            entries.emplace_back(name, &value);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Strings as they are, booleans as "true"/"false", integers in canonical decimal.
std::map<std::string, std::string> read_values(const toml::value& table, const char* not_scalar)
{
    std::map<std::string, std::string> values;
    for (const auto& [option, value] : sorted_entries(table, "values")) {
        if (value->is_string())
            values[option] = value->as_string().str;
        else if (value->is_boolean())
            values[option] = value->as_boolean() ? "true" : "false";
        else if (value->is_integer())
            values[option] = std::to_string(value->as_integer());
        else
            state_fail(not_scalar);
    }
    return values;
}

void read_packages(const toml::value& root, ModSelections& selections)
{
    const toml::value* packages = toml_find(root, "package");
    if (!packages)
        return;
    for (const toml::value& table : packages->as_array()) {
        const std::string& id = toml_require(table, "id").as_string().str;
        if (!valid_id(id))
            state_fail("invalid state package id");
        ModSelection selection;
        if (const toml::value* enabled = toml_find(table, "enabled"); enabled && enabled->is_boolean())
            selection.enabled = enabled->as_boolean();
        if (const toml::value* version = toml_find(table, "version"); version && version->is_string())
            selection.version = version->as_string().str;
        selection.values = read_values(table, "state option values must be scalar");
        selections[id] = std::move(selection);
    }
}

void read_features(const toml::value& root, ModSelections& selections)
{
    const toml::value* features = toml_find(root, "feature");
    if (!features)
        return;
    for (const toml::value& table : features->as_array()) {
        const std::string& package_id = toml_require(table, "package_id").as_string().str;
        const std::string& id = toml_require(table, "id").as_string().str;
        if (!valid_id(package_id) || !valid_id(id))
            state_fail("invalid state feature identity");
        ModFeatureSelection feature;
        feature.enabled = toml_require(table, "enabled").as_boolean();
        feature.enabled_explicit = true;
        feature.values = read_values(table, "state feature option values must be scalar");
        for (const auto& [resource, path] : sorted_entries(table, "resources")) {
            if (!valid_id(resource))
                state_fail("invalid state feature resource id");
            if (!path->is_string())
                state_fail("state feature resource paths must be strings");
            feature.resources[resource] = path->as_string().str;
        }
        selections[package_id].features[id] = std::move(feature);
    }
}

} // namespace

bool ModPackageManager::load_state(std::string* error)
{
    selections.clear();
    state_unread_ = false;
    const std::filesystem::path path = root / "state.toml";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec)
        return true;
    try {
        const toml::value root_table = mod_parse_toml_file(path, kStateMaxBytes, "state file");
        const std::int64_t format = toml_require(root_table, "format_version").as_integer();
        if (format != 1 && format != 2)
            state_fail("unsupported state format_version");
        read_packages(root_table, selections);
        if (format == 2)
            read_features(root_table, selections);
        return true;
    } catch (const std::exception& e) {
        if (error)
            *error = path.string() + ": " + e.what();
    } catch (...) {
        if (error)
            *error = path.string() + ": cannot read state";
    }
    state_unread_ = true;
    return false;
}

} // namespace QuorvalinV4
