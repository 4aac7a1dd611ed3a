// Sectors per second read through the CHD track layout from each codec's
// image (the chd_tests fixtures: run ctest -R chd_fixtures first). Every pass
// reads all LBAs in order, so each hunk is decompressed once a pass.
//   chd_bench [FIXTURE_DIR] [SECONDS_PER_IMAGE]
#include "disc/chd_tracks.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int main(int argc, char** argv)
{
    std::string dir = argc > 1 ? argv[1] : QV_CHD_FIXTURE_DIR;
    double budget = argc > 2 ? std::atof(argv[2]) : 0.5;
    int found = 0;
    for (const char* name : {"none", "cdlz", "cdzl", "cdzs", "cdfl", "mixed"}) {
        std::vector<PS1::CHDTrack> tracks;
        auto st = PS1::chd_tracks_mount(dir + "/" + name + ".chd", tracks);
        if (!st)
            continue;
        found++;
        uint8_t raw[2352];
        uint64_t sectors = 0;
        bool failed = false;
        double start = now_seconds(), elapsed = 0;
        while (elapsed < budget && !failed) {
            for (uint32_t lba = 0; lba < st->total_frames; lba++) {
                failed |= !PS1::chd_tracks_read_raw(*st, lba, raw, nullptr);
                sectors++;
            }
            elapsed = now_seconds() - start;
        }
        std::printf("%-6s %10.0f sectors/s (%u sectors an image%s)\n", name, double(sectors) / elapsed,
                    st->total_frames, failed ? ", READ ERRORS" : "");
    }
    if (!found) {
        std::printf("chd_bench: no images in %s (run ctest -R chd_fixtures; it needs chdman)\n", dir.c_str());
        return 1;
    }
    return 0;
}
