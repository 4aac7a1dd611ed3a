// The launcher's dialogs: a player-facing message (a standard-error line and,
// unless headless, a modal box), and the two seams tests use: the boxes seen
// without a display, and a program folder of their own (the cache files and
// the shipped BIOS live there). The open-file picker is pick_runtime_file.
#pragma once

#include <filesystem>
#include <string>

enum LauncherBoxIcon {
    LAUNCHER_BOX_WARNING = 0x30,
    LAUNCHER_BOX_INFORMATION = 0x40,
};

// "caption: text" on stderr, then unless headless a modal box with that icon.
void launcher_message(LauncherBoxIcon icon, const char* caption, const std::string& text);

// Replaces the modal box (null: SDL's own); like the box, never called in headless mode.
using LauncherBoxHook = void (*)(LauncherBoxIcon icon, const char* caption, const std::string& text);
void launcher_set_box_hook(LauncherBoxHook hook);

// Tests only: exe_dir_from_argv answers dir (an empty path restores the real search).
void launcher_set_program_folder(const std::filesystem::path& dir);
