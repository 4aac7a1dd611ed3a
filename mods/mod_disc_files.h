// The mod runtime's file services: SHA-256 of a disc image or file as the
// plan names it, of a stock disc range that an overlay replaces, the raw
// image behind a CUE sheet, and the Windows quoting rule for a decoder
// command line. Errors go through the error text (when given); on success it
// is left as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/mod_package.h"

namespace QuorvalinV4 {

// Lowercase hexadecimal SHA-256 of an image's data: a CHD's raw sectors one
// after the other, the data file of a CUE sheet, any other file's bytes. An
// empty path gives true and an empty hash.
bool sha256_file(const std::filesystem::path& image, std::string& hash, std::string* error);
// SHA-256 of a file's own bytes whatever its name (a patch, a cached image).
bool sha256_file_bytes(const std::filesystem::path& file, std::string& hash, std::string* error);
// SHA-256 of [offset, offset + length) of the disc in the target's space
// (2352-byte raw sectors, or their 2048-byte user data). A raw image (a size
// that is a multiple of 2352) is read at the user data of each Mode 2 Form 1
// sector for disc_user; any other image holds user bytes at their offset.
bool sha256_disc_range(const std::filesystem::path& disc, ModPatchTarget target, std::uint64_t offset,
                       std::uint64_t length, std::string& hash, std::string* error);
// The image file behind a CUE sheet (its first FILE), or the disc path itself
// for anything else; empty on failure.
std::filesystem::path raw_image_path(const std::filesystem::path& disc, std::string* error);
// The same, but refusing a sheet with more than one FILE: an image derived
// from the first file alone would lose the others' tracks.
std::filesystem::path single_raw_image_path(const std::filesystem::path& disc, std::string* error);
// An argument quoted as the Windows command-line parser splits it back.
std::wstring quote_windows_argument(const std::wstring& argument);

} // namespace QuorvalinV4
