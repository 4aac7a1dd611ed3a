// The handle interface over PS1::ISOReader. It is compiled into the runtime,
// beside the mod hook it calls; the reader itself stays in the disc library
// that the identification tool links without the runtime.

#include "disc/iso_reader_c.h"

#include "disc/iso_reader.h"
#include "mods/mod_hooks.h"

#include <new>

// Wraps one PS1::ISOReader in an opaque heap handle. iso_open creates it, the read and track calls
// forward to the reader, and iso_close destroys it. A sector read has two steps: the reader fills
// the caller's buffer, then the mod hook gets the same buffer to patch in place. A null handle
// gets a fixed answer and is never dereferenced.
struct IsoHandle {
    PS1::ISOReader reader;
};

IsoHandle* iso_open(const char* path)
{
    if (!path)
        return nullptr;
    IsoHandle* h = new (std::nothrow) IsoHandle;
    // A handle that failed to mount is deleted here, so callers never hold one without an open
    // image.
    if (h && !h->reader.Open(path)) {
        delete h;
        h = nullptr;
    }
    return h;
}

int iso_read_sector(IsoHandle* h, u32 lba, u8* buffer)
{
    if (!h || !h->reader.ReadSector(lba, buffer))
        return 0;
    // The second argument tells the hook the sector form: 0 for user data, 1 for raw.
    mod_runtime_patch_disc_sector(lba, 0, buffer, (int)PS1::kUserSectorBytes);
    return 1;
}

int iso_read_raw_sector(IsoHandle* h, u32 lba, u8* buffer, int len)
{
    if (!h || len < (int)PS1::kRawSectorBytes || !h->reader.ReadRawSector(lba, buffer))
        return 0;
    mod_runtime_patch_disc_sector(lba, 1, buffer, (int)PS1::kRawSectorBytes);
    return 1;
}

int iso_read_subq(IsoHandle* h, u32 lba, u8* buffer, int len, int* valid)
{
    if (!h || !buffer || !valid || len < 12)
        return 0;
    // *valid is written only after the reader succeeds; on failure the caller's value stays.
    bool flag = false;
    if (!h->reader.ReadSubChannelQ(lba, buffer, &flag))
        return 0;
    *valid = flag ? 1 : 0;
    return 1;
}

int iso_sector_count(IsoHandle* h)
{
    return h ? (int)h->reader.GetSectorCount() : 0;
}

int iso_track_count(IsoHandle* h)
{
    return h ? h->reader.TrackCount() : 1;
}

u32 iso_track_start_lba(IsoHandle* h, int track)
{
    return h ? h->reader.TrackStartLBA(track) : 0;
}

u32 iso_track_pregap_lba(IsoHandle* h, int track)
{
    return h ? h->reader.TrackPregapLBA(track) : 0;
}

int iso_track_is_audio(IsoHandle* h, int track)
{
    return h && h->reader.TrackIsAudio(track) ? 1 : 0;
}

void iso_close(IsoHandle* h)
{
    delete h;
}
