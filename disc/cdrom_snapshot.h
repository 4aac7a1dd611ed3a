// The CD-ROM controller's savestate block: registers, FIFOs, the current
// data-ring slot, the last sector, command, read, CD-DA and XA state, the CD
// audio volume latches, the speed settings and the scheduled second response
// and queued command.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CDROM_SNAPSHOT_BYTES 4935u

u32 cdrom_snapshot_bytes(void); // CDROM_SNAPSHOT_BYTES, from a sizing pass of the writer
// Writes the block into CDROM_SNAPSHOT_BYTES bytes; a null buffer writes nothing.
void cdrom_snapshot_write(u8* buf);
// 1 when restored; 0 for a null buffer, a wrong size or a field out of range, which changes nothing.
int cdrom_snapshot_read(const u8* buf, u32 size);
// 1 when cdrom_snapshot_read would accept the block; applies nothing.
int cdrom_snapshot_check(const u8* buf, u32 size);

#ifdef __cplusplus
}
#endif
