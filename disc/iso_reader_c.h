// The disc handle the CD-ROM controller holds: plain functions over one
// mounted image. Every successful sector read passes the mod system's disc
// patch hook; a failed read never does.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IsoHandle IsoHandle;

// Mounts the image at a UTF-8 path; null on any failure.
IsoHandle* iso_open(const char* path);
// 2048 user-data bytes of an LBA, patched by mods; 1 on success.
int iso_read_sector(IsoHandle* h, u32 lba, u8* buffer);
// The 2352-byte raw sector (buffer of len bytes, at least 2352), patched by mods; 1 on success.
int iso_read_raw_sector(IsoHandle* h, u32 lba, u8* buffer, int len);
// The synthesised 12-byte Q record; *valid set to 1 on success.
int iso_read_subq(IsoHandle* h, u32 lba, u8* buffer, int len, int* valid);
int iso_sector_count(IsoHandle* h);
// 1 for a null handle: a drive with no disc still reports one track.
int iso_track_count(IsoHandle* h);
u32 iso_track_start_lba(IsoHandle* h, int track);
u32 iso_track_pregap_lba(IsoHandle* h, int track);
int iso_track_is_audio(IsoHandle* h, int track);
// Unmounts and frees; a null handle is ignored.
void iso_close(IsoHandle* h);

#ifdef __cplusplus
}
#endif
