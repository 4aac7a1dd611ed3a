// gpu_replay [--renderer software|opengl] [--scale N] [--display SCALE]
// [--native-wide NUM:DEN [--hud-corners]] INPUT OUTPUT.png: replays GPU port
// writes ("-" reads standard input) and writes VRAM as a PNG, or with
// --display the displayed area through the display output at SCALE (1 to 4),
// a 24-bit display as its 24-bit colours. --scale sets the renderer's
// internal scale; the OpenGL renderer runs on a hidden window and its VRAM is
// read back first. --native-wide draws the replay in native-wide mode at that
// display aspect and writes the displayed framebuffer's wide surface;
// --hud-corners moves the HUD of the picture's outer thirds into the margins.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "tools/gpu_replay/replay.h"

static const char k_usage[] = "usage: gpu_replay [--renderer software|opengl] [--scale N] [--display SCALE] "
                              "[--native-wide NUM:DEN [--hud-corners]] INPUT OUTPUT.png\n";

static int scale_arg(const char* opt, const char* text)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 1 || v > 4) {
        std::fprintf(stderr, "quorvalin: gpu_replay: %s takes a scale from 1 to 4\n", opt);
        return 0;
    }
    return static_cast<int>(v);
}

// NUM:DEN wider than 4:3, both 1 to 99.
static bool aspect_arg(const char* text, int* num, int* den)
{
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (!end || *end != ':')
        return false;
    const char* rest = end + 1;
    const long d = std::strtol(rest, &end, 10);
    if (end == rest || *end || n < 1 || n > 99 || d < 1 || d > 99 || 3 * n <= 4 * d)
        return false;
    *num = static_cast<int>(n);
    *den = static_cast<int>(d);
    return true;
}

int main(int argc, char** argv)
{
    int display = 0, scale = 1; // display 0: VRAM picture
    int wide_num = 0, wide_den = 0, hud_corners = 0;
    bool opengl = false;
    int arg = 1;
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; arg++) {
        const char* opt = argv[arg];
        if (std::strcmp(opt, "--hud-corners") == 0) {
            hud_corners = 1;
            continue;
        }
        if (arg + 1 >= argc)
            break;
        const char* value = argv[++arg];
        if (std::strcmp(opt, "--display") == 0) {
            if (!(display = scale = scale_arg(opt, value)))
                return 2;
        } else if (std::strcmp(opt, "--scale") == 0) {
            if (!(scale = scale_arg(opt, value)))
                return 2;
        } else if (std::strcmp(opt, "--renderer") == 0 &&
                   (std::strcmp(value, "opengl") == 0 || std::strcmp(value, "software") == 0)) {
            opengl = value[0] == 'o';
        } else if (std::strcmp(opt, "--native-wide") == 0) {
            if (!aspect_arg(value, &wide_num, &wide_den)) {
                std::fprintf(stderr, "quorvalin: gpu_replay: --native-wide takes an aspect wider than 4:3, "
                                     "such as 16:9\n");
                return 2;
            }
        } else {
            arg--;
            break;
        }
    }
    if (argc - arg != 2 || (hud_corners && !wide_num)) {
        std::fprintf(stderr, "%s", k_usage);
        return 2;
    }
    const char* input = argv[arg];
    const char* output = argv[arg + 1];
    const bool from_stdin = std::strcmp(input, "-") == 0;
    std::FILE* in = from_stdin ? stdin : std::fopen(input, "rb");
    if (!in) {
        std::fprintf(stderr, "quorvalin: gpu_replay: cannot open %s\n", input);
        return 1;
    }
    if (opengl) {
        if (!gpu_replay_open_gl(scale)) {
            std::fprintf(stderr, "quorvalin: gpu_replay: the OpenGL renderer is not available\n");
            return 1;
        }
    } else {
        gr_set_backend(0);
        gpu_init();
        if (scale > 1)
            gr_set_scale(scale);
    }
    if (wide_num)
        gpu_replay_native_wide(wide_num, wide_den, hud_corners);
    const int malformed = gpu_replay_stream(in, input);
    if (!from_stdin)
        std::fclose(in);
    if (malformed < 0)
        return 1; // no picture of a stream that could not be read
    if (opengl)
        gl_renderer_sync_cpu(); // the picture is written from CPU VRAM
    int ok;
    if (display || wide_num) {
        std::vector<u8> rgb;
        int w = 0, h = 0;
        const char* why = wide_num ? gpu_replay_wide_rgb(&rgb, &w, &h) : gpu_replay_display_rgb(&rgb, &w, &h);
        if (why) {
            std::fprintf(stderr, "quorvalin: gpu_replay: cannot show the display: %s\n", why);
            if (opengl)
                gpu_replay_close_gl();
            return 1;
        }
        ok = gpu_replay_write_rgb_png(output, rgb, w, h);
    } else {
        ok = gpu_replay_write_png(output);
    }
    if (opengl)
        gpu_replay_close_gl();
    if (!ok) {
        std::fprintf(stderr, "quorvalin: gpu_replay: cannot write %s\n", output);
        return 1;
    }
    return 0;
}
