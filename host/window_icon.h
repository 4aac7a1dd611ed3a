// The window icon's two halves, apart so that tests reach them without a
// window or the once-per-process cache of psx_window_icon_path (launcher.h).
#pragma once

#include <filesystem>
#include <vector>

#include "runtime/psx_runtime.h"

// The icon file for this program folder, or empty: base/assets, base, base/../assets.
std::filesystem::path psx_window_icon_find(const std::filesystem::path& base);
// Decodes the PNG into 8-bit RGBA rows; false for a missing, empty, oversized or undecodable file.
bool psx_window_icon_decode(const std::filesystem::path& file, std::vector<u8>& rgba, int& width, int& height);
// The same for any image: false past max_bytes or a side past max_side
// (bounded before anything is allocated for it).
bool psx_image_decode_rgba(const std::filesystem::path& file, long long max_bytes, int max_side, std::vector<u8>& rgba,
                           int& width, int& height);
