// libFuzzer target of the CUE parser, the image reader with its ISO9660
// lookups, disc identity (header, boot-serial scan, CRC, netplay check) and
// volscan's SYSTEM.CNF reader with the boot file's extraction. The first byte
// picks what the rest is: a CUE sheet (beside a small track file), a
// 2048-byte image whose sector 16 onwards is the input, an image whose bytes
// are the input as they stand (the layout probe), or a CHD image.

#include "disc/cue_sheet.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"
#include "tests/common/scratch_dir.h"
#include "tools/volscan/boot_exe.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

static std::string s_dir;

static void fuzz_write(const std::string& path, const uint8_t* data, size_t n, size_t zero_prefix)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::vector<uint8_t> zeros(zero_prefix, 0);
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fwrite(data, 1, n, f);
    std::fclose(f);
}

static void fuzz_walk(PS1::ISOReader& r)
{
    uint8_t sector[2352], q[12];
    bool valid;
    r.ReadSector(0, sector);
    r.ReadRawSector(r.GetSectorCount() - 1, sector);
    r.ReadSubChannelQ(r.GetSectorCount() / 2, q, &valid);
    std::vector<uint8_t> buf(1 << 16);
    PS1::ISOFileEntry e;
    r.FindFile("SYSTEM.CNF", e);
    for (const PS1::ISOFileEntry& f : r.ListFiles("")) {
        if (f.is_directory) {
            for (const PS1::ISOFileEntry& g : r.ListFiles(f.name))
                r.ReadFile(f.name + "/" + g.name, buf.data(), buf.size());
        } else {
            r.ReadFile(f.name, buf.data(), buf.size());
        }
    }
}

// What the launcher and volscan learn of an image before it boots.
// The CRC reads every sector: of a file image no more than the input, of a
// CHD whatever its layout claims, so CHD images skip it.
static void fuzz_identify(const std::string& path, bool crc)
{
    QuorvalinV4::NetplayDiscExpect expect;
    expect.tracks = 1;
    const QuorvalinV4::DiscIdentity id =
        QuorvalinV4::identify_disc(path, "SLUS-00001", 0x12345678u, crc, crc, &expect);
    const std::string out = s_dir + "/extract";
    volscan::inspect_boot(path, id.track_count, out);
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
}

static void fuzz_image(const std::string& path, bool crc = true)
{
    PS1::ISOReader r;
    if (r.Open(path))
        fuzz_walk(r);
    fuzz_identify(path, crc);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (s_dir.empty()) {
        static const ScratchDir dir; // goes when the fuzzer exits
        if (dir.path().empty())
            std::abort();
        s_dir = dir.path().string();
        std::vector<uint8_t> track(2352 * 4, 0);
        fuzz_write(s_dir + "/a.bin", track.data(), track.size(), 0);
        fuzz_write(s_dir + "/b.bin", track.data(), 2048 * 3, 0);
    }
    if (size < 1)
        return 0;
    switch (data[0] % 4) {
    case 0: {
        const std::string sheet = s_dir + "/disc.cue";
        fuzz_write(sheet, data + 1, size - 1, 0);
        QuorvalinV4::CueSheet s = QuorvalinV4::parse_cue_sheet(sheet);
        (void)s.usable();
        (void)s.data_file_index();
        fuzz_image(sheet);
        break;
    }
    case 1:
        fuzz_write(s_dir + "/disc.iso", data + 1, size - 1, 16 * 2048);
        fuzz_image(s_dir + "/disc.iso");
        break;
    case 2:
        fuzz_write(s_dir + "/disc.img", data + 1, size - 1, 0);
        fuzz_image(s_dir + "/disc.img");
        break;
    default:
        fuzz_write(s_dir + "/disc.chd", data + 1, size - 1, 0);
        fuzz_image(s_dir + "/disc.chd", false);
        break;
    }
    return 0;
}
