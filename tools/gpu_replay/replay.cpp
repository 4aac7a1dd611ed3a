// Lines are read into a fixed buffer, so a huge or binary file costs no
// memory; anything that is not exactly a port name and a hex word is
// reported and skipped, and a file cut off mid-line simply ends.

#include "tools/gpu_replay/replay.h"

#include <SDL.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/png.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

namespace {

constexpr int k_line_max = 256;

// port 0 or 1 and the word; false for anything else.
bool parse_line(const char* s, int* port, u32* word)
{
    while (*s == ' ' || *s == '\t')
        s++;
    if (s[0] != 'g' || s[1] != 'p' || (s[2] != '0' && s[2] != '1') || (s[3] != ' ' && s[3] != '\t'))
        return false;
    *port = s[2] - '0';
    s += 3;
    while (*s == ' ' || *s == '\t')
        s++;
    if (s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
        return false;
    s += 2;
    u32 v = 0;
    int digits = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*s)); s++, digits++) {
        const int c = std::tolower(static_cast<unsigned char>(*s));
        v = v << 4 | static_cast<u32>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (digits < 1 || digits > 8)
        return false;
    while (*s == ' ' || *s == '\t' || *s == '\r')
        s++;
    if (*s != '\0')
        return false;
    *word = v;
    return true;
}

bool skippable(const char* s)
{
    while (*s == ' ' || *s == '\t' || *s == '\r')
        s++;
    return *s == '\0' || *s == '#';
}

} // namespace

int gpu_replay_stream(std::FILE* in, const char* name)
{
    char line[k_line_max];
    int lineno = 0, bad = 0;
    for (;;) {
        // One line by hand: fgets cannot tell an embedded NUL from the end.
        int len = 0, c = 0;
        bool too_long = false, nul = false;
        while ((c = std::fgetc(in)) != EOF && c != '\n') {
            if (c == '\0')
                nul = true;
            if (len < k_line_max - 1)
                line[len++] = static_cast<char>(c);
            else
                too_long = true;
        }
        if (c == EOF && len == 0 && !too_long)
            break;
        line[len] = '\0';
        lineno++;
        int port = 0;
        u32 word = 0;
        if (!too_long && !nul && skippable(line))
            continue;
        if (too_long || nul || !parse_line(line, &port, &word)) {
            std::fprintf(stderr, "quorvalin: gpu_replay: %s:%d: malformed line skipped\n", name, lineno);
            bad++;
        } else if (port == 0) {
            gpu_write_gp0(word);
        } else {
            gpu_write_gp1(word);
        }
        if (c == EOF)
            break;
    }
    return bad;
}

static int write_rgb_png(const char* path, const std::vector<u8>& rgb, int w, int h)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return 0;
    const int ok = png_write_rgb(f, rgb.data(), static_cast<u32>(w), static_cast<u32>(h));
    return std::fclose(f) == 0 && ok;
}

int gpu_replay_write_display_png(const char* path)
{
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int s = gr_scale();
    if (info.width <= 0 || info.height <= 0 || info.width > 1024 || info.height > 512)
        return 0;
    const int w = info.width * s, h = info.height * s;
    std::vector<u32> argb(static_cast<size_t>(w) * h);
    if (gr_render_display_hires(argb.data(), w * 4, info.display_x, info.display_y, info.width, info.height) !=
        w * h)
        return 0;
    std::vector<u8> rgb(argb.size() * 3);
    for (size_t i = 0; i < argb.size(); i++) {
        rgb[i * 3] = static_cast<u8>(argb[i] >> 16);
        rgb[i * 3 + 1] = static_cast<u8>(argb[i] >> 8);
        rgb[i * 3 + 2] = static_cast<u8>(argb[i]);
    }
    return write_rgb_png(path, rgb, w, h);
}

int gpu_replay_write_png(const char* path)
{
    std::vector<u8> rgb(1024u * 512u * 3u);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) {
            const u16 p = gr_vram_read(x, y);
            u8* o = &rgb[(static_cast<size_t>(y) * 1024 + x) * 3];
            const u32 r = p & 0x1Fu, g = (p >> 5) & 0x1Fu, b = (p >> 10) & 0x1Fu;
            o[0] = static_cast<u8>(r << 3 | r >> 2);
            o[1] = static_cast<u8>(g << 3 | g >> 2);
            o[2] = static_cast<u8>(b << 3 | b >> 2);
        }
    return write_rgb_png(path, rgb, 1024, 512);
}

static SDL_Window* s_gl_window;

int gpu_replay_open_gl(int scale, int window_w, int window_h)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0); // no screen needed
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "quorvalin: gpu_replay: no video: %s\n", SDL_GetError());
        return 0;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    s_gl_window = SDL_CreateWindow("gpu_replay", 0, 0, window_w, window_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!s_gl_window) {
        std::fprintf(stderr, "quorvalin: gpu_replay: no OpenGL window: %s\n", SDL_GetError());
        return 0;
    }
    gr_set_backend(1);
    gpu_init();
    gr_set_scale(scale);
    return gl_renderer_init_context(s_gl_window);
}

void gpu_replay_close_gl(void)
{
    gl_renderer_shutdown();
    if (s_gl_window)
        SDL_DestroyWindow(s_gl_window);
    s_gl_window = nullptr;
}
