// libFuzzer target: cue sheets the drive mounts and then plays, reads and
// reports from. The first byte is the length of the sheet's text, which
// follows a fixed FILE line naming the target's small raw image, so the
// fuzzer works on the tracks and their indexes; the rest is a port script
// (as in cdrom_fuzz). Whatever the sheet says, the drive must stay a state
// its own savestate reader takes back.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "disc/cdrom.h"
#include "disc/cdrom_snapshot.h"
#include "tests/fuzz/cdrom_drive.h"

namespace {

using namespace cdrom_drive;

std::string s_sheet; // the sheet's path, beside the image

void taken_back_or_abort()
{
    std::vector<u8> block(cdrom_snapshot_bytes());
    cdrom_snapshot_write(block.data());
    if (cdrom_snapshot_check(block.data(), (u32)block.size()) != 1) {
        std::fprintf(stderr, "cue_drive_fuzz: the reader refused a state the drive produced\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (s_sheet.empty()) {
        const std::string image_sheet = write_image();
        if (image_sheet.empty())
            std::abort();
        s_sheet = image_sheet.substr(0, image_sheet.rfind('/')) + "/fuzz.cue";
    }
    if (size < 1)
        return 0;
    const size_t text = data[0] < size - 1 ? data[0] : size - 1;
    std::FILE* f = std::fopen(s_sheet.c_str(), "wb");
    if (!f)
        std::abort();
    std::fputs("FILE \"disc.bin\" BINARY\n", f);
    std::fwrite(data + 1, 1, text, f);
    std::fclose(f);
    psx_cycle_count = 1000;
    cdrom_init(s_sheet.c_str());
    cdrom_set_speed(1);
    cdrom_set_instant_rate(32);
    port_script(data, 1 + text, size, 8192u);
    run(2000000);
    taken_back_or_abort();
    return 0;
}
