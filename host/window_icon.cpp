// The window icon, read from assets/quorvalin.png beside the program. It is
// cosmetic, so every failure is silent and leaves SDL's default icon. The
// path is looked up once per process: the icon does not move while we run.

#include "host/launcher.h"

#include "host/window_icon.h"

#include <SDL.h>
#include <stb_image.h>

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

// An icon is small; these bound what a planted or broken file can make us allocate.
static constexpr std::streamoff kMaxIconFileBytes = 8 << 20;
static constexpr int kMaxIconSide = 1024;

fs::path psx_window_icon_find(const fs::path& base)
{
    const fs::path candidates[] = {base / "assets" / "quorvalin.png", base / "quorvalin.png",
                                   base / ".." / "assets" / "quorvalin.png"};
    for (const fs::path& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec))
            return c;
    }
    return {};
}

const char* psx_window_icon_path(const char* argv0)
{
    static std::string cached;
    static bool resolved = false;
    if (resolved)
        return cached.c_str();
    resolved = true;
    fs::path base = exe_dir_from_argv(argv0);
    if (base == ".") {
        // Nothing named the program's folder; SDL may still know it.
        if (char* sdl_base = SDL_GetBasePath()) {
            if (*sdl_base)
                base = sdl_base;
            SDL_free(sdl_base);
        }
    }
    cached = psx_window_icon_find(base).string();
    return cached.c_str();
}

bool psx_window_icon_decode(const fs::path& file, std::vector<u8>& rgba, int& width, int& height)
{
    return psx_image_decode_rgba(file, kMaxIconFileBytes, kMaxIconSide, rgba, width, height);
}

bool psx_image_decode_rgba(const fs::path& file, long long max_bytes, int max_side, std::vector<u8>& rgba, int& width,
                           int& height)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size < 1 || size > max_bytes)
        return false;
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    if (in.gcount() != size)
        return false;
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), static_cast<int>(size), &w, &h, &channels) || w < 1 || h < 1 ||
        w > max_side || h > max_side)
        return false;
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(size), &w, &h, &channels, 4);
    if (!pixels)
        return false;
    rgba.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    stbi_image_free(pixels);
    width = w;
    height = h;
    return true;
}

void psx_apply_window_icon(SDL_Window* window, const char* argv0)
{
    if (!window)
        return;
    const char* path = psx_window_icon_path(argv0);
    if (!*path)
        return;
    std::vector<u8> rgba;
    int w = 0, h = 0;
    if (!psx_window_icon_decode(path, rgba, w, h))
        return;
    // Bytes red, green, blue, alpha in memory: ABGR8888 on a little-endian host.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(rgba.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    if (!surface)
        return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}
