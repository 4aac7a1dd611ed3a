// TOML reading shared by the loaders of this folder (and their tests). Only
// the few translation units that read TOML include it: toml11 is slow to compile.
#pragma once

#include <toml.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

#include "config/runtime_config.h"

namespace QuorvalinV4 {

// The value under key in a table, or null when the key is absent.
const toml::value* toml_find(const toml::value& table, const char* key);
// The document, with syntax errors rethrown as "TOML syntax error in {}: {}".
toml::value toml_parse_config(const std::filesystem::path& absolute_path);
// A hexadecimal string key read with parse_hex under the field name.
std::uint32_t toml_hex(const toml::value& value, const std::string& field);

// Reads the run-time tables of a parsed game.toml; throws std::runtime_error
// with a fixed message at the first broken rule.
RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root);

} // namespace QuorvalinV4
