// libFuzzer target over CHD files held in memory: the header, the coded hunk
// map, the metadata chain and the track layout, and the first hunks' codecs.
#include "disc/chd.h"
#include "disc/chd_tracks.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    chd_file* chd = nullptr;
    if (chd_open_memory(data, size, &chd) != CHD_ERR_NONE)
        return 0;
    const chd_header* h = chd_get_header(chd);
    if (h->hunkbytes <= (1u << 20)) {
        std::vector<uint8_t> buf(h->hunkbytes);
        for (uint32_t i = 0; i < h->hunkcount && i < 16; i++)
            chd_read(chd, i, buf.data());
    }
    std::vector<PS1::CHDTrackSpan> spans;
    std::vector<PS1::CHDTrack> tracks;
    uint32_t total = 0;
    PS1::chd_tracks_build(chd, spans, tracks, &total);
    chd_close(chd);
    return 0;
}
