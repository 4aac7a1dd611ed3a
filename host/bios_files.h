// BIOS file names: the model token of a file name, and the search of one
// folder for a BIOS image with a given token. The BIOS profile loader uses
// them to find an image whose configured name is missing.
#pragma once

#include <filesystem>
#include <string>

namespace QuorvalinV4 {

// The file's stem after its last "-" (the whole stem without one), ASCII upper-cased.
std::string bios_model_token(const std::filesystem::path& file);
// A regular .bin or .rom file (any case) directly in dir whose token is the
// wanted one, the first by name; empty when none, or dir is missing or unreadable.
std::filesystem::path bios_find_in_folder(const std::string& token, const std::filesystem::path& dir);
// rom itself when it is an existing file (or empty); else the first file with its
// model token in rom's folder, then in that folder's "bios"; else rom unchanged.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& rom);

} // namespace QuorvalinV4
