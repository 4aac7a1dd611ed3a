// gpu_replay [--display SCALE] INPUT OUTPUT.png: replays GPU port writes ("-"
// reads standard input) through the software renderer and writes VRAM as a
// PNG, or with --display the displayed area through the display output at
// SCALE (1 to 4); a 24-bit display is written as its 24-bit colours.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "tools/gpu_replay/replay.h"

int main(int argc, char** argv)
{
    int scale = 0; // 0: VRAM picture
    int arg = 1;
    if (argc == 5 && std::strcmp(argv[1], "--display") == 0) {
        char* end = nullptr;
        const long v = std::strtol(argv[2], &end, 10);
        if (!end || *end || v < 1 || v > 4) {
            std::fprintf(stderr, "quorvalin: gpu_replay: --display takes a scale from 1 to 4\n");
            return 2;
        }
        scale = static_cast<int>(v);
        arg = 3;
    } else if (argc != 3) {
        std::fprintf(stderr, "usage: gpu_replay [--display SCALE] INPUT OUTPUT.png\n");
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
    gr_set_backend(0);
    gpu_init();
    if (scale)
        gr_set_scale(scale);
    gpu_replay_stream(in, input);
    if (!from_stdin)
        std::fclose(in);
    int ok;
    if (scale) {
        std::vector<u8> rgb;
        int w = 0, h = 0;
        if (const char* why = gpu_replay_display_rgb(&rgb, &w, &h)) {
            std::fprintf(stderr, "quorvalin: gpu_replay: cannot show the display: %s\n", why);
            return 1;
        }
        ok = gpu_replay_write_rgb_png(output, rgb, w, h);
    } else {
        ok = gpu_replay_write_png(output);
    }
    if (!ok) {
        std::fprintf(stderr, "quorvalin: gpu_replay: cannot write %s\n", output);
        return 1;
    }
    return 0;
}
