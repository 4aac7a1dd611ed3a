// The overlay set-up that start-up runs on its own thread when game.toml
// turns the overlay cache on: it prepares the native overlay system.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct OverlaySetupArgs {
    std::filesystem::path project_root;
    std::filesystem::path exe_dir; // the program's folder: the cache is its "cache"
    int argc = 0;
    char** argv = nullptr;
    std::string game_id;
    std::uint32_t config_hash = 0;
    std::string backend;
    std::vector<std::uint32_t> native_block;
    std::optional<std::string> autocompile_cmd;
    std::optional<std::string> autocompile_cmd_tcc;
    bool capture_history = false;
    std::string capture_persist_dir;
    std::filesystem::path game_path;
};

// Runs on the set-up thread; stores any exception it throws in *error.
void overlay_setup_run(const OverlaySetupArgs& args, std::exception_ptr* error);
