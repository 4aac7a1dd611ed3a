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

  // Taken from game.toml and settings.toml at start-up.
  std::string bios_from_settings; // bios_arg points here when settings.toml chose it
  bool have_game_config = false;
  std::string game_name, game_id, region;
  std::filesystem::path game_toml; // the resolved game path
  std::filesystem::path project_root;
  std::filesystem::path exe_path;
  u32 load_address = 0, entry_pc = 0, text_size = 0;
  std::vector<std::filesystem::path> discs;
  std::filesystem::path disc_path;
  int disc_selected = 1;
  bool has_disc_crc = false;
  u32 disc_crc = 0;
  std::filesystem::path memcard_dir;
  std::filesystem::path memcard_card1, memcard_card2;
  bool memcard_enable1 = true, memcard_enable2 = true;
  std::string window_title = "Halvercrest Recompiled";
  std::string controller_device = "keyboard";
  int pad_mode = 1; // 1 analog, 2 digital
  int game_pad_mode = 1;
  bool pad_mode_locked = false;
  int stick_deadzone = 3277;
  int game_deadzone = -1; // -1: the game sets none
  std::string language = "en";
  int debug_port = 4370;
  bool has_disc_speed = false;
  std::string disc_speed;
  int instant_max_per_frame = 0;
  struct WarmRoute {
    u32 arm_lba = 0;
    std::vector<u32> lbas;
    u32 per_frame = 0;
  };
  std::vector<WarmRoute> warm_cd_routes;
  bool offer_vulkan = false;
  // BIOS boot options.
  bool fast_boot = false, bios_hle = false, keep_intro = false;
  // Overlay set-up ([runtime] overlay_cache).
  bool overlay_cache = false;
  std::vector<u32> overlay_native_block;
  u32 overlay_config_hash = 0;
  std::string overlay_backend;
  bool has_autocompile_cmd = false, has_autocompile_cmd_tcc = false;
  std::string autocompile_cmd, autocompile_cmd_tcc;
  bool overlay_capture_history = false;
  std::string overlay_capture_persist_dir;
};

extern int g_headless;
extern const char* g_active_config_path;

// What the command line asks for: a run, the usage (printed on stdout), or
// nothing because a word was refused (one line on stderr names it).
enum class CommandLineVerdict { run, help, refused };

// Fills the command-line fields of ctx from argv[1..argc-1]; may set g_headless.
CommandLineVerdict parse_command_line(StartupContext& ctx, int argc, char** argv);
// The text --help prints.
const char* command_line_usage();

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
// image_out, when given, receives the bytes that were checked: the ones to load,
// so a file replaced after the check is never loaded unchecked.
bool validate_bios_for_launch(const std::filesystem::path& bios, std::vector<u8>* image_out = nullptr);
const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& bios, u32* crc_out, u64* size_out,
                                            std::vector<u8>* image_out = nullptr);
std::string bios_accepted_images();
std::filesystem::path resolve_bios_path(const char* text, const char* argv0);

// Disc selection and validation.
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path& configured, const char* cli_disc,
                                               const std::string& game_serial, const char* argv0);
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& disc);
// The sample disc shipped beside the shipped sample BIOS (disc/sample_disc.cue next
// to bios/openbios.bin); empty for any other BIOS or when it is missing.
std::filesystem::path builtin_sample_disc(const std::filesystem::path& bios);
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
