// TOML reading shared by the loaders of this folder (and their tests). Only
// the few translation units that read TOML include it: toml11 is slow to compile.
#pragma once

#include <toml.hpp>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "config/game_config.h"
#include "config/runtime_config.h"

namespace QuorvalinV4 {

// The value under key in a table, or null when the key is absent.
const toml::value* toml_find(const toml::value& table, const char* key);
// A document refused before the parser sees it: nested deeper than
// TOML_MAX_NESTING (thousands of levels overflow the parser's stack) or not
// UTF-8 (the parser reads past its buffer on a broken sequence).
struct TomlRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Parses a regular file; anything else (a folder, a device) fails with
// std::runtime_error before the parser sizes a buffer from it, and a file
// nested too deeply or not UTF-8 with TomlRefused.
toml::value toml_parse_file(const std::filesystem::path& path);
// The document, with syntax errors (too deep a nesting among them) rethrown as
// "TOML syntax error in {}: {}".
toml::value toml_parse_config(const std::filesystem::path& absolute_path);
// The value under a required key; a missing key is the TOML library's error.
const toml::value& toml_require(const toml::value& table, const char* key);
// A hexadecimal string value read with parse_hex under the field name.
std::uint32_t toml_hex(const toml::value& value, const std::string& field);
// Appends the elements of an array of hexadecimal strings, when the key is present.
void toml_hex_list(const toml::value& table, const char* key, const std::string& field,
                   std::vector<std::uint32_t>& out);
// Reads a boolean or string key into out when present; true when it was.
bool toml_read_bool(const toml::value& table, const char* key, bool& out);
bool toml_read_string(const toml::value& table, const char* key, std::string& out);
// A section of the document: null when absent, a type error when it is no table.
const toml::value* toml_section(const toml::value& table, const char* key);

// Reads the run-time tables of a parsed game.toml; throws std::runtime_error
// with a fixed message at the first broken rule.
RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root);
// Reads [widescreen] and its subtables into the record; path_text opens the messages.
void read_widescreen_tables(const toml::value& root, const std::string& path_text, GameConfig& config);

} // namespace QuorvalinV4
