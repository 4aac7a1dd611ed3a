// gpu_replay INPUT OUTPUT.png: replays GPU port writes ("-" reads standard
// input) through the software renderer and writes VRAM as a PNG.

#include <cstdio>
#include <cstring>

#include "gpu/gpu.h"
#include "tools/gpu_replay/replay.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gpu_replay INPUT OUTPUT.png\n");
        return 2;
    }
    const bool from_stdin = std::strcmp(argv[1], "-") == 0;
    std::FILE* in = from_stdin ? stdin : std::fopen(argv[1], "rb");
    if (!in) {
        std::fprintf(stderr, "quorvalin: gpu_replay: cannot open %s\n", argv[1]);
        return 1;
    }
    gr_set_backend(0);
    gpu_init();
    gpu_replay_stream(in, argv[1]);
    if (!from_stdin)
        std::fclose(in);
    if (!gpu_replay_write_png(argv[2])) {
        std::fprintf(stderr, "quorvalin: gpu_replay: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
