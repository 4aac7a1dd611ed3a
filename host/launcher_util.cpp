// The launcher's shared globals and small helpers: the program's folder, the
// player-facing message, and the byte-wise text helpers. A message always
// reaches standard error first, so a headless run or a failed box still
// leaves the text where the player (or a log) can read it.

#include "host/launcher.h"
#include "host/launcher_dialogs.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

int g_headless = 0;
const char* g_active_config_path = nullptr;

static LauncherBoxHook s_box_hook = nullptr;
static fs::path s_program_folder_override;

void launcher_set_program_folder(const fs::path& dir) { s_program_folder_override = dir; }

void launcher_set_box_hook(LauncherBoxHook hook) { s_box_hook = hook; }

void launcher_message(LauncherBoxIcon icon, const char* caption, const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", caption, text.c_str());
    std::fflush(stderr);
    if (g_headless)
        return;
    if (s_box_hook) {
        s_box_hook(icon, caption, text);
        return;
    }
    const Uint32 flags = icon == LAUNCHER_BOX_INFORMATION ? SDL_MESSAGEBOX_INFORMATION : SDL_MESSAGEBOX_WARNING;
    // No owner window: the launcher runs before the game window exists. A box
    // that cannot be shown (no display) leaves only the line above.
    SDL_ShowSimpleMessageBox(flags, caption, text.c_str(), nullptr);
}

void launcher_warning(const char* caption, const std::string& text)
{
    launcher_message(LAUNCHER_BOX_WARNING, caption, text);
}

// The parent of absolute(p), or empty when absolute() fails.
static fs::path absolute_parent(const char* p)
{
    std::error_code ec;
    const fs::path a = fs::absolute(p, ec);
    return ec ? fs::path() : a.parent_path();
}

fs::path exe_dir_from_argv(const char* argv0)
{
    if (!s_program_folder_override.empty())
        return s_program_folder_override;
    fs::path dir;
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n > 0 && n < static_cast<ssize_t>(sizeof buf))
        dir = fs::path(std::string(buf, static_cast<size_t>(n))).parent_path();
    if (dir.empty())
        if (const char* app = std::getenv("APPIMAGE"); app && *app)
            dir = absolute_parent(app);
    if (dir.empty() && argv0 && *argv0)
        dir = absolute_parent(argv0);
    if (dir.empty())
        dir = ".";
    return dir;
}

std::string trim_copy(const std::string& text)
{
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        b++;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        e--;
    return text.substr(b, e - b);
}

std::string uppercase_ascii(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string lower_copy(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
