// File-system helpers the launch-path modules share (defined in launch_paths.cpp).
#pragma once

#include <filesystem>

// Exists as the launcher counts it: found, and the status query did not fail.
bool launch_entry_exists(const std::filesystem::path& p);
// p made absolute, or p itself when that fails.
std::filesystem::path launch_absolute(const std::filesystem::path& p);
