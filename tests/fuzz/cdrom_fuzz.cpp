// libFuzzer target: CD-ROM savestate blocks of the exact size through
// cdrom_snapshot_read, each taken block followed by a port script and some
// cycles, the way a loaded state runs on. The first byte picks the block:
// the input as it stands (zero-padded to size), or our own block of a
// reading drive with bytes replaced at the offsets the input names, which
// keeps most of the state in range. The drive reads a small raw image this
// target writes at start-up (XA audio and data sectors), so the restored
// read, XA and CD-DA state meets real sectors.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc/cdrom.h"
#include "disc/cdrom_diag.h"
#include "disc/cdrom_snapshot.h"
#include "runtime/psx_runtime.h"
#include "tests/fuzz/block_fuzz.h"
#include "tests/fuzz/cdrom_drive.h"

namespace {

using namespace cdrom_drive;

std::vector<u8> s_reading; // our block of a reading drive

void build_reading_state()
{
    cdrom_init(write_image().c_str());
    cdrom_set_speed(1);
    command(0x0E, {0xC8}); // double speed, XA, filter
    ack();
    command(0x0D, {1, 0});
    ack();
    command(0x02, {0x00, 0x02, 0x16});
    ack();
    command(0x06, {});
    ack();
    port(0, 0);
    port(3, 0x80);
    run(3000000);
    for (int i = 0; i < 300; i++)
        (void)cdrom_read(k_ports + 2);
    if (!cdrom_has_disc() || cdrom_get_delivered_lba() < 22) {
        std::fprintf(stderr, "cdrom_fuzz: the drive did not read its image (disc %d, lba %d)\n", cdrom_has_disc(),
                     cdrom_get_delivered_lba());
        std::abort();
    }
    command(0x1A, {}); // a second response on its way, left unacknowledged
    command(0x01, {}); // queued behind it
    s_reading.resize(cdrom_snapshot_bytes());
    cdrom_snapshot_write(s_reading.data());
}

const block_fuzz::Device k_drive{"cdrom", cdrom_snapshot_bytes, cdrom_snapshot_write, cdrom_snapshot_read};

// The port script of at most 128 pairs from byte 2 (cdrom_drive::port_script).
void run_on(const u8* data, size_t size)
{
    // The state just taken back must be taken back again.
    const std::vector<u8> again = block_fuzz::take(k_drive);
    if (cdrom_snapshot_read(again.data(), CDROM_SNAPSHOT_BYTES) != 1)
        std::abort();
    port_script(data, 2, size < 259 ? size : 259, 4096u);
    run(1u + data[1] * 2000u);
    CdromDebugSnapshot snap;
    cdrom_debug_snapshot(&snap);
    u8 sector[64];
    CdromLastSectorInfo info;
    if (cdrom_debug_copy_last_sector(data[1] * 10u, sizeof sector, sector, &info) > sizeof sector)
        std::abort();
    static char json[2048];
    cdrom_timing_stats_json(json, sizeof json);
    CdromTimingRecord r;
    (void)cdrom_timing_record(cdrom_timing_total() - 1, &r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    static bool started = false;
    if (!started) {
        build_reading_state();
        started = true;
    }
    // Every input starts from the reading drive, so a refused block is seen to change nothing.
    block_fuzz::one_input(k_drive, s_reading, data, size, size /* every triple of the input */,
                          [&] { run_on(data, size); });
    return 0;
}
