// libFuzzer target over CHD files: the header, the coded hunk map, the
// metadata chain and the track layout; hunks from both ends of the image and
// spread between (a copy of a copy is followed back from the far end); then
// the same bytes mounted as a file the way the image reader mounts a .chd,
// with sectors read at the ends of its spans and across its whole layout.
#include "disc/chd.h"
#include "disc/chd_tracks.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/scratch_dir.h"

static std::string s_path;

static void read_hunks(chd_file* chd)
{
    const chd_header* h = chd_get_header(chd);
    const uint32_t n = h->hunkcount;
    if (n == 0 || h->hunkbytes > (1u << 20))
        return;
    std::vector<uint8_t> buf(h->hunkbytes);
    for (uint32_t i = 0; i < 8 && i < n; i++) {
        chd_read(chd, i, buf.data());
        chd_read(chd, n - 1 - i, buf.data());
    }
    for (uint32_t k = 1; k < 16; k++)
        chd_read(chd, uint32_t(uint64_t(n) * k / 16), buf.data());
    if (chd_read(chd, n, buf.data()) != CHD_ERR_HUNK_OUT_OF_RANGE)
        std::abort();
}

static void read_sectors(PS1::CHDState& st)
{
    uint8_t raw[2352], user[2048];
    PS1::CHDTrackMode mode;
    const size_t spans = st.spans.size();
    for (size_t i = 0; i < spans; i++) {
        if (i >= 8 && i + 8 < spans)
            continue; // the first and last eight spans
        const PS1::CHDTrackSpan s = st.spans[i];
        PS1::chd_tracks_read_raw(st, s.start_lba, raw, &mode);
        PS1::chd_tracks_read_raw(st, s.start_lba + s.frame_count - 1, raw, nullptr);
    }
    for (uint32_t k = 0; k < 16; k++)
        PS1::chd_tracks_read_sector(st, uint32_t(uint64_t(st.total_frames) * k / 16), user);
    if (PS1::chd_tracks_read_raw(st, st.total_frames, raw, &mode))
        std::abort(); // past the layout
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (s_path.empty()) {
        static const ScratchDir dir; // goes when the fuzzer exits
        if (dir.path().empty())
            std::abort();
        s_path = dir.file("image.chd");
    }
    chd_file* chd = nullptr;
    if (chd_open_memory(data, size, &chd) != CHD_ERR_NONE)
        return 0;
    read_hunks(chd);
    std::vector<PS1::CHDTrackSpan> spans;
    std::vector<PS1::CHDTrack> tracks;
    uint32_t total = 0;
    PS1::chd_tracks_build(chd, spans, tracks, &total);
    chd_close(chd);

    std::FILE* f = std::fopen(s_path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
    std::vector<PS1::CHDTrack> mounted;
    if (std::unique_ptr<PS1::CHDState> st = PS1::chd_tracks_mount(s_path, mounted))
        read_sectors(*st);
    return 0;
}
