// The overlay set-up that start-up runs on its own thread when game.toml
// turns the overlay cache on: where captures go, the loader and its cache,
// the recompiler command (configured or from the toolchain folder beside the
// program), the code provider and periodic autocapture.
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

// The whole set-up; throws when no capture path fits the capture module.
void run_overlay_setup(const OverlaySetupArgs& args);
// The set-up thread's body: any exception run_overlay_setup throws goes to *error.
void overlay_setup_run(const OverlaySetupArgs& args, std::exception_ptr* error);

// The recompiler's argument vector for the toolchain folder T beside the
// program ("gcc" or "tcc"); the capture file is the one handed to captures.
std::vector<std::string> build_recompiler_command(const std::filesystem::path& exe_dir,
                                                  const std::filesystem::path& captures, const std::string& game_toml,
                                                  const char* compiler);
// The text in double quotes, nothing escaped: for printing only.
std::string quote_arg(const std::string& text);
// Words joined so that the runner's word splitter gives them back unchanged.
std::string join_command_words(const std::vector<std::string>& words);
