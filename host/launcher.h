// The launcher's contract: the start-up context the main function keeps for
// the whole run, the command line that fills it, and the launch-path
// services (runtime file search, cached paths, BIOS and disc selection, the
// guest text image guard, the window icon) that start-up calls in order.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/psx_runtime.h"
#include "savestate/netplay.h"

struct PsxBiosBackend;
struct SDL_Window;

// The main function's locals for the whole run. The command line fills the
// first group; start-up adds the values taken from game.toml and
// settings.toml below them.
struct StartupContext {
  // Command line (and settings.toml [bios] path for bios_arg).
  const char* bios_arg = "bios/SCPH1001.BIN";
  bool bios_explicit = false;
  const char* game_path = nullptr;
  const char* disc_arg = nullptr;
  const char* memcard_dir_arg = nullptr;
  const char* window_title_arg = nullptr;
  int debug_port_arg = -1;
  int renderer_arg = -1; // 0 software, 1 OpenGL, 2 Vulkan
  PsxNetplayConfig netplay_config{};
  // Owns every path value the path-word rule builds; reserved for argc
  // strings before parsing so the pointers above stay valid.
  std::vector<std::string> arg_store;
};

extern int g_headless;
extern const char* g_active_config_path;

// Fills the command-line fields of ctx from argv[1..argc-1]; may set g_headless.
void parse_command_line(StartupContext& ctx, int argc, char** argv);

// The program's folder: /proc/self/exe, then APPIMAGE, then argv0, then ".".
std::filesystem::path exe_dir_from_argv(const char* argv0);
// "caption: text" on stderr and, unless headless, a warning message box.
void launcher_warning(const char* caption, const std::string& text);
std::string trim_copy(const std::string& text);
std::string uppercase_ascii(std::string text);
std::string lower_copy(std::string text);

// Runtime file search and cached launch paths.
std::filesystem::path find_upward(std::filesystem::path start, const std::filesystem::path& name);
std::filesystem::path resolve_existing_runtime_path(const char* text, const char* argv0);
std::filesystem::path read_cached_path(const char* argv0, const char* name);
void write_cached_path(const char* argv0, const char* name, const std::filesystem::path& value);
bool pick_runtime_file(const char* title, const char* filter, std::filesystem::path& out, const char* cli_flag);

// BIOS selection and validation.
std::filesystem::path resolve_bios_for_runtime(const char* cli_path, const char* argv0, bool cli_explicit);
bool validate_bios_for_launch(const std::filesystem::path& bios);
const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& bios, u32* crc_out, u64* size_out);
std::string bios_accepted_images();
std::filesystem::path resolve_bios_path(const char* text, const char* argv0);

// Disc selection and validation.
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path& configured, const char* cli_disc,
                                               const std::string& game_serial, const char* argv0);
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& disc);
bool validate_disc_for_launch(const std::filesystem::path& disc, const std::string& game_serial);
std::string expected_serial_for_disc(const std::filesystem::path& disc, const std::string& game_serial);

// Registers the boot executable's text as the guest text reference image.
void arm_text_image_guard(const std::string& exe, u32 load_address, const std::string& disc);

// Window icon.
const char* psx_window_icon_path(const char* argv0);
void psx_apply_window_icon(SDL_Window* window, const char* argv0);

// game.toml for start-up: an explicit --game (as given, or beside the program),
// else "game.toml" in the program's folder only; empty when none is found.
std::filesystem::path resolve_game_config_path(const char* game_arg, const char* argv0);
