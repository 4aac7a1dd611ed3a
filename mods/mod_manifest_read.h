// Shared by the two translation units of the manifest reader and the state
// file reader (toml11 is slow to compile, so nothing else includes this): the
// guarded file parse, the key accessors in the three kinds the manifest uses,
// the condition reader, and the later reading steps. Every rule broken throws
// std::runtime_error with its message; read_manifest turns that into
// "<path>: <message>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/config_toml.h"
#include "mods/mod_package.h"

namespace QuorvalinV4 {

[[noreturn]] void manifest_fail(const std::string& message);

// The document in a TOML file of the mods folder (a manifest, state.toml).
// Refuses a file above max_bytes or one that is not UTF-8 before the library
// sees it (toml11 3.7 reads past its buffer on some broken sequences), naming
// it by what; then parses it with the project's TOML reader and its limits.
toml::value mod_parse_toml_file(const std::filesystem::path& path, std::uintmax_t max_bytes, const std::string& what);

// Required keys: absence or another type is the TOML library's error.
const std::string& manifest_string(const toml::value& table, const char* key);
std::int64_t manifest_integer(const toml::value& table, const char* key);
bool manifest_boolean(const toml::value& table, const char* key);
const toml::array& manifest_array(const toml::value& table, const char* key);
// Keys read when present: the type is checked only then.
bool manifest_read_string(const toml::value& table, const char* key, std::string& out);
// Lenient keys: absent or of another type, they give the default.
std::string manifest_lenient_string(const toml::value& table, const char* key, const std::string& fallback);
std::int64_t manifest_lenient_integer(const toml::value& table, const char* key, std::int64_t fallback);
bool manifest_lenient_boolean(const toml::value& table, const char* key, bool fallback);
bool manifest_has(const toml::value& table, const char* key);
// Refuses the first key (in byte order) of a table that is not among allowed.
void manifest_only_keys(const toml::value& table, std::initializer_list<const char*> allowed, const char* message);

// What the later steps need beside the document and the record.
struct ManifestReading {
    const toml::value& root;
    ModPackage& package;
    bool feature_style; // the manifest has the key "feature"
    // What has been read so far, by id: a manifest may hold many thousands of
    // items, and every check looks one up.
    std::unordered_set<std::string> feature_ids;
    std::unordered_map<std::string, std::size_t> option_index; // feature, '\n', id
};

bool reading_has_feature(const ManifestReading& reading, const std::string& id);
// The option read so far of feature and id, or null.
const ModOption* reading_option(const ManifestReading& reading, const std::string& feature, const std::string& id);

// Reads when_option/when_value and the when table into conditions (empty on
// entry) and checks them against the options of feature; what names the
// section in the messages ("patch", "overlay", "plugin", "derived_disc").
void read_conditions(const toml::value& table, const ManifestReading& reading, const std::string& feature,
                     ModConditions& conditions, const char* what);

void read_manifest_patches(ManifestReading& reading);
void read_manifest_overlays(ManifestReading& reading);
void read_manifest_plugins(ManifestReading& reading);
void read_manifest_derived_discs(ManifestReading& reading);

} // namespace QuorvalinV4
